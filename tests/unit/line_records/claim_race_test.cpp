// Stations in processes of their own, each with its own connection: three that start on an empty
// database make the tables at the same moment, and none of them fails for it; two that claim the
// same serial at the same moment, a hundred times: exactly one gets it each time.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "records/line_database.h"
#include "test_server.h"

extern char** environ;

namespace {

using line_test::Narrow;

// A racer process with its standard input and output on pipes.
class Racer {
public:
    Racer(const std::wstring& connectionString, const char* station) {
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        const std::string connection = Narrow(connectionString);
        char* const argv[] = {const_cast<char*>(LINE_CLAIM_RACER), const_cast<char*>(connection.c_str()),
                              const_cast<char*>(station), nullptr};
        if (posix_spawn(&pid_, LINE_CLAIM_RACER, &actions, nullptr, argv, environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        input_ = in[1];
        output_ = ::fdopen(out[0], "r");
    }

    ~Racer() {
        if (input_ >= 0) ::close(input_);
        if (output_ != nullptr) std::fclose(output_);
        if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    }

    bool Started() const { return pid_ > 0 && output_ != nullptr; }

    void Send(const std::string& command) {
        const std::string line = command + "\n";
        ASSERT_EQ(::write(input_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }

    std::string Answer() {
        char buffer[4096];
        if (std::fgets(buffer, sizeof buffer, output_) == nullptr) return "(no answer)";
        std::string answer(buffer);
        while (!answer.empty() && answer.back() == '\n') answer.pop_back();
        return answer;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    std::FILE* output_ = nullptr;
};

TEST(ClaimRace, StationsStartingTogetherMakeTheTablesOnce) {
    // The server's own check for an existing table and the version row race between stations; a
    // few rounds on this machine are enough to see it.
    constexpr int kRounds = 8;
    for (int round = 0; round < kRounds; ++round) {
        const std::wstring database = line_test::FreshDatabase(line_test::FixtureServer(), "line_start_test");
        Racer racers[] = {{database, "START-A"}, {database, "START-B"}, {database, "START-C"}};
        for (Racer& racer : racers) ASSERT_TRUE(racer.Started());
        for (Racer& racer : racers) racer.Send("connect");
        for (Racer& racer : racers) ASSERT_EQ(racer.Answer(), "connected") << "round " << round;
    }
}

TEST(ClaimRace, ExactlyOneStationGetsASerial) {
    const std::wstring database = line_test::FreshDatabase(line_test::FixtureServer(), "line_race_test");
    Racer a(database, "RACE-A");
    Racer b(database, "RACE-B");
    ASSERT_TRUE(a.Started() && b.Started());
    a.Send("connect");
    b.Send("connect");
    ASSERT_EQ(a.Answer(), "connected");
    ASSERT_EQ(b.Answer(), "connected");

    constexpr int kRounds = 100;
    int wonByA = 0;
    for (int round = 0; round < kRounds; ++round) {
        const std::string serial = "RACE" + std::to_string(round);
        a.Send("claim " + serial);
        b.Send("claim " + serial);
        const std::string answerA = a.Answer();
        const std::string answerB = b.Answer();
        const bool aWon = answerA == "claimed" && answerB == "held";
        const bool bWon = answerB == "claimed" && answerA == "held";
        ASSERT_TRUE(aWon || bWon) << "round " << round << ": " << answerA << " / " << answerB;
        wonByA += aWon ? 1 : 0;
    }
    std::printf("station A won %d of %d rounds\n", wonByA, kRounds);

    // One claim per serial, held by the station that answered "claimed".
    os::SqlError error;
    const std::unique_ptr<os::SqlConnection> check = os::SqlConnect(database, {}, error);
    ASSERT_TRUE(check) << Narrow(error.message);
    std::vector<os::SqlRow> rows;
    ASSERT_TRUE(check->Query("SELECT station, COUNT(*) FROM unit_claims GROUP BY station ORDER BY station", {}, rows,
                             error))
        << Narrow(error.message);
    std::vector<os::SqlRow> expected;
    if (wonByA > 0) expected.push_back({L"RACE-A", std::to_wstring(wonByA)});
    if (wonByA < kRounds) expected.push_back({L"RACE-B", std::to_wstring(kRounds - wonByA)});
    EXPECT_EQ(rows, expected);
}

}  // namespace
