// Read Tag through the headless dialog layer: the worker stepped round by round on a clock the
// test controls, its lines shown when the test pumps the posted messages, and its end on every
// way the dialog ends. The whole program also runs under ThreadSanitizer (the tsan preset); the
// tests named Stress let the worker run freely beside the user-interface thread for it.

#include <optional>
#include <set>

#include "recording_port.h"
#include "stepping_clock.h"
#include "tessaro_fixture.h"
#include "tester/tessarodlg.h"

namespace tessaro_test {
namespace {

using Tag = std::vector<std::uint8_t>;

inline constexpr int kReadTag = 1014;
inline constexpr int kClearLba0 = 1015;
inline constexpr int kDump = 1016;
inline constexpr std::uint8_t kTagOpcode = 0xFF;

class ReadTagDlg : public CTessaroDlg {
public:
    using CTessaroDlg::CTessaroDlg;
    bool WorkerAlive() const { return m_readTagThread.joinable(); }
};

class ReadTagTest : public TessaroTest {
protected:
    // The worker sleeps on the stepping clock, so the dialog must go before the clock stops
    // holding sleeps: a worker still asleep would never end.
    ~ReadTagTest() override {
        clock.RunFree();
        d.reset();
        dlg.reset();
        g_readTagRunning = 0;
    }

    ui::headless::Driver& Open() {
        dlg.emplace(port);
        dlg->SetReadTagClock(&clock);
        d.emplace(*dlg);
        return *d;
    }
    void Press(int id) { d->Send(ui::kWmCommand, ui::MakeWParam(id, ui::kBnClicked), 0); }
    void SetTag(const std::string& name, std::optional<Tag> tag) {
        emu::Enclosure e = root.Load(name);
        if (tag) e.settings().tag = *tag;
        e.settings().Set(emu::Fault::ScsiFail, !tag);
        ASSERT_TRUE(e.Save());
    }
    // Lets the worker's round `round` (counted from 1) begin and waits until it is done.
    void Step(int round) {
        clock.ReleaseAll();
        ASSERT_TRUE(clock.AwaitSleeps(round));
    }
    Lines Log() {
        d->PumpPosted();
        return d->Lines(kLog);
    }

    SteppingClock clock;
    RecordingPort port;
    std::optional<ReadTagDlg> dlg;
    std::optional<ui::headless::Driver> d;
};

// ---------------------------------------------------------------------------------------------
// What the worker shows, round by round.

struct RoundsCase {
    const char* name;
    std::vector<std::optional<Tag>> rounds;   // the bridge's answer per round; none: it fails
    Lines lines;
};

void PrintTo(const RoundsCase& c, std::ostream* os) { *os << c.name; }

class ReadTagRoundsTest : public ReadTagTest, public ::testing::WithParamInterface<RoundsCase> {};

TEST_P(ReadTagRoundsTest, ShowsEachNewAnswerOnce) {
    Create("a", {.tag = {0x11, 0x22, 0x33, 0x44, 0x55}});
    Open();
    ASSERT_EQ(Log(), Lines{L"Device find"});

    SetTag("a", GetParam().rounds[0]);
    Press(kReadTag);
    EXPECT_TRUE(d->Lines(kLog).empty());   // emptied when polling starts
    ASSERT_TRUE(clock.AwaitSleeps(1));
    for (std::size_t round = 1; round < GetParam().rounds.size(); ++round) {
        SetTag("a", GetParam().rounds[round]);
        Step(static_cast<int>(round) + 1);
    }
    EXPECT_EQ(Log(), GetParam().lines);
    EXPECT_EQ(port.CountOf(kTagOpcode), static_cast<int>(GetParam().rounds.size()));
    EXPECT_EQ(port.Sent().back(), (SentCommand{{0xFF, 0x7B, 0, 0, 0, 0, 0, 0, 0, 0}, 5, true}));
    EXPECT_EQ(clock.SleptMs(), 1000ul * GetParam().rounds.size());
}

const Tag kA{0x01, 0x00, 0x00, 0x00, 0x80};
const Tag kB{0x12, 0x34, 0x56, 0x78, 0x9A};
const Tag kShownAtStart{0x5A, 0x5A, 0x5A, 0x5A, 0x5A};
constexpr wchar_t kLineA[] = L"TAG: 0x80 0x00 0x00 0x00 0x01";
constexpr wchar_t kLineB[] = L"TAG: 0x48 0x2C 0x6A 0x1E 0x59";
constexpr wchar_t kLineZeros[] = L"TAG: 0x00 0x00 0x00 0x00 0x00";

INSTANTIATE_TEST_SUITE_P(
    Rounds, ReadTagRoundsTest,
    ::testing::Values(
        RoundsCase{"BitsReversedInTheOrderReceived", {kA}, {kLineA}},
        RoundsCase{"AnUnchangingAnswerShowsOnce", {kA, kA, kA, kA}, {kLineA}},
        RoundsCase{"EveryChangeShows", {kA, kB, kB, kA}, {kLineA, kLineB, kLineA}},
        RoundsCase{"TheBytesShownAtStartAreFive5A", {kShownAtStart, kShownAtStart, kA},
                   {kLineA}},
        RoundsCase{"AFailingCommandReadsAsZeros", {std::nullopt, std::nullopt, kA},
                   {kLineZeros, kLineA}}),
    [](const auto& test) { return std::string(test.param.name); });

// ---------------------------------------------------------------------------------------------
// Starting and stopping.

TEST_F(ReadTagTest, TheButtonIsHiddenAndAPressWithoutEnclosureStartsNothing) {
    Create("a");
    Open();
    SetAttached("a", false);
    d->Send(ui::kWmDeviceChange, ui::kDbtDeviceRemoveComplete, 0);
    ASSERT_EQ(Log(), Lines{L"Device remove"});

    EXPECT_FALSE(d->Click(kReadTag));
    EXPECT_EQ(Log(), Lines{L"Device remove"});
    Press(kReadTag);
    EXPECT_EQ(Log(), Lines{L"Insert Device before start test!"});
    EXPECT_EQ(g_readTagRunning, 0);
    EXPECT_FALSE(dlg->WorkerAlive());
    EXPECT_EQ(port.CountOf(kTagOpcode), 0);
}

TEST_F(ReadTagTest, ASecondPressStopsPollingAfterTheRoundWithoutMessage) {
    Create("a", {.tag = kA});
    Open();
    Press(kReadTag);
    ASSERT_TRUE(clock.AwaitSleeps(1));
    ASSERT_EQ(Log(), Lines{kLineA});

    Press(kReadTag);   // while the worker sleeps: the log stays, nothing is added
    EXPECT_EQ(g_readTagRunning, 0);
    EXPECT_EQ(Log(), Lines{kLineA});

    // The worker looks at the flag after its sleep and ends without another round, which would
    // have shown the new answer.
    SetTag("a", kB);
    clock.RunFree();
    d->PressEscape();   // waits for the worker
    EXPECT_EQ(port.CountOf(kTagOpcode), 1);
    EXPECT_EQ(clock.Sleeps(), 1);
}

TEST_F(ReadTagTest, ANewStartWaitsForTheStoppedWorkerAndShowsOnlyItsOwnLines) {
    Create("a", {.tag = kA});
    Open();
    Press(kReadTag);
    ASSERT_TRUE(clock.AwaitSleeps(1));
    Press(kReadTag);
    // The stopped worker is still asleep, its line not yet shown. The new start waits for it to
    // end: it must not see the flag set again and poll beside the new worker.
    clock.ReleaseAll();
    Press(kReadTag);
    EXPECT_EQ(g_readTagRunning, 1);
    ASSERT_TRUE(clock.AwaitSleeps(2));
    EXPECT_EQ(Log(), Lines{kLineA});   // the new worker's first line, once
    EXPECT_EQ(clock.MaxSleeping(), 1);
    EXPECT_EQ(port.CountOf(kTagOpcode), 2);
}

TEST_F(ReadTagTest, DumpEndsPollingAfterTheRoundAndClearLba0LeavesItRunning) {
    Create("a", {.tag = kA});
    Open();
    dlg->SetDumpFileName((Work() / "myfile.dat").wstring());
    Press(kReadTag);
    ASSERT_TRUE(clock.AwaitSleeps(1));
    ASSERT_EQ(Log(), Lines{kLineA});

    Press(kClearLba0);
    EXPECT_EQ(g_readTagRunning, 1);
    Step(2);
    Press(kDump);
    EXPECT_EQ(g_readTagRunning, 0);
    EXPECT_TRUE(Log().empty());
    EXPECT_EQ(fs::file_size(Work() / "myfile.dat"), 65536u);

    SetTag("a", kB);
    clock.RunFree();
    d->PressEscape();   // waits for the worker, which ends after its sleep
    EXPECT_EQ(port.CountOf(kTagOpcode), 2);
    EXPECT_EQ(clock.Sleeps(), 2);
}

// ---------------------------------------------------------------------------------------------
// Device changes while polling: the rescan and the worker's commands take turns on the set.

TEST_F(ReadTagTest, TheWorkerPollsOnThroughDeviceChanges) {
    Create("a", {.tag = kA});
    Open();
    Press(kReadTag);
    ASSERT_TRUE(clock.AwaitSleeps(1));
    ASSERT_EQ(Log(), Lines{kLineA});

    Create("b", {.tag = kB});
    EXPECT_EQ(d->Send(ui::kWmDeviceChange, ui::kDbtDeviceArrival, 0), 0);
    Step(2);   // slot 0 is "a" again: no new line
    EXPECT_EQ(Log(), (Lines{kLineA, L"Device attach"}));

    SetAttached("a", false);
    EXPECT_EQ(d->Send(ui::kWmDeviceChange, ui::kDbtDeviceRemoveComplete, 0), 0);
    Step(3);   // slot 0 is "b" now
    EXPECT_EQ(Log(), (Lines{L"Device remove", kLineB}));

    SetAttached("b", false);
    EXPECT_EQ(d->Send(ui::kWmDeviceChange, ui::kDbtDeviceRemoveComplete, 0), 0);
    Step(4);   // an empty set: the command fails in the system call
    EXPECT_EQ(Log(), (Lines{L"Device remove", kLineZeros}));
    EXPECT_EQ(g_readTagRunning, 1);
}

// ---------------------------------------------------------------------------------------------
// The dialog's end stops the worker and waits for it, before the drive set goes.

struct EndCase {
    const char* name;
    std::function<void(ui::headless::Driver&)> end;
    int result;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class ReadTagEndTest : public ReadTagTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(ReadTagEndTest, EndingTheDialogEndsTheWorker) {
    Create("a", {.tag = kA});
    Open();
    Press(kReadTag);
    ASSERT_TRUE(clock.AwaitSleeps(1));
    clock.RunFree();   // the end waits for the worker, which must be able to wake
    GetParam().end(*d);
    EXPECT_TRUE(d->Ended());
    EXPECT_EQ(d->Result(), GetParam().result);
    EXPECT_EQ(g_readTagRunning, 0);
    EXPECT_FALSE(dlg->WorkerAlive());
    const int commands = port.CountOf(kTagOpcode);
    EXPECT_EQ(Log(), Lines{});   // lines not yet shown went with the end
    EXPECT_EQ(port.CountOf(kTagOpcode), commands);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, ReadTagEndTest,
    ::testing::Values(
        EndCase{"CloseBoxOrSystemMenuClose", [](ui::headless::Driver& d) { d.Close(); }, ui::kIdCancel},
        EndCase{"CloseMessage", [](ui::headless::Driver& d) { d.Send(ui::kWmClose); }, ui::kIdCancel},
        EndCase{"Escape", [](ui::headless::Driver& d) { d.PressEscape(); }, ui::kIdCancel},
        EndCase{"EnterInAField",
                [](ui::headless::Driver& d) {
                    d.SetFocus(kVid);
                    d.PressEnter();
                },
                ui::kIdOk}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(ReadTagTest, ADialogDestroyedWithoutEndingEndsTheWorker) {
    Create("a", {.tag = kA});
    Open();
    Press(kReadTag);
    ASSERT_TRUE(clock.AwaitSleeps(1));
    clock.RunFree();
    d.reset();
    dlg.reset();   // would end the process if the worker were still joinable
    EXPECT_EQ(g_readTagRunning, 0);
}

// ---------------------------------------------------------------------------------------------
// Stress: the worker runs freely beside the user-interface thread. Under ThreadSanitizer these
// show a data race or a lock-order problem; anywhere, a hang or a crash.

TEST_F(ReadTagTest, StressStartAndStopInAShortLoop) {
    Create("a", {.tag = kA});
    Open();
    clock.RunFree();
    for (int i = 0; i < 40; ++i) {
        Press(kReadTag);
        if (i % 3 == 0) d->PumpPosted();
        Press(kReadTag);
    }
    EXPECT_EQ(g_readTagRunning, 0);
    d->PressEscape();
    EXPECT_FALSE(dlg->WorkerAlive());
    // Each start empties the log and drops what the stopped worker had not shown.
    for (const ui::CString& line : d->Lines(kLog)) EXPECT_EQ(line, kLineA);
    EXPECT_LE(d->Lines(kLog).size(), 1u);
}

TEST_F(ReadTagTest, StressClosingWhilePolling) {
    Create("a", {.tag = kA});
    clock.RunFree();
    for (int i = 0; i < 15; ++i) {
        Open();
        Press(kReadTag);
        if (i % 2 == 0) d->PumpPosted();
        d->Close();
        EXPECT_TRUE(d->Ended());
        EXPECT_FALSE(dlg->WorkerAlive());
        d.reset();
        dlg.reset();
    }
    EXPECT_EQ(g_readTagRunning, 0);
}

TEST_F(ReadTagTest, StressDeviceChangesWhilePolling) {
    Create("a", {.tag = kA});
    Create("b", {.attached = false, .tag = kB});
    Open();
    clock.RunFree();
    Press(kReadTag);
    for (int i = 0; i < 30; ++i) {
        const bool plug = i % 2 == 0;
        SetAttached(i % 4 < 2 ? "b" : "a", plug);
        d->Send(ui::kWmDeviceChange, plug ? ui::kDbtDeviceArrival : ui::kDbtDeviceRemoveComplete, 0);
        Press(kClearLba0);   // a command of the user-interface thread on the same slot
        d->PumpPosted();
    }
    ASSERT_TRUE(d->PumpUntil([&] { return port.CountOf(kTagOpcode) > 30; }, std::chrono::seconds(30)));
    Press(kReadTag);
    d->PressEscape();
    EXPECT_FALSE(dlg->WorkerAlive());
    const std::set<ui::CString> possible{kLineA, kLineB, kLineZeros, L"Device attach", L"Device remove"};
    for (const ui::CString& line : d->Lines(kLog)) EXPECT_EQ(possible.count(line), 1u);
}

}  // namespace
}  // namespace tessaro_test
