/*
 * Drives an emulated USB bridge through its table of vendor calls and compares what they report
 * with the flash cells behind them, after two tests of how the libraries and their exports are
 * found. The fixture's root creates enclosures with chosen settings and faults, and tests reach
 * them by drive letter ('E' when none is set) or by USB identifier through the Ex calls.
 * WriteFlash, ReadFlash and FlashImage on an enclosure handle bypass the vendor calls, so they
 * show the cells even while the bus is busy or faulty. Busy periods are either waited out in real
 * time or passed with AdvanceTime.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "emulator/exports.h"
#include "emulator/flash.h"
#include "vendor_fixture.h"

namespace {

using emu::Fault;
using emu::Settings;
using Bytes = std::vector<std::uint8_t>;

// The settings come in by value, so the caller's copy keeps its faults as they were and the result
// adds this one to those already set.
Settings WithFault(Fault fault, Settings s = {}) {
    s.Set(fault, true);
    return s;
}

// Polls the status until bit 0 clears or the time-out passes; returns the time it took.
template <typename StatusFn>
std::chrono::milliseconds WaitNotBusy(StatusFn status, std::chrono::milliseconds timeout) {
    // A steady clock keeps the measured time right when the system time is changed during the
    // wait.
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        // 0xEE has bit 0 clear, so a status call that leaves the byte alone ends the loop as
        // ready; a caller that expects a wait needs a lower bound on the returned time.
        std::uint8_t s = 0xEE;
        status(&s);
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        // A time-out is not reported separately: the caller sees it as a returned time greater
        // than the limit it passed.
        if ((s & 1) == 0 || elapsed > timeout) return elapsed;
        std::this_thread::yield();
    }
}

// A fresh loader for each library keeps the modules loaded in one pass out of the next.
TEST(EmulatorExports, EverySlotResolvesInEveryLibraryAndGroupFiveEqualsGroupFour) {
    for (const wchar_t* file : {L"BrUsbDll.dll", L"ZERov.dll", L"ZERov2.dll"}) {
        emu::testing::InProcessVendorLoader loader;
        const VendorTable t = BindVendor(loader, file);
// Expanded once per entry of BRIDGE_API_SLOTS, so a slot added to that list is checked here too;
// the export name in the message tells which one failed.
#define EMU_CHECK_SLOT(group, member, exportName, signature) EXPECT_NE(t.member, nullptr) << exportName;
        BRIDGE_API_SLOTS(EMU_CHECK_SLOT)
#undef EMU_CHECK_SLOT
        EXPECT_EQ(t.BRGetChipInfoEx, t.BRGetChipInfo);
        // Both names must resolve to the same address, not merely to functions that behave alike.
        EXPECT_EQ(t.BRSMARTReturnStatusEx, t.BRSMARTReturnStatus);
        const bool maker = std::wstring(file) == L"ZERov.dll";
        // FindLoaded takes the name without its extension, so the last four characters go:
        // "ZERov.dll" has 9 and leaves "ZERov". The temporary string lives until the call returns,
        // which keeps its c_str() valid.
        const os::ModuleHandle module = loader.FindLoaded(std::wstring(file).substr(0, std::wstring(file).size() - 4).c_str());
        ASSERT_NE(module, nullptr);
        // Of the three libraries, ZERov.dll alone has this export; in the other two it must
        // resolve to null.
        EXPECT_EQ(loader.Resolve(module, "KXSearchTarget") != nullptr, maker);
    }
    // Adding or removing an export changes this total, so the number has to be updated along with
    // the table.
    EXPECT_EQ(emu::VendorExports().size(), 48u);
}

TEST(EmulatorLoader, FindsOnlyLoadedModulesAndHonoursOmissions) {
    emu::testing::InProcessVendorLoader loader;
    EXPECT_EQ(loader.FindLoaded(L"BrUsbDll"), nullptr);
    // Marking a module makes it findable as if something else had loaded it, which is why the load
    // count below stays 0.
    loader.MarkLoaded(L"BrUsbDll");
    const auto module = loader.FindLoaded(L"BrUsbDll");
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(loader.LoadCount(L"BrUsbDll"), 0);
    // An omission matches the whole name: the plain export, whose name is a prefix of this one,
    // still resolves. It also applies to a module handle obtained earlier.
    loader.OmitExport("BR715HDDStandbyTimerEx");
    EXPECT_EQ(loader.Resolve(module, "BR715HDDStandbyTimerEx"), nullptr);
    EXPECT_NE(loader.Resolve(module, "BR715HDDStandbyTimer"), nullptr);
    loader.MakeMissing(L"ZERov2.dll");
    EXPECT_EQ(loader.LoadFromProgramFolder(L"ZERov2.dll"), nullptr);
    // A name the loader does not know gives null in the same way as a library made missing.
    EXPECT_EQ(loader.LoadFromProgramFolder(L"Other.dll"), nullptr);
    EXPECT_NE(loader.LoadFromProgramFolder(L"ZERov.dll"), nullptr);
    // Loads are counted under the name without extension, although the load itself was asked for
    // with ".dll".
    EXPECT_EQ(loader.LoadCount(L"ZERov"), 1);
}

TEST_F(VendorTest, DriveListHoldsAttachedLettersInNameOrder) {
    std::uint8_t list[32] = {};
    EXPECT_EQ(api.GetDriveList(list, 27), 0);

    // Creating b before a shows that the list does not follow creation order: F, the letter of a,
    // must come first.
    root.CreateEnclosure("b", {.letter = 'G'});
    root.CreateEnclosure("a", {.letter = 'F'});
    root.CreateEnclosure("c", {.letter = 'H', .attached = false});
    // This enclosure is attached and has a letter, yet the fault keeps J out of the list. With c
    // detached, two of the four remain.
    root.CreateEnclosure("d", WithFault(Fault::NoDrive, {.letter = 'J'}));
    EXPECT_EQ(api.GetDriveList(list, 27), 2);
    EXPECT_EQ(list[0], 'F');
    EXPECT_EQ(list[1], 'G');
    EXPECT_EQ(list[2], 0);

    std::uint8_t one[32] = {};
    // A limit of 1 cuts the list to its first letter, and the result counts the letters written,
    // not the two available.
    EXPECT_EQ(api.GetDriveList(one, 1), 1);
    EXPECT_EQ(one[1], 0);
}

TEST_F(VendorTest, DriveListIsEmptyWithoutRootOrWithNoDrive) {
    root.CreateEnclosure("u", WithFault(Fault::NoDrive));
    std::uint8_t list[32] = {};
    EXPECT_EQ(api.GetDriveList(list, 27), 0);
    EXPECT_EQ(list[0], 0);
    // Without this variable the emulator has no root. The two lists then differ: the drive list
    // reports 0 entries, while the identifier list reports failure with -1.
    emu::testing::SetEnvironment("BRIDGE_EMULATOR", std::nullopt);
    EXPECT_EQ(api.GetDriveList(list, 27), 0);
    char ids[256];
    EXPECT_EQ(api.GetUsbIdList(ids, 256), -1);
}

TEST_F(VendorTest, UsbIdListIsNulSeparatedIdentifiers) {
    char list[2048];
    // The filler shows where writing stops: a byte still 'x' was not touched.
    std::memset(list, 'x', sizeof list);
    EXPECT_EQ(api.GetUsbIdList(list, 256), -1);
    EXPECT_EQ(list[0], 'x');

    root.CreateEnclosure("b");
    // An identifier set here replaces the default one, which is the common prefix followed by the
    // enclosure's name, as for b.
    root.CreateEnclosure("a", {.usbId = "usb\\vid_6b2d&pid_7206\\A1"});
    EXPECT_EQ(api.GetUsbIdList(list, 256), 2);
    // The first closing NUL ends the last identifier and the second ends the list. They are
    // appended as characters because a string built from a literal would stop at the first NUL.
    const std::string expected = std::string("usb\\vid_6b2d&pid_7206\\A1") + '\0' + "usb\\vid_6b2d&pid_7206\\b" + '\0' + '\0';
    EXPECT_EQ(std::string(list, expected.size()), expected);
    EXPECT_EQ(list[expected.size()], 'x');

    // Only whole identifiers are written; none fitting is a failure.
    std::memset(list, 'x', sizeof list);
    // The first identifier takes 24 characters and a NUL, and the second another 23 and a NUL.
    // Together they need 49 bytes before the closing NUL, so 30 has room for the first alone, and
    // 10 for neither.
    EXPECT_EQ(api.GetUsbIdList(list, 30), 1);
    EXPECT_EQ(std::string(list), "usb\\vid_6b2d&pid_7206\\A1");
    EXPECT_EQ(api.GetUsbIdList(list, 10), -1);
}

TEST_F(VendorTest, UsbIdFailReturnsMinusOne) {
    root.CreateEnclosure("a");
    root.CreateEnclosure("b", WithFault(Fault::UsbIdFail));
    char list[256];
    // One failing enclosure fails the whole call; the healthy one is not returned as a partial
    // list.
    EXPECT_EQ(api.GetUsbIdList(list, 256), -1);
}

TEST_F(VendorTest, ProgrammingOnlyClearsBits) {
    // With no busy time, the chip is ready again for the next case as soon as a program returns.
    const auto e = root.CreateEnclosure("u", {.busyProgramMs = 0});
    struct Case {
        std::uint8_t before, data, after;
    };
    // Each result is before AND data, since programming can turn a 1 into a 0 but not back: 0xF0 &
    // 0x3C = 0x30, and 0xFF over 0x5A changes nothing.
    const Case cases[] = {{0xFF, 0x5A, 0x5A}, {0x5A, 0xFF, 0x5A}, {0x5A, 0xA5, 0x00}, {0xF0, 0x3C, 0x30}};
    for (const auto& c : cases) {
        std::uint8_t before = c.before, data = c.data, after = 0;
        // WriteFlash sets the cell outright. Programming could not prepare the cases, because the
        // third leaves 0x00 and the fourth has to start from 0xF0.
        ASSERT_TRUE(e.WriteFlash(0x100, &before, 1));
        EXPECT_EQ(api.BRSerialFlashProgramming('E', 0x100, &data, 1), 0);
        ASSERT_TRUE(e.ReadFlash(0x100, &after, 1));
        EXPECT_EQ(after, c.after) << int(c.before) << " & " << int(c.data);
    }
}

TEST_F(VendorTest, SectorEraseClearsOnlyItsSectorAndChipEraseClearsAll) {
    const auto e = root.CreateEnclosure("u");
    // Zeroing the whole 64 KiB chip first makes any erased byte stand out as 0xFF.
    const Bytes zeros(65536, 0);
    ASSERT_TRUE(e.WriteFlash(0, zeros.data(), zeros.size()));

    // The address need not be aligned: 0x9123 selects the 4 KiB sector from 0x9000 up to, but not
    // including, 0xA000.
    EXPECT_EQ(api.BRSerialFlashSectorErase('E', 0x9123), 0);
    auto flash = e.FlashImage();
    for (std::size_t i = 0; i < flash.size(); ++i) {
        const bool inSector = i >= 0x9000 && i < 0xA000;
        // ASSERT stops at the first wrong byte; EXPECT could report up to 65536 failures.
        ASSERT_EQ(flash[i], inSector ? 0xFF : 0x00) << i;
    }

    EXPECT_EQ(api.BRSerialFlashChipEraseEx(e.settings().usbId.c_str()), 0);
    flash = e.FlashImage();
    EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](auto b) { return b == 0xFF; }));
}

TEST_F(VendorTest, ReadReturnsFlashBytesAndRefusesRangesBeyondTheChip) {
    const auto e = root.CreateEnclosure("u");
    Bytes buffer(512, 0xAA);
    EXPECT_EQ(api.BRSerialFlashRead('E', 0x9000, buffer.data(), 512), 0);
    // A new enclosure already holds its tag records at 0x9000, and they depend on its name.
    const auto records = emu::TagRecords("u");
    EXPECT_TRUE(std::equal(records.begin(), records.end(), buffer.begin()));

    std::fill(buffer.begin(), buffer.end(), 0xAA);
    // The start is inside the chip but the end is not: 0xFF00 + 512 = 0x10100, past 0x10000. The
    // read is refused as a whole, so the 256 bytes that would fit are not copied either.
    EXPECT_LT(api.BRSerialFlashRead('E', 0xFF00, buffer.data(), 512), 0);
    EXPECT_LT(api.BRSerialFlashRead('E', -1, buffer.data(), 1), 0);
    EXPECT_EQ(buffer[0], 0xAA);
    EXPECT_LT(api.BRSerialFlashProgramming('E', 0xFFFF, buffer.data(), 2), 0);
}

TEST_F(VendorTest, EraseSetsBusyUntilItsDeadline) {
    root.CreateEnclosure("u", {.busySectorEraseMs = 150});
    std::uint8_t status = 0;
    ASSERT_EQ(api.BRSerialFlashStatus('E', &status, 1), 0);
    EXPECT_EQ(status, 0);
    api.BRSerialFlashSectorErase('E', 0x9000);
    api.BRSerialFlashStatus('E', &status, 1);
    EXPECT_EQ(status & 1, 1);
    // The wait starts after the erase and one status call, so part of the 150 ms is already gone.
    // The lower bound of 100 allows for that, and a wait that hits the 10 s limit fails the upper
    // bound.
    const auto took = WaitNotBusy([&](std::uint8_t* s) { api.BRSerialFlashStatus('E', s, 1); }, std::chrono::seconds(10));
    EXPECT_GE(took.count(), 100);
    EXPECT_LT(took.count(), 10000);
}

TEST_F(VendorTest, StuckBusyNeverClears) {
    // No command is sent and the erase time is 0, so the busy bit can come from the fault alone.
    const auto e = root.CreateEnclosure("u", WithFault(Fault::StuckBusy, {.busySectorEraseMs = 0}));
    std::uint8_t status = 0;
    for (int i = 0; i < 3; ++i) {
        api.BRSerialFlashStatusEx(e.settings().usbId.c_str(), &status, 1);
        EXPECT_EQ(status & 1, 1);
    }
}

// A serial flash busy with an erase or a write does not answer reads: the bus reads as erased
// bytes, whatever the cells hold, until the operation has ended.
TEST_F(VendorTest, ReadsWhileBusyGiveErasedBytes) {
    // Ten minutes of busy time cannot run out while the test runs, so F stays busy until the
    // reset.
    const auto busy = root.CreateEnclosure("busy", {.letter = 'F', .busyProgramMs = 600000});
    const auto stuck = root.CreateEnclosure("stuck", WithFault(Fault::StuckBusy, {.letter = 'G'}));
    const auto records = emu::TagRecords("stuck");
    const Bytes zeros(16, 0x00);
    ASSERT_EQ(api.BRSerialFlashProgramming('F', 0x100, const_cast<std::uint8_t*>(zeros.data()), 16), 0);

    // 0xAA differs from both the erased value and the programmed zeros, so a read that copied
    // nothing would show. Such reads still return 0: the result code does not reveal that the chip
    // was busy.
    Bytes read(16, 0xAA);
    EXPECT_EQ(api.BRSerialFlashRead('F', 0x100, read.data(), 16), 0);
    EXPECT_EQ(read, Bytes(16, 0xFF));
    Bytes tags(512, 0xAA);
    EXPECT_EQ(api.BRSerialFlashReadEx(stuck.settings().usbId.c_str(), 0x9000, tags.data(), 512), 0);
    EXPECT_EQ(tags, Bytes(512, 0xFF));

    // The cells hold the data all along; once the operation ends, reads show it.
    Bytes cells(16);
    ASSERT_TRUE(busy.ReadFlash(0x100, cells.data(), 16));
    EXPECT_EQ(cells, zeros);
    ASSERT_TRUE(stuck.ReadFlash(0x9000, tags.data(), 512));
    EXPECT_TRUE(std::equal(records.begin(), records.end(), tags.begin()));
    // The reset ends the busy time at once and leaves the finished programming in the cells.
    ASSERT_EQ(api.BR719CHWReset('F'), 0);
    EXPECT_EQ(api.BRSerialFlashRead('F', 0x100, read.data(), 16), 0);
    EXPECT_EQ(read, zeros);
}

// A chip takes no command before its status clears. With busy-ignores-program, programming
// straight after an erase is lost and reported done; once the erase has ended it goes through.
// Without the fault the data lands at once.
TEST_F(VendorTest, BusyIgnoresProgramLosesProgrammingUntilTheFlashIsReady) {
    const Bytes data(16, 0x5A);
    for (const bool fault : {true, false}) {
        SCOPED_TRACE(fault);
        // A new root for each pass gives a new chip, so neither data nor busy time carries over
        // from the pass before.
        emu::testing::TempRoot local;
        Settings settings{.busySectorEraseMs = 600000};
        settings.Set(Fault::BusyIgnoresProgram, fault);
        const auto e = local.CreateEnclosure("u", settings);
        Bytes cells(16);

        ASSERT_EQ(api.BRSerialFlashSectorErase('E', 0x8000), 0);
        EXPECT_EQ(api.BRSerialFlashProgramming('E', 0x8000, const_cast<std::uint8_t*>(data.data()), 16), 0);
        ASSERT_TRUE(e.ReadFlash(0x8000, cells.data(), 16));
        // Both passes get a result of 0 from the program call, so the cells alone show the loss.
        EXPECT_EQ(cells, fault ? Bytes(16, 0xFF) : data);

        // The erase's time runs out as if it had passed.
        emu::flash::AdvanceTime(600000);
        std::uint8_t status = 0xEE;
        ASSERT_EQ(api.BRSerialFlashStatus('E', &status, 1), 0);
        EXPECT_EQ(status & 1, 0);
        // Without the fault this programs 0x5A over 0x5A, which leaves the byte as it is, so both
        // passes end with the same data.
        EXPECT_EQ(api.BRSerialFlashProgramming('E', 0x8000, const_cast<std::uint8_t*>(data.data()), 16), 0);
        ASSERT_TRUE(e.ReadFlash(0x8000, cells.data(), 16));
        EXPECT_EQ(cells, data);
    }
}

// A bridge that begins the flash commands it took only flash-start-ms later: until then the status
// reads ready and the flash holds its old data; then the change lands and the busy time runs from
// the start. The commands begin in the order taken, so a program taken while an erase had not begun
// meets a busy chip (lost with busy-ignores-program). A reset drops what has not begun.
TEST_F(VendorTest, LateStartingBridgeBeginsCommandsAfterItsDelay) {
    const Bytes data(16, 0x5A);
    for (const bool fault : {true, false}) {
        SCOPED_TRACE(fault);
        emu::testing::TempRoot local;
        // Both commands are taken at 0 and begin at 30 ms. The erase then runs until 30 + 60 = 90
        // ms, which outlasts the program's 20 ms.
        Settings settings{.busySectorEraseMs = 60, .busyProgramMs = 20, .flashStartMs = 30};
        settings.Set(Fault::BusyIgnoresProgram, fault);
        const auto e = local.CreateEnclosure("u", settings);
        const auto records = emu::TagRecords("u");
        const Bytes seeded(records.begin(), records.begin() + 16);
        Bytes read(16);
        std::uint8_t status = 0xEE;

        ASSERT_EQ(api.BRSerialFlashSectorErase('E', 0x9000), 0);
        ASSERT_EQ(api.BRSerialFlashProgramming('E', 0x9000, const_cast<std::uint8_t*>(data.data()), 16), 0);
        ASSERT_EQ(api.BRSerialFlashStatus('E', &status, 1), 0);
        EXPECT_EQ(status & 1, 0);
        EXPECT_EQ(api.BRSerialFlashRead('E', 0x9000, read.data(), 16), 0);
        EXPECT_EQ(read, seeded);
        ASSERT_TRUE(e.ReadFlash(0x9000, read.data(), 16));
        EXPECT_EQ(read, seeded);

        emu::flash::AdvanceTime(30);   // both have begun, the program during the erase
        ASSERT_EQ(api.BRSerialFlashStatus('E', &status, 1), 0);
        EXPECT_EQ(status & 1, 1);
        EXPECT_EQ(api.BRSerialFlashRead('E', 0x9000, read.data(), 16), 0);
        // A busy chip reads as 0xFF with or without the fault, so this check cannot show whether
        // the program landed; the direct read below does.
        EXPECT_EQ(read, Bytes(16, 0xFF));
        ASSERT_TRUE(e.ReadFlash(0x9000, read.data(), 16));
        EXPECT_EQ(read, fault ? Bytes(16, 0xFF) : data);

        // 30 + 60 = 90 ms have now passed, the end of the erase, and the bus shows the cells
        // again.
        emu::flash::AdvanceTime(60);
        ASSERT_EQ(api.BRSerialFlashStatus('E', &status, 1), 0);
        EXPECT_EQ(status & 1, 0);
        EXPECT_EQ(api.BRSerialFlashRead('E', 0x9000, read.data(), 16), 0);
        EXPECT_EQ(read, fault ? Bytes(16, 0xFF) : data);

        // The tag records must be put back first, or an erase dropped by the reset would look the
        // same as one carried out.
        ASSERT_TRUE(e.FillTagRecords());
        ASSERT_EQ(api.BRSerialFlashSectorErase('E', 0x9000), 0);
        ASSERT_EQ(api.BR719CHWReset('E'), 0);
        // 1000 ms is well past the 90 ms a surviving erase would need to begin and finish.
        emu::flash::AdvanceTime(1000);
        EXPECT_EQ(api.BRSerialFlashRead('E', 0x9000, read.data(), 16), 0);
        EXPECT_EQ(read, seeded);
    }
}

TEST_F(VendorTest, FlashFaults) {
    const auto seeded = emu::TagRecords("u");
    const Bytes records(seeded.begin(), seeded.end());
    struct Case {
        Fault fault;
        int eraseResult;
        bool erased;   // the tag sector reads 0xFF afterwards (read without the fault)
    };
    // EraseNoop reports success and changes nothing, EraseFail reports its failure, and
    // CorruptRead leaves erasing alone because it affects reads over the bus.
    const Case cases[] = {{Fault::EraseNoop, 0, false}, {Fault::EraseFail, -2, false}, {Fault::CorruptRead, 0, true}};
    for (const auto& c : cases) {
        emu::testing::TempRoot local;
        const auto e = local.CreateEnclosure("u", WithFault(c.fault));
        EXPECT_EQ(api.BRSerialFlashSectorErase('E', 0x9000), c.eraseResult) << emu::FaultName(c.fault);
        // For the chip erase only the sign of the result is compared, so its exact failure code is
        // left open.
        EXPECT_EQ(api.BRSerialFlashChipEraseEx(e.settings().usbId.c_str()) < 0, c.eraseResult < 0);
        Bytes raw(512);
        ASSERT_TRUE(e.ReadFlash(0x9000, raw.data(), raw.size()));
        EXPECT_EQ(raw == Bytes(512, 0xFF), c.erased) << emu::FaultName(c.fault);
        // Together with the check above, this rules out a partly erased sector, which would equal
        // neither pattern. Vector equality also compares lengths, so the records must be exactly
        // 512 bytes.
        EXPECT_EQ(raw == records, !c.erased) << emu::FaultName(c.fault);
    }
}

TEST_F(VendorTest, CorruptReadChangesExactlyOneByte) {
    root.CreateEnclosure("u", WithFault(Fault::CorruptRead));
    Bytes read(512);
    api.BRSerialFlashRead('E', 0x9000, read.data(), 512);
    const auto records = emu::TagRecords("u");
    int differences = 0;
    // Each comparison adds 1 for a differing byte and 0 for an equal one.
    for (std::size_t i = 0; i < 512; ++i) differences += read[i] != records[i];
    EXPECT_EQ(differences, 1);
}

TEST_F(VendorTest, ExCallsFindTheEnclosureByItsIdentifier) {
    const auto a = root.CreateEnclosure("a", {.letter = 'F', .busyProgramMs = 0});
    // Same letter: only the Ex form can reach it.
    const auto b = root.CreateEnclosure("b", {.letter = 'F', .busyProgramMs = 0});
    const Bytes image(16, 0x12);
    // The identifier is compared up to its NUL, as it sits in the list buffer.
    const std::string idB = b.settings().usbId + '\0' + "trailing";
    EXPECT_EQ(api.BRSerialFlashProgrammingEx(idB.c_str(), 0, const_cast<std::uint8_t*>(image.data()), 16), 0);
    Bytes inA(16), inB(16);
    a.ReadFlash(0, inA.data(), 16);
    b.ReadFlash(0, inB.data(), 16);
    // Enclosure a, which shares the letter, must keep its erased bytes; a lookup that fell back to
    // the letter could write to it.
    EXPECT_EQ(inA, Bytes(16, 0xFF));
    EXPECT_EQ(inB, image);
    Bytes viaEx(16);
    EXPECT_EQ(api.BRSerialFlashReadEx(idB.c_str(), 0, viaEx.data(), 16), 0);
    EXPECT_EQ(viaEx, image);
}

TEST_F(VendorTest, UnknownDeviceGivesNegativeResultAndTouchesNothing) {
    const auto e = root.CreateEnclosure("u", {.busySectorEraseMs = 0});
    const auto detached = root.CreateEnclosure("off", {.letter = 'K', .attached = false});
    const auto before = e.FlashImage();
    std::uint8_t buffer[16];
    std::memset(buffer, 0x77, sizeof buffer);
    const std::string prefixOnly(emu::kUsbIdPrefix);
    // The last identifier belongs to an existing but detached enclosure, which must be as
    // unreachable as an unknown one. The prefix alone must not match the enclosures that share it.
    for (const char* id : {"usb\\vid_6b2d&pid_7206\\nobody", prefixOnly.c_str(), "", detached.settings().usbId.c_str()}) {
        EXPECT_LT(api.BRSerialFlashReadEx(id, 0, buffer, 16), 0) << id;
        EXPECT_LT(api.BRSerialFlashProgrammingEx(id, 0x9000, buffer, 16), 0) << id;
        EXPECT_LT(api.BRSerialFlashChipEraseEx(id), 0) << id;
        EXPECT_LT(api.BRSerialFlashStatusEx(id, buffer, 1), 0) << id;
    }
    EXPECT_LT(api.BRSerialFlashStatusEx(nullptr, buffer, 1), 0);
    for (const std::uint8_t letter : {std::uint8_t{'Z'}, std::uint8_t{'K'}}) {
        EXPECT_LT(api.BRSerialFlashSectorErase(letter, 0x9000), 0);
        EXPECT_LT(api.BRSerialFlashRead(letter, 0, buffer, 16), 0);
        EXPECT_LT(api.BRSerialFlashStatus(letter, buffer, 1), 0);
    }
    // Failed reads and status calls must leave the caller's buffer alone; either would have
    // overwritten this first byte.
    EXPECT_EQ(buffer[0], 0x77);
    EXPECT_EQ(e.FlashImage(), before);
    EXPECT_EQ(detached.FlashImage()[0x9000], 0x54);
}

TEST_F(VendorTest, AtacbReadsTheTagBytesAndFlagsOtherCommands) {
    root.CreateEnclosure("u", {.tag = {1, 2, 3, 4, 5}});
    std::uint8_t block[24] = {};
    block[0] = 1;
    block[4] = 128;
    block[19] = 0xFA;
    std::uint8_t data[128];
    // The filler makes the zeros checked below count as bytes the call wrote, up to the last of
    // the 128.
    std::memset(data, 0xEE, sizeof data);
    EXPECT_EQ(api.ATACBExecute('E', block, data, 128, 0), 0);
    EXPECT_EQ(block[8] & 0x04, 0);
    EXPECT_EQ(Bytes(data, data + 6), (Bytes{1, 2, 3, 4, 5, 0}));
    EXPECT_EQ(data[127], 0);

    block[19] = 0xEC;
    EXPECT_EQ(api.ATACBExecute('E', block, data, 128, 0), 0);
    // A command the emulator does not support still returns 0 and is flagged by this bit in the
    // block. A negative result means the drive letter was not found, so callers need to check
    // both.
    EXPECT_EQ(block[8] & 0x04, 0x04);
    EXPECT_LT(api.ATACBExecute('Q', block, data, 128, 0), 0);
}

TEST_F(VendorTest, SafeRemoveDetachesTheEnclosure) {
    root.CreateEnclosure("u");
    EXPECT_EQ(api.BRSafeRemove('E'), 0);
    // Loading the enclosure again shows that the removal was stored, and a detached enclosure no
    // longer answers to its letter, so a second removal fails.
    EXPECT_FALSE(root.Load("u").settings().attached);
    EXPECT_LT(api.BRSafeRemove('E'), 0);
}

}  // namespace
