#pragma once
// What the Start Test and Clear Record tests share: units with a small marked disk, the identity
// fields set as an operator leaves them, and a fake clock for the flash waits that moves the
// emulated flash's time on as it sleeps, so a busy flash gets ready while a wait sleeps.

#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "emulator/file.h"
#include "emulator/flash.h"
#include "tessaro_fixture.h"
#include "tester/tessarodlg.h"

namespace tessaro_test {

inline constexpr int kStartTest = 1004;
inline constexpr int kClearRecord = 1005;
inline constexpr std::uint64_t kDiskBytes = 4ull << 20;  // blocks 0 to 8191
inline constexpr std::uint32_t kLastLba = 8191;
inline constexpr std::uint8_t kMarker = 0xC3;  // every disk byte before a test

inline const Lines kPassedLines{L"EEPROM Cleared.", L"*********************",
                                L"****ALL TEST PASS****", L"*********************"};
inline const ui::CString kOneEnclosureOnly =
    L"More than one enclosure is attached. Please attach only one enclosure and try again.";
inline const ui::CString kNotLoaded = L"The vendor library (BrUsbDll.dll) is not loaded.";

inline Lines Concat(Lines head, const Lines& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// The fixed test time as the C library shows it in this system's time zone: "hh:mm:ss".
inline ui::CString Stamp() {
    const std::time_t when = static_cast<std::time_t>(kStartTime);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", std::localtime(&when));
    return ui::CString(text, text + std::strlen(text));
}

class FlashClock : public os::Clock {
  public:
    void SleepMs(unsigned ms) override {
        slept += ms;
        ++sleeps;
        if (onSleep) onSleep(ms);
        emu::flash::AdvanceTime(ms);
    }
    unsigned long slept = 0;
    int sleeps = 0;
    std::function<void(unsigned)> onSleep;
};

// The identity fields; a null manufacturer is left to the product's mirror.
struct Identity {
    const wchar_t* vid = L"6b2d";
    const wchar_t* pid = L"7206";
    const wchar_t* manufacturer = nullptr;
    const wchar_t* product = L"NOVADISK";
    const wchar_t* serial = L"1234567890AB";
    const wchar_t* fileSize = L"1";
};

class StartTestFixture : public TessaroTest {
  protected:
    StartTestFixture() { SetBridgeClock(&clock); }
    ~StartTestFixture() override { SetBridgeClock(nullptr); }

    // A unit whose disk holds kMarker in every byte.
    emu::Enclosure Unit(const std::string& name = "a", emu::Settings settings = {}) {
        if (settings.capacity == emu::kDefaultCapacity) settings.capacity = kDiskBytes;
        emu::Enclosure unit = Create(name, settings);
        const std::vector<std::uint8_t> marked(settings.capacity, kMarker);
        emu::File file;
        EXPECT_TRUE(file.Open(unit.DiskPath(), true));
        EXPECT_TRUE(file.WriteAt(0, marked.data(), marked.size()));
        return unit;
    }

    // As the operator leaves them: the product typed (its mirror sets the manufacturer), the
    // manufacturer set after it where a test wants it different.
    static void SetFields(CTessaroDlg& dlg, const Identity& id) {
        dlg.GetDlgItem(kVid)->SetWindowText(id.vid);
        dlg.GetDlgItem(kPid)->SetWindowText(id.pid);
        dlg.GetDlgItem(kProduct)->SetWindowText(id.product);
        if (id.manufacturer != nullptr)
            dlg.GetDlgItem(kManufacturer)->SetWindowText(id.manufacturer);
        dlg.GetDlgItem(kSerial)->SetWindowText(id.serial);
        dlg.GetDlgItem(kFileSize)->SetWindowText(id.fileSize);
    }

    Bytes Flash(const std::string& name, std::uint32_t address, std::size_t length) const {
        Bytes bytes(length);
        EXPECT_TRUE(root.Load(name).ReadFlash(address, bytes.data(), length));
        return bytes;
    }
    Bytes Disk(const std::string& name) const {
        const emu::Enclosure unit = root.Load(name);
        Bytes bytes(unit.settings().capacity);
        emu::File file;
        EXPECT_TRUE(file.Open(unit.DiskPath(), false));
        EXPECT_EQ(file.ReadAt(0, bytes.data(), bytes.size()),
                  static_cast<std::int64_t>(bytes.size()));
        return bytes;
    }

    FlashClock clock;
};

}  // namespace tessaro_test
