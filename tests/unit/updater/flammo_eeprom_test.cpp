// Flammo's Burn and Erase EEPROM through the headless dialog layer against emulated enclosures:
// the log lines of each situation, the flash contents byte for byte, the flash waits on a fake
// clock, and the vendor calls as the bridge sees them.

#include <map>
#include <optional>
#include <string_view>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "flammo_fixture.h"
#include "tests/unit/common/late_start_flash.h"
#include "tests/unit/common/ui_thread_probe.h"
#include "updater/flammo_dlg.h"

namespace flammo_test {
namespace {

using Lines = std::vector<ui::CString>;

// What a passing burn logs after the drive letter line. The texts are compared exactly, down to
// the space that stands before the dots in the verify line but not in the program line.
const Lines kPassed = {L"Program EEPROM...",        L"Program EEPROM completed.",
                       L"Verify EEPROM ...",        L"Verify EEPROM completed.",
                       L"PASSED."};

// The head is taken by value, so shared constants such as kLetterE stay as they are when a row
// builds its lines from them.
Lines Concat(Lines head, const Lines& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// ---------------------------------------------------------------------------------------------
// Burn: one situation per row.

enum class Chip { Blank, Seeded, EqualToTagArea };
// None leaves the path edit empty and Missing types a path at which no file was made. The others
// write a file of 0, 32767, 32768 or 40000 bytes and type its path.
enum class File { None, Missing, Empty, Short, Exact, Long };

// One burn on an enclosure named "a". With enclosure false nothing is created, so the settings,
// the fault and the chip have no effect and the flash is not compared.
struct BurnCase {
    const char* name;
    bool enclosure;
    emu::Settings settings;
    std::optional<emu::Fault> fault;
    // Seeded leaves the flash as Create filled it, which is not blank.
    Chip chip;
    File file;
    // The whole log after the click. Burn empties the log first, so the line from the start is not
    // part of it.
    Lines lines;
    bool written;              // flash 0x0000..0x7FFF holds the image afterwards
    unsigned long slept;       // on the fake clock
    const wchar_t* usbIdText;  // what the hidden edit 1005 shows afterwards
};

void PrintTo(const BurnCase& c, std::ostream* os) { *os << c.name; }

// The identifier that enclosure "a" reports when a row's settings do not give another one.
const wchar_t* const kDefaultId = L"usb\\vid_6b2d&pid_7206\\a";

class FlammoBurnTest : public FlammoTest, public ::testing::WithParamInterface<BurnCase> {};

// Whether the byte 0xE9 reads as U+00E9 in the system's ANSI code page, as the posix build takes
// every byte and Windows-1252 does.
bool AnsiIsLatin1() {
#if defined(_WIN32)
    // Only under this code page does the row's expected text hold, so the test skips the row
    // elsewhere.
    return GetACP() == 1252;
#else
    return true;
#endif
}

TEST_P(FlammoBurnTest, LogsEachStepAndWritesOnlyAVerifiedImage) {
    const BurnCase& c = GetParam();
    // Asked while the test runs, because the code page belongs to the machine and not to the
    // build. GTEST_SKIP leaves the test body at once.
    if (std::string_view(c.name) == "IdentifierWithAnAnsiLetter" && !AnsiIsLatin1())
        GTEST_SKIP() << "the system's ANSI code page is not Windows-1252";
    // None and Missing fall through to the full 32768 bytes as well, but for them the pattern is
    // never written to a file.
    const Bytes file = Pattern(c.file == File::Long ? 40000 : c.file == File::Short ? kImageBytes - 1
                                                         : c.file == File::Empty ? 0 : kImageBytes);
    if (c.enclosure) {
        Create("a", c.settings);
        if (c.chip == Chip::Blank) EraseFlash("a");
        if (c.chip == Chip::EqualToTagArea) {
            // Not blank, yet its first 4096 bytes read as those at 0x9000 do.
            Bytes image(emu::kFlashSize, 0xFF);
            // The blank check compares the 4096 bytes at 0 with the 4096 at 0x9000, so equal
            // blocks pass for a blank chip. The bytes come from the image itself, so programming
            // over them without an erase still ends with the image in place.
            std::copy(file.begin(), file.begin() + 4096, image.begin());
            std::copy(file.begin(), file.begin() + 4096, image.begin() + 0x9000);
            SetFlash("a", image);
        }
        if (c.fault) SetFault("a", *c.fault);
    }
    // Taken after the chip has been prepared and before the dialog opens, so that a difference
    // later on can only come from the dialog.
    const Bytes before = c.enclosure ? Flash("a") : Bytes{};

    CFlammoDlg dlg;
    ui::headless::Driver d(dlg);
    if (c.file == File::Missing) d.Type(kFileName, (Images() / "missing.kxb").wstring());
    if (c.file != File::None && c.file != File::Missing) d.Type(kFileName, WriteImageFile("fw.kxb", file));

    ASSERT_TRUE(d.Click(kBurn));
    EXPECT_EQ(d.Lines(kLog), c.lines);
    // The edit is filled even though it is never shown, and it is filled for an identifier that
    // the burn then refuses.
    EXPECT_EQ(d.Text(kUsbId), c.usbIdText);
    EXPECT_FALSE(d.Visible(kUsbId));
    EXPECT_EQ(clock.slept, c.slept);
    EXPECT_TRUE(session.MessageBoxes().empty());
    // Without an enclosure there is no flash to read back.
    if (!c.enclosure) return;

    const Bytes after = Flash("a");
    ASSERT_EQ(after.size(), emu::kFlashSize);
    if (c.written) {
        // The image covers 0 to 0x7FFF, which is 32768 bytes. A file of 40000 bytes therefore
        // loses its last 7232, and everything from 0x8000 up must be as it was before.
        EXPECT_EQ(Slice(after, 0, 0x8000), Slice(file, 0, 0x8000));
        EXPECT_EQ(Slice(after, 0x8000, emu::kFlashSize), Slice(before, 0x8000, emu::kFlashSize));
    } else {
        // A burn that was refused must not have changed a single byte, the part above the image
        // included.
        EXPECT_EQ(after, before);
    }
}

// The letter an enclosure has when its settings do not name one.
const Lines kLetterE = {L"Device letter is E"};

// Rows that stop before the programming expect no sleep at all, and rows that program expect 500.
// FlashStuckBusy adds the 501 sleeps of 10 that lie between 502 polls: 500 + 5010 = 5510.
// ReadBackCorrupted still expects the image in the flash, since only the reading is disturbed
// there, not the writing.
INSTANTIATE_TEST_SUITE_P(
    Situations, FlammoBurnTest,
    ::testing::Values(
        BurnCase{"NoEnclosure", false, {}, {}, Chip::Blank, File::Exact,
                 {L"Insert Device before start test!"}, false, 0, L""},
        BurnCase{"DetachedEnclosure", true, {.attached = false}, {}, Chip::Blank, File::Exact,
                 {L"Insert Device before start test!"}, false, 0, L""},
        BurnCase{"UsbIdListFails", true, {}, emu::Fault::UsbIdFail, Chip::Blank, File::Exact,
                 {}, false, 0, L""},
        BurnCase{"OtherProduct", true, {.usbId = "usb\\vid_6b2d&pid_7207\\a"}, {}, Chip::Blank,
                 File::Exact, {L"IC Core version error"}, false, 0, L"usb\\vid_6b2d&pid_7207\\a"},
        BurnCase{"IdentifierComparedCaseSensitively", true, {.usbId = "USB\\VID_6B2D&PID_7206\\a"}, {},
                 Chip::Blank, File::Exact, {L"IC Core version error"}, false, 0,
                 L"USB\\VID_6B2D&PID_7206\\a"},
        BurnCase{"IdentifierJustThePrefix", true, {.usbId = "usb\\vid_6b2d&pid_7206"}, {}, Chip::Blank,
                 File::Exact, Concat(kLetterE, kPassed), true, 500, L"usb\\vid_6b2d&pid_7206"},
        // The list is 8-bit text of the ANSI code page; the edit shows it as 16-bit text.
        BurnCase{"IdentifierWithAnAnsiLetter", true, {.usbId = "usb\\vid_6b2d&pid_7206\\caf\xe9"}, {},
                 Chip::Seeded, File::Exact, {L"Device letter is E", L"MUST ERASE EEPROM"}, false, 0,
                 L"usb\\vid_6b2d&pid_7206\\caf\u00e9"},
        // The drive list leaves the bridge out: the line has no letter, the identifier still works.
        BurnCase{"NoDriveLetter", true, {}, emu::Fault::NoDrive, Chip::Blank, File::Exact,
                 Concat({L"Device letter is "}, kPassed), true, 500, kDefaultId},
        BurnCase{"ChipNotBlank", true, {}, {}, Chip::Seeded, File::Exact,
                 {L"Device letter is E", L"MUST ERASE EEPROM"}, false, 0, kDefaultId},
        BurnCase{"FirstSectorEqualsTagArea", true, {}, {}, Chip::EqualToTagArea, File::Exact,
                 Concat(kLetterE, kPassed), true, 500, kDefaultId},
        BurnCase{"NoFileName", true, {}, {}, Chip::Blank, File::None,
                 {L"Device letter is E", L"MUST SELECT BINARY FILE."}, false, 0, kDefaultId},
        BurnCase{"MissingFile", true, {}, {}, Chip::Blank, File::Missing,
                 {L"Device letter is E", L"open file fail."}, false, 0, kDefaultId},
        BurnCase{"EmptyFile", true, {}, {}, Chip::Blank, File::Empty,
                 {L"Device letter is E", L"Binary file has 0 bytes; 32768 bytes are needed."}, false,
                 0, kDefaultId},
        BurnCase{"FileOneByteShort", true, {}, {}, Chip::Blank, File::Short,
                 {L"Device letter is E", L"Binary file has 32767 bytes; 32768 bytes are needed."},
                 false, 0, kDefaultId},
        BurnCase{"ExactFile", true, {.letter = 'G'}, {}, Chip::Blank, File::Exact,
                 Concat({L"Device letter is G"}, kPassed), true, 500, kDefaultId},
        BurnCase{"LongerFileGivesItsFirst32768Bytes", true, {}, {}, Chip::Blank, File::Long,
                 Concat(kLetterE, kPassed), true, 500, kDefaultId},
        BurnCase{"ReadBackCorrupted", true, {}, emu::Fault::CorruptRead, Chip::Blank, File::Exact,
                 Concat(kLetterE, {L"Program EEPROM...", L"Program EEPROM completed.",
                                   L"Verify EEPROM ...", L"Verify EEPROM ERROR!!!"}),
                 true, 500, kDefaultId},
        // The wait gives up after its 502nd poll: a flash that never got ready is not verified.
        BurnCase{"FlashStuckBusy", true, {}, emu::Fault::StuckBusy, Chip::Blank, File::Exact,
                 Concat(kLetterE, {L"Program EEPROM...", L"Program EEPROM completed.",
                                   L"Verify EEPROM ERROR!!!"}),
                 true, 500 + 501 * 10, kDefaultId}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(FlammoTest, BurnEmptiesTheLogFirst) {
    Create("a");
    CFlammoDlg dlg;
    ui::headless::Driver d(dlg);
    // Makes sure there is a line to lose; otherwise the check after the click would not show that
    // Burn emptied anything.
    ASSERT_EQ(d.Lines(kLog), Lines{L"Device find"});
    ASSERT_TRUE(d.Click(kBurn));
    EXPECT_EQ(d.Lines(kLog), (Lines{L"Device letter is E", L"MUST ERASE EEPROM"}));
}

TEST_F(FlammoTest, EraseThenBurnPassesAndASecondBurnWantsAnErase) {
    Create("a");
    const Bytes file = Pattern(kImageBytes);
    CFlammoDlg dlg;
    ui::headless::Driver d(dlg);
    d.Type(kFileName, WriteImageFile("fw.kxb", file));

    ASSERT_TRUE(d.Click(kEraseEeprom));
    // Erase adds to the log where Burn empties it first, so the line from the start is still
    // there.
    EXPECT_EQ(d.Lines(kLog), (Lines{L"Device find", L"Erase EEPROM...", L"Erase EEPROM completed."}));
    EXPECT_EQ(Flash("a"), Bytes(emu::kFlashSize, 0xFF));   // user data and tag records too

    ASSERT_TRUE(d.Click(kBurn));
    EXPECT_EQ(d.Lines(kLog), Concat(kLetterE, kPassed));
    const Bytes burnt = Flash("a");
    // The image lies over an erased chip, so everything behind its 32768 bytes has to be 0xFF.
    Bytes expected(emu::kFlashSize, 0xFF);
    std::copy(file.begin(), file.end(), expected.begin());
    EXPECT_EQ(burnt, expected);

    // The first 4096 bytes now hold the image while those at 0x9000 are still 0xFF. The two blocks
    // differ, so the blank check refuses and the flash keeps the first burn.
    ASSERT_TRUE(d.Click(kBurn));
    EXPECT_EQ(d.Lines(kLog), (Lines{L"Device letter is E", L"MUST ERASE EEPROM"}));
    EXPECT_EQ(Flash("a"), burnt);
}

// ---------------------------------------------------------------------------------------------
// Erase EEPROM.

struct EraseCase {
    const char* name;
    emu::Settings settings;
    std::optional<emu::Fault> fault;
    Lines lines;   // after "Device find"
    // True expects 0xFF in every byte, false expects the contents from before the click.
    bool erased;
    unsigned long slept;
};

void PrintTo(const EraseCase& c, std::ostream* os) { *os << c.name; }

class FlammoEraseTest : public FlammoTest, public ::testing::WithParamInterface<EraseCase> {};

TEST_P(FlammoEraseTest, ErasesTheWholeChipWhateverTheBridge) {
    const EraseCase& c = GetParam();
    Create("a", c.settings);
    if (c.fault) SetFault("a", *c.fault);
    const Bytes before = Flash("a");
    // The chip must not be blank beforehand, or an erase that never happened would look like one
    // that did.
    ASSERT_NE(before, Bytes(emu::kFlashSize, 0xFF));

    CFlammoDlg dlg;
    ui::headless::Driver d(dlg);
    // The identifier an earlier command left in the process-wide list.
    const std::string earlier = root.Load("a").settings().usbId;
    // Planted after the dialog has opened, with its terminating null. It names the very enclosure
    // under test, so a command that went on with an old identifier after UsbIdFail would erase
    // this chip and fail the row.
    std::memcpy(g_usbIdList, earlier.c_str(), earlier.size() + 1);
    ASSERT_TRUE(d.Click(kEraseEeprom));
    EXPECT_EQ(d.Lines(kLog), Concat({L"Device find"}, c.lines));
    // Compared over the whole chip, not just the 32768 bytes that Burn writes.
    EXPECT_EQ(Flash("a"), c.erased ? Bytes(emu::kFlashSize, 0xFF) : before);
    EXPECT_EQ(clock.slept, c.slept);
}

const Lines kErased = {L"Erase EEPROM...", L"Erase EEPROM completed."};
// The start line appears in both outcomes, so a failure adds a second line and does not replace
// the first.
const Lines kEraseError = {L"Erase EEPROM...", L"Erase EEPROM ERROR!!!"};

// The failing rows show where the command stopped. With 0 slept it gave up before any wait and the
// chip is unchanged; FlashStuckBusy waited 500 + 501 * 10 = 5510 and reports an error although the
// chip is already erased.
INSTANTIATE_TEST_SUITE_P(
    Situations, FlammoEraseTest,
    ::testing::Values(
        EraseCase{"Normal", {}, {}, kErased, true, 500},
        // Burn would refuse this bridge; the erase does not ask.
        EraseCase{"OtherProduct", {.usbId = "usb\\vid_1234&pid_0001\\a"}, {}, kErased, true, 500},
        EraseCase{"EraseCallFails", {}, emu::Fault::EraseFail, kEraseError, false, 0},
        // No identifier could be had: the one an earlier command left may name another unit.
        EraseCase{"UsbIdListFails", {}, emu::Fault::UsbIdFail, kEraseError, false, 0},
        // The erase was started but never reported done.
        EraseCase{"FlashStuckBusy", {}, emu::Fault::StuckBusy, kEraseError, true, 500 + 501 * 10}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(FlammoTest, EraseWithoutEnclosureChangesNothingOnScreen) {
    Create("a");
    const Bytes before = Flash("a");
    CFlammoDlg dlg;
    ui::headless::Driver d(dlg);
    ASSERT_EQ(d.Lines(kLog), Lines{L"Device find"});

    // Pulled out without a notification: the command's own search finds nothing.
    Update("a", [](emu::Settings& s) { s.attached = false; });
    // The click itself succeeds, since the button stays enabled; it is the command behind it that
    // ends early.
    ASSERT_TRUE(d.Click(kEraseEeprom));
    EXPECT_EQ(d.Lines(kLog), Lines{L"Device find"});
    // No repaint and no sleep: the command returned before its start line and before any wait.
    EXPECT_EQ(d.RepaintCount(kLog), 0);
    EXPECT_EQ(clock.sleeps, 0);
    EXPECT_EQ(Flash("a"), before);
}

// ---------------------------------------------------------------------------------------------
// More than one unit: the identifier at the start of the list, and the letter logged, may name
// another unit than the one the operator means, so neither command touches any flash.

const wchar_t* const kOneEnclosureOnly =
    L"More than one enclosure is attached. Please attach only one enclosure and try again.";

// One set of attached units, on which Erase EEPROM is clicked and then Burn in the same dialog.
struct UnitsCase {
    const char* name;
    std::vector<std::pair<std::string, emu::Settings>> enclosures;   // "a" is a b719 enclosure
    Lines eraseLines;   // after "Device find"
    Lines burnLines;    // after the erase
};

void PrintTo(const UnitsCase& c, std::ostream* os) { *os << c.name; }

class FlammoUnitsTest : public FlammoTest, public ::testing::WithParamInterface<UnitsCase> {};

// A row of UnitsCase has no field for a fault, so the fault goes into the settings. They are taken
// by value, and the changed copy is returned for the row to hold.
emu::Settings WithoutDriveLetter(emu::Settings s) {
    s.Set(emu::Fault::NoDrive, true);
    return s;
}

TEST_P(FlammoUnitsTest, BothCommandsActOnlyWhenExactlyOneBridgeIsThere) {
    const UnitsCase& c = GetParam();
    std::map<std::string, Bytes> before;
    for (const auto& [name, settings] : c.enclosures) {
        Create(name, settings);
        // Each unit's own contents are kept under its name, because the check at the end looks at
        // all the units and not just at the one meant.
        before[name] = Flash(name);
    }
    const Bytes file = Pattern(kImageBytes);
    CFlammoDlg dlg;
    ui::headless::Driver d(dlg);
    d.Type(kFileName, WriteImageFile("fw.kxb", file));

    // The order matters for the single enclosure: its chip is not blank at first, so Burn can pass
    // only after this erase.
    ASSERT_TRUE(d.Click(kEraseEeprom));
    EXPECT_EQ(d.Lines(kLog), Concat({L"Device find"}, c.eraseLines));
    ASSERT_TRUE(d.Click(kBurn));
    EXPECT_EQ(d.Lines(kLog), c.burnLines);
    // Derived from the expected lines and not kept as a field of its own, so a row cannot ask for
    // passing lines and untouched flash at once.
    const bool acted = c.burnLines == Concat(kLetterE, kPassed);
    Bytes burnt(emu::kFlashSize, 0xFF);
    std::copy(file.begin(), file.end(), burnt.begin());
    for (const auto& [name, settings] : c.enclosures) {
        SCOPED_TRACE(name);
        // Only "a" may change, and only when the commands acted; then it holds the image followed
        // by 0xFF. In every other case the comparison with the earlier contents covers the erase
        // and the burn together.
        EXPECT_EQ(Flash(name), acted && name == "a" ? burnt : before[name]);
    }
}

// The second bridge of AnotherBridgeListed has an identify text that the dialog's device search
// does not count, yet its presence is enough for a refusal. In TwoEnclosuresOneListed the second
// unit has no drive letter and must still be counted.
INSTANTIATE_TEST_SUITE_P(
    Units, FlammoUnitsTest,
    ::testing::Values(
        UnitsCase{"OneEnclosure", {{"a", {}}}, kErased, Concat(kLetterE, kPassed)},
        UnitsCase{"AnotherBridgeListed", {{"a", {}}, {"b", {.letter = 'F', .identify = "c123"}}},
                  {kOneEnclosureOnly}, {kOneEnclosureOnly}},
        UnitsCase{"TwoEnclosures", {{"a", {}}, {"b", {.letter = 'F'}}}, {kOneEnclosureOnly},
                  {kOneEnclosureOnly}},
        UnitsCase{"TwoEnclosuresOneListed", {{"a", {}}, {"b", WithoutDriveLetter({.letter = 'F'})}},
                  {kOneEnclosureOnly}, {kOneEnclosureOnly}}),
    [](const auto& test) { return std::string(test.param.name); });

// ---------------------------------------------------------------------------------------------
// The unbound vendor library.

TEST_F(FlammoTest, WithoutTheVendorLibraryBothCommandsSaySoAndTouchNothing) {
    Create("a");
    // An erased chip and a good file leave the burn no other reason to stop than the library.
    EraseFlash("a");
    const Bytes before = Flash("a");
    // Has to come before the dialog opens, because the binding is tried at start.
    loader.MakeMissing(L"ZERov.dll");
    CFlammoDlg dlg;
    ui::headless::Driver d(dlg);
    ASSERT_FALSE(IsBridgeApiBound());
    EXPECT_EQ(out.str(), "DLL file loading fail!\n");
    d.Type(kFileName, WriteImageFile("fw.kxb", Pattern(kImageBytes)));

    ASSERT_TRUE(d.Click(kEraseEeprom));
    EXPECT_EQ(d.Lines(kLog), (Lines{L"Device find", L"The vendor library (ZERov.dll) is not loaded."}));
    ASSERT_TRUE(d.Click(kBurn));
    // Burn emptied the log before it met the missing library, while the erase above kept the line
    // from the start.
    EXPECT_EQ(d.Lines(kLog), Lines{L"The vendor library (ZERov.dll) is not loaded."});
    EXPECT_EQ(Flash("a"), before);
    EXPECT_EQ(clock.sleeps, 0);

    // No enclosure still reads as before: the device check comes first.
    Update("a", [](emu::Settings& s) { s.attached = false; });
    ASSERT_TRUE(d.Click(kBurn));
    EXPECT_EQ(d.Lines(kLog), Lines{L"Insert Device before start test!"});
}

TEST_F(FlammoTest, ALibraryLackingAnExportCountsAsNotLoaded) {
    Create("a");
    // One absent export fails the whole binding, even though the commands clicked here are flash
    // commands.
    loader.OmitExport("BR715HDDStandbyTimerEx");
    CFlammoDlg dlg;
    ui::headless::Driver d(dlg);
    // A different message from the one for a missing file: the library was loaded, but one of its
    // functions was not found.
    EXPECT_EQ(out.str(), "BR715 Ver. C HDD Standby Timer DLL APIs function pointers get fail!\n");
    const Bytes before = Flash("a");
    ASSERT_TRUE(d.Click(kEraseEeprom));
    EXPECT_EQ(d.Lines(kLog).back(), L"The vendor library (ZERov.dll) is not loaded.");
    EXPECT_EQ(Flash("a"), before);
}

// ---------------------------------------------------------------------------------------------
// The vendor calls as the bridge sees them, and what the operator saw at each.

struct VendorCall {
    std::string function;
    // A copy of the text, so a later change to the identifier list does not alter what was
    // recorded.
    std::string id;
    int address;
    int length;
    ui::CString lastLine;   // the log's last line when the call was made
    int repaints;           // log repaints so far
};

// The spies are plain C functions with the vendor's signatures and have no argument for a context,
// so they reach the test through these globals. FlammoVendorCallTest points them at its members
// and clears them again.
std::vector<VendorCall>* g_calls = nullptr;
bool g_failImageRead = false;   // the read of the whole image fails and leaves the buffer alone
// Set by each test once its driver exists; until then Record drops the calls.
ui::headless::Driver* g_driver = nullptr;
UiThreadProbe* g_probe = nullptr;
// This pointer and the two below hold the real entry points. SpyLoader::Resolve fills them in as
// it hands out the spies, so they are set before a spy can be called through the bound table.
BrFn_BRSerialFlashReadEx* g_readEx = nullptr;
BrFn_BRSerialFlashProgrammingEx* g_programEx = nullptr;
BrFn_BRSerialFlashChipEraseEx* g_eraseEx = nullptr;

// Runs inside a vendor call, before the real function, so the log it reads is what the operator
// saw when the call began.
void Record(const char* function, BrUsbId id, int address, int length) {
    if (g_calls == nullptr || g_driver == nullptr || g_probe == nullptr) return;
    // The dialog is read inside the probe and not directly. The tests therefore click through
    // ClickAndServe with this same probe, which has to serve the request while the command is
    // still running.
    g_probe->Read([&] {
        const auto lines = g_driver->Lines(kLog);
        // The log may be empty, and back() on an empty vector is undefined, so an empty text is
        // recorded instead.
        g_calls->push_back({function, id, address, length, lines.empty() ? L"" : lines.back(),
                            g_driver->RepaintCount(kLog)});
    });
}

extern "C" int SpyReadEx(BrUsbId id, int address, BrByte* buffer, int length) {
    Record("BRSerialFlashReadEx", id, address, length);
    // The length tells the read-back from the blank check: 32768 fails, while the reads of 4096 go
    // through. The call is recorded first, and the real function is not reached, so the buffer
    // keeps what it held.
    if (g_failImageRead && length == static_cast<int>(kImageBytes)) return -1;
    return g_readEx(id, address, buffer, length);
}
extern "C" int SpyProgrammingEx(BrUsbId id, int address, BrByte* data, int length) {
    Record("BRSerialFlashProgrammingEx", id, address, length);
    return g_programEx(id, address, data, length);
}
extern "C" int SpyChipEraseEx(BrUsbId id) {
    // A chip erase has neither an address nor a length, so both are recorded as 0.
    Record("BRSerialFlashChipEraseEx", id, 0, 0);
    return g_eraseEx(id);
}

// The in-process libraries with three flash entry points watched.
class SpyLoader : public os::ModuleLoader {
public:
    explicit SpyLoader(emu::testing::InProcessVendorLoader& inner) : inner_(inner) {}
    os::ModuleHandle FindLoaded(const wchar_t* name) override { return inner_.FindLoaded(name); }
    os::ModuleHandle LoadFromProgramFolder(const wchar_t* name) override {
        return inner_.LoadFromProgramFolder(name);
    }
    bool Free(os::ModuleHandle module) override { return inner_.Free(module); }
    // The real function is resolved first. For the three watched names it is kept in a global and
    // the spy is returned in its place, so the binding stores the spy without noticing; other
    // names get the real function.
    os::RawProc Resolve(os::ModuleHandle module, const char* name) override {
        const os::RawProc real = inner_.Resolve(module, name);
        // Compares the characters; two char pointers compared with == would compare addresses.
        const std::string_view n(name);
        if (n == "BRSerialFlashReadEx") {
            // Cast back to the function's own type before it is kept, because calling through the
            // generic pointer type would be undefined.
            g_readEx = reinterpret_cast<BrFn_BRSerialFlashReadEx*>(real);
            return reinterpret_cast<os::RawProc>(&SpyReadEx);
        }
        if (n == "BRSerialFlashProgrammingEx") {
            g_programEx = reinterpret_cast<BrFn_BRSerialFlashProgrammingEx*>(real);
            return reinterpret_cast<os::RawProc>(&SpyProgrammingEx);
        }
        if (n == "BRSerialFlashChipEraseEx") {
            g_eraseEx = reinterpret_cast<BrFn_BRSerialFlashChipEraseEx*>(real);
            return reinterpret_cast<os::RawProc>(&SpyChipEraseEx);
        }
        return real;
    }

private:
    emu::testing::InProcessVendorLoader& inner_;
};

class FlammoVendorCallTest : public FlammoTest {
protected:
    FlammoVendorCallTest() {
        // Replaces the loader for the binding. It must happen before a dialog opens, as that is
        // when the functions are resolved. The members are declared further down but are already
        // built when this body runs.
        ConfigureBridgeBinding(kFlammoBridgeLibrary, &spy, &out);
        g_calls = &calls;
        g_probe = &probe;
    }
    // The globals outlive the fixture, so they must not go on pointing at its members or at the
    // driver of a finished test. A read failure left switched on would also break the next test.
    ~FlammoVendorCallTest() override {
        g_calls = nullptr;
        g_driver = nullptr;
        g_probe = nullptr;
        g_failImageRead = false;
    }
    // Wraps the loader of the base fixture, which is built before this member and destroyed after
    // it, so the reference stays valid.
    SpyLoader spy{loader};
    std::vector<VendorCall> calls;
    UiThreadProbe probe;
};

TEST_F(FlammoVendorCallTest, EraseIsOneChipEraseAfterTheRepaintedStartLine) {
    // An identifier that differs from the default for "a" shows that the call gets what the bridge
    // reported.
    Create("a", {.usbId = "usb\\vid_6b2d&pid_7206\\x"});
    CFlammoDlg dlg;
    ui::headless::Driver d(dlg);
    g_driver = &d;
    ASSERT_TRUE(ClickAndServe(d, kEraseEeprom, probe));
    // Exactly one watched call: the erase makes neither a blank check beforehand nor a read-back
    // afterwards.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].function, "BRSerialFlashChipEraseEx");
    EXPECT_EQ(calls[0].id, "usb\\vid_6b2d&pid_7206\\x");
    EXPECT_EQ(calls[0].lastLine, L"Erase EEPROM...");
    // The start line was already repainted when the erase call began, so the operator does not
    // face an old log while it runs.
    EXPECT_EQ(calls[0].repaints, 1);
    EXPECT_EQ(d.RepaintCount(kLog), 2);   // and again after "Erase EEPROM completed."
}

TEST_F(FlammoVendorCallTest, BurnReadsTwoBlocksWritesOnceAndReadsBackOnce) {
    Create("a");
    // An erased chip lets the blank check pass, so the burn gets as far as the programming.
    EraseFlash("a");
    CFlammoDlg dlg;
    ui::headless::Driver d(dlg);
    g_driver = &d;
    d.Type(kFileName, WriteImageFile("fw.kxb", Pattern(kImageBytes)));
    ASSERT_TRUE(ClickAndServe(d, kBurn, probe));

    const std::string id = "usb\\vid_6b2d&pid_7206\\a";
    ASSERT_EQ(calls.size(), 4u);
    // The two reads of 4096 are the blank check, at 0 and at 0x9000. The image is then written in
    // one call and read back in one call. The repaint count rises from 0 to 1 to 2 because each
    // step's line is painted before the call that follows it.
    const VendorCall expected[] = {
        {"BRSerialFlashReadEx", id, 0x0000, 4096, L"Device letter is E", 0},
        {"BRSerialFlashReadEx", id, 0x9000, 4096, L"Device letter is E", 0},
        {"BRSerialFlashProgrammingEx", id, 0x0000, 32768, L"Program EEPROM...", 1},
        {"BRSerialFlashReadEx", id, 0x0000, 32768, L"Program EEPROM completed.", 2},
    };
    for (std::size_t i = 0; i < calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i].function, expected[i].function);
        EXPECT_EQ(calls[i].id, expected[i].id);
        EXPECT_EQ(calls[i].address, expected[i].address);
        EXPECT_EQ(calls[i].length, expected[i].length);
        EXPECT_EQ(calls[i].lastLine, expected[i].lastLine);
        EXPECT_EQ(calls[i].repaints, expected[i].repaints);
    }
    EXPECT_EQ(d.RepaintCount(kLog), 3);   // the last after "Verify EEPROM ..."
}

// The read-back goes into the buffer that held the blank-check bytes: a read that puts nothing
// there must not leave them to be compared, for an image that begins as the erased tag area does.
TEST_F(FlammoVendorCallTest, AReadBackThatReadsNothingFailsTheVerify) {
    Create("a");
    EraseFlash("a");
    Bytes file(kImageBytes, 0x00);
    // The file is now 4096 bytes of 0xFF followed by 28672 of 0x00. Its head equals what the blank
    // check reads from an erased chip, so bytes left over in the buffer would compare equal there.
    std::fill(file.begin(), file.begin() + 4096, 0xFF);
    CFlammoDlg dlg;
    ui::headless::Driver d(dlg);
    g_driver = &d;
    d.Type(kFileName, WriteImageFile("fw.kxb", file));
    g_failImageRead = true;
    ASSERT_TRUE(ClickAndServe(d, kBurn, probe));
    EXPECT_EQ(d.Lines(kLog), Concat(kLetterE, {L"Program EEPROM...", L"Program EEPROM completed.",
                                               L"Verify EEPROM ...", L"Verify EEPROM ERROR!!!"}));
    ASSERT_FALSE(calls.empty());
    // The last call was the read of the whole image, so the verify error comes from the read-back
    // and not from an earlier stop.
    EXPECT_EQ(calls.back().length, static_cast<int>(kImageBytes));
}

// ---------------------------------------------------------------------------------------------
// Burn and Erase EEPROM on a bridge that begins its flash commands late, on a chip that reads as
// erased bytes while busy: each ends as the fixed wait would end it, sooner only where the wait
// saw the command run. Erase EEPROM has no read-back: on a bridge later than the fixed wait it
// reports done before the erase began, as it always did.

struct LateStartCase {
    late_start::Bridge bridge;
    bool burnPasses;
    unsigned long burnSlept;
    // Whether the chip is blank when the command returns. The log says completed either way.
    bool erased;
    unsigned long eraseSlept;
};

void PrintTo(const LateStartCase& c, std::ostream* os) { *os << c.bridge.name; }

class FlammoLateStartTest : public FlammoTest, public ::testing::WithParamInterface<LateStartCase> {};

TEST_P(FlammoLateStartTest, BurnAndEraseEndAsTheFixedWaitWould) {
    const LateStartCase& c = GetParam();
    late_start::FlashTimeClock flashClock;
    // The time this clock counts takes the place of the fixture's for this test. It is a local
    // object, so the fixture's clock is put back at the end.
    SetBridgeClock(&flashClock);
    root.CreateEnclosure("a", late_start::Settings(c.bridge));
    EraseFlash("a");
    const Bytes file = Pattern(kImageBytes);
    CFlammoDlg dlg;
    ui::headless::Driver d(dlg);
    d.Type(kFileName, WriteImageFile("fw.kxb", file));

    // A failing burn still logs that programming completed; it is the read-back that finds the
    // erased bytes of a program not yet begun.
    const Lines burnLines = Concat(kLetterE, c.burnPasses ? kPassed
                                                          : Lines{L"Program EEPROM...", L"Program EEPROM completed.",
                                                                  L"Verify EEPROM ...", L"Verify EEPROM ERROR!!!"});
    ASSERT_TRUE(d.Click(kBurn));
    EXPECT_EQ(d.Lines(kLog), burnLines);
    EXPECT_EQ(flashClock.slept, c.burnSlept);
    // The image landed once the program began.
    flashClock.SleepMs(1000);
    std::uint8_t status = 0;
    BridgeApi.BRSerialFlashStatusEx(g_usbIdList, &status, 1);
    const Bytes burnt = Flash("a");
    EXPECT_EQ(Slice(burnt, 0, kImageBytes), file);

    // Reset so that the erase is measured without the burn and the extra 1000.
    flashClock.slept = 0;
    ASSERT_TRUE(d.Click(kEraseEeprom));
    EXPECT_EQ(d.Lines(kLog), Concat(burnLines, kErased));
    EXPECT_EQ(flashClock.slept, c.eraseSlept);
    // On the latest bridge the chip still holds the burnt image here, although the log already
    // says that the erase is completed.
    EXPECT_EQ(Flash("a"), c.erased ? Bytes(emu::kFlashSize, 0xFF) : burnt);
    SetBridgeClock(&clock);
}

// A wait that sees the command run ends with it: 60 when it starts at once, 60 + 30 = 90 and 60 +
// 450 = 510 when it starts late, the last one going past the fixed 500. A command that is over
// before the first poll, or not begun within the wait, is never seen busy and costs the full 500.
INSTANTIATE_TEST_SUITE_P(
    Bridges, FlammoLateStartTest,
    ::testing::Values(LateStartCase{late_start::kAtOnce, true, 60, true, 60},
                      LateStartCase{late_start::kLateBy30Ms, true, 90, true, 90},
                      LateStartCase{late_start::kLateBy450Ms, true, 510, true, 510},
                      LateStartCase{late_start::kDoneBeforeTheFirstPoll, true, 500, true, 500},
                      LateStartCase{late_start::kLaterThanTheFixedWait, false, 500, false, 500}),
    [](const auto& test) { return std::string(test.param.bridge.name); });

}  // namespace
}  // namespace flammo_test
