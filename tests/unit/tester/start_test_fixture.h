#pragma once
// What the Start Test and Clear Record tests share: units with a small marked disk, the identity
// fields set as an operator leaves them, and a fake clock for the flash waits that moves the
// emulated flash's time on as it sleeps, and only then, so a busy flash gets ready at exactly the
// sleep its busy time ends in.

#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "emulator/file.h"
#include "emulator/flash.h"
#include "tessaro_fixture.h"
#include "tester/tessarodlg.h"
#include "disktest/pattern.h"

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

// The lines of the checks that come before the identity fields, on a unit at letter E.
inline Lines Checked(const Lines& tail) {
    return Concat({L"Device letter is E", L"Tag section: OK."}, tail);
}

inline Bytes Slice(const Bytes& bytes, std::size_t from, std::size_t length) {
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                 bytes.begin() + static_cast<std::ptrdiff_t>(from + length));
}

// What the pattern seeded with the start time gives from `skip` bytes on.
inline Bytes PatternBytes(std::size_t skip, std::size_t length) {
    Bytes bytes(skip + length);
    CTestPattern pattern(static_cast<std::uint64_t>(kStartTime));
    pattern.Fill(bytes.data(), bytes.size());
    return Slice(bytes, skip, length);
}

// The fixed test time as the C library shows it in this system's time zone: "hh:mm:ss".
inline ui::CString Stamp() {
    const std::time_t when = static_cast<std::time_t>(kStartTime);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", std::localtime(&when));
    return ui::CString(text, text + std::strlen(text));
}

// The disk test's lines: the capacity, the start, the size, the verdict, the end.
inline Lines DiskTestLines(const ui::CString& capacity, const ui::CString& size,
                           const ui::CString& verdict) {
    return {L"Capacity is " + capacity, L"====== Start Test ======  " + Stamp(),
            L"Test Size " + size + L"MB", verdict, L"====== End Test =======  " + Stamp()};
}

// The disk-test lines of a passing 1 MB test on the 4 MiB disk.
inline Lines DiskTestPassed() {
    return DiskTestLines(L"8191", L"1", L"Write/Read OK.");
}

// What a disk passing its checks shows: the disk test's lines, then the address probe's.
inline Lines DiskChecksPassed() {
    return Concat(DiskTestPassed(), {L"Address probe: OK."});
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
    StartTestFixture() {
        SetBridgeClock(&clock);
        emu::flash::FreezeTime(true);
    }
    ~StartTestFixture() override {
        emu::flash::FreezeTime(false);
        SetBridgeClock(nullptr);
    }

    // A unit with a disk of 4 MiB unless the settings say otherwise; a disk of up to 64 MiB holds
    // kMarker in every byte, a larger one zeros.
    emu::Enclosure Unit(const std::string& name = "a", emu::Settings settings = {}) {
        if (settings.capacity == emu::kDefaultCapacity) settings.capacity = kDiskBytes;
        emu::Enclosure unit = Create(name, settings);
        if (settings.capacity > emu::kDefaultCapacity) return unit;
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
    // The whole disk, or its part from `offset` on.
    Bytes Disk(const std::string& name, std::uint64_t offset = 0) const {
        const emu::Enclosure unit = root.Load(name);
        Bytes bytes(unit.settings().capacity - offset);
        emu::File file;
        EXPECT_TRUE(file.Open(unit.DiskPath(), false));
        EXPECT_EQ(file.ReadAt(offset, bytes.data(), bytes.size()),
                  static_cast<std::int64_t>(bytes.size()));
        return bytes;
    }

    FlashClock clock;
};

}  // namespace tessaro_test
