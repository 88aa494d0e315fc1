// Tessaro's settings files: ".\default.ini" in the working folder at start and at close, Load
// config and Save config, the file bytes in the INI store's layout, and the failures a station
// meets (a file that will not open, a save that fails).

#include <functional>
#include <optional>

#include "platform/os/atomic_file.h"
#include "platform/os/paths.h"
#include "tessaro_fixture.h"
#include "tester/tessarodlg.h"

#if defined(_WIN32)
#include "platform/os/win32/file_replace_calls.h"
#endif

namespace tessaro_test {
namespace {

// A settings file in the working folder.
class TessaroSettingsTest : public TessaroTest {
protected:
    // The hook is set through a free function and outlives the dialog, so it is cleared here,
    // where an ASSERT that returns early from a test body cannot skip it.
    ~TessaroSettingsTest() override { os::SetReplaceFaultHook({}); }

    // Starts a dialog on the given default file, ends it with the close box and returns the bytes
    // it left.
    using Edit = std::function<void(CTessaroDlg&, ui::headless::Driver&)>;
    // The edit runs between the start and the close, so it can change the fields or check what the
    // start loaded. The bytes are read while the dialog object still exists, so they show what the
    // close wrote and owe nothing to its destructor.
    Bytes CloseAfterStart(const Edit& edit = {}) {
        CTessaroDlg dlg;
        ui::headless::Driver d(dlg);
        if (edit) edit(dlg, d);
        d.Close();
        EXPECT_TRUE(d.Ended());
        return ReadBytes(DefaultFile());
    }
};

TEST_F(TessaroSettingsTest, CloseBoxWritesTheFieldsInTheStoresLayout) {
    EXPECT_EQ(CloseAfterStart(), DefaultSettingsBytes());
    EXPECT_TRUE(session.MessageBoxes().empty());
}

TEST_F(TessaroSettingsTest, SavingAgainKeepsOneSectionWithSevenKeys) {
    // An ASSERT, because the second run starts from the file this one leaves.
    ASSERT_EQ(CloseAfterStart(), DefaultSettingsBytes());
    const Bytes again = CloseAfterStart([](CTessaroDlg& dlg, ui::headless::Driver& d) {
        // The field already holds the 10 of the first save; it is emptied so that the typed 25 is
        // all it holds.
        dlg.GetDlgItem(kFileSize)->SetWindowText(L"");
        d.Type(kFileSize, L"25");
        d.Click(kAutoInc);
    });
    // The second save changes values in place: AutoInc goes from YES to NO and FileSize from 10 to
    // 25, and no line is added or moved.
    EXPECT_EQ(again, IniBytes({u" [SECT]", u" AutoInc\tNO", u" FileSize\t25",
                               u" SerialNum\t1234567890AB", u" Product\tNOVADISK",
                               u" Manufacturer\tNOVADISK", u" PID\t7206", u" VID\t6b2d"}));
}

TEST_F(TessaroSettingsTest, ManufacturerTakesTheProductValueOnLoadAndOnSave) {
    WriteBytes(DefaultFile(),
               IniBytes({u" [SECT]", u" VID\t1234", u" PID\t5678", u" Manufacturer\tACME",
                         u" Product\tWIDGET", u" SerialNum\t00000000000F", u" FileSize\t20",
                         u" AutoInc\tNO"}));
    // The edit only checks the fields and changes none, so the save below writes back what the
    // load put there.
    const Bytes saved = CloseAfterStart([](CTessaroDlg&, ui::headless::Driver& d) {
        EXPECT_EQ(FieldsOf(d), (Fields{L"1234", L"5678", L"WIDGET", L"WIDGET", L"00000000000F",
                                       L"20", ui::kBstUnchecked}));
    });
    // All seven keys were in the file, so each keeps its place, with VID still first. The only
    // line that differs from the input is Manufacturer, ACME before and WIDGET now.
    EXPECT_EQ(saved, IniBytes({u" [SECT]", u" VID\t1234", u" PID\t5678", u" Manufacturer\tWIDGET",
                               u" Product\tWIDGET", u" SerialNum\t00000000000F", u" FileSize\t20",
                               u" AutoInc\tNO"}));
}

struct AutoIncCase {
    const char* name;
    std::optional<std::u16string> line;   // the AutoInc line of the file; none: no such key
    int checked;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name with it; without
// it a failure would show the raw bytes of the struct.
void PrintTo(const AutoIncCase& c, std::ostream* os) { *os << c.name; }

class TessaroAutoIncTest : public TessaroSettingsTest,
                           public ::testing::WithParamInterface<AutoIncCase> {};

TEST_P(TessaroAutoIncTest, OnlyExactlyYesOrNothingChecksTheBox) {
    if (GetParam().line) {
        WriteBytes(DefaultFile(), IniBytes({u" [SECT]", u" VID\t1234", *GetParam().line}));
    } else {
        WriteBytes(DefaultFile(), IniBytes({u" [SECT]", u" VID\t1234"}));
    }
    CTessaroDlg dlg;
    ui::headless::Driver d(dlg);
    // Shows that the file was really read. The default VID is 6b2d, and a file that was not loaded
    // would leave the box checked too, as the Missing case does.
    EXPECT_EQ(d.Text(kVid), L"1234");
    EXPECT_EQ(d.Checked(kAutoInc), GetParam().checked);
}

// The value is compared with its case and blanks as they stand, so "yes" and a blank before YES
// uncheck the box. An empty value counts as no value. Key names are matched by case as well:
// "autoinc" is not AutoInc, so its NO is ignored and the box stays checked. The names also become
// test names, which GoogleTest wants unique and free of blanks.
INSTANTIATE_TEST_SUITE_P(
    AutoInc, TessaroAutoIncTest,
    ::testing::Values(AutoIncCase{"Yes", u" AutoInc\tYES", ui::kBstChecked},
                      AutoIncCase{"LowerCase", u" AutoInc\tyes", ui::kBstUnchecked},
                      AutoIncCase{"MixedCase", u" AutoInc\tYes", ui::kBstUnchecked},
                      AutoIncCase{"No", u" AutoInc\tNO", ui::kBstUnchecked},
                      AutoIncCase{"BlankBeforeYes", u" AutoInc\t YES", ui::kBstUnchecked},
                      AutoIncCase{"Empty", u" AutoInc\t", ui::kBstChecked},
                      AutoIncCase{"Missing", std::nullopt, ui::kBstChecked},
                      AutoIncCase{"OtherCaseOfKey", u" autoinc\tNO", ui::kBstChecked}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(TessaroSettingsTest, ValuesBeyondTheTypingLimitsLoadInFullAndUnfiltered) {
    WriteBytes(DefaultFile(),
               IniBytes({u" [SECT]", u" VID\t0x6b2d", u" PID\tpid!",
                         u" Product\tABCDEFGHIJKLMNOPQRSTU", u" SerialNum\t1234567890ABCDEF",
                         u" FileSize\t2048 MB"}));
    CTessaroDlg dlg;
    ui::headless::Driver d(dlg);
    const ui::CString product = L"ABCDEFGHIJKLMNOPQRSTU";
    // The product stands twice because Manufacturer takes its value, and the box is checked
    // because the file has no AutoInc line.
    EXPECT_EQ(FieldsOf(d), (Fields{L"0x6b2d", L"pid!", product, product, L"1234567890ABCDEF",
                                   L"2048 MB", ui::kBstChecked}));
}

TEST_F(TessaroSettingsTest, OtherSectionsAndKeysAreKept) {
    WriteBytes(DefaultFile(), IniBytes({u" [FIRST]", u" a\t1", u" [SECT]", u" VID\tbeef",
                                        u" Extra\tkept", u" [LAST]", u" z\t9"}));
    // VID is in the file and is rewritten where it stands. Each of the six missing keys goes
    // directly under the section line, above the one written before it: PID is written first and
    // ends lowest, AutoInc last and ends on top. Extra and the other sections keep their places.
    EXPECT_EQ(CloseAfterStart(),
              IniBytes({u" [FIRST]", u" a\t1", u" [SECT]", u" AutoInc\tYES", u" FileSize\t10",
                        u" SerialNum\t1234567890AB", u" Product\tNOVADISK",
                        u" Manufacturer\tNOVADISK", u" PID\t7206", u" VID\tbeef", u" Extra\tkept",
                        u" [LAST]", u" z\t9"}));
}

// ---------------------------------------------------------------------------------------------
// Load config and Save config.

void ExpectSettingsDialog(const ui::headless::FileDialogRecord& shown, bool open, ui::Hwnd owner) {
    EXPECT_EQ(shown.open, open);
    EXPECT_EQ(shown.options.owner, owner);
    // The filter has null characters inside it, so the length is given; built from the pointer
    // alone, the string would end at the first one. The 28 are 21 for the description, 5 for the
    // pattern and a null after each.
    EXPECT_EQ(shown.options.filter, std::wstring(L"Setting Files (*.ini)\0*.ini\0", 28));
    EXPECT_EQ(shown.options.filterIndex, 1u);
    EXPECT_EQ(shown.options.maxFile, 520u);
    EXPECT_EQ(shown.options.initialDir, os::ProgramFolder());
    // If the program folder came back empty, the comparison above would pass on two empty strings.
    EXPECT_FALSE(shown.options.initialDir.empty());
    EXPECT_EQ(shown.options.defExt, L"ini");
    EXPECT_EQ(shown.options.title, L"");
    EXPECT_EQ(shown.options.flags, open ? 0x1808u : 0x280Au);
}

TEST_F(TessaroSettingsTest, LoadConfigLoadsOnlyAChosenFile) {
    Create("a");
    const fs::path other = Work() / "line 2.ini";
    WriteBytes(other, IniBytes({u" [SECT]", u" VID\tabcd", u" Product\tOTHER", u" AutoInc\tNO"}));
    CTessaroDlg dlg;
    ui::headless::Driver d(dlg);

    // The answer is set before the click, because the click itself runs the file dialog.
    session.CancelFileDialog();
    ASSERT_TRUE(d.Click(kLoadConfig));
    EXPECT_EQ(FieldsOf(d), kDefaultFields);

    session.AnswerFileDialog(other.wstring());
    ASSERT_TRUE(d.Click(kLoadConfig));
    // PID, SerialNum and FileSize are not in the chosen file and show their defaults; Manufacturer
    // follows Product.
    const Fields loaded{L"abcd", L"7206", L"OTHER", L"OTHER", L"1234567890AB", L"10",
                        ui::kBstUnchecked};
    EXPECT_EQ(FieldsOf(d), loaded);

    // A file that cannot be read gives every default.
    session.AnswerFileDialog((Work() / "gone.ini").wstring());
    ASSERT_TRUE(d.Click(kLoadConfig));
    EXPECT_EQ(FieldsOf(d), kDefaultFields);

    // The cancelled dialog is recorded too, so three clicks give three records.
    ASSERT_EQ(session.FileDialogs().size(), 3u);
    for (const auto& shown : session.FileDialogs()) ExpectSettingsDialog(shown, true, d.Window());
    // Neither the cancelled dialog nor the two loads add a line to the log.
    EXPECT_EQ(d.Lines(kLog), Lines{L"Device find"});
    EXPECT_TRUE(session.MessageBoxes().empty());
    EXPECT_FALSE(fs::exists(Work() / "gone.ini"));
    // The start makes the default file empty, and it is still empty here: Load config writes
    // nothing to it, and the dialog has not been closed.
    EXPECT_EQ(fs::file_size(DefaultFile()), 0u);
}

TEST_F(TessaroSettingsTest, SaveConfigToANewNameCreatesTheFile) {
    Create("a");
    const fs::path chosen = Work() / "station 2.ini";
    CTessaroDlg dlg;
    ui::headless::Driver d(dlg);
    dlg.GetDlgItem(kSerial)->SetWindowText(L"");
    d.Type(kSerial, L"00ff");

    session.CancelFileDialog();
    ASSERT_TRUE(d.Click(kSaveConfig));
    EXPECT_FALSE(fs::exists(chosen));

    session.AnswerFileDialog(chosen.wstring());
    ASSERT_TRUE(d.Click(kSaveConfig));
    // The serial number is saved as typed, four characters in lower case, with no padding to the
    // default's twelve.
    EXPECT_EQ(ReadBytes(chosen),
              IniBytes({u" [SECT]", u" AutoInc\tYES", u" FileSize\t10", u" SerialNum\t00ff",
                        u" Product\tNOVADISK", u" Manufacturer\tNOVADISK", u" PID\t7206",
                        u" VID\t6b2d"}));

    ASSERT_EQ(session.FileDialogs().size(), 2u);
    for (const auto& shown : session.FileDialogs()) ExpectSettingsDialog(shown, false, d.Window());
    EXPECT_EQ(d.Lines(kLog), Lines{L"Device find"});
    EXPECT_TRUE(session.MessageBoxes().empty());
    // The close box still saves to the default file only.
    EXPECT_EQ(fs::file_size(DefaultFile()), 0u);
}

// ---------------------------------------------------------------------------------------------
// Failures.

// A settings file that exists but that the system will not open now.
class UnopenableSettingsDlg : public CTessaroDlg {
protected:
    // Called once the driver runs the dialog, when the object is complete; a call from the base
    // class's constructor would not reach this override.
    bool SettingsFileOpens(const ui::CString&) override { return false; }
};

TEST_F(TessaroSettingsTest, AnExistingFileThatWillNotOpenIsLeftAsItIs) {
    const Bytes operatorSettings =
        IniBytes({u" [SECT]", u" VID\t1234", u" SerialNum\t00000000002A", u" AutoInc\tYES"});
    WriteBytes(DefaultFile(), operatorSettings);
    UnopenableSettingsDlg dlg;
    ui::headless::Driver d(dlg);
    ASSERT_EQ(session.MessageBoxes().size(), 1u);
    EXPECT_EQ(session.MessageBoxes()[0].text, L"Create Initial File ERROR");
    EXPECT_EQ(session.MessageBoxes()[0].caption, L"Tessaro");
    EXPECT_EQ(session.MessageBoxes()[0].type, ui::kMbOk);
    EXPECT_EQ(session.MessageBoxes()[0].owner, d.Window());
    // The start creates a default file only where there is none. Doing so here would empty the
    // operator's settings, the serial number with them.
    EXPECT_EQ(ReadBytes(DefaultFile()), operatorSettings);
}

// A folder where the default file should be: it can be neither opened nor created.
TEST_F(TessaroSettingsTest, ADefaultFileThatCannotBeMadeIsReportedAtStartAndAtClose) {
    fs::create_directory(DefaultFile());
    CTessaroDlg dlg;
    ui::headless::Driver d(dlg);
    EXPECT_EQ(FieldsOf(d), kDefaultFields);
    ASSERT_EQ(session.MessageBoxes().size(), 1u);
    EXPECT_EQ(session.MessageBoxes()[0].text, L"Create Initial File ERROR");

    d.Close();
    EXPECT_TRUE(d.Ended());
    // One box from the start and two from the close, which first tries again to create the file
    // and then reports the failed save.
    ASSERT_EQ(session.MessageBoxes().size(), 3u);
    EXPECT_EQ(session.MessageBoxes()[1].text, L"Create Initial File ERROR");
    // A find result of 0 means the text begins with these words; the rest of the message is not
    // checked here.
    EXPECT_EQ(session.MessageBoxes()[2].text.find(L"The settings were not saved"), 0u);
    EXPECT_TRUE(fs::is_directory(DefaultFile()));
}

// A save that fails at close (full disk, read-only folder) says so and where, then closes.
TEST_F(TessaroSettingsTest, AFailedSaveAtCloseIsReportedWithTheFileName) {
    CTessaroDlg dlg;
    ui::headless::Driver d(dlg);
    // Set only after the start, so that the empty default file is made normally and just the save
    // at close fails.
    os::SetReplaceFaultHook([](const auto&, const auto&) { return false; });
    d.Close();
    EXPECT_TRUE(d.Ended());
    // The save makes several writes, but the operator gets one message for all of them.
    ASSERT_EQ(session.MessageBoxes().size(), 1u);
    const auto& box = session.MessageBoxes()[0];
    EXPECT_EQ(box.text, L"The settings were not saved to\n" + (Work() / "default.ini").wstring() +
                            L"\n\nThe next start will not have the values shown now, the serial "
                            L"number among them.");
    EXPECT_EQ(box.caption, L"Tessaro");
    EXPECT_EQ(box.type, ui::kMbOk | ui::kMbIconWarning);
    EXPECT_EQ(box.owner, d.Window());
    // A failed replace leaves the old file as it was, here the empty one from the start.
    EXPECT_EQ(fs::file_size(DefaultFile()), 0u);
}

#if defined(_WIN32)
// Where the system takes the old file away during the replace and the new one cannot take its
// name (ReplaceFileW's ERROR_UNABLE_TO_MOVE_REPLACEMENT, then a failed move), the saved content is
// all there is: the message says which file holds it.
TEST_F(TessaroSettingsTest, AFailedSaveThatLostTheFileSaysWhereTheContentIsKept) {
    CTessaroDlg dlg;
    ui::headless::Driver d(dlg);
    constexpr std::uint32_t kUnableToMoveReplacement = 1176;   // ERROR_UNABLE_TO_MOVE_REPLACEMENT
    constexpr std::uint32_t kAccessDenied = 5;                 // ERROR_ACCESS_DENIED
    os::win32::SetReplaceFileStandIn([](const wchar_t* replaced, const wchar_t*) {
        // The removal must succeed, so this also checks that the replace is tried only once: a
        // second call would find no file to remove.
        EXPECT_TRUE(fs::remove(replaced));
        return kUnableToMoveReplacement;
    });
    // With the move refused as well, the new content cannot get the settings file's name and stays
    // under its own.
    os::win32::SetMoveFileStandIn([](const wchar_t*, const wchar_t*) { return kAccessDenied; });
    d.Close();
    // Cleared before the first ASSERT that could end the test early, since the fixture's
    // destructor resets only the fault hook.
    os::win32::SetReplaceFileStandIn({});
    os::win32::SetMoveFileStandIn({});
    EXPECT_TRUE(d.Ended());

    const fs::path kept = os::KeptCopyOf(DefaultFile());
    ASSERT_FALSE(kept.empty());
    // The kept copy lies in the same folder, so renaming it, as the message advises, is enough to
    // put it to use.
    EXPECT_EQ(kept.parent_path(), Work());
    // The first of the save's writes lost the file; the rest found none to write to.
    EXPECT_EQ(ReadBytes(kept), IniBytes({u" [SECT]", u" VID\t6b2d"}));
    EXPECT_FALSE(fs::exists(DefaultFile()));
    ASSERT_EQ(session.MessageBoxes().size(), 1u);
    EXPECT_EQ(session.MessageBoxes()[0].text,
              L"The settings were not saved to\n" + (Work() / "default.ini").wstring() +
                  L"\n\nThe next start will not have the values shown now, the serial number among them."
                  L"\n\nThe file itself was removed during the save. Its new content is kept in\n" +
                  kept.wstring() + L"\nRename that file to default.ini to use it.");
}
#endif

}  // namespace
}  // namespace tessaro_test
