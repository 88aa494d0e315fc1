#pragma once
// The throw-away PostgreSQL server that the tests' fixture starts (scripts/lib/postgres-test-server
// setup, before the tests; teardown after them), and a fresh database on it for each test. The
// password reaches the driver through PGPASSFILE, which the fixture sets for the test programs; no
// connection string here holds one.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/os/sql_connection.h"

namespace line_test {

struct TestServer {
    std::map<std::string, std::string> values;  // host, port, user, pgpass, data

    // Reads the fixture's description of a server; false when there is none.
    bool Load(const std::string& infoFile) {
        std::ifstream in(infoFile);
        std::string line;
        while (std::getline(in, line)) {
            const std::size_t equals = line.find('=');
            if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
        }
        return values.count("port") != 0;
    }

    std::string Value(const char* key) const {
        const auto it = values.find(key);
        return it == values.end() ? "" : it->second;
    }

    std::wstring ConnectionString(const std::string& database) const {
        const std::string text = "Driver={PostgreSQL Unicode};Server=" + Value("host") + ";Port=" + Value("port") +
                                 ";Database=" + database + ";Uid=" + Value("user");
        return std::wstring(text.begin(), text.end());
    }
};

// The server the fixture started for this build.
inline const TestServer& FixtureServer() {
    static const TestServer server = [] {
        TestServer s;
        s.Load(LINE_TEST_SERVER_INFO);
        return s;
    }();
    return server;
}

// Makes an empty database of that name on the server (dropping one left by an earlier run) and
// gives its connection string. The name is the test's own constant: a database name is no value
// that a statement could take as a parameter.
inline std::wstring FreshDatabase(const TestServer& server, const std::string& name) {
    os::SqlError error;
    const std::unique_ptr<os::SqlConnection> admin = os::SqlConnect(server.ConnectionString("postgres"), {}, error);
    EXPECT_TRUE(admin) << "cannot reach the test server: " << std::string(error.message.begin(), error.message.end());
    if (!admin) return L"";
    EXPECT_TRUE(admin->Execute("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)", {}, error));
    EXPECT_TRUE(admin->Execute("CREATE DATABASE " + name, {}, error));
    return server.ConnectionString(name);
}

// A folder of its own for one test in the temporary folder, named so that the same test run from
// another checkout at the same time never meets it.
inline std::filesystem::path TestFolder(const std::string& name) {
    std::random_device random;
    return std::filesystem::temp_directory_path() / ("bs-" + name + "-" + std::to_string(random()));
}

inline std::string Narrow(const std::wstring& text) {
    std::string out;
    for (const wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

// The rows a query gives, each value as text (an SQL NULL as empty); a failure is a test failure.
inline std::vector<std::vector<std::wstring>> QueryTexts(const std::wstring& connection, const std::string& sql) {
    os::SqlError error;
    const std::unique_ptr<os::SqlConnection> db = os::SqlConnect(connection, {}, error);
    EXPECT_TRUE(db) << Narrow(error.message);
    std::vector<os::SqlRow> rows;
    if (db) {
        EXPECT_TRUE(db->Query(sql, {}, rows, error)) << Narrow(error.message);
    }
    std::vector<std::vector<std::wstring>> texts;
    for (const os::SqlRow& row : rows) {
        std::vector<std::wstring> text;
        for (const auto& value : row) text.push_back(value.value_or(L""));
        texts.push_back(text);
    }
    return texts;
}

}  // namespace line_test
