// The database going away: a server that is down stops a run before anything is claimed; a server
// gone at the end of a pass leaves the record waiting, the serial still claimed, and the record is
// delivered before the next unit; a restart in the middle of a run costs nothing; a server that
// never answers costs the login timeout, not a hang. These tests stop and start a server of their
// own, so the other tests' server stays up.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "records/line_station.h"
#include "records/waiting_records.h"
#include "test_records.h"
#include "test_server.h"

namespace {

namespace fs = std::filesystem;
using line_test::Narrow;
using records::ClaimOutcome;
using records::FinishOutcome;
using records::LineStation;
using records::UnitKey;
using records::UnitRecord;

const UnitKey kUnit{0x6b2d, 0x7206, L"00000000C0DE"};

UnitRecord Record(const wchar_t* verdict) {
    return line_test::MakeRecord({.station = L"LINE-A", .serial = L"00000000C0DE", .verdict = verdict});
}

class ServerLoss : public ::testing::Test {
protected:
    void SetUp() override {
        info_ = line_test::TestFolder("line-server");
        folder_ = line_test::TestFolder("line-waiting");
        ASSERT_EQ(Script("setup"), 0);
        ASSERT_TRUE(server_.Load((info_ / "server").string()));
        if (const char* previous = std::getenv("PGPASSFILE")) previousPassFile_ = previous;
        ::setenv("PGPASSFILE", server_.Value("pgpass").c_str(), 1);
        database_ = line_test::FreshDatabase(server_, "line_loss_test");
    }

    void TearDown() override {
        Script("teardown");
        fs::remove_all(info_);
        fs::remove_all(folder_);
        ::setenv("PGPASSFILE", previousPassFile_.c_str(), 1);
    }

    int Script(const char* command) {
        const std::string line = std::string(LINE_TEST_SERVER_SCRIPT) + " " + command + " '" + info_.string() + "'";
        return std::system(line.c_str());
    }

    std::size_t WaitingCount() {
        std::vector<records::WaitingRecord> waiting;
        EXPECT_TRUE(records::ListWaitingRecords(folder_.wstring(), waiting));
        return waiting.size();
    }

    fs::path info_;
    fs::path folder_;
    line_test::TestServer server_;
    std::wstring database_;
    std::string previousPassFile_;
};

TEST_F(ServerLoss, AServerThatIsDownStopsTheRunBeforeAnything) {
    ASSERT_EQ(Script("stop"), 0);
    LineStation station(database_, folder_.wstring());
    std::vector<std::wstring> lines;
    EXPECT_FALSE(station.Open(lines));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(L"Record database not reachable: ", 0), 0u) << Narrow(lines[0]);
    EXPECT_NE(lines[0].find(L"Connection refused"), std::wstring::npos) << Narrow(lines[0]);
    EXPECT_EQ(lines[0].find(L"Driver="), std::wstring::npos) << Narrow(lines[0]);
    EXPECT_EQ(station.Claim(kUnit, L"LINE-A").outcome, ClaimOutcome::kFailed);
}

TEST_F(ServerLoss, APassTheServerCouldNotTakeWaitsAndIsDeliveredBeforeTheNextUnit) {
    std::vector<std::wstring> lines;
    LineStation run(database_, folder_.wstring());
    ASSERT_TRUE(run.Open(lines));
    const records::ClaimResult claim = run.Claim(kUnit, L"LINE-A");
    ASSERT_EQ(claim.outcome, ClaimOutcome::kClaimed) << Narrow(claim.error);

    ASSERT_EQ(Script("stop"), 0);
    const records::FinishResult finish = run.Finish(Record(records::kPass), claim.claim);
    EXPECT_EQ(finish.outcome, FinishOutcome::kWaiting);
    EXPECT_EQ(finish.logLine.rfind(L"Record waits for the record database in ", 0), 0u) << Narrow(finish.logLine);
    EXPECT_EQ(WaitingCount(), 1u);

    // The next Start Test while the server is still gone: nothing is tested.
    LineStation next(database_, folder_.wstring());
    lines.clear();
    EXPECT_FALSE(next.Open(lines));
    EXPECT_EQ(WaitingCount(), 1u);

    ASSERT_EQ(Script("start"), 0);
    // Meanwhile the claim keeps the serial from every other station.
    std::wstring error;
    const std::unique_ptr<records::LineDatabase> other = records::LineDatabase::Connect(database_, {}, error);
    ASSERT_TRUE(other) << Narrow(error);
    const records::ClaimResult held = other->Claim(kUnit, L"LINE-B");
    EXPECT_EQ(held.outcome, ClaimOutcome::kHeld);
    EXPECT_EQ(held.station, L"LINE-A");

    LineStation later(database_, folder_.wstring());
    lines.clear();
    ASSERT_TRUE(later.Open(lines)) << (lines.empty() ? "" : Narrow(lines[0]));
    EXPECT_EQ(WaitingCount(), 0u);
    EXPECT_EQ(other->Claim(kUnit, L"LINE-B").outcome, ClaimOutcome::kPassed);
    EXPECT_EQ(later.Claim({0x6b2d, 0x7206, L"00000000C0DF"}, L"LINE-A").outcome, ClaimOutcome::kClaimed);
}

TEST_F(ServerLoss, ARestartDuringARunIsMendedByConnectingAgain) {
    std::vector<std::wstring> lines;
    LineStation run(database_, folder_.wstring());
    ASSERT_TRUE(run.Open(lines));
    const records::ClaimResult claim = run.Claim(kUnit, L"LINE-A");
    ASSERT_EQ(claim.outcome, ClaimOutcome::kClaimed);
    ASSERT_EQ(Script("stop"), 0);
    ASSERT_EQ(Script("start"), 0);
    std::wstring logLine;
    EXPECT_TRUE(run.Refresh(claim.claim, logLine)) << Narrow(logLine);
    EXPECT_EQ(run.Finish(Record(records::kFail), claim.claim).outcome, FinishOutcome::kDelivered);
    EXPECT_EQ(WaitingCount(), 0u);
}

// A server that takes the connection but never answers: the login timeout ends the wait.
TEST(LoginTimeout, AServerThatNeverAnswersCostsTheTimeoutNotAHang) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::wstring connectionString = L"Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=" +
                                          std::to_wstring(ntohs(address.sin_port)) + L";Database=line;Uid=station";

    records::LineDatabaseSettings settings;
    settings.timeouts.loginSeconds = 2;
    // On a thread of its own, so that a wait without end fails the test instead of hanging it.
    using Outcome = std::pair<bool, std::wstring>;
    const auto outcome = std::make_shared<std::promise<Outcome>>();
    std::future<Outcome> attempt = outcome->get_future();
    std::thread([outcome, connectionString, settings] {
        std::wstring error;
        const bool connected = records::LineDatabase::Connect(connectionString, settings, error) != nullptr;
        outcome->set_value({connected, error});
    }).detach();
    // Far beyond the timeout: only a wait without end fails here.
    ASSERT_EQ(attempt.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const auto [connected, error] = attempt.get();
    EXPECT_FALSE(connected);
    EXPECT_NE(error.find(L"timeout"), std::wstring::npos) << Narrow(error);
    ::close(listener);
}

}  // namespace
