// Fields and lines as a spreadsheet reads them back, and the escape that keeps a spreadsheet from
// taking a value for a formula.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/os/utf8.h"
#include "records/csv.h"

namespace {

using records::CsvField;
using records::CsvLine;
using records::EscapeFormula;
using records::ParseCsvLine;
using records::UnescapeFormula;
using Fields = std::vector<std::string>;

TEST(Csv, QuotesOnlyFieldsThatNeedIt) {
    struct Case {
        std::string field;
        std::string written;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"", ""},
        {" spaces kept ", " spaces kept "},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\r\nlines", "\"two\r\nlines\""},
        {"lf\nonly", "\"lf\nonly\""},
        {"\"", "\"\"\"\""},
    };
    for (const Case& c : cases) EXPECT_EQ(CsvField(c.field), c.written) << c.field;
}

TEST(Csv, ALineEndsInCrLfAndReadsBackFieldForField) {
    const Fields fields = {"2026-12-16T09:41:07+01:00", "a,b", "", "x\"y", "'=1", ",", "\"\""};
    const std::string line = CsvLine(fields);
    EXPECT_EQ(line, "2026-12-16T09:41:07+01:00,\"a,b\",,\"x\"\"y\",'=1,\",\",\"\"\"\"\"\"\r\n");
    Fields read;
    ASSERT_TRUE(ParseCsvLine(line.substr(0, line.size() - 2), read));
    EXPECT_EQ(read, fields);
}

TEST(Csv, ALineThatIsNotOneIsRefused) {
    struct Case {
        std::string line;
        bool parsed;
        Fields fields;
    };
    const Case cases[] = {
        {"", true, {""}},
        {",", true, {"", ""}},
        {"a,\"b", false, {"a"}},                  // the quote is never closed
        {"a,\"b\"\"", false, {"a"}},              // a doubled quote is no closing one
        {"\"a\"b,c", false, {}},                  // something after the closing quote
        {"a\"b,c", true, {"a\"b", "c"}},          // a quote inside a plain field is taken as it is
        {"\"\",\"\"", true, {"", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Fields read;
        EXPECT_EQ(ParseCsvLine(c.line, read), c.parsed);
        EXPECT_EQ(read, c.fields);
    }
}

// A value that a spreadsheet would run gets a leading apostrophe; one that begins with apostrophes
// before such a character gets one more; the reader's unescape gives back each value as it was.
TEST(Csv, FormulasAreEscapedByValueAndComeBackAsTheyWere) {
    struct Case {
        std::string value;
        std::string stored;
    };
    const Case cases[] = {
        {"=cmd|'/C calc'!A0", "'=cmd|'/C calc'!A0"},
        {"=HYPERLINK(\"http://x\",\"y\")", "'=HYPERLINK(\"http://x\",\"y\")"},
        {"+1", "'+1"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\t=1", "'\t=1"},
        {"\r=1", "'\r=1"},
        {"'=1", "''=1"},
        {"''+1", "'''+1"},
        {"'", "'"},
        {"'text", "'text"},
        {"", ""},
        {"a=b", "a=b"},
        {" =1", " =1"},
        {"6b2d", "6b2d"},
        {"62.5", "62.5"},
        {"2026-12-16T09:41:07+01:00", "2026-12-16T09:41:07+01:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(EscapeFormula(c.value), c.stored);
        EXPECT_EQ(UnescapeFormula(c.stored), c.value);
    }
}

TEST(Csv, UnicodeTextBecomesUtf8) {
    EXPECT_EQ(os::ToUtf8(L"A\u00e9\u6e2c"), "A\xC3\xA9\xE6\xB8\xAC");
    // Beyond the 16-bit range: one character, however wchar_t holds it.
    EXPECT_EQ(os::ToUtf8(std::wstring(L"\U0001F600")), "\xF0\x9F\x98\x80");
}

}  // namespace
