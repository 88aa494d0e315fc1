#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "bridge/bridge_api.h"

namespace {

// What the status call gives at one poll.
enum class Answer { Ready, Busy, Fail };

// Records every sleep and every status poll in one timeline; each poll is written with the time
// slept before it ("poll@500").
std::vector<std::string> g_events;
unsigned g_now = 0;
int g_polls = 0;
std::function<Answer(int)> g_script;  // the answer to poll 1, 2, ...
BrLetter g_lastLetter = 0;
std::string g_lastUsbId;

class FakeClock final : public os::Clock {
public:
    void SleepMs(unsigned milliseconds) override {
        g_events.push_back("sleep " + std::to_string(milliseconds));
        g_now += milliseconds;
    }
};

// A failed call (-1, an unknown device say) leaves the status byte as it was. A ready or busy
// answer has other bits set as well, which must not matter.
int Respond(BrByte* status) {
    ++g_polls;
    g_events.push_back("poll@" + std::to_string(g_now));
    switch (g_script(g_polls)) {
    case Answer::Fail: return -1;
    case Answer::Busy: *status = 0x03; return 0;
    case Answer::Ready: *status = 0x02; return 0;
    }
    return -1;
}

int FakeStatus(BrLetter letter, BrByte* status, int length) {
    g_lastLetter = letter;
    EXPECT_EQ(length, 1);
    return Respond(status);
}

int FakeStatusEx(BrUsbId usbId, BrByte* status, int length) {
    g_lastUsbId = usbId;
    EXPECT_EQ(length, 1);
    return Respond(status);
}

// Busy at polls [from, to], ready otherwise; to < 0: busy for ever from `from` on.
std::function<Answer(int)> BusyAt(int from, int to) {
    return [=](int poll) { return poll >= from && (to < 0 || poll <= to) ? Answer::Busy : Answer::Ready; };
}

// The timeline of a wait whose last poll is `polls`: polls 10 ms apart from the start, no sleep
// after the last one.
std::vector<std::string> Timeline(int polls) {
    std::vector<std::string> events;
    for (int i = 0; i < polls; ++i) {
        if (i > 0) events.push_back("sleep 10");
        events.push_back("poll@" + std::to_string(10 * i));
    }
    return events;
}

class WaitFlashReadyTest : public ::testing::Test {
protected:
    FakeClock clock;
    void SetUp() override {
        Reset(BusyAt(1, 0));
        BridgeApi = BridgeApiTable{};
        BridgeApi.BRSerialFlashStatus = &FakeStatus;
        BridgeApi.BRSerialFlashStatusEx = &FakeStatusEx;
        SetBridgeClock(&clock);
    }
    void TearDown() override {
        SetBridgeClock(nullptr);
        BridgeApi = BridgeApiTable{};
    }
    static void Reset(std::function<Answer(int)> script) {
        g_events.clear();
        g_now = 0;
        g_polls = 0;
        g_script = std::move(script);
    }
};

struct WaitCase {
    const char* name;
    std::function<Answer(int)> script;
    int expectedPolls;  // the poll that ends the wait
    bool expectedResult;
};

// Poll n comes (n - 1) * 10 ms after the start; the fixed wait's poll k (500 ms, then 10 ms apart)
// is poll 50 + k here.
const WaitCase kWaitCases[] = {
    // Proof: busy seen, then clear.
    {"busy at the first poll, clear at the second", BusyAt(1, 1), 2, true},
    {"busy until poll 7", BusyAt(1, 7), 8, true},
    {"a late start: ready, busy at polls 4 to 9, ready", BusyAt(4, 9), 10, true},
    {"busy first seen at poll 50, clear at 51", BusyAt(50, 50), 51, true},
    {"busy first seen at the fixed wait's first poll", BusyAt(51, 60), 61, true},
    {"clear at the fixed wait's poll 500", BusyAt(1, 549), 550, true},
    {"clear at the fixed wait's poll 501", BusyAt(1, 550), 551, false},
    {"clear at the last poll", BusyAt(1, 551), 552, false},
    {"busy never clearing", BusyAt(1, -1), 552, false},
    {"busy for ever from the fixed wait's first poll", BusyAt(51, -1), 552, false},
    // No proof: the fixed wait's length.
    {"never busy", BusyAt(1, 0), 51, true},
    // Failed calls prove nothing either way.
    {"every call fails", [](int) { return Answer::Fail; }, 552, false},
    {"the first three calls fail, never busy",
     [](int poll) { return poll <= 3 ? Answer::Fail : Answer::Ready; }, 51, true},
    {"calls failing from poll 51 on, then ready",
     [](int poll) { return poll >= 51 && poll <= 53 ? Answer::Fail : Answer::Ready; }, 54, true},
    {"busy, a failed call, then ready",
     [](int poll) { return poll == 1 ? Answer::Busy : poll == 2 ? Answer::Fail : Answer::Ready; }, 3, true},
    {"a failed call between ready polls is no busy",
     [](int poll) { return poll == 2 ? Answer::Fail : Answer::Ready; }, 51, true},
};

TEST_F(WaitFlashReadyTest, EndsEarlyOnlyOnBusyThenClearOtherwiseAsTheFixedWait) {
    for (const WaitCase& c : kWaitCases) {
        for (const bool ex : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (ex ? ", Ex" : ""));
            Reset(c.script);
            BrByte status = 0;  // every caller starts from a zeroed byte: "ready"
            const bool ready = ex ? WaitFlashReady("usb\\vid_6b2d&pid_7206", &status)
                                  : WaitFlashReady(BrLetter{'E'}, &status);
            EXPECT_EQ(ready, c.expectedResult);
            EXPECT_EQ(g_polls, c.expectedPolls);
            EXPECT_EQ(g_events, Timeline(c.expectedPolls));
        }
    }
}

// Without proof the wait lasts as the fixed one did: the poll that ends it comes no earlier than
// 500 ms after the start, and a flash that reads ready then ends it at once.
TEST_F(WaitFlashReadyTest, NeverBusyEndsAtTheFirstReadyPollFrom500MsOn) {
    Reset(BusyAt(1, 0));
    BrByte status = 0;
    EXPECT_TRUE(WaitFlashReady(BrLetter{'E'}, &status));
    ASSERT_FALSE(g_events.empty());
    EXPECT_EQ(g_events.back(), "poll@500");
    EXPECT_EQ(g_now, 500u);
    EXPECT_EQ(g_lastLetter, 'E');
    EXPECT_EQ(status & 1, 0);
}

TEST_F(WaitFlashReadyTest, ExFormPollsTheExStatusWithTheIdentifier) {
    Reset(BusyAt(1, 2));
    BrByte status = 0;
    const char* id = "usb\\vid_6b2d&pid_7206";

    EXPECT_TRUE(WaitFlashReady(id, &status));
    EXPECT_EQ(g_polls, 3);
    EXPECT_EQ(g_events, Timeline(3));
    EXPECT_EQ(g_lastUsbId, id);
    EXPECT_EQ(status & 1, 0);
}

TEST_F(WaitFlashReadyTest, UnboundStatusEntryPointIsNeverCalled) {
    BridgeApi = BridgeApiTable{};
    BrByte status = 0;
    EXPECT_FALSE(WaitFlashReady(BrLetter{'E'}, &status));
    EXPECT_FALSE(WaitFlashReady("usb", &status));
    EXPECT_EQ(g_polls, 0);
}

}  // namespace
