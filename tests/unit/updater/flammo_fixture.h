#pragma once
// What Flammo's unit tests share: emulated enclosures reached in-process, the headless dialog
// layer, a fake clock for the flash waits and image files in a temporary folder.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/bridge_api.h"
#include "emulator/testing/in_process_loader.h"
#include "emulator/testing/temp_root.h"
#include "platform/ui/headless/driver.h"
#include "resources/flammo/flammo_resources.h"

namespace flammo_test {

using Bytes = std::vector<std::uint8_t>;

inline constexpr int kBurn = 1000;
inline constexpr int kFileName = 1001;
inline constexpr int kBrowse = 1002;
inline constexpr int kLog = 1003;
inline constexpr int kEraseEeprom = 1004;
inline constexpr int kUsbId = 1005;
inline constexpr std::size_t kImageBytes = 32768;

class FakeClock : public os::Clock {
public:
    void SleepMs(unsigned ms) override {
        slept += ms;
        ++sleeps;
    }
    unsigned long slept = 0;
    int sleeps = 0;
};

// A recognisable image: no byte is 0xFF, so a byte left erased shows.
inline Bytes Pattern(std::size_t size, unsigned seed = 7) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * seed + i / 251 + seed) % 255);
    return bytes;
}

inline Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t to) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(to));
}

class FlammoTest : public ::testing::Test {
protected:
    FlammoTest() {
        SetBridgeClock(&clock);
        ConfigureBridgeBinding(kFlammoBridgeLibrary, &loader, &out);
        // The process-wide lists outlive a test; start each one from cleared buffers.
        std::memset(g_driveList, 0, sizeof(g_driveList));
        std::memset(g_usbIdList, 0, sizeof(g_usbIdList));
        std::filesystem::create_directories(Images());
        // Burn writes its record into the current folder: one of this test's own.
        std::filesystem::create_directories(Work());
        previousFolder_ = std::filesystem::current_path();
        std::filesystem::current_path(Work());
    }
    ~FlammoTest() override {
        std::filesystem::current_path(previousFolder_);
        SetBridgeClock(nullptr);
        ConfigureBridgeBinding(kFlammoBridgeLibrary);
    }

    // An attached enclosure whose flash operations finish at once: never seen busy, a wait on the
    // fake clock ends at its first poll from 500 ms on.
    emu::Enclosure Create(const std::string& name, emu::Settings settings = {}) {
        settings.busySectorEraseMs = 0;
        settings.busyChipEraseMs = 0;
        settings.busyProgramMs = 0;
        return root.CreateEnclosure(name, settings);
    }
    void Update(const std::string& name, const std::function<void(emu::Settings&)>& change) {
        emu::Enclosure e = root.Load(name);
        change(e.settings());
        ASSERT_TRUE(e.Save());
    }
    void SetFault(const std::string& name, emu::Fault fault) {
        Update(name, [&](emu::Settings& s) { s.Set(fault, true); });
    }
    // Writes the whole flash image directly, without flash semantics.
    void SetFlash(const std::string& name, const Bytes& image) {
        ASSERT_EQ(image.size(), emu::kFlashSize);
        ASSERT_TRUE(root.Load(name).WriteFlash(0, image.data(), image.size()));
    }
    // A chip as Erase EEPROM leaves it.
    void EraseFlash(const std::string& name) { SetFlash(name, Bytes(emu::kFlashSize, 0xFF)); }
    Bytes Flash(const std::string& name) const { return root.Load(name).FlashImage(); }

    std::filesystem::path Images() const { return root.Path() / "images"; }
    std::filesystem::path Work() const { return root.Path() / "work"; }
    std::wstring WriteImageFile(const std::string& fileName, const Bytes& content) {
        const auto path = Images() / fileName;
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
        EXPECT_TRUE(file.good());
        return path.wstring();
    }

    emu::testing::TempRoot root;
    ui::headless::Session session{&FlammoResources()};
    emu::testing::InProcessVendorLoader loader;
    FakeClock clock;
    std::ostringstream out;

private:
    std::filesystem::path previousFolder_;
};

}  // namespace flammo_test
