// Fields and lines as a spreadsheet reads them back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/os/utf8.h"
#include "records/csv.h"

namespace {

using records::CsvField;
using records::CsvLine;
using records::ParseCsv;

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
    const std::vector<std::string> fields = {"2026-12-16T09:41:07+01:00", "a,b", "", "x\"y", "two\r\nlines"};
    const std::string line = CsvLine(fields);
    EXPECT_EQ(line, "2026-12-16T09:41:07+01:00,\"a,b\",,\"x\"\"y\",\"two\r\nlines\"\r\n");
    const auto rows = ParseCsv(line + CsvLine({"next"}));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], fields);
    EXPECT_EQ(rows[1], std::vector<std::string>{"next"});
}

TEST(Csv, UnicodeTextBecomesUtf8) {
    EXPECT_EQ(os::ToUtf8(L"A\u00e9\u6e2c"), "A\xC3\xA9\xE6\xB8\xAC");
    // Beyond the 16-bit range: one character, however wchar_t holds it.
    EXPECT_EQ(os::ToUtf8(std::wstring(L"\U0001F600")), "\xF0\x9F\x98\x80");
}

}  // namespace
