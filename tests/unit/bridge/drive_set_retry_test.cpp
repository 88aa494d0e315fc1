// The drive set's retries: UNIT ATTENTION after a reset once per command, NOT READY "becoming
// ready" while the run's 20-second wait lasts, nothing else; and a write sent again before the
// next one. Time is a stand-in that only the pauses move.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "bridge/drive_set.h"
#include "drive_set_fake_port.h"
#include "platform/os/clock.h"
#include "platform/os/steady_clock.h"

namespace {

using drive_set_test::FakeDrive;
using drive_set_test::FakeScsiPort;
using drive_set_test::Outcome;
using Bytes = std::vector<std::uint8_t>;

// Time that moves only when the drive set pauses (and, if a test says so, with each request).
class FakeTime final : public os::Clock, public os::SteadyClock {
public:
    std::uint64_t nowUs = 1'000'000;
    std::vector<unsigned> pauses;
    void SleepMs(unsigned milliseconds) override {
        pauses.push_back(milliseconds);
        nowUs += std::uint64_t{milliseconds} * 1000;
    }
    std::uint64_t NowUs() override { return nowUs; }
};

Outcome Check(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
    Outcome o;
    o.scsiStatus = os::kScsiStatusCheckCondition;
    o.sense = {0x70, 0, key, 0, 0, 0, 0, 10, 0, 0, 0, 0, asc, ascq, 0, 0, 0, 0};
    return o;
}
Outcome CheckDescriptor(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
    Outcome o;
    o.scsiStatus = os::kScsiStatusCheckCondition;
    o.sense = {0x72, key, asc, ascq, 0, 0, 0, 0};
    return o;
}
const Outcome kBecomingReady = Check(0x02, 0x04, 0x01);
const Outcome kResetAttention = Check(0x06, 0x29, 0x00);
const Outcome kGood{};

// One drive found in slot 0, the clocks in place.
struct RetryDrive {
    FakeTime time;
    FakeScsiPort port;
    CBridgeDriveSet set{port};

    RetryDrive() {
        os::SetSteadyClock(&time);
        set.SetRetryPauseClock(time);
        port.drives[0] = FakeDrive::WithIdentify("b719");
        set.SetIdentify("b719");
        EXPECT_EQ(set.Search(), 1);
        port.sent.clear();
    }
    ~RetryDrive() { os::SetSteadyClock(nullptr); }

    // The answers of the requests from now on, in order; after the last, GOOD.
    void Answers(std::vector<Outcome> answers) {
        port.outcome = [answers](std::size_t i) { return i < answers.size() ? answers[i] : Outcome{}; };
    }
};

std::vector<Outcome> Repeat(const Outcome& o, std::size_t n) { return std::vector<Outcome>(n, o); }

std::vector<Outcome> Then(std::vector<Outcome> a, const std::vector<Outcome>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Answers needed to spend the whole budget: the wait counts from the first becoming-ready answer,
// and each pause adds kReadyPauseMs.
constexpr std::size_t kAnswersInBudget =
    CBridgeDriveSet::kReadyBudgetUs / (CBridgeDriveSet::kReadyPauseMs * 1000ull) + 1;

TEST(DriveSetRetries, WhichAnswersAreSentAgain) {
    struct Case {
        const char* name;
        std::vector<Outcome> answers;
        std::uint32_t result;
        std::size_t sent;      // requests sent for the one command
        std::size_t pauses;
        Bytes lastSense;       // key, ASC, ASCQ of the last outcome, empty for GOOD
    } cases[] = {
        {"unit attention once, then carried out", {kResetAttention}, 1, 2, 0, {}},
        {"unit attention with another qualifier", {Check(0x06, 0x29, 0x02)}, 1, 2, 0, {}},
        {"unit attention twice: the second stands", {kResetAttention, kResetAttention}, 0xFE02, 2, 0,
         {0x06, 0x29, 0x00}},
        {"unit attention for another reason is final", {Check(0x06, 0x28, 0x00)}, 0xFE02, 1, 0, {0x06, 0x28, 0x00}},
        {"becoming ready for 10 answers", Repeat(kBecomingReady, 10), 1, 11, 10, {}},
        {"becoming ready in descriptor format", {CheckDescriptor(0x02, 0x04, 0x01)}, 1, 2, 1, {}},
        {"becoming ready until the budget is spent", Repeat(kBecomingReady, 1000), 0xFE02, kAnswersInBudget,
         kAnswersInBudget - 1, {0x02, 0x04, 0x01}},
        {"becoming ready, then unit attention, then carried out",
         {kBecomingReady, kBecomingReady, kResetAttention}, 1, 4, 2, {}},
        {"unit attention, becoming ready, unit attention again: final",
         {kResetAttention, kBecomingReady, kResetAttention}, 0xFE02, 3, 1, {0x06, 0x29, 0x00}},
        {"not ready, initializing command required", {Check(0x02, 0x04, 0x02)}, 0xFE02, 1, 0, {0x02, 0x04, 0x02}},
        {"not ready, medium not present", {Check(0x02, 0x3A, 0x00)}, 0xFE02, 1, 0, {0x02, 0x3A, 0x00}},
        {"medium error", {Check(0x03, 0x11, 0x00)}, 0xFE02, 1, 0, {0x03, 0x11, 0x00}},
        {"check condition without sense", {Outcome{Outcome::kDone, 0, 0x02}}, 0xFE02, 1, 0, {}},
        {"system error", {Outcome{Outcome::kPendingError, 1167}}, 0xFF00 + 1167, 1, 0, {}},
    };
    using Command = std::uint32_t (*)(CBridgeDriveSet&, std::uint8_t*);
    const struct {
        const char* name;
        Command run;
    } commands[] = {
        {"READ(10)", [](CBridgeDriveSet& s, std::uint8_t* b) { return s.ReadChunk(0, 8, b, 4096); }},
        {"WRITE(10)", [](CBridgeDriveSet& s, std::uint8_t* b) { return s.WriteChunk(0, 8, b, 4096); }},
        {"INQUIRY", [](CBridgeDriveSet& s, std::uint8_t* b) { return s.Inquiry(0, b, 36); }},
    };
    for (const auto& command : commands) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(command.name) + ": " + c.name);
            RetryDrive d;
            d.Answers(c.answers);
            Bytes buffer(4096);
            EXPECT_EQ(command.run(d.set, buffer.data()), c.result);
            ASSERT_EQ(d.port.sent.size(), c.sent);
            for (const auto& sent : d.port.sent) EXPECT_EQ(sent.cdb, d.port.sent[0].cdb);   // the same command
            EXPECT_EQ(d.time.pauses, std::vector<unsigned>(c.pauses, CBridgeDriveSet::kReadyPauseMs));
            const os::RequestOutcome last = d.set.LastOutcome();
            if (c.lastSense.empty()) {
                EXPECT_EQ(last.senseLength, c.result == 1 ? 0 : last.senseLength);
            } else {
                ASSERT_GE(last.senseLength, 14);
                EXPECT_EQ((Bytes{last.sense[2], last.sense[12], last.sense[13]}), c.lastSense);
            }
        }
    }
}

// The 20 seconds are the run's, not each command's: what one command waited, the next cannot
// wait again; BeginRun gives a new run the whole budget.
TEST(DriveSetRetries, TheBudgetIsTheWholeRuns) {
    RetryDrive d;
    const std::size_t half = kAnswersInBudget / 2 + 1;   // a bit more than 10 s of waiting
    d.Answers(Then(Then(Repeat(kBecomingReady, half), {kGood}), Repeat(kBecomingReady, 1000)));
    Bytes buffer(512);
    EXPECT_EQ(d.set.ReadChunk(0, 0, buffer.data(), 512), 1u);
    EXPECT_EQ(d.set.ReadyWaitUs(), (half - 1) * CBridgeDriveSet::kReadyPauseMs * 1000ull);
    d.port.sent.clear();
    d.Answers(Repeat(kBecomingReady, 1000));
    EXPECT_EQ(d.set.ReadChunk(0, 0, buffer.data(), 512), 0xFE02u);
    // The second command had only what the first left.
    EXPECT_LT(d.port.sent.size(), half + 1);
    EXPECT_GE(d.set.ReadyWaitUs(), CBridgeDriveSet::kReadyBudgetUs);

    // Spent: a disk still becoming ready fails at its first such answer.
    d.port.sent.clear();
    EXPECT_EQ(d.set.ReadChunk(0, 0, buffer.data(), 512), 0xFE02u);
    EXPECT_EQ(d.port.sent.size(), 1u);

    // A new run waits again.
    d.set.BeginRun();
    EXPECT_EQ(d.set.ReadyWaitUs(), 0u);
    d.port.sent.clear();
    d.Answers(Repeat(kBecomingReady, 5));
    EXPECT_EQ(d.set.ReadChunk(0, 0, buffer.data(), 512), 1u);
    EXPECT_EQ(d.port.sent.size(), 6u);
}

// Time the commands themselves take counts too (the steady clock, not the number of pauses).
TEST(DriveSetRetries, SlowAnswersSpendTheBudgetSooner) {
    RetryDrive d;
    d.port.outcome = [&d](std::size_t) {
        d.time.nowUs += 1'750'000;   // each answer takes 1.75 s; with the pause, 2 s a round
        return kBecomingReady;
    };
    Bytes buffer(512);
    EXPECT_EQ(d.set.ReadChunk(0, 0, buffer.data(), 512), 0xFE02u);
    EXPECT_EQ(d.port.sent.size(), 11u);   // 10 rounds of 2 s after the first answer
}

// A write answered with a retry is sent again before the write after it: the WRITE CDBs reach
// the drive in this order, byte for byte.
TEST(DriveSetRetries, AWriteIsSentAgainBeforeTheNextWrite) {
    for (const Outcome& answer : {kResetAttention, kBecomingReady}) {
        SCOPED_TRACE(answer.sense[2] == 0x06 ? "unit attention" : "becoming ready");
        RetryDrive d;
        d.Answers({kGood, answer, kGood, kGood});
        Bytes buffer(3 * 65536, 0x11);
        EXPECT_EQ(d.set.WriteSectors(0, 0x100, buffer.data(), static_cast<std::uint32_t>(buffer.size())), 1);
        std::vector<Bytes> cdbs;
        for (const auto& sent : d.port.sent) cdbs.push_back(sent.cdb);
        const Bytes first = {0x2A, 0, 0x00, 0x00, 0x01, 0x00, 0, 0x00, 0x80, 0};
        const Bytes second = {0x2A, 0, 0x00, 0x00, 0x01, 0x80, 0, 0x00, 0x80, 0};
        const Bytes third = {0x2A, 0, 0x00, 0x00, 0x02, 0x00, 0, 0x00, 0x80, 0};
        EXPECT_EQ(cdbs, (std::vector<Bytes>{first, second, second, third}));
        // The same data goes again.
        EXPECT_EQ(os::DataBufferOf(d.port.sent[2].block), os::DataBufferOf(d.port.sent[1].block));
    }
}

}  // namespace
