// The queries and changes of CIniFile over real files.
#include "ini_test_support.h"

namespace {

using namespace initest;
using Records = CIniFile::RecordList;

// The tests put known bytes in a file, call CIniFile with the file's name, and often compare the
// whole file afterwards, so that a change in the wrong place shows. The calls share no object:
// what one leaves for the next is in the file, so their order within a test matters. This common
// starting text has two [SECT] sections and a commented-out key with a comment of its own, which
// shows which match a call takes and what travels with a record.
const std::u16string kSettings =
    u"#station\n [SECT]\r\n VID\t6b2d\r\n#old value\n#PID\t7206\r\n"
    u" [Other]\r\n Size\t10\r\n [SECT]\r\n Extra\tx\r\n";

TEST_F(IniFileTest, MissingFile) {
    const std::wstring file = Name(L"missing.ini");
    EXPECT_EQ(CIniFile::ReadValue(L"K", L"S", file), L"");
    EXPECT_TRUE(CIniFile::FindRecord(L"K", L"S", file).empty());
    EXPECT_FALSE(CIniFile::HasSection(L"S", file));
    EXPECT_FALSE(CIniFile::HasKey(L"K", L"S", file));
    EXPECT_TRUE(CIniFile::ListSectionNames(file).empty());
    EXPECT_TRUE(CIniFile::ReadSectionKeys(L"S", file).empty());
    EXPECT_TRUE(CIniFile::ReadSectionHeaders(file).empty());
    EXPECT_EQ(CIniFile::RenderText(file), L"");

    // A failed load must leave the caller's list alone, so one record goes in and one has to be
    // there afterwards.
    Records untouched{Rec(L"", L' ', L"S", L"", L"")};
    EXPECT_FALSE(CIniFile::LoadRecords(file, untouched));
    EXPECT_EQ(untouched.size(), 1u);

    // Changes to a missing file fail instead of creating it, so a mistyped path does not quietly
    // start a new settings file.
    EXPECT_FALSE(CIniFile::WriteValue(L"K", L"v", L"S", file));
    EXPECT_FALSE(CIniFile::AppendSection(L"S", file));
    EXPECT_FALSE(CIniFile::ChangeSectionName(L"S", L"T", file));
    EXPECT_FALSE(CIniFile::RemoveSection(L"S", file));
    EXPECT_FALSE(CIniFile::SetSectionMark('#', L"S", file));
    EXPECT_FALSE(CIniFile::ClearSectionMark(L"S", file));
    EXPECT_FALSE(CIniFile::SortSectionsAndKeys(file, false));
    EXPECT_TRUE(Entries().empty()) << "a change created a file";

    // A new settings file is started with this call, after which WriteValue accepts it.
    ASSERT_TRUE(CIniFile::CreateEmpty(file));
    EXPECT_TRUE(std::filesystem::exists(Path(L"missing.ini")));
    EXPECT_TRUE(ReadBytes(file).empty());
}

TEST_F(IniFileTest, CreateEmptyCutsAnExistingFile) {
    const std::wstring file = FileWith(Le(kSettings));
    // Existing content is cut without any question, so a caller who wants to keep it has to check
    // for the file first.
    ASSERT_TRUE(CIniFile::CreateEmpty(file));
    EXPECT_TRUE(ReadBytes(file).empty());
}

TEST_F(IniFileTest, WriteValueIntoZeroByteFile) {
    const std::wstring file = FileWith({});
    // With no [SECT] in the file, WriteValue adds the section line first and then the key below
    // it.
    ASSERT_TRUE(CIniFile::WriteValue(L"VID", L"6b2d", L"SECT", file));
    EXPECT_EQ(ReadBytes(file), Le(u" [SECT]\r\n VID\t6b2d\r\n"));
}

TEST_F(IniFileTest, NewKeysOfOneSectionEndUpInReverseOrder) {
    const std::wstring file = FileWith({});
    // A new key goes directly below its section line, above the keys already there. After VID and
    // PID the file holds PID, VID, and the last key written, AutoInc, ends up on top.
    const wchar_t* keys[] = {L"VID", L"PID", L"Manufacturer", L"Product", L"SerialNumber",
                             L"TestSize", L"AutoInc"};
    for (const wchar_t* key : keys) {
        ASSERT_TRUE(CIniFile::WriteValue(key, std::wstring(key) + L"-v", L"SECT", file));
    }
    EXPECT_EQ(ReadBytes(file), Le(u" [SECT]\r\n AutoInc\tAutoInc-v\r\n TestSize\tTestSize-v\r\n"
                                  u" SerialNumber\tSerialNumber-v\r\n Product\tProduct-v\r\n"
                                  u" Manufacturer\tManufacturer-v\r\n PID\tPID-v\r\n VID\tVID-v\r\n"));
}

// WriteValue looks through all sections of the given name and changes the first matching key where
// it stands. Only when none of them has the key is a new line put in, below the first section line
// of that name.
TEST_F(IniFileTest, WriteValueChangesTheFirstMatchAndKeepsEverythingElse) {
    const std::wstring file = FileWith(Le(kSettings));
    ASSERT_TRUE(CIniFile::WriteValue(L"Size", L"20", L"Other", file));
    ASSERT_TRUE(CIniFile::WriteValue(L"Extra", L"y", L"SECT", file));  // in the second [SECT]
    ASSERT_TRUE(CIniFile::WriteValue(L"New", L"n", L"SECT", file));    // after the first header
    EXPECT_EQ(ReadBytes(file),
              Le(u"#station\n [SECT]\r\n New\tn\r\n VID\t6b2d\r\n#old value\n#PID\t7206\r\n"
                 u" [Other]\r\n Size\t20\r\n [SECT]\r\n Extra\ty\r\n"));
}

TEST_F(IniFileTest, LookupsAreCaseSensitive) {
    const std::wstring file = FileWith(Le(kSettings));
    EXPECT_EQ(CIniFile::ReadValue(L"VID", L"SECT", file), L"6b2d");
    // An empty string stands for a key that is not there, but also for a stored empty value.
    // HasKey tells the two apart.
    EXPECT_EQ(CIniFile::ReadValue(L"vid", L"SECT", file), L"");
    EXPECT_EQ(CIniFile::ReadValue(L"VID", L"Sect", file), L"");
    // The blank counts as part of the key, since a lookup does not trim.
    EXPECT_EQ(CIniFile::ReadValue(L"VID ", L"SECT", file), L"");
    EXPECT_FALSE(CIniFile::HasSection(L"sect", file));
    EXPECT_TRUE(CIniFile::HasSection(L"Other", file));
    EXPECT_FALSE(CIniFile::HasKey(L"size", L"Other", file));
    EXPECT_TRUE(CIniFile::HasKey(L"Size", L"Other", file));
}

TEST_F(IniFileTest, CommentedOutKeyIsFoundAndStaysCommentedOut) {
    const std::wstring file = FileWith(Le(kSettings));
    // The mark plays no part in a lookup, so a commented-out key gives its value like an active
    // one. A caller that wants active keys only has to look at the mark in the record from
    // FindRecord.
    EXPECT_EQ(CIniFile::ReadValue(L"PID", L"SECT", file), L"7206");
    EXPECT_EQ(CIniFile::FindRecord(L"PID", L"SECT", file),
              (Records{Rec(L"#old value\n", L'#', L"SECT", L"PID", L"7206")}));
    // Writing a value does not make the key active again; ClearKeyMark does that.
    ASSERT_TRUE(CIniFile::WriteValue(L"PID", L"0001", L"SECT", file));
    EXPECT_EQ(CIniFile::FindRecord(L"PID", L"SECT", file),
              (Records{Rec(L"#old value\n", L'#', L"SECT", L"PID", L"0001")}));
}

TEST_F(IniFileTest, EmptyValueSurvivesAndKeepsTheKeysBelow) {
    const std::wstring file = FileWith({});
    ASSERT_TRUE(CIniFile::WriteValue(L"VID", L"6b2d", L"SECT", file));
    // The line is written as the key and its TAB with nothing after it. Without the TAB it would
    // be read back as a comment, and the key would be gone.
    ASSERT_TRUE(CIniFile::WriteValue(L"Product", L"", L"SECT", file));  // above VID
    // This write has to load the line with the empty value and save it again, which is where the
    // key, or VID below it, could get lost.
    ASSERT_TRUE(CIniFile::WriteValue(L"PID", L"7206", L"SECT", file));  // rewrites the file again
    EXPECT_EQ(ReadBytes(file), Le(u" [SECT]\r\n PID\t7206\r\n Product\t\r\n VID\t6b2d\r\n"));
    EXPECT_EQ(CIniFile::ReadValue(L"Product", L"SECT", file), L"");
    EXPECT_EQ(CIniFile::ReadValue(L"VID", L"SECT", file), L"6b2d");
    EXPECT_TRUE(CIniFile::HasKey(L"Product", L"SECT", file));
    EXPECT_EQ(CIniFile::ListSectionNames(file), std::vector<std::wstring>{L"SECT"});
    ASSERT_TRUE(CIniFile::WriteValue(L"Product", L"NOVADISK", L"SECT", file));
    EXPECT_EQ(CIniFile::ReadValue(L"Product", L"SECT", file), L"NOVADISK");
}

// The format has no escape for "[": a value holding one makes a section line of its line when
// read back, as the format has it.
TEST_F(IniFileTest, OpenBracketInAValueMakesASectionLine) {
    const std::wstring file = FileWith({});
    // The write succeeds, unlike one with "[" in the key, which is refused.
    ASSERT_TRUE(CIniFile::WriteValue(L"K", L"x[y]", L"S", file));
    EXPECT_EQ(ReadBytes(file), Le(u" [S]\r\n K\tx[y]\r\n"));
    // Read back, the blank and "K" are skipped and the name runs to the "]", so the line is now
    // the section "\tx[y" and [S] has no key K.
    EXPECT_EQ(CIniFile::ReadValue(L"K", L"S", file), L"");
    EXPECT_EQ(CIniFile::ListSectionNames(file), (std::vector<std::wstring>{L"S", L"\tx[y"}));
}

// A line break in a key or a value would end its line and start another, which the next read
// takes for a record of its own (a new section, say); a TAB or "[" in a key would move where the
// key ends or make a section line. Such writes are refused and the file stays as it was.
TEST_F(IniFileTest, WriteValueRefusesWhatWouldEndOrSplitTheLine) {
    // CR and LF are refused each on its own as well as together, in the key and in the value. TAB
    // and "[" are refused in the key only.
    struct Case {
        const wchar_t* key;
        const wchar_t* value;
    } refused[] = {
        {L"Product", L"x\r\n [Admin]"},
        {L"Product", L"x\n [Admin]"},
        {L"Product", L"x\r"},
        {L"Pro\r\nduct", L"x"},
        {L"Pro\nduct", L"x"},
        {L"Pro\rduct", L"x"},
        {L"Pro\tduct", L"x"},
        {L"a[b", L"x"},
    };
    const std::wstring file = FileWith(Le(kSettings));
    for (const Case& c : refused) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.key)) + " = " + testing::PrintToString(std::wstring(c.value)));
        EXPECT_FALSE(CIniFile::WriteValue(c.key, c.value, L"SECT", file));
        // Compared after each refused write, so the trace names the very case that touched the
        // file.
        EXPECT_EQ(ReadBytes(file), Le(kSettings));
    }
    // A TAB or "[" in a value stays: the value is what follows the key's TAB.
    ASSERT_TRUE(CIniFile::WriteValue(L"VID", L"6b\t2d", L"SECT", file));
    EXPECT_EQ(CIniFile::ReadValue(L"VID", L"SECT", file), L"6b\t2d");
}

TEST_F(IniFileTest, TrailingCommentsGoAtTheNextSave) {
    const std::wstring file = FileWith(Le(u" [S]\r\n K\tv\r\n#gone\n;too\n"));
    // A comment belongs to the record below it. These two have none, so loading drops them, and a
    // change to any key then saves the file without them.
    ASSERT_TRUE(CIniFile::WriteValue(L"K", L"w", L"S", file));
    EXPECT_EQ(ReadBytes(file), Le(u" [S]\r\n K\tw\r\n"));
}

TEST_F(IniFileTest, ListQueries) {
    const std::wstring file = FileWith(Le(kSettings + u"#[Off]\r\n"));
    // Names come in file order, with repeats and commented-out sections included.
    EXPECT_EQ(CIniFile::ListSectionNames(file),
              (std::vector<std::wstring>{L"SECT", L"Other", L"SECT", L"Off"}));
    EXPECT_EQ(CIniFile::ReadSectionHeaders(file),
              (Records{Rec(L"#station\n", L' ', L"SECT", L"", L""), Rec(L"", L' ', L"Other", L"", L""),
                       Rec(L"", L' ', L"SECT", L"", L""), Rec(L"", L'#', L"Off", L"", L"")}));
    // The keys of both [SECT] sections come as one list, commented-out ones too, without the
    // section lines themselves.
    EXPECT_EQ(CIniFile::ReadSectionKeys(L"SECT", file),
              (Records{Rec(L"", L' ', L"SECT", L"VID", L"6b2d"),
                       Rec(L"#old value\n", L'#', L"SECT", L"PID", L"7206"),
                       Rec(L"", L' ', L"SECT", L"Extra", L"x")}));
    EXPECT_TRUE(CIniFile::ReadSectionKeys(L"None", file).empty());
}

TEST_F(IniFileTest, RenderTextHasNoFinalLineEnd) {
    // The rendered text differs from the file: lines are joined by LF alone, and an active line
    // loses its leading blank, while "#" and ";" stay.
    EXPECT_EQ(CIniFile::RenderText(FileWith(Le(u" [SECT]\r\n VID\t6b2d\r\n"))), L"[SECT]\nVID\t6b2d");
    EXPECT_EQ(CIniFile::RenderText(FileWith(Le(u"#c\n#[A]\r\n;K\tv\r\n"))), L"#c\n#[A]\n;K\tv");
    EXPECT_EQ(CIniFile::RenderText(FileWith({})), L"");
}

TEST_F(IniFileTest, SectionChanges) {
    const std::wstring file = FileWith(Le(kSettings));
    // AppendSection does not look for an existing section of that name, so the file now has two
    // called Other, and the rename below changes both.
    ASSERT_TRUE(CIniFile::AppendSection(L"Other", file));
    ASSERT_TRUE(CIniFile::ChangeSectionName(L"Other", L"Renamed", file));
    ASSERT_TRUE(CIniFile::ChangeSectionName(L"Nothing", L"X", file));  // saves all the same
    EXPECT_EQ(ReadBytes(file),
              Le(u"#station\n [SECT]\r\n VID\t6b2d\r\n#old value\n#PID\t7206\r\n"
                 u" [Renamed]\r\n Size\t10\r\n [SECT]\r\n Extra\tx\r\n [Renamed]\r\n"));
    // Both [SECT] sections go, with their keys and the "#station" comment above the first.
    ASSERT_TRUE(CIniFile::RemoveSection(L"SECT", file));
    ASSERT_TRUE(CIniFile::RemoveSection(L"Nothing", file));
    EXPECT_EQ(ReadBytes(file), Le(u" [Renamed]\r\n Size\t10\r\n [Renamed]\r\n"));
}

TEST_F(IniFileTest, RemoveKeyTakesItsCommentsAlong) {
    const std::wstring file = FileWith(Le(kSettings));
    ASSERT_TRUE(CIniFile::RemoveKey(L"PID", L"SECT", file));
    EXPECT_EQ(ReadBytes(file), Le(u"#station\n [SECT]\r\n VID\t6b2d\r\n"
                                  u" [Other]\r\n Size\t10\r\n [SECT]\r\n Extra\tx\r\n"));
    const Bytes before = ReadBytes(file);
    // A key that is not there is reported as false and the file stays as it was, whereas
    // RemoveSection returns true for a name it does not find.
    EXPECT_FALSE(CIniFile::RemoveKey(L"PID", L"SECT", file));
    EXPECT_EQ(ReadBytes(file), before);
}

TEST_F(IniFileTest, Marks) {
    const std::wstring file = FileWith(Le(u" [S]\r\n K\tv\r\n M\tw\r\n [T]\r\n"));
    ASSERT_TRUE(CIniFile::SetKeyMark(';', L"K", L"S", file));
    // As a signed char this is -128, which widened and cut to 16 bits is 0xFF80. The mark is
    // written in the place of the leading blank, whatever character it is.
    ASSERT_TRUE(CIniFile::SetKeyMark(static_cast<char>(0x80), L"M", L"S", file));  // sign-extended
    EXPECT_EQ(ReadBytes(file), Le(u" [S]\r\n;K\tv\r\n\xFF80M\tw\r\n [T]\r\n"));
    ASSERT_TRUE(CIniFile::ClearKeyMark(L"K", L"S", file));
    EXPECT_FALSE(CIniFile::SetKeyMark('#', L"X", L"S", file));
    EXPECT_FALSE(CIniFile::ClearKeyMark(L"X", L"S", file));
    ASSERT_TRUE(CIniFile::SetSectionMark('#', L"T", file));
    // An unusual mark is no comment character when read back: the line is an active key now.
    EXPECT_EQ(ReadBytes(file), Le(u" [S]\r\n K\tv\r\n \xFF80M\tw\r\n#[T]\r\n"));
    // The mark goes on the section line and on every key below it, overwriting the mark each key
    // had. Clearing it further down makes all of them active, so a mark set on a single key before
    // does not come back.
    ASSERT_TRUE(CIniFile::SetSectionMark('#', L"S", file));
    EXPECT_EQ(ReadBytes(file), Le(u"#[S]\r\n#K\tv\r\n#\xFF80M\tw\r\n#[T]\r\n"));
    ASSERT_TRUE(CIniFile::ClearSectionMark(L"S", file));
    // A section name that matches nothing still counts as success, while the calls for a single
    // key return false when the key is missing.
    ASSERT_TRUE(CIniFile::ClearSectionMark(L"Nothing", file));
    EXPECT_EQ(ReadBytes(file), Le(u" [S]\r\n K\tv\r\n \xFF80M\tw\r\n#[T]\r\n"));
}

TEST_F(IniFileTest, ReplaceCommentsEndsThemWithOneLineEnd) {
    const std::wstring file = FileWith(Le(u" [S]\r\n K\tv\r\n"));
    // The text lacks its final LF and gets one, since "#b" would otherwise run into the section
    // line. The key comment below already ends with LF and gets no second one.
    ASSERT_TRUE(CIniFile::ReplaceSectionComments(L"#a\n#b", L"S", file));
    ASSERT_TRUE(CIniFile::ReplaceKeyComments(L";k\n", L"K", L"S", file));
    EXPECT_EQ(ReadBytes(file), Le(u"#a\n#b\n [S]\r\n;k\n K\tv\r\n"));
    ASSERT_TRUE(CIniFile::ReplaceKeyComments(L"#", L"K", L"S", file));
    // An empty text removes the comments altogether and leaves no blank line behind.
    ASSERT_TRUE(CIniFile::ReplaceSectionComments(L"", L"S", file));
    EXPECT_EQ(ReadBytes(file), Le(u" [S]\r\n#\n K\tv\r\n"));
    EXPECT_FALSE(CIniFile::ReplaceSectionComments(L"#x", L"K", file));  // no header of that name
    EXPECT_FALSE(CIniFile::ReplaceKeyComments(L"#x", L"X", L"S", file));
    EXPECT_EQ(ReadBytes(file), Le(u" [S]\r\n#\n K\tv\r\n"));
}

TEST_F(IniFileTest, SortSectionsAndKeys) {
    // The input mixes upper and lower case, a name that starts like another (a, ab), a section
    // that occurs twice, and a commented-out key with a comment, so each ordering rule has
    // something to act on.
    const std::u16string file = u"#top\n [b]\r\n z\t1\r\n#a-key\n;a\t2\r\n [B]\r\n k\t3\r\n"
                                u" [ab]\r\n [a]\r\n m\t4\r\n [b]\r\n c\t5\r\n";
    const std::wstring ascending = FileWith(Le(file), L"up.ini");
    ASSERT_TRUE(CIniFile::SortSectionsAndKeys(ascending, false));
    // Code unit order: "B" < "a" < "ab" < "b". Keys of "b" gathered under each of its two headers.
    EXPECT_EQ(ReadBytes(ascending),
              Le(u" [B]\r\n k\t3\r\n [a]\r\n m\t4\r\n [ab]\r\n"
                 u"#top\n [b]\r\n#a-key\n;a\t2\r\n c\t5\r\n z\t1\r\n"
                 u" [b]\r\n#a-key\n;a\t2\r\n c\t5\r\n z\t1\r\n"));

    // Descending order turns both levels round, the sections and the keys within each.
    const std::wstring descending = FileWith(Le(u" [a]\r\n x\t1\r\n y\t2\r\n [b]\r\n"), L"down.ini");
    ASSERT_TRUE(CIniFile::SortSectionsAndKeys(descending, true));
    EXPECT_EQ(ReadBytes(descending), Le(u" [b]\r\n [a]\r\n y\t2\r\n x\t1\r\n"));
}

// Names are ordered by their 16-bit code units as in the file, also where wchar_t is wider: a
// character outside the basic plane (a surrogate pair, from 0xD800) comes before U+FF61.
TEST_F(IniFileTest, SortComparesCodeUnits) {
    const std::wstring file = FileWith(Le(u" [\uFF61]\r\n [\U00010000]\r\n [\u00E9]\r\n"));
    ASSERT_TRUE(CIniFile::SortSectionsAndKeys(file, false));
    // Compared as whole characters, 0x10000 would come after 0xFF61 and the last two lines would
    // change places.
    EXPECT_EQ(ReadBytes(file), Le(u" [\u00E9]\r\n [\U00010000]\r\n [\uFF61]\r\n"));
}

TEST_F(IniFileTest, SortRefusesAFileWithoutSections) {
    // The trailing comment is there on purpose: any save would drop it, so finding it afterwards
    // proves that the refusal happened without saving.
    const Bytes content = Le(u" K\tv\r\n#c\n");
    const std::wstring file = FileWith(content);
    EXPECT_FALSE(CIniFile::SortSectionsAndKeys(file, false));
    EXPECT_EQ(ReadBytes(file), content);
}

TEST_F(IniFileTest, WideFileNamesOpenAsGiven) {
    // A Cyrillic letter next to an accented Latin one: code pages 1251 and 1252 each lack one of
    // the two, so a name narrowed to either on its way would not come through.
    const std::wstring file = Name(L"\u0435\u00E9 settings.ini");
    ASSERT_TRUE(CIniFile::CreateEmpty(file));
    ASSERT_TRUE(CIniFile::WriteValue(L"K", L"v", L"S", file));
    EXPECT_EQ(CIniFile::ReadValue(L"K", L"S", file), L"v");
    // Reading back alone would also work if every call bent the name in the same way, so the
    // folder itself is checked for the exact name.
    EXPECT_EQ(Entries(), std::vector<std::wstring>{L"\u0435\u00E9 settings.ini"});
}

}  // namespace
