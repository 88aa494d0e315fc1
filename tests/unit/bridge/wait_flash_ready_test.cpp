#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/bridge_api.h"

namespace {

// Records every sleep and every status poll in one timeline.
std::vector<std::string> g_events;
int g_polls = 0;
int g_busyUntilPoll = 0;  // polls 1..g_busyUntilPoll report busy; -1: busy for ever
int g_failUntilPoll = 0;  // calls 1..g_failUntilPoll fail and leave the byte alone; -1: all fail
BrLetter g_lastLetter = 0;
std::string g_lastUsbId;

class FakeClock final : public os::Clock {
public:
    void SleepMs(unsigned milliseconds) override {
        g_events.push_back("sleep " + std::to_string(milliseconds));
    }
};

BrByte NextStatus() {
    ++g_polls;
    g_events.push_back("poll");
    const bool busy = g_busyUntilPoll < 0 || g_polls <= g_busyUntilPoll;
    return busy ? 0x03 : 0x02;  // other bits must not matter
}

// The library's answer to one status call: -1 for a call that fails (an unknown device, say),
// which leaves the status byte as it was.
int Answer(BrByte* status) {
    const BrByte next = NextStatus();
    if (g_failUntilPoll < 0 || g_polls <= g_failUntilPoll) return -1;
    *status = next;
    return 0;
}

int FakeStatus(BrLetter letter, BrByte* status, int length) {
    g_lastLetter = letter;
    EXPECT_EQ(length, 1);
    return Answer(status);
}

int FakeStatusEx(BrUsbId usbId, BrByte* status, int length) {
    g_lastUsbId = usbId;
    EXPECT_EQ(length, 1);
    return Answer(status);
}

class WaitFlashReadyTest : public ::testing::Test {
protected:
    FakeClock clock;
    void SetUp() override {
        g_events.clear();
        g_polls = 0;
        g_failUntilPoll = 0;
        BridgeApi = BridgeApiTable{};
        BridgeApi.BRSerialFlashStatus = &FakeStatus;
        BridgeApi.BRSerialFlashStatusEx = &FakeStatusEx;
        SetBridgeClock(&clock);
    }
    void TearDown() override {
        SetBridgeClock(nullptr);
        BridgeApi = BridgeApiTable{};
    }

    // The timeline of a wait that made `polls` polls.
    static std::vector<std::string> Timeline(int polls) {
        std::vector<std::string> events{"sleep 500"};
        for (int i = 0; i < polls; ++i) {
            events.push_back("poll");
            events.push_back("sleep 10");
        }
        return events;
    }
};

struct WaitCase {
    int busyUntilPoll;
    int expectedPolls;
    bool expectedResult;
};

class WaitFlashReadyCases : public WaitFlashReadyTest,
                            public ::testing::WithParamInterface<WaitCase> {};

TEST_P(WaitFlashReadyCases, PollsUntilNotBusyOrAtMost502Times) {
    const WaitCase& c = GetParam();
    g_busyUntilPoll = c.busyUntilPoll;
    BrByte status = 0xEE;

    EXPECT_EQ(WaitFlashReady(BrLetter{'E'}, &status), c.expectedResult);
    EXPECT_EQ(g_polls, c.expectedPolls);
    EXPECT_EQ(g_events, Timeline(c.expectedPolls));
    EXPECT_EQ(g_lastLetter, 'E');
}

INSTANTIATE_TEST_SUITE_P(
    Polls, WaitFlashReadyCases,
    ::testing::Values(WaitCase{0, 1, true},       // clear at the first poll
                      WaitCase{499, 500, true},   // clear at poll 500
                      WaitCase{500, 501, false},  // clear at poll 501
                      WaitCase{501, 502, false},  // clear at the last poll
                      WaitCase{-1, 502, false}),  // stuck busy
    [](const ::testing::TestParamInfo<WaitCase>& param) {
        const int busyUntil = param.param.busyUntilPoll;
        return busyUntil < 0 ? std::string("StuckBusy") : "ClearAtPoll" + std::to_string(busyUntil + 1);
    });

// A status call that fails says nothing about the flash: the byte keeps what it held (0, ready, in
// every caller), so the wait must count the poll as busy and not end on it.
TEST_F(WaitFlashReadyTest, AFailedStatusCallCountsAsBusy) {
    struct Case {
        const char* name;
        int failUntilPoll;
        int expectedPolls;
        bool expectedResult;
    } cases[] = {
        {"every call fails", -1, 502, false},
        {"the first three calls fail", 3, 4, true},
    };
    for (const auto& c : cases) {
        for (const bool ex : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (ex ? ", Ex" : ""));
            g_events.clear();
            g_polls = 0;
            g_busyUntilPoll = 0;
            g_failUntilPoll = c.failUntilPoll;
            BrByte status = 0;
            const bool ready = ex ? WaitFlashReady("usb\\vid_6b2d&pid_7206", &status)
                                  : WaitFlashReady(BrLetter{'E'}, &status);
            EXPECT_EQ(ready, c.expectedResult);
            EXPECT_EQ(g_polls, c.expectedPolls);
            EXPECT_EQ(g_events, Timeline(c.expectedPolls));
        }
    }
}

TEST_F(WaitFlashReadyTest, ExFormPollsTheExStatusWithTheIdentifier) {
    g_busyUntilPoll = 2;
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
