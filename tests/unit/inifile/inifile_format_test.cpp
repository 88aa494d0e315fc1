// The file format both ways: file bytes to records (LoadRecords) and records to bytes
// (SaveRecords), byte for byte.
#include "ini_test_support.h"

namespace {

using namespace initest;
using Records = CIniFile::RecordList;

// Two tables of named rows drive the parameterized suites: one puts text in a file and compares
// the records loaded from it, the other saves records and compares the bytes on disk. A record is
// written here as comments, mark, section, key and value, and a plain section line is a record
// with an empty key. The single tests after the tables cover raw byte order, an odd length, 8-bit
// text and a second pass of load and save.
template <typename Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& testCase) {
    return testCase.param.name;
}

struct ReadCase {
    // Becomes part of the test name through CaseName, so googletest needs it unique within the
    // table and made of letters and digits.
    const char* name;
    std::u16string file;
    Records expected;
};

const std::vector<ReadCase>& ReadCases() {
    // By the expected records, a "[" anywhere makes a section line, whose name starts after the
    // mark and one more character and runs to the "]". So "#see [S]" loses "#" and "s" and names
    // the section "ee [S", and " k\tx[y]z" loses the blank and "k" and gives "\tx[y". That text is
    // split at its TAB as well, hence the value "x[y" in a section record.
    static const std::vector<ReadCase> cases = {
        {"ZeroBytes", u"", {}},
        {"AsTheStoreWritesIt",
         u" [SECT]\r\n VID\t6b2d\r\n PID\t7206\r\n",
         {Rec(L"", L' ', L"SECT", L"", L""), Rec(L"", L' ', L"SECT", L"VID", L"6b2d"),
          Rec(L"", L' ', L"SECT", L"PID", L"7206")}},
        {"CommentLinesGoWithTheLineBelow",
         u"  # first  \n;second\r\n [S]\r\n#third\n K\tv\r\n",
         {Rec(L"# first\n;second\n", L' ', L"S", L"", L""), Rec(L"#third\n", L' ', L"S", L"K", L"v")}},
        {"BlankLinesLeaveNoTrace",
         u"\n \t \r\n[S]\n\n\r\n K\tv\n",
         {Rec(L"", L' ', L"S", L"", L""), Rec(L"", L' ', L"S", L"K", L"v")}},
        {"BlanksNextToTheTabBelongToKeyAndValue",
         u"\t  K 1 \t  v 1\t\r\n",
         {Rec(L"", L' ', L"", L"K 1 ", L"  v 1")}},
        {"FirstTabSplitsFurtherTabsStayInValue",
         u" K\ta\t\tb\r\n",
         {Rec(L"", L' ', L"", L"K", L"a\t\tb")}},
        {"CommentedOutKeyAndSection",
         u"#[Old]\r\n;  K\tv\r\n",
         {Rec(L"", L'#', L"Old", L"", L""), Rec(L"", L';', L"Old", L"K", L"v")}},
        {"OpenBracketInKeyMakesASectionLine",
         u" [S]\r\n a[b\tv\r\n c\td\r\n",
         {Rec(L"", L' ', L"S", L"", L""), Rec(L"", L' ', L"[b\tv", L"[b", L"v"),
          Rec(L"", L' ', L"[b\tv", L"c", L"d")}},
        {"OpenBracketInValueMakesASectionLine",
         u" [S]\r\n k\tx[y]z\r\n",
         {Rec(L"", L' ', L"S", L"", L""), Rec(L"", L' ', L"\tx[y", L"", L"x[y")}},
        {"CommentWithBracketIsACommentedOutSection",
         u"#see [S]\n K\tv\r\n",
         {Rec(L"", L'#', L"ee [S", L"", L""), Rec(L"", L' ', L"ee [S", L"K", L"v")}},
        {"CommentWithTabIsACommentedOutKey",
         u"; a\tb\n [S]\r\n",
         {Rec(L"", L';', L"", L"a", L"b"), Rec(L"", L' ', L"S", L"", L"")}},
        {"TrailingCommentsAreDropped", u" [S]\r\n#left over\n", {Rec(L"", L' ', L"S", L"", L"")}},
        {"LastLineWithoutLineEnd", u" [S]\r\n K\tv", {Rec(L"", L' ', L"S", L"", L""),
                                                         Rec(L"", L' ', L"S", L"K", L"v")}},
        {"SectionWithoutCloseBracketRunsToTheEnd", u"[S x\r\n", {Rec(L"", L' ', L"S x", L"", L"")}},
        {"ByteOrderMarkIsKeptAsACharacter",
         u"\xFEFF [S]\r\n K\tv\r\n",
         {Rec(L"", L' ', L" [S", L"", L""), Rec(L"", L' ', L" [S", L"K", L"v")}},
        {"KeyWithEmptyValueKeepsItsKey",
         u" [S]\r\n K\t\r\n M\tv\r\n",
         {Rec(L"", L' ', L"S", L"", L""), Rec(L"", L' ', L"S", L"K", L""),
          Rec(L"", L' ', L"S", L"M", L"v")}},
        {"EmptyValueKeyKeepsTheBlanksBeforeTheTab", u" K \t \r\n", {Rec(L"", L' ', L"", L"K ", L"")}},
        {"CommentedOutKeyWithEmptyValue", u"#c\n#K\t\r\n", {Rec(L"#c\n", L'#', L"", L"K", L"")}},
        {"LineOfNoUseIsKeptAsAComment",
         u"#c\nkey=value\r\n [S]\r\n",
         {Rec(L"#c\nkey=value\n", L' ', L"S", L"", L"")}},
        {"KeyBeforeAnySection", u" K\tv\r\n [S]\r\n",
         {Rec(L"", L' ', L"", L"K", L"v"), Rec(L"", L' ', L"S", L"", L"")}},
    };
    return cases;
}

class IniReadTest : public IniFileTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(IniReadTest, LoadsTheRecords) {
    const ReadCase& c = GetParam();
    const std::wstring file = FileWith(Le(c.file));
    // A record left over from before the call: LoadRecords has to replace the list, not append to
    // it. ZeroBytes would otherwise end with one record instead of none.
    Records records{Rec(L"stale", L'#', L"x", L"y", L"z")};
    ASSERT_TRUE(CIniFile::LoadRecords(file, records));
    EXPECT_EQ(records, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, IniReadTest, ::testing::ValuesIn(ReadCases()),
                         CaseName<ReadCase>);

struct WriteCase {
    const char* name;
    Records records;
    // Record lines end with CR LF, while comments keep the bare LF they hold in the record.
    std::u16string file;
};

const std::vector<WriteCase>& WriteCases() {
    // Section lines come only from records with an empty key. EmptyValueKeepsItsTab saves a lone
    // key of section S, and no " [S]" appears above it. In the surrogate case U+1F600 less 0x10000
    // is 0xF600, whose upper ten bits give 0xD83D and lower ten 0xDE00.
    static const std::vector<WriteCase> cases = {
        {"NoRecords", {}, u""},
        {"HeaderAndKeys",
         {Rec(L"", L' ', L"SECT", L"", L""), Rec(L"", L' ', L"SECT", L"VID", L"6b2d")},
         u" [SECT]\r\n VID\t6b2d\r\n"},
        {"CommentsAsHeldThenMark",
         {Rec(L"#one\n;two\n", L'#', L"S", L"", L""), Rec(L"#k\n", L';', L"S", L"K", L"v")},
         u"#one\n;two\n#[S]\r\n#k\n;K\tv\r\n"},
        {"EmptyValueKeepsItsTab", {Rec(L"", L' ', L"S", L"K", L"")}, u" K\t\r\n"},
        {"BlanksAndTabsWrittenAsTheyAre", {Rec(L"", L' ', L"S", L" K ", L"a\tb ")}, u"  K \ta\tb \r\n"},
        {"CharacterOutsideTheBasicPlaneAsASurrogatePair",
         {Rec(L"", L' ', L"S", L"K", L"\U0001F600\u00E9")},
         u" K\t\xD83D\xDE00\u00E9\r\n"},
    };
    return cases;
}

class IniWriteTest : public IniFileTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(IniWriteTest, SavesTheBytes) {
    const WriteCase& c = GetParam();
    // The longer old content shows that a save replaces the file: bytes written over the start
    // would leave a tail of the old text.
    const std::wstring file = FileWith(Le(u"old content that is longer than the new one\r\n"));
    ASSERT_TRUE(CIniFile::SaveRecords(file, c.records));
    EXPECT_EQ(ReadBytes(file), Le(c.file));
}

INSTANTIATE_TEST_SUITE_P(Cases, IniWriteTest, ::testing::ValuesIn(WriteCases()),
                         CaseName<WriteCase>);

// The byte order spelled out once, without any helper.
TEST_F(IniFileTest, WritesLowByteFirstWithoutByteOrderMark) {
    const std::wstring file = Name(L"new.ini");
    ASSERT_TRUE(CIniFile::SaveRecords(file, {Rec(L"#\n", L' ', L"S", L"", L""),
                                             Rec(L"", L' ', L"S", L"K", L"\u20AC")}));
    // The three rows are the comment, the section line and the key line. U+20AC is stored as AC
    // 20, and the first bytes are already the "#".
    const Bytes expected = {0x23, 0x00, 0x0A, 0x00,                                      // "#" LF
                            0x20, 0x00, 0x5B, 0x00, 0x53, 0x00, 0x5D, 0x00, 0x0D, 0x00, 0x0A, 0x00,
                            0x20, 0x00, 0x4B, 0x00, 0x09, 0x00, 0xAC, 0x20, 0x0D, 0x00, 0x0A, 0x00};
    EXPECT_EQ(ReadBytes(file), expected);
}

TEST_F(IniFileTest, NonBasicPlaneCharacterReadsBackAsWritten) {
    const std::wstring file = Name(L"plane.ini");
    // The "x" after the pair shows that reading goes on at the right unit once two units have been
    // joined into one character.
    const std::wstring value = L"\U0001F600x";
    // WriteValue refuses a missing file, so an empty one is put there first, under the same name
    // that ReadValue opens below.
    ASSERT_TRUE(CIniFile::WriteValue(L"K", value, L"S", FileWith({}, L"plane.ini")));
    EXPECT_EQ(CIniFile::ReadValue(L"K", L"S", file), value);
}

TEST_F(IniFileTest, EightBitFileYieldsNoRecords) {
    const std::string text = "[SECT]\r\nVID\t6b2d\r\n";
    Records records;
    // Taken two bytes at a time, "[S" is the single unit 0x535B, and no pair in this text gives a
    // "[", a TAB or a line end. What remains is one line of no use, dropped like a trailing
    // comment, and the load still succeeds.
    ASSERT_TRUE(CIniFile::LoadRecords(FileWith(Bytes(text.begin(), text.end())), records));
    EXPECT_TRUE(records.empty());
}

TEST_F(IniFileTest, OddLastByteIsIgnored) {
    Bytes bytes = Le(u" [S]\r\n K\tv");
    // Half a unit after the "v": it must neither reach the value nor make the load fail.
    bytes.push_back(0x41);
    Records records;
    ASSERT_TRUE(CIniFile::LoadRecords(FileWith(bytes), records));
    EXPECT_EQ(records, (Records{Rec(L"", L' ', L"S", L"", L""), Rec(L"", L' ', L"S", L"K", L"v")}));
}

// What the store reads from its own writing it writes again unchanged, also for the lines that
// trimming touches. (Not so for a key or value with "[": see the operations tests.)
TEST_F(IniFileTest, SecondSaveOfALoadedFileIsIdentical) {
    const std::u16string file =
        u"#c\n[S]\r\n K\t\r\n K2 \t \r\n#K3\t\r\n junk\r\n\t[T]\t\r\n[U\r\n;x\ty\r\n#end\n";
    Records first;
    ASSERT_TRUE(CIniFile::LoadRecords(FileWith(Le(file)), first));
    // EncodeRecords and DecodeRecords work in memory, so the second pass needs no file.
    const Bytes saved = CIniFile::EncodeRecords(first);
    const Records second = CIniFile::DecodeRecords(saved.data(), saved.size());
    EXPECT_EQ(CIniFile::EncodeRecords(second), saved);
    // The first save does tidy the text: "[U" gets its "]", "\t[T]\t" loses its TABs, " junk"
    // becomes a comment of [T] ending in LF, and "#end" goes. Only from then on are the bytes
    // stable.
    EXPECT_EQ(saved, Le(u"#c\n [S]\r\n K\t\r\n K2 \t\r\n#K3\t\r\njunk\n [T]\r\n [U]\r\n;x\ty\r\n"));
}

}  // namespace
