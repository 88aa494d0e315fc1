// The ODBC layer against the real server: values always bound, never part of the statement's text;
// what comes back; transactions; and messages that never carry a connection string's password.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>

#include "platform/os/sql_connection.h"
#include "test_server.h"

namespace {

using line_test::Narrow;

class SqlConnectionTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::wstring connectionString = line_test::FreshDatabase(line_test::FixtureServer(), "sql_layer_test");
        os::SqlError error;
        connection_ = os::SqlConnect(connectionString, {}, error);
        ASSERT_TRUE(connection_) << Narrow(error.message);
        ASSERT_TRUE(connection_->Execute("CREATE TABLE t (k VARCHAR(40) NOT NULL UNIQUE, v VARCHAR(200))", {}, error))
            << Narrow(error.message);
    }

    std::int64_t Count() {
        std::vector<os::SqlRow> rows;
        os::SqlError error;
        EXPECT_TRUE(connection_->Query("SELECT COUNT(*) FROM t", {}, rows, error)) << Narrow(error.message);
        return rows.empty() || !rows[0][0] ? -1 : std::stoll(Narrow(*rows[0][0]));
    }

    std::unique_ptr<os::SqlConnection> connection_;
};

TEST_F(SqlConnectionTest, ValuesComeBackAsTheyWentIn) {
    const std::wstring text = L"Pr\u00fcfplatz \u6771\u4eac \U0001F600 'quoted' \"double\" ; -- \\";
    std::vector<os::SqlRow> rows;
    os::SqlError error;
    ASSERT_TRUE(connection_->Query("SELECT ?, ?, ?, ?, ?",
                                   {text, std::wstring(), os::SqlValue{}, std::numeric_limits<std::int64_t>::min(),
                                    std::int64_t{7206}},
                                   rows, error))
        << Narrow(error.message);
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0].size(), 5u);
    EXPECT_EQ(rows[0][0], text);
    EXPECT_EQ(rows[0][1], std::wstring());  // empty text is no NULL
    EXPECT_EQ(rows[0][2], std::nullopt);
    EXPECT_EQ(rows[0][3], L"-9223372036854775808");
    EXPECT_EQ(rows[0][4], L"7206");
}

// Half a surrogate pair (a Windows program's text may hold one) reaches the server as U+FFFD: a
// server that stores UTF-8 would refuse the whole statement, and the record would wait for ever.
TEST_F(SqlConnectionTest, ALoneSurrogateArrivesAsAReplacementCharacter) {
    const std::wstring lone{L'a', static_cast<wchar_t>(0xD800), L'b', static_cast<wchar_t>(0xDC00)};
    std::vector<os::SqlRow> rows;
    os::SqlError error;
    ASSERT_TRUE(connection_->Query("SELECT ?", {lone}, rows, error)) << Narrow(error.message);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], (std::wstring{L'a', L'\uFFFD', L'b', L'\uFFFD'}));
}

TEST_F(SqlConnectionTest, AValueIsNeverReadAsSql) {
    const std::wstring hostile = L"x'); DROP TABLE t; --";
    os::SqlError error;
    ASSERT_TRUE(connection_->Execute("INSERT INTO t (k, v) VALUES (?, ?)", {hostile, hostile}, error))
        << Narrow(error.message);
    std::vector<os::SqlRow> rows;
    ASSERT_TRUE(connection_->Query("SELECT v FROM t WHERE k = ?", {hostile}, rows, error)) << Narrow(error.message);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], hostile);
}

TEST_F(SqlConnectionTest, LongValuesAreReadWhole) {
    // Longer than one read of a column: the value arrives in pieces.
    const std::wstring longText(3000, L'\u00e9');
    os::SqlError error;
    ASSERT_TRUE(connection_->Execute("CREATE TABLE big (v VARCHAR(4000))", {}, error)) << Narrow(error.message);
    ASSERT_TRUE(connection_->Execute("INSERT INTO big (v) VALUES (?)", {longText}, error)) << Narrow(error.message);
    std::vector<os::SqlRow> rows;
    ASSERT_TRUE(connection_->Query("SELECT v FROM big", {}, rows, error)) << Narrow(error.message);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], longText);
}

TEST_F(SqlConnectionTest, RowsAffectedAndConstraintViolations) {
    os::SqlError error;
    std::int64_t changed = -1;
    ASSERT_TRUE(connection_->Execute("INSERT INTO t (k) VALUES (?)", {std::wstring(L"a")}, error, &changed));
    EXPECT_EQ(changed, 1);
    EXPECT_FALSE(connection_->Execute("INSERT INTO t (k) VALUES (?)", {std::wstring(L"a")}, error));
    EXPECT_TRUE(error.IsConstraintViolation()) << error.state;
    EXPECT_NE(error.message.find(L"duplicate key"), std::wstring::npos) << Narrow(error.message);
    ASSERT_TRUE(connection_->Execute("UPDATE t SET v = ? WHERE k = ?", {std::wstring(L"x"), std::wstring(L"none")},
                                     error, &changed));
    EXPECT_EQ(changed, 0);
}

TEST_F(SqlConnectionTest, TransactionsTakeEffectTogetherOrNotAtAll) {
    os::SqlError error;
    ASSERT_TRUE(connection_->Begin(error));
    ASSERT_TRUE(connection_->Execute("INSERT INTO t (k) VALUES (?)", {std::wstring(L"one")}, error));
    ASSERT_TRUE(connection_->Execute("INSERT INTO t (k) VALUES (?)", {std::wstring(L"two")}, error));
    connection_->Rollback();
    EXPECT_EQ(Count(), 0);

    ASSERT_TRUE(connection_->Begin(error));
    ASSERT_TRUE(connection_->Execute("INSERT INTO t (k) VALUES (?)", {std::wstring(L"one")}, error));
    ASSERT_TRUE(connection_->Commit(error)) << Narrow(error.message);
    EXPECT_EQ(Count(), 1);
    // Back to one statement at a time: a failing statement takes nothing else with it.
    EXPECT_FALSE(connection_->Execute("INSERT INTO t (k) VALUES (?)", {std::wstring(L"one")}, error));
    ASSERT_TRUE(connection_->Execute("INSERT INTO t (k) VALUES (?)", {std::wstring(L"three")}, error));
    EXPECT_EQ(Count(), 2);
}

TEST(SqlConnect, RefusalsGiveTheDriversReasonAndNeverThePassword) {
    const line_test::TestServer& server = line_test::FixtureServer();
    const std::string portText = server.Value("port");
    const std::wstring port(portText.begin(), portText.end());
    struct Case {
        const char* name;
        std::wstring connectionString;
        const wchar_t* reason;  // a part of the driver's own message
    };
    const Case cases[] = {
        // Nothing listens on port 1.
        {"no server", L"Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=1;Database=x;Uid=station;PWD=Hunter2secret",
         L"port 1 failed"},
        {"wrong password",
         L"Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + port + L";Database=postgres;Uid=station;Pwd={Hunter2secret}",
         L"password authentication failed"},
        {"no such data source", L"DSN=no-such-line;PASSWORD=Hunter2secret", L"not found"},
        // The client library's options with a password of two words, not quoted: the library
        // reads its second word as a keyword and names it.
        {"password in the driver's options",
         L"Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" + port +
             L";Database=postgres;Uid=station;pqopt={password=Hunter2secret Sup3rS3cretPw}",
         L"missing \"=\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        os::SqlError error;
        EXPECT_FALSE(os::SqlConnect(c.connectionString, {}, error));
        EXPECT_NE(error.message.find(c.reason), std::wstring::npos) << Narrow(error.message);
        for (const wchar_t* secret : {L"Hunter2secret", L"Sup3rS3cretPw"})
            EXPECT_EQ(error.message.find(secret), std::wstring::npos) << Narrow(error.message);
        EXPECT_EQ(error.message.find(c.connectionString), std::wstring::npos) << Narrow(error.message);
    }
}

TEST(ScrubConnectionText, TakesOutTheConnectionStringAndEveryPassword) {
    const std::wstring connection = L"Driver={PostgreSQL Unicode};Server=db;Uid=station;PWD={s3cr;et}}x}";
    struct Case {
        std::wstring text;
        std::wstring connectionString;
        std::wstring expected;
    };
    const Case cases[] = {
        {L"cannot use " + connection + L" now", connection, L"cannot use *** now"},
        // The value alone, where a driver quotes it in its own words.
        {L"password \"s3cr;et}x\" refused", connection, L"password \"***\" refused"},
        {L"DSN=line;PWD=abc;Server=x", L"", L"DSN=line;PWD=***;Server=x"},
        {L"dsn=line; password = two words ;x=1", L"", L"dsn=line; password = ***;x=1"},
        {L"Pwd={a;b}}c};Uid=u", L"", L"Pwd=***;Uid=u"},
        {L"pwd=tail", L"", L"pwd=***"},
        // Only whole keywords: these are no passwords.
        {L"OldPwd=x;MyPassword=y", L"", L"OldPwd=x;MyPassword=y"},
        {L"Server closed the connection", connection, L"Server closed the connection"},
        // A value this short would mask ordinary words; the keyword still hides it.
        {L"PWD=ab and ab", L"PWD=ab", L"*** and ab"},
        // Every word of a password, wherever a message quotes it.
        {L"missing \"=\" after \"Sup3rS3cretPw\" in connection info string",
         L"Driver=x;pqopt={password=part1 Sup3rS3cretPw}", L"missing \"=\" after \"***\" in connection info string"},
        {L"part1 then Sup3rS3cretPw", L"Driver=x;pqopt={password=part1 Sup3rS3cretPw}", L"*** then ***"},
        {L"no 'two words' and words", L"pqopt={sslmode=disable password='two words'}", L"no *** and ***"},
        {L"key it's fine", L"pqopt={sslpassword = 'it\\'s fine' sslmode=require}", L"key ***"},
        {L"bad Secret99 there", L"Server=x;PWD={old Secret99}", L"bad *** there"},
        // The driver's other options are no secrets.
        {L"sslmode=require refused", L"pqopt={sslmode=require password=s3cret77}", L"sslmode=require refused"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(os::ScrubConnectionText(c.text, c.connectionString), c.expected) << Narrow(c.text);
}

}  // namespace
