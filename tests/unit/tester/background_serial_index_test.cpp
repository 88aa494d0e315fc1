// Tessaro's duplicate-serial guard with its first read in the background: after every change of
// the index's change table, made before, during or after that read, the lookups give what a full
// read gives; a first lookup after the read has ended reads only what was appended since.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "records/unit_record.h"
#include "tester/background_serial_index.h"
#include "tests/unit/records/results_changes.h"

namespace {

namespace fs = std::filesystem;
using records::SerialLookup;
using Reading = records::PassedSerialIndex::Reading;
using namespace results_changes;

class BackgroundSerialIndexTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        folder = fs::temp_directory_path() / (std::string("bs-background-serials-") + info->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
        results = folder / "results.csv";
        pending = folder / "results.pending.csv";
    }
    void TearDown() override { fs::remove_all(folder); }

    void Begin(const Scenario& scenario) {
        fs::remove_all(results);
        fs::remove_all(pending);
        if (!scenario.results.empty()) Write(results, scenario.results);
        if (!scenario.pending.empty()) Write(pending, scenario.pending);
    }

    // The index's answer for the serial, checked against a full read at the same moment.
    void ExpectAgreed(BackgroundSerialIndex& index, const Step& step) {
        std::wstring fullDate, passedOn;
        const SerialLookup full = records::FindPassedSerial(results.wstring(), step.serial, fullDate);
        EXPECT_EQ(full, step.expected);
        EXPECT_EQ(index.Find(step.serial, passedOn), full);
        if (full == SerialLookup::kFound) {
            EXPECT_EQ(passedOn, fullDate);
            EXPECT_EQ(passedOn, step.passedOn);
        }
    }

    fs::path folder, results, pending;
};

// The read in the background has ended by the first lookup: that lookup reads on from where the
// read stopped, and every later step reads as the index always does.
TEST_F(BackgroundSerialIndexTest, AgreesWithAFullReadAfterEveryKindOfChangeAndTheFirstLookupReadsOn) {
    for (const Scenario& scenario : ChangeScenarios()) {
        SCOPED_TRACE(scenario.name);
        Begin(scenario);
        BackgroundSerialIndex index(results.wstring());
        index.StartFirstRead();
        // Waits for the first read, which read both files whole.
        EXPECT_EQ(index.LastFind().results, scenario.results.empty() ? Reading::kMissing : Reading::kWhole);
        std::wstring passedOn;
        index.Find(L"CCCC00000003", passedOn);
        EXPECT_EQ(index.LastFind().results, scenario.results.empty() ? Reading::kMissing : Reading::kAppended);
        for (const Step& step : scenario.steps) {
            SCOPED_TRACE(step.what);
            step.change(results, pending);
            ExpectAgreed(index, step);
            EXPECT_EQ(index.LastFind().results, step.resultsReading);
        }
    }
}

// Each change made while the first read may still run: whatever part of it that read saw, the
// lookups agree with a full read.
TEST_F(BackgroundSerialIndexTest, AChangeDuringTheFirstReadIsSeenByTheFirstLookup) {
    for (int round = 0; round < 5; ++round) {
        for (const Scenario& scenario : ChangeScenarios()) {
            SCOPED_TRACE(scenario.name);
            Begin(scenario);
            BackgroundSerialIndex index(results.wstring());
            index.StartFirstRead();
            for (const Step& step : scenario.steps) {
                SCOPED_TRACE(step.what);
                step.change(results, pending);
                ExpectAgreed(index, step);
            }
        }
    }
}

// Without a start in the background the first lookup reads the files itself; a start after a
// lookup does nothing.
TEST_F(BackgroundSerialIndexTest, WithoutABackgroundReadTheFirstLookupReadsWhole) {
    Write(results, Header() + Line(L"CCCC00000003", records::kPass));
    BackgroundSerialIndex index(results.wstring());
    std::wstring passedOn;
    EXPECT_EQ(index.Find(L"cccc00000003", passedOn), SerialLookup::kFound);
    EXPECT_EQ(passedOn, L"2026-12-15");
    EXPECT_EQ(index.LastFind().results, Reading::kWhole);
    index.StartFirstRead();
    Append(results, Line(L"DDDD00000004", records::kPass));
    EXPECT_EQ(index.Find(L"DDDD00000004", passedOn), SerialLookup::kFound);
    EXPECT_EQ(index.LastFind().results, Reading::kAppended);
}

}  // namespace
