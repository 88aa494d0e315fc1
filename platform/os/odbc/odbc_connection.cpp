// Connections through the ODBC driver manager (odbc32 on Windows, unixODBC elsewhere), in its wide
// interface: both take UTF-16 text there, so values reach the driver as they are, whatever the
// system's code page.
#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <utility>

#include "platform/os/sql_connection.h"

namespace os {
namespace {

using Units = std::basic_string<SQLWCHAR>;
// ToUnits writes 16-bit units and the byte lengths below are counts times this size, so a driver
// manager with wider characters must fail to build.
static_assert(sizeof(SQLWCHAR) == 2, "the driver manager's wide text is UTF-16");

constexpr char32_t kReplacement = 0xFFFD;

// Text as the driver takes it: UTF-16 without a lone surrogate (a half of a pair without its other
// half becomes U+FFFD), which a server that stores UTF-8 refuses and with it the whole statement.
Units ToUnits(std::wstring_view text) {
    Units units;
    units.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<char32_t>(text[i]);
        // Where wchar_t has 16 bits the text already is UTF-16, so whole pairs are copied and only
        // unpaired halves are replaced.
        if constexpr (sizeof(wchar_t) == 2) {
            const bool high = c >= 0xD800 && c <= 0xDBFF;
            const bool low = c >= 0xDC00 && c <= 0xDFFF;
            if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                units += static_cast<SQLWCHAR>(c);
                units += static_cast<SQLWCHAR>(text[++i]);
            } else {
                units += static_cast<SQLWCHAR>(high || low ? kReplacement : c);
            }
            continue;
        }
        if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;
        if (c < 0x10000) {
            units += static_cast<SQLWCHAR>(c);
        } else {
            // Splits a character above U+FFFF into a pair: U+1F600 less 0x10000 is 0xF600, whose
            // upper bits 0x3D give 0xD83D and whose low ten bits 0x200 give 0xDE00.
            c -= 0x10000;
            units += static_cast<SQLWCHAR>(0xD800 + (c >> 10));
            units += static_cast<SQLWCHAR>(0xDC00 + (c & 0x3FF));
        }
    }
    return units;
}

// The way back from ToUnits. With a 16-bit wchar_t the units are copied as they are; with a 32-bit
// one a pair is joined (0xD83D 0xDE00 becomes U+1F600) and a lone half becomes U+FFFD.
std::wstring FromUnits(const SQLWCHAR* units, std::size_t count) {
    std::wstring text;
    text.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        char32_t c = units[i];
        if constexpr (sizeof(wchar_t) == 4) {
            const bool high = c >= 0xD800 && c <= 0xDBFF;
            if (high && i + 1 < count && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (units[i + 1] - 0xDC00);
                ++i;
            } else if (c >= 0xD800 && c <= 0xDFFF) {
                c = kReplacement;
            }
        }
        text += static_cast<wchar_t>(c);
    }
    return text;
}

// Widens char by char without decoding, which is right for ASCII only. Run sends its SQL text
// through here, so other characters belong in the parameters.
std::wstring Widen(std::string_view ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// A message as one line for a log: each run of line breaks, tabs and spaces becomes one space.
std::wstring OneLine(const std::wstring& text) {
    std::wstring line;
    for (const wchar_t c : text) {
        const bool space = c == L' ' || c == L'\t' || c == L'\r' || c == L'\n';
        if (!space) {
            line += c;
        } else if (!line.empty() && line.back() != L' ') {
            line += L' ';
        }
    }
    // The loop never adds two spaces in a row, so removing one is enough: "a\r\n\tb \n" ends as "a
    // b".
    if (!line.empty() && line.back() == L' ') line.pop_back();
    return line;
}

// Sole owner of one ODBC handle, freed with the type it was allocated as. A move leaves the source
// null, so no handle is freed twice; freeing a connection handle does not disconnect it, which is
// left to OdbcConnection.
class Handle {
public:
    Handle() = default;
    Handle(SQLSMALLINT type, SQLHANDLE handle) : m_type(type), m_handle(handle) {}
    ~Handle() {
        if (m_handle != nullptr) SQLFreeHandle(m_type, m_handle);
    }
    Handle(Handle&& other) noexcept : m_type(other.m_type), m_handle(std::exchange(other.m_handle, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            if (m_handle != nullptr) SQLFreeHandle(m_type, m_handle);
            m_type = other.m_type;
            m_handle = std::exchange(other.m_handle, nullptr);
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    SQLSMALLINT type() const { return m_type; }
    SQLHANDLE get() const { return m_handle; }

private:
    SQLSMALLINT m_type = SQL_HANDLE_ENV;
    SQLHANDLE m_handle = nullptr;
};

// SQL_NO_DATA does not count as success here, so callers for whom it is a normal end test for it
// themselves. Success with info does count: ReadColumn gets it for each piece of a long value that
// was cut to fit.
bool Succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

// The diagnostics the driver manager and the driver left on the handle, as one text; the first
// record's SQLSTATE goes to `error.state`.
void Diagnose(const Handle& handle, const std::wstring& connectionString, SqlError& error) {
    std::wstring text;
    error.state.clear();
    // Records are numbered from 1, and the loop ends at the first number for which there is none.
    for (SQLSMALLINT record = 1;; ++record) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLWCHAR message[1024] = {};
        SQLSMALLINT length = 0;
        const SQLRETURN rc = SQLGetDiagRecW(handle.type(), handle.get(), record, state, &native, message,
                                            static_cast<SQLSMALLINT>(std::size(message)), &length);
        if (!Succeeded(rc)) break;
        // The reported length is that of the whole message even when it was cut to fit, so it is
        // capped at the 1023 units the buffer holds before its NUL.
        const std::size_t shown = std::min<std::size_t>(static_cast<std::size_t>(length), std::size(message) - 1);
        const std::wstring line = OneLine(FromUnits(message, shown));
        if (record == 1)
            for (const SQLWCHAR unit : state)
                if (unit != 0) error.state += static_cast<char>(unit);
        if (line.empty()) continue;
        if (!text.empty()) text += L" ";
        text += line;
    }
    if (text.empty()) text = L"the ODBC driver gave no reason";
    error.message = ScrubConnectionText(std::move(text), connectionString);
}

// One statement's bound parameters; they must stay where they are until it has run.
class BoundParameters {
public:
    // The vectors get their final size here and are not resized later, because Bind hands the
    // driver pointers into them. Each index stands for one parameter, and a value that is neither
    // text nor number is marked as NULL.
    explicit BoundParameters(const std::vector<SqlValue>& params)
        : m_texts(params.size()), m_numbers(params.size()), m_lengths(params.size()) {
        for (std::size_t i = 0; i < params.size(); ++i) {
            if (const auto* text = std::get_if<std::wstring>(&params[i])) {
                m_texts[i] = ToUnits(*text);
                // The driver wants this length in bytes, while the column size in Bind counts
                // characters: "abc" has length 6 and size 3.
                m_lengths[i] = static_cast<SQLLEN>(m_texts[i].size() * sizeof(SQLWCHAR));
            } else if (const auto* number = std::get_if<std::int64_t>(&params[i])) {
                m_numbers[i] = *number;
                m_lengths[i] = 0;
            } else {
                m_lengths[i] = SQL_NULL_DATA;
            }
        }
    }

    // `params` must be the list the object was built from, since its types choose which of the
    // stored buffers is bound. Stops at the first parameter the driver refuses; an empty list
    // succeeds.
    SQLRETURN Bind(SQLHSTMT statement, const std::vector<SqlValue>& params) {
        for (std::size_t i = 0; i < params.size(); ++i) {
            // ODBC counts parameters from 1.
            const auto number = static_cast<SQLUSMALLINT>(i + 1);
            SQLRETURN rc;
            if (std::holds_alternative<std::int64_t>(params[i])) {
                rc = SQLBindParameter(statement, number, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0,
                                      &m_numbers[i], 0, &m_lengths[i]);
            } else {
                // Text and NULL alike; a size of 0 upsets some drivers even for empty text.
                const SQLULEN size = std::max<SQLULEN>(m_texts[i].size(), 1);
                rc = SQLBindParameter(statement, number, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, size, 0,
                                      m_texts[i].data(), m_lengths[i] == SQL_NULL_DATA ? 0 : m_lengths[i],
                                      &m_lengths[i]);
            }
            if (!Succeeded(rc)) return rc;
        }
        return SQL_SUCCESS;
    }

private:
    std::vector<Units> m_texts;
    std::vector<std::int64_t> m_numbers;
    std::vector<SQLLEN> m_lengths;
};

// One open connection and the environment it lives in. Execute and Query both go through Run with
// a statement handle of their own, which is freed on return; the connection handle carries the
// transaction state that Begin, Commit and Rollback switch.
class OdbcConnection final : public SqlConnection {
public:
    OdbcConnection(Handle environment, Handle connection, std::wstring connectionString, SqlTimeouts timeouts)
        : m_environment(std::move(environment)),
          m_connection(std::move(connection)),
          m_connectionString(std::move(connectionString)),
          m_timeouts(timeouts) {}

    // Disconnects first, because a connection handle can be freed only once it is disconnected;
    // the members free both handles after this body.
    ~OdbcConnection() override { SQLDisconnect(m_connection.get()); }

    bool Execute(std::string_view sql, const std::vector<SqlValue>& params, SqlError& error,
                 std::int64_t* rowsAffected) override {
        Handle statement;
        if (!Run(sql, params, statement, error)) return false;
        if (rowsAffected != nullptr) {
            SQLLEN count = 0;
            // The count must be asked for while the statement handle still exists. It is skipped
            // when the caller passes null.
            if (!Succeeded(SQLRowCount(statement.get(), &count))) return Fail(statement, error);
            *rowsAffected = count;
        }
        return true;
    }

    // Appends to `rows` without clearing it, so rows fetched before a failure remain there when
    // the result is false.
    bool Query(std::string_view sql, const std::vector<SqlValue>& params, std::vector<SqlRow>& rows,
               SqlError& error) override {
        Handle statement;
        if (!Run(sql, params, statement, error)) return false;
        SQLSMALLINT columns = 0;
        if (!Succeeded(SQLNumResultCols(statement.get(), &columns))) return Fail(statement, error);
        for (;;) {
            const SQLRETURN rc = SQLFetch(statement.get());
            if (rc == SQL_NO_DATA) return true;
            if (!Succeeded(rc)) return Fail(statement, error);
            SqlRow row;
            // Columns count from 1 and are read in ascending order, since many drivers let
            // SQLGetData move only forward within a row.
            for (SQLUSMALLINT column = 1; column <= static_cast<SQLUSMALLINT>(columns); ++column) {
                std::optional<std::wstring> value;
                if (!ReadColumn(statement, column, value, error)) return false;
                row.push_back(std::move(value));
            }
            rows.push_back(std::move(row));
        }
    }

    // ODBC has no call to start a transaction: with autocommit off, the next statement opens one,
    // and it lasts until SQLEndTran.
    bool Begin(SqlError& error) override { return SetAutocommit(false, error); }

    bool Commit(SqlError& error) override {
        if (!Succeeded(SQLEndTran(SQL_HANDLE_DBC, m_connection.get(), SQL_COMMIT))) {
            // The reason is read before Rollback, whose own calls on the same connection handle
            // would replace the diagnostics.
            Diagnose(m_connection, m_connectionString, error);
            Rollback();
            return false;
        }
        return SetAutocommit(true, error);
    }

    // Failures are dropped, as the method has no way to report them; autocommit is switched on
    // again whether or not the rollback succeeded.
    void Rollback() override {
        SQLEndTran(SQL_HANDLE_DBC, m_connection.get(), SQL_ROLLBACK);
        SqlError ignored;
        SetAutocommit(true, ignored);
    }

private:
    bool Fail(const Handle& handle, SqlError& error) const {
        Diagnose(handle, m_connectionString, error);
        return false;
    }

    bool SetAutocommit(bool on, SqlError& error) {
        // The attribute is an integer that travels in the pointer argument itself, hence the cast
        // below; nothing is pointed to.
        const auto value = static_cast<SQLULEN>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF);
        if (Succeeded(SQLSetConnectAttrW(m_connection.get(), SQL_ATTR_AUTOCOMMIT,
                                         reinterpret_cast<SQLPOINTER>(value), SQL_IS_UINTEGER)))
            return true;
        return Fail(m_connection, error);
    }

    // Prepares the statement, binds the parameters and executes it.
    bool Run(std::string_view sql, const std::vector<SqlValue>& params, Handle& statement, SqlError& error) {
        SQLHANDLE raw = nullptr;
        if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, m_connection.get(), &raw))) return Fail(m_connection, error);
        // Ownership passes to the caller's handle at once, so that every later return frees the
        // statement, and Query can go on fetching from it after a success.
        statement = Handle(SQL_HANDLE_STMT, raw);
        // Has to be set before the statement runs. The result is not checked, so a driver without
        // query timeouts still executes the statement.
        SQLSetStmtAttrW(raw, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(m_timeouts.statementSeconds)),
                        SQL_IS_UINTEGER);
        Units text = ToUnits(Widen(sql));
        if (!Succeeded(SQLPrepareW(raw, text.data(), static_cast<SQLINTEGER>(text.size())))) return Fail(statement, error);
        // Lives until after SQLExecute, which is when the driver reads the bound buffers.
        BoundParameters bound(params);
        if (!Succeeded(bound.Bind(raw, params))) return Fail(statement, error);
        const SQLRETURN rc = SQLExecute(raw);
        // An UPDATE or DELETE that matched no row ends with "no data".
        if (rc == SQL_NO_DATA || Succeeded(rc)) return true;
        return Fail(statement, error);
    }

    bool ReadColumn(const Handle& statement, SQLUSMALLINT column, std::optional<std::wstring>& value, SqlError& error) {
        Units collected;
        SQLWCHAR buffer[512];
        for (;;) {
            // Each call continues where the last one stopped, and `length` is what was left before
            // it, in bytes. For 600 characters the first call reports 1200 and yields 511 of them,
            // the second reports 178 and yields the last 89.
            SQLLEN length = 0;
            const SQLRETURN rc = SQLGetData(statement.get(), column, SQL_C_WCHAR, buffer, sizeof(buffer), &length);
            if (rc == SQL_NO_DATA) break;
            if (!Succeeded(rc)) return Fail(statement, error);
            // Tested before the length is used as a size, because the NULL marker is negative. A
            // NULL leaves `value` without content, whereas empty text gives an empty string.
            if (length == SQL_NULL_DATA) {
                value.reset();
                return true;
            }
            // The driver cuts a long value into pieces, each ended by a NUL that is not part of it.
            const std::size_t room = std::size(buffer) - 1;
            // SQL_NO_TOTAL means that the driver cannot tell how much is left, only that the value
            // did not fit; the buffer is then full as well.
            const bool more = length == SQL_NO_TOTAL || static_cast<std::size_t>(length) / sizeof(SQLWCHAR) > room;
            collected.append(buffer, more ? room : static_cast<std::size_t>(length) / sizeof(SQLWCHAR));
            if (!more) break;
        }
        value = FromUnits(collected.data(), collected.size());
        return true;
    }

    // Order matters: members are destroyed from last to first, so the connection handle is freed
    // before the environment it was allocated from.
    Handle m_environment;
    Handle m_connection;
    // Kept so that Diagnose can mask its secrets in later error messages.
    std::wstring m_connectionString;
    SqlTimeouts m_timeouts;
};

}  // namespace

bool SqlAvailable() { return true; }

std::unique_ptr<SqlConnection> SqlConnect(const std::wstring& connectionString, const SqlTimeouts& timeouts,
                                          SqlError& error) {
    SQLHANDLE raw = nullptr;
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &raw))) {
        error = {L"the ODBC driver manager could not be started", ""};
        return nullptr;
    }
    Handle environment(SQL_HANDLE_ENV, raw);
    // The version must be declared before a connection handle can be allocated from the
    // environment.
    if (!Succeeded(SQLSetEnvAttr(raw, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0))) {
        Diagnose(environment, connectionString, error);
        return nullptr;
    }
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_DBC, environment.get(), &raw))) {
        Diagnose(environment, connectionString, error);
        return nullptr;
    }
    Handle connection(SQL_HANDLE_DBC, raw);
    // Takes effect only if set before connecting; a driver that refuses it does not stop the
    // attempt.
    SQLSetConnectAttrW(raw, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(timeouts.loginSeconds)),
                       SQL_IS_UINTEGER);
    Units text = ToUnits(connectionString);
    // SQLDriverConnectW takes the length as a 16-bit signed number, at most 32767. The check
    // follows the conversion because a character above U+FFFF counts as two units.
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<SQLSMALLINT>::max())) {
        error = {L"the connection string is too long", ""};
        return nullptr;
    }
    // No buffer for the completed connection string: it would hold the password.
    const SQLRETURN rc = SQLDriverConnectW(raw, nullptr, text.data(), static_cast<SQLSMALLINT>(text.size()), nullptr, 0,
                                           nullptr, SQL_DRIVER_NOPROMPT);
    // No OdbcConnection exists yet, so the local handles are simply freed, connection first,
    // without a disconnect.
    if (!Succeeded(rc)) {
        Diagnose(connection, connectionString, error);
        return nullptr;
    }
    return std::make_unique<OdbcConnection>(std::move(environment), std::move(connection), connectionString, timeouts);
}

}  // namespace os
