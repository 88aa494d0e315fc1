/*
 * Gives each dialog test its own folder, bridge binding and time source, and undoes all three
 * afterwards. Tests write a settings file as raw bytes, run the dialog through a headless driver,
 * then compare file bytes or field values with the defaults kept here. Current folder, time source
 * and binding are process-wide state, so two of these fixtures must not be alive at once.
 */
#pragma once
// What Tessaro's unit tests share: emulated enclosures reached in-process, the headless dialog
// layer, a fixed clock for the pattern seed, and a fresh working folder (the current folder, where
// ".\default.ini" lives) per test.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/bridge_api.h"
#include "emulator/testing/in_process_loader.h"
#include "emulator/testing/temp_root.h"
#include "platform/os/wall_clock.h"
#include "platform/ui/headless/driver.h"
#include "resources/tessaro/tessaro_resources.h"
#include "settings_bytes.h"

namespace tessaro_test {

namespace fs = std::filesystem;
using Bytes = std::vector<unsigned char>;
using Lines = std::vector<ui::CString>;

inline constexpr int kVid = 1000;
inline constexpr int kPid = 1001;
inline constexpr int kManufacturer = 1002;
inline constexpr int kProduct = 1003;
inline constexpr int kLog = 1006;
inline constexpr int kFileSize = 1007;
inline constexpr int kSerial = 1008;
inline constexpr int kAutoInc = 1009;
inline constexpr int kLoadConfig = 1017;
inline constexpr int kSaveConfig = 1018;
inline constexpr std::int64_t kStartTime = 1700000123;

// What the close box writes into a new file for the fields at their defaults.
inline Bytes DefaultSettingsBytes() {
    return IniBytes({u" [SECT]", u" AutoInc\tYES", u" FileSize\t10", u" SerialNum\t1234567890AB",
                     u" Product\tNOVADISK", u" Manufacturer\tNOVADISK", u" PID\t7206",
                     u" VID\t6b2d"});
}

// A file that cannot be opened gives an empty vector, the same as an empty file, so check
// existence separately where that matters.
inline Bytes ReadBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const fs::path& file, const Bytes& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// The six fields and the check box as the dialog shows them.
struct Fields {
    ui::CString vid, pid, manufacturer, product, serial, fileSize;
    int autoInc;
    // Compares members in declaration order, so a new member is covered at once, but FieldsOf,
    // PrintTo and kDefaultFields must be extended by hand.
    bool operator==(const Fields&) const = default;
};

// The values are matched to members by position; two swapped texts would still compile.
inline Fields FieldsOf(const ui::headless::Driver& d) {
    return {d.Text(kVid),    d.Text(kPid),      d.Text(kManufacturer), d.Text(kProduct),
            d.Text(kSerial), d.Text(kFileSize), d.Checked(kAutoInc)};
}

inline void PrintTo(const Fields& f, std::ostream* os) {
    // Keeps only the low byte of each character, enough for failure messages: U+0661 prints as "a"
    // (0x61).
    auto narrow = [](const ui::CString& text) { return std::string(text.begin(), text.end()); };
    *os << "{" << narrow(f.vid) << ", " << narrow(f.pid) << ", " << narrow(f.manufacturer) << ", "
        << narrow(f.product) << ", " << narrow(f.serial) << ", " << narrow(f.fileSize) << ", "
        << f.autoInc << "}";
}

// The same values as in DefaultSettingsBytes, with AutoInc YES as the checked state; change both
// together.
inline const Fields kDefaultFields{L"6b2d", L"7206", L"NOVADISK", L"NOVADISK", L"1234567890AB",
                                   L"10", ui::kBstChecked};

class TessaroTest : public ::testing::Test {
protected:
    TessaroTest() {
        ConfigureBridgeBinding(kTessaroBridgeLibrary, &loader, &out);
        os::SetTimeSource([] { return kStartTime; });
        // Must be read before the folder changes below, since the destructor returns to it.
        previousFolder_ = fs::current_path();
        fs::create_directories(Work());
        fs::current_path(Work());
    }
    ~TessaroTest() override {
        // This body runs before the members are destroyed, so the process leaves root's folder and
        // the binding is configured without loader and out while they still exist.
        fs::current_path(previousFolder_);
        os::SetTimeSource({});
        ConfigureBridgeBinding(kTessaroBridgeLibrary);
    }

    emu::Enclosure Create(const std::string& name, emu::Settings settings = {}) {
        return root.CreateEnclosure(name, settings);
    }
    void SetAttached(const std::string& name, bool attached) {
        emu::Enclosure e = root.Load(name);
        e.settings().attached = attached;
        // A failed assertion returns from this helper only; the calling test goes on.
        ASSERT_TRUE(e.Save());
    }

    // The working folder, which is the current folder during the test.
    fs::path Work() const { return root.Path() / "work"; }
    fs::path DefaultFile() const { return Work() / "default.ini"; }

    // Declared first, so destroyed last, after the session and the loader.
    emu::testing::TempRoot root;
    ui::headless::Session session{&TessaroResources()};
    emu::testing::InProcessVendorLoader loader;
    std::ostringstream out;

private:
    fs::path previousFolder_;
};

}  // namespace tessaro_test
