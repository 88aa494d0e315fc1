// The database going away: a server that is down stops a run before anything is claimed; a server
// gone at the end of a pass leaves the record waiting, the serial still claimed, and the record is
// delivered before the next unit; a restart in the middle of a run costs nothing; a server that
// never answers costs the login timeout, not a hang; a frozen server (its processes stopped) or a
// network that drops every packet costs each step its deadline, and a claim given up that reached
// the server later is freed by its run's FAIL. These tests stop and start a server of their own,
// so the other tests' server stays up.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "records/line_station.h"
#include "records/waiting_records.h"
#include "tcp_relay.h"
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
        Thaw();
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

    // Stops the server's processes (SIGSTOP): the postmaster this test started, by the id in its
    // pid file, and every process it started. A frozen host behaves so.
    void Freeze() {
        std::ifstream pidFile(fs::path(server_.Value("data")) / "cluster" / "postmaster.pid");
        pid_t postmaster = 0;
        ASSERT_TRUE(pidFile >> postmaster);
        ASSERT_EQ(::kill(postmaster, SIGSTOP), 0);
        stopped_.push_back(postmaster);
        for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
            std::ifstream stat(entry.path() / "stat");
            std::string text;
            if (!std::getline(stat, text)) continue;
            // pid (name) state ppid ...: the name may hold blanks and parentheses.
            std::istringstream rest(text.substr(text.rfind(')') + 1));
            std::string state;
            pid_t parent = 0;
            if (rest >> state >> parent && parent == postmaster) {
                const pid_t child = static_cast<pid_t>(std::stol(entry.path().filename().string()));
                if (::kill(child, SIGSTOP) == 0) stopped_.push_back(child);
            }
        }
        ASSERT_GT(stopped_.size(), 1u) << "the server's backends were not found";
    }

    void Thaw() {
        for (const pid_t pid : stopped_) ::kill(pid, SIGCONT);
        stopped_.clear();
    }

    // The connection string through a relay to this test's server; the password file learns the
    // relay's port.
    std::wstring ThroughRelay(const line_test::TcpRelay& relay) {
        std::ifstream in(server_.Value("pgpass"));
        std::string line;
        std::getline(in, line);
        const std::string password = line.substr(line.rfind(':') + 1);
        in.close();
        std::ofstream(server_.Value("pgpass"), std::ios::app)
            << "127.0.0.1:" << relay.Port() << ":*:" << server_.Value("user") << ":" << password << "\n";
        line_test::TestServer through = server_;
        through.values["port"] = std::to_string(relay.Port());
        return through.ConnectionString("line_loss_test");
    }

    fs::path info_;
    fs::path folder_;
    line_test::TestServer server_;
    std::wstring database_;
    std::string previousPassFile_;
    std::vector<pid_t> stopped_;
};

// Runs `step` on a thread of its own and waits far beyond any deadline (only a wait without end
// fails here); the seconds it took.
double Timed(const std::function<void()>& step) {
    const auto done = std::make_shared<std::promise<double>>();
    std::future<double> finished = done->get_future();
    std::thread([done, step] {
        const auto start = std::chrono::steady_clock::now();
        step();
        done->set_value(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }).detach();
    if (finished.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << "the step did not return";
        std::abort();
    }
    return finished.get();
}

constexpr unsigned kShortDeadline = 2;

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

// A server that cannot answer: stopped, or behind a network that drops every packet. Each step
// returns at its deadline with the documented error, the connection it used is given up, and once
// the server answers again the next step works on a new one.
struct OutageCase {
    const char* name;
    bool network;  // the relay drops the traffic; else the server's processes are stopped
};

void PrintTo(const OutageCase& c, std::ostream* os) { *os << c.name; }

class StepDeadline : public ServerLoss, public ::testing::WithParamInterface<OutageCase> {};

TEST_P(StepDeadline, ClaimRefreshAndDeliveryReturnAtTheirDeadline) {
    line_test::TcpRelay relay(static_cast<std::uint16_t>(std::stoi(server_.Value("port"))));
    std::wstring error;
    // The tables first, at the usual deadline.
    ASSERT_TRUE(records::LineDatabase::Connect(database_, {}, error)) << Narrow(error);
    records::LineDatabaseSettings settings;
    settings.stepSeconds = kShortDeadline;
    const std::wstring through = ThroughRelay(relay);
    const std::unique_ptr<records::LineDatabase> line = records::LineDatabase::Connect(through, settings, error);
    ASSERT_TRUE(line) << Narrow(error);
    const records::ClaimResult claim = line->Claim(kUnit, L"LINE-A");
    ASSERT_EQ(claim.outcome, ClaimOutcome::kClaimed) << Narrow(claim.error);

    if (GetParam().network)
        relay.SetPassing(false);
    else
        Freeze();
    const std::wstring deadline = records::DeadlineText(kShortDeadline);
    EXPECT_EQ(deadline, L"no answer within 2 s");
    const auto withinDeadline = [](double seconds) { return seconds >= kShortDeadline && seconds < 15; };

    records::ClaimResult other;
    EXPECT_PRED1(withinDeadline, Timed([&] { other = line->Claim({0x6b2d, 0x7206, L"00000000C0DF"}, L"LINE-A"); }));
    EXPECT_EQ(other.outcome, ClaimOutcome::kFailed);
    EXPECT_EQ(other.error, deadline);
    bool refreshed = true;
    EXPECT_PRED1(withinDeadline, Timed([&] { refreshed = line->Refresh(claim.claim, error); }));
    EXPECT_FALSE(refreshed);
    EXPECT_EQ(error, deadline);
    bool marked = true;
    EXPECT_PRED1(withinDeadline, Timed([&] { marked = line->MarkWritten(claim.claim, error); }));
    EXPECT_FALSE(marked);
    records::DeliveryResult delivery;
    const records::LineRecord pass{L"r-deadline", Record(records::kPass), claim.claim};
    EXPECT_PRED1(withinDeadline, Timed([&] { delivery = line->Deliver(pass); }));
    EXPECT_EQ(delivery.outcome, records::DeliveryOutcome::kFailed);
    EXPECT_EQ(delivery.error, deadline);
    // Connecting is a step of its own.
    std::unique_ptr<records::LineDatabase> late;
    EXPECT_PRED1(withinDeadline, Timed([&] { late = records::LineDatabase::Connect(through, settings, error); }));
    EXPECT_FALSE(late);

    Thaw();
    relay.SetPassing(true);
    const auto records = [&] { return line_test::QueryTexts(database_, "SELECT record_id FROM unit_records"); };
    if (GetParam().network) {
        // What the relay dropped never arrives.
        EXPECT_TRUE(records().empty());
    } else {
        // The stopped server got the delivery's connection and carries it out now (within the
        // driver's login timeout): the late commit that the next delivery meets.
        for (int i = 0; i < 100 && records().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(records().size(), 1u);
    }
    // The same object goes on, on a new connection; the record given up is stored once.
    EXPECT_EQ(line->Claim({0x6b2d, 0x7206, L"00000000C0E0"}, L"LINE-A").outcome, ClaimOutcome::kClaimed);
    const records::DeliveryResult delivered = line->Deliver(pass);
    EXPECT_EQ(delivered.outcome, records::DeliveryOutcome::kDelivered) << Narrow(delivered.error);
    EXPECT_EQ(records().size(), 1u);
    EXPECT_EQ(line_test::QueryTexts(database_, "SELECT claim_state FROM unit_claims WHERE serial_number = "
                                               "'00000000C0DE'"),
              (std::vector<std::vector<std::wstring>>{{L"passed"}}));
}

INSTANTIATE_TEST_SUITE_P(Outages, StepDeadline,
                         ::testing::Values(OutageCase{"ServerStopped", false}, OutageCase{"NetworkDropsPackets", true}),
                         [](const auto& test) { return std::string(test.param.name); });

// A claim given up at its deadline that the server carried out once it could: the run's FAIL
// record, which takes the claim's token along, frees the serial; one token is one claim.
TEST_F(ServerLoss, AClaimGivenUpButCarriedOutLaterIsFreedByTheRunsFail) {
    std::wstring error;
    ASSERT_TRUE(records::LineDatabase::Connect(database_, {}, error)) << Narrow(error);
    records::LineDatabaseSettings settings;
    settings.stepSeconds = kShortDeadline;
    const std::unique_ptr<records::LineDatabase> line = records::LineDatabase::Connect(database_, settings, error);
    ASSERT_TRUE(line) << Narrow(error);
    Freeze();
    const records::ClaimResult given = line->Claim(kUnit, L"LINE-A");
    ASSERT_EQ(given.outcome, ClaimOutcome::kFailed);
    ASSERT_EQ(given.claim.token.size(), 32u);
    Thaw();

    // The statement waited in the stopped server and goes through now.
    std::vector<std::vector<std::wstring>> claims;
    for (int i = 0; i < 100 && claims.empty(); ++i) {
        claims = line_test::QueryTexts(database_, "SELECT claim_token, claim_state FROM unit_claims");
        if (claims.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(claims, (std::vector<std::vector<std::wstring>>{{given.claim.token, L"held"}}));

    LineStation station(database_, folder_.wstring(), settings);
    std::vector<std::wstring> lines;
    ASSERT_TRUE(station.Open(lines));
    EXPECT_EQ(station.Finish(Record(records::kFail), given.claim).outcome, FinishOutcome::kDelivered);
    EXPECT_TRUE(line_test::QueryTexts(database_, "SELECT claim_token FROM unit_claims").empty());
    EXPECT_EQ(line->Claim(kUnit, L"LINE-B").outcome, ClaimOutcome::kClaimed);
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
