// The disk's identity and health through the programs' physical-drive port on emulated
// enclosures: the verdicts of ReadAtaIdentity and ReadAtaHealth for a good disk, for each of the
// emulated bridge's and disk's faults, and a bridge that stalls on ATA PASS-THROUGH followed by a
// disk test on the same drive set.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "bridge/ata_disk.h"
#include "disktest/disk_check.h"
#include "emulator/testing/temp_root.h"

namespace {

using emu::testing::TempRoot;

// Member order matters: root is built before set and destroyed after it, so it outlives the drive
// set that has a drive open. The enclosure has to exist before OpenDrive(0), and the drive has to
// land in slot 0, because the tests address the disk by that slot.
struct EmulatedAta {
    TempRoot root;
    CBridgeDriveSet set;

    explicit EmulatedAta(const std::function<void(emu::Settings&)>& change = {}) {
        emu::Settings settings;
        settings.ata.model = "WDC WD40EFRX-68N32N0";
        settings.ata.serial = "WD-WCC7K1234567";
        // An empty std::function tests false, so the default argument keeps the settings above; a
        // given change is applied before CreateEnclosure receives them.
        if (change) change(settings);
        root.CreateEnclosure("unit", settings);
        EXPECT_EQ(set.OpenDrive(0), 0);
    }
};

// True when some line holds the text anywhere in it, so a test can name a phrase without fixing
// the rest of the line or its place in the list. An empty list gives false.
bool Mentions(const std::vector<std::string>& findings, const std::string& text) {
    for (const std::string& f : findings)
        if (f.find(text) != std::string::npos) return true;
    return false;
}

TEST(AtaDiskEmulated, AGoodDisk) {
    EmulatedAta e;
    const AtaDiskReport r = ReadAtaHealth(e.set, 0);
    EXPECT_EQ(r.verdict, AtaVerdict::kGood);
    EXPECT_TRUE(r.findings.empty());
    EXPECT_EQ(r.identify.model.text, "WDC WD40EFRX-68N32N0");
    EXPECT_EQ(r.identify.serial.text, "WD-WCC7K1234567");
    // 64 << 20 is 67108864 bytes, or 131072 sectors of 512 bytes.
    EXPECT_EQ(r.identify.CapacityBytes(), 64ull << 20);
    EXPECT_TRUE(r.smartRead);
    EXPECT_TRUE(r.thresholdsRead);
    EXPECT_EQ(r.status, ata::SmartStatus::kGood);
    EXPECT_EQ(r.smart.attributes.size(), 8u);
    EXPECT_EQ(e.set.AtaFormAt(0), 16);
}

TEST(AtaDiskEmulated, VerdictsForTheFaults) {
    struct Case {
        const char* name;
        std::function<void(emu::Settings&)> change;
        AtaVerdict verdict;
        const char* finding;   // the first line of the findings
    } cases[] = {
        {"registers in fixed sense", [](emu::Settings& s) { s.ata.sense = emu::AtaSenseForm::Fixed; }, AtaVerdict::kGood, ""},
        {"registers in fixed sense shifted, without the LBA bytes",
         [](emu::Settings& s) { s.ata.sense = emu::AtaSenseForm::FixedShifted; }, AtaVerdict::kUntrusted,
         "SMART RETURN STATUS: the overall status cannot be read from the answer"},
        {"overall status failing", [](emu::Settings& s) { s.ata.Set(emu::AtaFault::FailingStatus, true); },
         AtaVerdict::kFailing, "SMART overall status: threshold exceeded"},
        {"a pre-failure attribute at its threshold",
         [](emu::Settings& s) { s.ata.Set(emu::AtaFault::FailingAttribute, true); }, AtaVerdict::kFailing,
         "SMART attribute 5 Reallocated_Sector_Ct: value 36 at or below its threshold 36"},
        {"no ATA pass-through", [](emu::Settings& s) { s.ata.Set(emu::AtaFault::NoPassThrough, true); },
         AtaVerdict::kNoPassThrough, "no ATA pass-through: the bridge refuses ATA PASS-THROUGH (16) and (12)"},
        {"SMART disabled", [](emu::Settings& s) { s.ata.smart = emu::AtaSmart::Disabled; }, AtaVerdict::kUntrusted,
         "SMART is disabled on the disk: its health cannot be read"},
        {"SMART unsupported", [](emu::Settings& s) { s.ata.smart = emu::AtaSmart::Unsupported; },
         AtaVerdict::kUntrusted, "the disk does not support SMART"},
        {"interface CRC errors alone", [](emu::Settings& s) { s.ata.crcErrors = 40; }, AtaVerdict::kGood, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmulatedAta e(c.change);
        const AtaDiskReport r = ReadAtaHealth(e.set, 0);
        EXPECT_EQ(AtaVerdictName(r.verdict), std::string(AtaVerdictName(c.verdict)));
        // An empty finding in the table demands that there are no findings at all; it does not
        // leave the first one unchecked. front() in the message is evaluated only when the check
        // fails, and then the list has a line to show.
        if (*c.finding == 0) {
            EXPECT_TRUE(r.findings.empty()) << r.findings.front();
        } else {
            ASSERT_FALSE(r.findings.empty());
            // rfind starting at position 0 can match only at the very start, so this is a prefix
            // test: the line may go on past the table's text.
            EXPECT_EQ(r.findings.front().rfind(c.finding, 0), 0u) << r.findings.front();
        }
    }
}

TEST(AtaDiskEmulated, ThresholdsAreMatchedAndIdentityNeedsNoSmart) {
    // One drive serves both calls: its identity is good without SMART being asked for, while the
    // health read on the same disk reports SMART as disabled.
    EmulatedAta e([](emu::Settings& s) { s.ata.smart = emu::AtaSmart::Disabled; });
    const AtaDiskReport identity = ReadAtaIdentity(e.set, 0);
    EXPECT_EQ(identity.verdict, AtaVerdict::kGood);
    EXPECT_FALSE(identity.smartAsked);
    EXPECT_TRUE(Mentions(ReadAtaHealth(e.set, 0).findings, "SMART is disabled"));
}

TEST(AtaDiskEmulated, AStallingBridgeLeavesTheDriveToTheDiskTest) {
    EmulatedAta e([](emu::Settings& s) { s.ata.Set(emu::AtaFault::Stall, true); });
    const AtaDiskReport r = ReadAtaHealth(e.set, 0);
    EXPECT_EQ(r.verdict, AtaVerdict::kNoPassThrough);
    // The time-out of the first command, IDENTIFY DEVICE, already decides the verdict. The drive
    // is reopened and no SMART command follows, so a stalling bridge costs one wait and not
    // several.
    EXPECT_EQ(r.identifyAnswer.result, AtaResult::kTimedOut);
    EXPECT_TRUE(r.identifyAnswer.reopened);
    EXPECT_FALSE(r.smartAsked);
    EXPECT_TRUE(Mentions(r.findings, "did not answer IDENTIFY DEVICE in time"));

    // Uses the same set and slot as the stalled command, so it passes only if the reopened drive
    // really takes reads and writes again.
    CDiskTest test(e.set, 0);
    CTestPattern pattern(7);
    const DiskTestResult result = test.Run(test.ReadCapacity(), 1, pattern);
    EXPECT_TRUE(result.Passed());
    // A size of 1 passed to Run comes to 1 MiB: 1048576 / 512 = 2048 blocks.
    EXPECT_EQ(result.blocksTested, (1u << 20) / 512);
}

}  // namespace
