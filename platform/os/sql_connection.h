#pragma once
// A connection to a database server through the system's ODBC driver manager (odbc32 on Windows,
// unixODBC elsewhere), as the line's record database needs it: plain statements whose values are
// always bound parameters, result rows as text, and transactions. Builds that cannot load drivers
// (a statically linked program) have no connections: SqlAvailable() says so.
//
// A connection string may hold a password. It is used to connect and for nothing else: no message
// of this layer repeats it, and ScrubConnectionText takes it out of any text that might.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace os {

// A statement's parameter: SQL NULL, text, or a whole number.
using SqlValue = std::variant<std::monostate, std::wstring, std::int64_t>;
// One result row, each column as text; nothing for NULL.
using SqlRow = std::vector<std::optional<std::wstring>>;

struct SqlError {
    std::wstring message;  // the driver's diagnostics (or this layer's reason), for a person
    std::string state;     // SQLSTATE of the first diagnostic, "" when there was none

    // Another row holds the same value of a unique key (SQLSTATE class 23, integrity constraint).
    bool IsConstraintViolation() const { return state.rfind("23", 0) == 0; }
};

class SqlConnection {
public:
    virtual ~SqlConnection() = default;

    // Runs one statement; each "?" in `sql` takes the next of `params`. `rowsAffected` (when
    // given) receives the count an INSERT, UPDATE or DELETE changed.
    virtual bool Execute(std::string_view sql, const std::vector<SqlValue>& params, SqlError& error,
                         std::int64_t* rowsAffected = nullptr) = 0;
    // Runs a query and collects every row it returns.
    virtual bool Query(std::string_view sql, const std::vector<SqlValue>& params,
                       std::vector<SqlRow>& rows, SqlError& error) = 0;

    // Statements between Begin and Commit or Rollback take effect together or not at all; outside
    // them every statement takes effect on its own.
    virtual bool Begin(SqlError& error) = 0;
    virtual bool Commit(SqlError& error) = 0;
    // Takes back what the transaction did; also ends it when the connection has failed.
    virtual void Rollback() = 0;
};

struct SqlTimeouts {
    unsigned loginSeconds = 5;       // reaching the server and logging in
    unsigned statementSeconds = 15;  // one statement (a lock held elsewhere, a server that stalls)
};

// False where this build cannot load ODBC drivers; SqlConnect then always fails and says why.
bool SqlAvailable();

// Connects without any prompt. Null with the reason in `error` when the driver manager, the driver
// or the server refused or did not answer within the timeouts.
std::unique_ptr<SqlConnection> SqlConnect(const std::wstring& connectionString,
                                          const SqlTimeouts& timeouts, SqlError& error);

// The text with the connection string, and any password given in the form "PWD=..." or
// "Password=..." (any case, up to the next ';', braces included), replaced by "***". Every secret
// of `connectionString` is replaced too wherever it stands, whole and word by word: the values of
// PWD and Password, and inside the PostgreSQL driver's options ("pqopt={...}") the values of
// password and sslpassword and every word that is no key=value pair. For every message that could
// carry a connection string, whichever layer made it.
std::wstring ScrubConnectionText(std::wstring text, const std::wstring& connectionString);

}  // namespace os
