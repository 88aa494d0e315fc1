// Start Test through the headless dialog layer against emulated enclosures: the identity fields
// and the user-data block they give, byte for byte; each refusal in the order of the checks with
// nothing written; the steps of a passing run as the bridge sees them; the serial number stepped
// on; and units that cannot be tested as one.

#include <cstdio>
#include <cstring>
#include <map>

#include "emulator/exports.h"
#include "start_test_fixture.h"
#include "tests/unit/common/late_start_flash.h"
#include "tests/unit/common/ui_thread_probe.h"
#include "user_data_bytes.h"

namespace tessaro_test {
namespace {

constexpr std::uint32_t kAreaStart = kLastLba - 2148;  // a 1 MB test
constexpr std::size_t kAreaBytes = 1u << 20;

// ---------------------------------------------------------------------------------------------
// The identity fields: a passed run with its block and stepped serial, or the refusal.

struct IdentityCase {
    const char* name;
    Identity fields;
    const wchar_t* refusal;  // the last line; null for a passed run
    // For a passed run: the IDs and serial written, and the serial field afterwards.
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    const wchar_t* writtenSerial = nullptr;
    const wchar_t* serialAfter = nullptr;
};

void PrintTo(const IdentityCase& c, std::ostream* os) {
    *os << c.name;
}

class StartTestIdentity : public StartTestFixture,
                          public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(StartTestIdentity, WritesTheBlockOfAValidIdentityAndRefusesAnyOtherUntouched) {
    const IdentityCase& c = GetParam();
    Unit();
    const Bytes flashBefore = Flash("a", 0, emu::kFlashSize);
    const Bytes diskBefore = Disk("a");
    CTessaroDlg dlg;
    ui::headless::Driver d(dlg);
    SetFields(dlg, c.fields);
    const Fields fieldsBefore = FieldsOf(d);

    ASSERT_TRUE(d.Click(kStartTest));
    const Bytes flash = Flash("a", 0, emu::kFlashSize);
    if (c.refusal != nullptr) {
        EXPECT_EQ(d.Lines(kLog), Checked({c.refusal}));
        EXPECT_EQ(FieldsOf(d), fieldsBefore);
        EXPECT_EQ(flash, flashBefore);
        EXPECT_EQ(Disk("a"), diskBefore);
        return;
    }
    EXPECT_EQ(d.Lines(kLog), kPassedLines);
    const ui::CString manufacturer =
        c.fields.manufacturer ? c.fields.manufacturer : c.fields.product;
    EXPECT_EQ(Slice(flash, 0x8000, 512),
              UserDataBytes(c.vid, c.pid, manufacturer, c.fields.product, c.writtenSerial));
    EXPECT_EQ(Slice(flash, 0x9000, 4096), Bytes(4096, 0xFF));
    // Only the two sectors changed.
    EXPECT_EQ(Slice(flash, 0, 0x8000), Slice(flashBefore, 0, 0x8000));
    EXPECT_EQ(Slice(flash, 0xA000, 0x6000), Slice(flashBefore, 0xA000, 0x6000));
    EXPECT_EQ(d.Text(kSerial), c.serialAfter);
    Fields rest = FieldsOf(d);
    rest.serial = fieldsBefore.serial;
    EXPECT_EQ(rest, fieldsBefore);
}

const std::wstring k18 = L"ABCDEFGHIJKLMNOPQR";
const std::wstring k19 = k18 + L"S";
const std::wstring k21 = L"abcdefghijklmnopqrstu";
const std::wstring k22 = k21 + L"v";
// A character beyond U+FFFF takes two UTF-16 units in the flash, on every platform.
const std::wstring k17Chars18Units = L"ABCDEFGHIJKLMNOP\U0001F600";
const std::wstring k18Chars19Units = k17Chars18Units + L"Q";

IdentityCase Pass(const char* name, Identity fields, std::uint16_t vid, std::uint16_t pid,
                  const wchar_t* writtenSerial, const wchar_t* serialAfter) {
    return {name, fields, nullptr, vid, pid, writtenSerial, serialAfter};
}
IdentityCase Refuse(const char* name, Identity fields, const wchar_t* line) {
    return {name, fields, line};
}

const wchar_t* const kVidError = L"VID ERROR, must has number.";
const wchar_t* const kPidError = L"PID ERROR, must has number.";
const wchar_t* const kManufacturerTooLong = L"Manufacturer String ERROR, must less than 18.";
const wchar_t* const kSerialNotHex = L"Serial Number ERROR, must be 0~9, a~f, A~F.";

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Fields, StartTestIdentity,
    ::testing::Values(
        Pass("Korvex", {.product = L"KORVEX"}, 0x6B2D, 0x7206, L"1234567890AB", L"1234567890AC"),
        Pass("LongestStrings", {.manufacturer = k18.c_str(), .product = k21.c_str(),
             .serial = L"FEDCBA987654"}, 0x6B2D, 0x7206, L"FEDCBA987654", L"FEDCBA987655"),
        Pass("ManufacturerOfEighteenUnits", {.manufacturer = k17Chars18Units.c_str(),
             .product = L"P"}, 0x6B2D, 0x7206, L"1234567890AB", L"1234567890AC"),
        Pass("VidWithPrefix", {.vid = L"0x6b2d", .pid = L"0X0001"}, 0x6B2D, 0x0001,
             L"1234567890AB", L"1234567890AC"),
        Pass("CharactersAfterTheFourthIgnored", {.vid = L"ffff0", .pid = L"1234zz"}, 0xFFFF,
             0x1234, L"1234567890AB", L"1234567890AC"),
        Pass("LowerCaseSerialWrittenInUpperCase", {.serial = L"abc123"}, 0x6B2D, 0x7206,
             L"ABC123", L"abc124"),
        Pass("SerialCarry", {.serial = L"12345678909F"}, 0x6B2D, 0x7206, L"12345678909F",
             L"1234567890A0"),
        Pass("SerialAllF", {.serial = L"FFFFFFFFFFFF"}, 0x6B2D, 0x7206, L"FFFFFFFFFFFF",
             L"000000000000"),
        Pass("SerialTwoCarries", {.serial = L"0000000000FF"}, 0x6B2D, 0x7206, L"0000000000FF",
             L"000000000100"),
        Pass("LowerCaseSerialStepsInItsCase", {.serial = L"0000000000af"}, 0x6B2D, 0x7206,
             L"0000000000AF", L"0000000000b0"),
        Pass("LowerCaseCarry", {.serial = L"fff"}, 0x6B2D, 0x7206, L"FFF", L"000"),
        Pass("NineBecomesUpperA", {.serial = L"e9"}, 0x6B2D, 0x7206, L"E9", L"eA"),
        Pass("SizeWithBlanksSignAndTrailingText", {.fileSize = L" \t+1MB"}, 0x6B2D, 0x7206,
             L"1234567890AB", L"1234567890AC"),

        Refuse("VidZero", {.vid = L"0000"}, kVidError),
        Refuse("VidEmpty", {.vid = L""}, kVidError),
        Refuse("VidOneDigit", {.vid = L"6"}, kVidError),
        Refuse("VidPrefixOnly", {.vid = L"0x"}, kVidError),
        Refuse("VidThreeDigitsAfterPrefix", {.vid = L"0x6b2"}, kVidError),
        Refuse("VidOtherCharacter", {.vid = L"6g2d"}, kVidError),
        Refuse("EverythingWrongGivesTheFirstCheck", {.vid = L"", .pid = L"", .product = L"",
               .serial = L"", .fileSize = L""}, kVidError),
        Refuse("PidEmpty", {.pid = L""}, kPidError),
        Refuse("PidOneDigit", {.pid = L"6"}, kPidError),
        Refuse("PidBeforeSize", {.pid = L"0000", .fileSize = L"abc"}, kPidError),
        Refuse("SizeNotANumber", {.fileSize = L"abc"}, L"File Size ERROR, must has number."),
        Refuse("SizeZero", {.fileSize = L"-0"}, L"File Size ERROR, must has number."),
        Refuse("ManufacturerEmpty", {.product = L""}, L"Manufacturer String ERROR, must has number."),
        Refuse("ManufacturerOfNineteen", {.manufacturer = k19.c_str(), .product = L"P"},
               kManufacturerTooLong),
        Refuse("ManufacturerOfNineteenUnits", {.manufacturer = k18Chars19Units.c_str(),
               .product = L"P"}, kManufacturerTooLong),
        // The manufacturer field mirrors the product: a product of 19 to 21 characters fails there.
        Refuse("ProductOfNineteenThroughTheMirror", {.product = k19.c_str()}, kManufacturerTooLong),
        Refuse("ProductEmpty", {.manufacturer = L"M", .product = L""},
               L"Product String ERROR, must has number."),
        Refuse("ProductOfTwentyTwo", {.manufacturer = L"M", .product = k22.c_str()},
               L"Product String ERROR, must less than 21."),
        Refuse("SerialEmpty", {.serial = L""}, L"Serial Number ERROR, must has number."),
        Refuse("SerialOfThirteen", {.serial = L"1234567890ABC"},
               L"Serial Number ERROR, must less than 12."),
        Refuse("SerialNotHex", {.serial = L"12345G"}, kSerialNotHex),
        Refuse("SerialWithABlank", {.serial = L"1234 5"}, kSerialNotHex)),
    [](const auto& test) { return std::string(test.param.name); });
// clang-format on

// The bytes of the example every operator knows, spelt out.
TEST_F(StartTestFixture, KorvexFillsItsDescriptorAndKeepsTheTemplateAfterIt) {
    Unit();
    CTessaroDlg dlg;
    ui::headless::Driver d(dlg);
    SetFields(dlg, {.product = L"KORVEX"});
    ASSERT_TRUE(d.Click(kStartTest));
    ASSERT_EQ(d.Lines(kLog), kPassedLines);

    const Bytes block = Flash("a", 0x8000, 512);
    EXPECT_EQ(Slice(block, 0, 4), (Bytes{0x2D, 0x6B, 0x06, 0x72}));
    EXPECT_EQ(block[12], 14);
    EXPECT_EQ(block[13], 3);
    EXPECT_EQ(Slice(block, 14, 12), (Bytes{'K', 0, 'O', 0, 'R', 0, 'V', 0, 'E', 0, 'X', 0}));
    const Bytes kept{'7', 0, '8', 0, '9', 0, '0', 0, '1', 0, '2', 0,
                     '3', 0, '4', 0, '5', 0, '6', 0, '7', 0, '8', 0};
    EXPECT_EQ(Slice(block, 26, 24), kept);
    EXPECT_EQ(Slice(block, 128, 384), Bytes(384, 0x00));
}

TEST_F(StartTestFixture, AutoIncUncheckedKeepsTheSerial) {
    Unit();
    CTessaroDlg dlg;
    ui::headless::Driver d(dlg);
    SetFields(dlg, {});
    ASSERT_TRUE(d.Click(kAutoInc));
    ASSERT_EQ(d.Checked(kAutoInc), ui::kBstUnchecked);
    ASSERT_TRUE(d.Click(kStartTest));
    EXPECT_EQ(d.Lines(kLog), kPassedLines);
    EXPECT_EQ(d.Text(kSerial), L"1234567890AB");
}

// ---------------------------------------------------------------------------------------------
// A passing run as the bridge sees it, and what the operator saw at each call.

std::vector<std::string>* g_calls = nullptr;
ui::headless::Driver* g_driver = nullptr;
UiThreadProbe* g_probe = nullptr;
std::vector<Lines>* g_logAt = nullptr;  // the log at each flash read
Bytes* g_atacbBlock = nullptr;

template <typename Fn>
Fn* Real(const char* name) {
    for (const emu::Export& e : emu::VendorExports())
        if (std::strcmp(e.name, name) == 0) return reinterpret_cast<Fn*>(e.proc);
    return nullptr;
}

std::string Hex(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%X", static_cast<unsigned>(value));
    return text;
}

void Record(const std::string& call) {
    if (g_calls != nullptr) g_calls->push_back(call);
}

extern "C" int SpyGetDriveList(BrByte* list, int count) {
    Record("GetDriveList " + std::to_string(count));
    return Real<BrFn_GetDriveList>("GetDriveList")(list, count);
}
extern "C" int SpyGetUsbIdList(char* list, int length) {
    Record("GetUsbIdList " + std::to_string(length));
    return Real<BrFn_GetUsbIdList>("GetUsbIdList")(list, length);
}
extern "C" int SpyRead(BrLetter letter, int address, BrByte* buffer, int length) {
    Record(std::string("Read ") + static_cast<char>(letter) + " " + Hex(address) + " " +
           std::to_string(length));
    if (g_logAt != nullptr && g_driver != nullptr && g_probe != nullptr)
        g_probe->Read([] { g_logAt->push_back(g_driver->Lines(kLog)); });
    return Real<BrFn_BRSerialFlashRead>("BRSerialFlashRead")(letter, address, buffer, length);
}
extern "C" int SpyErase(BrLetter letter, int address) {
    Record(std::string("SectorErase ") + static_cast<char>(letter) + " " + Hex(address));
    return Real<BrFn_BRSerialFlashSectorErase>("BRSerialFlashSectorErase")(letter, address);
}
extern "C" int SpyProgram(BrLetter letter, int address, BrByte* data, int length) {
    Record(std::string("Programming ") + static_cast<char>(letter) + " " + Hex(address) + " " +
           std::to_string(length));
    return Real<BrFn_BRSerialFlashProgramming>("BRSerialFlashProgramming")(letter, address, data,
                                                                           length);
}
extern "C" int SpyStatus(BrLetter letter, BrByte* status, int length) {
    Record(std::string("Status ") + static_cast<char>(letter) + " " + std::to_string(length));
    return Real<BrFn_BRSerialFlashStatus>("BRSerialFlashStatus")(letter, status, length);
}
extern "C" int SpyAtacb(BrLetter letter, BrByte* block, BrByte* data, int length, int flags) {
    Record(std::string("ATACBExecute ") + static_cast<char>(letter) + " " + std::to_string(length) +
           " " + std::to_string(flags));
    if (g_atacbBlock != nullptr) g_atacbBlock->assign(block, block + 24);
    return Real<BrFn_ATACBExecute>("ATACBExecute")(letter, block, data, length, flags);
}

class StartTestCalls : public StartTestFixture {
protected:
    StartTestCalls() {
        loader.ReplaceExport("GetDriveList", reinterpret_cast<os::RawProc>(&SpyGetDriveList));
        loader.ReplaceExport("GetUsbIdList", reinterpret_cast<os::RawProc>(&SpyGetUsbIdList));
        loader.ReplaceExport("BRSerialFlashRead", reinterpret_cast<os::RawProc>(&SpyRead));
        loader.ReplaceExport("BRSerialFlashSectorErase", reinterpret_cast<os::RawProc>(&SpyErase));
        loader.ReplaceExport("BRSerialFlashProgramming",
                             reinterpret_cast<os::RawProc>(&SpyProgram));
        loader.ReplaceExport("BRSerialFlashStatus", reinterpret_cast<os::RawProc>(&SpyStatus));
        loader.ReplaceExport("ATACBExecute", reinterpret_cast<os::RawProc>(&SpyAtacb));
        clock.onSleep = [this](unsigned ms) { calls.push_back("Sleep " + std::to_string(ms)); };
        g_calls = &calls;
        g_logAt = &logAt;
        g_atacbBlock = &atacbBlock;
    }
    ~StartTestCalls() override {
        g_calls = nullptr;
        g_driver = nullptr;
        g_probe = nullptr;
        g_logAt = nullptr;
        g_atacbBlock = nullptr;
    }
    std::vector<std::string> calls;
    std::vector<Lines> logAt;
    Bytes atacbBlock;
};

TEST_F(StartTestCalls, APassingRunWaitsForTheFlashBetweenEraseAndProgramming) {
    Unit("a", {.letter = 'G'});
    CTessaroDlg dlg;
    ui::headless::Driver d(dlg);
    UiThreadProbe probe;
    g_driver = &d;
    g_probe = &probe;
    SetFields(dlg, {});
    ASSERT_TRUE(ClickAndServe(d, kStartTest, probe));
    EXPECT_EQ(d.Lines(kLog), kPassedLines);

    // Each wait polls from the start, 10 ms apart, until it has seen the busy time (60 ms for a
    // sector erase, 20 ms for programming) end.
    const auto wait = [](int busyMs) {
        std::vector<std::string> polls{"Status G 1"};
        for (int slept = 0; slept < busyMs; slept += 10) polls.insert(polls.end(), {"Sleep 10", "Status G 1"});
        return polls;
    };
    const std::vector<std::string> eraseWait = wait(60);
    const std::vector<std::string> programWait = wait(20);
    std::vector<std::string> expected = {"GetDriveList 27", "GetUsbIdList 256", "Read G 9000 512",
                                         "ATACBExecute G 128 0", "SectorErase G 8000"};
    expected.insert(expected.end(), eraseWait.begin(), eraseWait.end());
    expected.push_back("Programming G 8000 512");
    expected.insert(expected.end(), programWait.begin(), programWait.end());
    expected.insert(expected.end(), {"Read G 8000 512", "GetDriveList 27", "GetUsbIdList 256",
                                     "SectorErase G 9000"});
    expected.insert(expected.end(), eraseWait.begin(), eraseWait.end());
    expected.push_back("Read G 9000 512");
    EXPECT_EQ(calls, expected);

    // Every line of the run up to the read-back; Clear Record empties the log before its erase.
    ASSERT_EQ(logAt.size(), 3u);
    EXPECT_EQ(logAt[0], (Lines{L"Device letter is G"}));
    const Lines run = Concat({L"Device letter is G", L"Tag section: OK."}, DiskChecksPassed());
    EXPECT_EQ(logAt[1], run);
    EXPECT_EQ(logAt[2], Lines{});

    // 1 at offset 0 and the length at 4 (32-bit, low byte first), the command 0xFA at 19.
    Bytes block(24, 0x00);
    block[0] = 0x01;
    block[4] = 0x80;
    block[19] = 0xFA;
    EXPECT_EQ(atacbBlock, block);
}

// ---------------------------------------------------------------------------------------------
// The disk area, and the pattern carried on from one test to the next.

TEST_F(StartTestFixture, ASecondRunFindsTheTagSectionClearedAndTheNextContinuesThePattern) {
    Unit();
    CTessaroDlg dlg;
    ui::headless::Driver d(dlg);
    SetFields(dlg, {});

    ASSERT_TRUE(d.Click(kStartTest));
    ASSERT_EQ(d.Lines(kLog), kPassedLines);
    const Bytes disk = Disk("a");
    const std::size_t start = std::size_t{kAreaStart} * 512;
    EXPECT_EQ(Slice(disk, start, kAreaBytes), PatternBytes(0, kAreaBytes));
    EXPECT_EQ(Slice(disk, 0, start), Bytes(start, kMarker));
    EXPECT_EQ(Slice(disk, start + kAreaBytes, 101 * 512), Bytes(101 * 512, kMarker));
    EXPECT_EQ(d.Text(kSerial), L"1234567890AC");

    ASSERT_TRUE(d.Click(kStartTest));
    EXPECT_EQ(d.Lines(kLog), (Lines{L"Device letter is E", L"Tag section: invalid."}));
    EXPECT_EQ(Disk("a"), disk);
    EXPECT_EQ(d.Text(kSerial), L"1234567890AC");

    ASSERT_TRUE(root.Load("a").FillTagRecords());
    ASSERT_TRUE(d.Click(kStartTest));
    ASSERT_EQ(d.Lines(kLog), kPassedLines);
    EXPECT_EQ(Slice(Disk("a"), start, kAreaBytes), PatternBytes(kAreaBytes, kAreaBytes));
    EXPECT_EQ(
        Slice(Flash("a", 0x8000, 512), 96, 26),
        Slice(UserDataBytes(0x6B2D, 0x7206, L"NOVADISK", L"NOVADISK", L"1234567890AC"), 96, 26));
    EXPECT_EQ(d.Text(kSerial), L"1234567890AD");
}

// A blank or a zeroed tag section holds no records; one byte of data among 38 to 41 is enough.
TEST_F(StartTestFixture, TagSectionIsJudgedByBytes38To41) {
    struct Case {
        std::vector<std::uint8_t> bytes38To41;
        bool valid;
    };
    const Case cases[] = {{{0xFF, 0xFF, 0xFF, 0xFF}, false},
                          {{0x00, 0x00, 0x00, 0x00}, false},
                          {{0xFF, 0xFF, 0xFF, 0x00}, true},
                          {{0x00, 0xFF, 0x00, 0xFF}, true}};
    Unit();
    CTessaroDlg dlg;
    ui::headless::Driver d(dlg);
    SetFields(dlg, {.vid = L""});
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.bytes38To41));
        Bytes section(4096, 0xFF);
        std::copy(c.bytes38To41.begin(), c.bytes38To41.end(), section.begin() + 38);
        ASSERT_TRUE(root.Load("a").WriteFlash(0x9000, section.data(), section.size()));
        ASSERT_TRUE(d.Click(kStartTest));
        const Lines invalid{L"Device letter is E", L"Tag section: invalid."};
        EXPECT_EQ(d.Lines(kLog), c.valid ? Checked({L"VID ERROR, must has number."}) : invalid);
    }
}

// ---------------------------------------------------------------------------------------------
// Units that cannot be tested as one: nothing is written anywhere.

struct UnitsCase {
    const char* name;
    std::vector<std::pair<std::string, emu::Settings>> units;
    Lines lines;
};

void PrintTo(const UnitsCase& c, std::ostream* os) {
    *os << c.name;
}

class StartTestUnits : public StartTestFixture, public ::testing::WithParamInterface<UnitsCase> {};

TEST_P(StartTestUnits, RefusesBeforeWritingWhenTheUnitIsNotTheOnlyOne) {
    std::map<std::string, std::pair<Bytes, Bytes>> before;
    for (const auto& [name, settings] : GetParam().units) {
        Unit(name, settings);
        before[name] = {Flash(name, 0, emu::kFlashSize), Disk(name)};
    }
    CTessaroDlg dlg;
    ui::headless::Driver d(dlg);
    SetFields(dlg, {});
    ASSERT_TRUE(d.Click(kStartTest));
    EXPECT_EQ(d.Lines(kLog), GetParam().lines);
    EXPECT_EQ(d.Text(kSerial), L"1234567890AB");
    for (const auto& [name, contents] : before) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Flash(name, 0, emu::kFlashSize), contents.first);
        EXPECT_EQ(Disk(name), contents.second);
    }
}

emu::Settings Unlisted(emu::Settings s) {
    s.Set(emu::Fault::NoDrive, true);
    return s;
}

INSTANTIATE_TEST_SUITE_P(
    Units, StartTestUnits,
    ::testing::Values(
        UnitsCase{"NoUnit", {}, {L"Insert Device before start test!"}},
        UnitsCase{
            "DetachedUnit", {{"a", {.attached = false}}}, {L"Insert Device before start test!"}},
        UnitsCase{"TwoUnits", {{"a", {}}, {"b", {.letter = 'F'}}}, {kOneEnclosureOnly}},
        // The drive set finds one enclosure; the vendor library lists another bridge beside it.
        UnitsCase{"AnotherBridgeListed",
                  {{"a", {}}, {"b", {.letter = 'F', .identify = "c123"}}},
                  {kOneEnclosureOnly}},
        // The vendor library lists one bridge; the drive set finds two enclosures.
        UnitsCase{"TwoUnitsOneListed",
                  {{"a", {}}, {"b", Unlisted({.letter = 'F'})}},
                  {kOneEnclosureOnly}},
        // No letter: the flash calls reach no bridge, and the tag section reads as blank.
        UnitsCase{"UnitWithoutLetter",
                  {{"a", Unlisted({})}},
                  {L"Device letter is ", L"Tag section: invalid."}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(StartTestFixture, WithoutTheVendorLibraryNothingIsTouched) {
    Unit();
    loader.MakeMissing(L"BrUsbDll.dll");
    const Bytes flash = Flash("a", 0, emu::kFlashSize);
    const Bytes disk = Disk("a");
    CTessaroDlg dlg;
    ui::headless::Driver d(dlg);
    ASSERT_FALSE(IsBridgeApiBound());
    SetFields(dlg, {});

    ASSERT_TRUE(d.Click(kStartTest));
    EXPECT_EQ(d.Lines(kLog), Lines{kNotLoaded});
    ASSERT_TRUE(d.Click(kClearRecord));
    EXPECT_EQ(d.Lines(kLog), Lines{kNotLoaded});
    EXPECT_EQ(Flash("a", 0, emu::kFlashSize), flash);
    EXPECT_EQ(Disk("a"), disk);
    EXPECT_EQ(d.Text(kSerial), L"1234567890AB");
    EXPECT_EQ(clock.sleeps, 0);

    // The enclosure check comes first.
    SetAttached("a", false);
    EXPECT_EQ(d.Send(ui::kWmDeviceChange, ui::kDbtDeviceRemoveComplete, 0), 0);
    ASSERT_TRUE(d.Click(kStartTest));
    EXPECT_EQ(d.Lines(kLog), Lines{L"Insert Device before start test!"});
}

// ---------------------------------------------------------------------------------------------
// The user-data update against a flash that is slow or never ready.

struct UpdateCase {
    const char* name;
    emu::Settings settings;
    Lines lines;
    bool inFlash;  // the flash holds the block afterwards, whether or not it was verified
    unsigned long slept;
};

void PrintTo(const UpdateCase& c, std::ostream* os) {
    *os << c.name;
}

class StartTestUpdate : public StartTestFixture,
                        public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(StartTestUpdate, TheBlockCountsOnlyOnceTheFlashReportsReady) {
    const UpdateCase& c = GetParam();
    Unit("a", c.settings);
    CTessaroDlg dlg;
    ui::headless::Driver d(dlg);
    SetFields(dlg, {});
    ASSERT_TRUE(d.Click(kStartTest));
    EXPECT_EQ(d.Lines(kLog), c.lines);
    EXPECT_EQ(Flash("a", 0x8000, 512) ==
                  UserDataBytes(0x6B2D, 0x7206, L"NOVADISK", L"NOVADISK", L"1234567890AB"),
              c.inFlash);
    EXPECT_EQ(clock.slept, c.slept);
    EXPECT_EQ(d.Text(kSerial), c.lines == kPassedLines ? L"1234567890AC" : L"1234567890AB");
}

emu::Settings WithFault(emu::Fault fault, emu::Settings s = {}) {
    s.Set(fault, true);
    return s;
}

// A wait ends as soon as it has seen the flash busy and then ready: after the busy time, on the
// fake clock. A flash never seen busy gets the fixed wait's 500 ms; one that stays busy, 552 polls.
constexpr unsigned long kEraseWait = 60;             // the enclosure's sector erase
constexpr unsigned long kProgramWait = 20;           // and its programming
constexpr unsigned long kNeverBusy = 500;
constexpr unsigned long kTimedOut = 500 + 501 * 10;  // a wait that gives up

Lines UpdateFailed() {
    return Checked(Concat(DiskChecksPassed(), {L"User Data update Fail!"}));
}

INSTANTIATE_TEST_SUITE_P(
    Flash, StartTestUpdate,
    ::testing::Values(
        UpdateCase{"Ready", {}, kPassedLines, true, kEraseWait + kProgramWait + kEraseWait},
        // Programming is lost while the erase runs: the wait after the erase lets it land.
        UpdateCase{"ProgrammingIgnoredWhileBusy",
                   WithFault(emu::Fault::BusyIgnoresProgram, {.busySectorEraseMs = 400}),
                   kPassedLines, true, 400 + kProgramWait + 400},
        // The erase outlasts the wait: nothing is programmed into a flash that never got ready.
        UpdateCase{
            "EraseNeverEnds", {.busySectorEraseMs = 60000}, UpdateFailed(), false, kTimedOut},
        // A busy flash reads as erased bytes; a block not known to be done is no update.
        UpdateCase{"ProgrammingNeverEnds",
                   {.busyProgramMs = 60000},
                   UpdateFailed(),
                   true,
                   kEraseWait + kTimedOut},
        UpdateCase{"ReadBackCorrupted", WithFault(emu::Fault::CorruptRead), UpdateFailed(), true,
                   kEraseWait + kProgramWait},
        // The block lands in the blank sector, but the tag records cannot be erased: a unit that
        // leaves with them is not a tested one, so there is no banner and no next serial number.
        // An erase that failed never reads busy: its waits last the fixed 500 ms.
        UpdateCase{"TagRecordsNotCleared", WithFault(emu::Fault::EraseFail), {L"EEPROM Clear fail."},
                   true, kNeverBusy + kProgramWait + kNeverBusy}),
    [](const auto& test) { return std::string(test.param.name); });

// ---------------------------------------------------------------------------------------------
// Start Test on a bridge that begins its flash commands late, on a chip that drops programming
// while busy and reads as erased bytes while busy: it ends as the fixed wait would end it, sooner
// only where its three waits (erase, program, the tag records' erase) saw the flash run.

struct LateStartCase {
    late_start::Bridge bridge;
    bool passes;
    unsigned long slept;
};

void PrintTo(const LateStartCase& c, std::ostream* os) { *os << c.bridge.name; }

class StartTestLateStart : public StartTestFixture, public ::testing::WithParamInterface<LateStartCase> {};

TEST_P(StartTestLateStart, EndsAsTheFixedWaitWould) {
    const LateStartCase& c = GetParam();
    Unit("a", late_start::Settings(c.bridge));
    CTessaroDlg dlg;
    ui::headless::Driver d(dlg);
    SetFields(dlg, {});
    ASSERT_TRUE(d.Click(kStartTest));
    EXPECT_EQ(d.Lines(kLog), c.passes ? kPassedLines : UpdateFailed());
    EXPECT_EQ(clock.slept, c.slept);
    EXPECT_EQ(d.Text(kSerial), c.passes ? L"1234567890AC" : L"1234567890AB");
    if (c.passes) {
        EXPECT_EQ(Flash("a", 0x8000, 512), UserDataBytes(0x6B2D, 0x7206, L"NOVADISK", L"NOVADISK", L"1234567890AB"));
        EXPECT_EQ(Flash("a", 0x9000, 4096), Bytes(4096, 0xFF));
    }
}

// The bridge later than the fixed wait: the erase's wait ends at 500 ms before the erase began; the
// program's wait sees the erase run (200 ms later, 60 ms long) and ends, before the program began.
INSTANTIATE_TEST_SUITE_P(
    Bridges, StartTestLateStart,
    ::testing::Values(LateStartCase{late_start::kAtOnce, true, 3 * 60},
                      LateStartCase{late_start::kLateBy30Ms, true, 3 * 90},
                      LateStartCase{late_start::kLateBy450Ms, true, 3 * 510},
                      LateStartCase{late_start::kDoneBeforeTheFirstPoll, true, 3 * 500},
                      LateStartCase{late_start::kLaterThanTheFixedWait, false, 500 + 260}),
    [](const auto& test) { return std::string(test.param.bridge.name); });

}  // namespace
}  // namespace tessaro_test
