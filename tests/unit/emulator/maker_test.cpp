#include <gtest/gtest.h>

#include "emulator/testing/temp_root.h"
#include "platform/maker/kxlib.h"

namespace {

using emu::testing::TempRoot;

TEST(EmulatorMaker, SearchCountsAttachedFixedEnclosuresWithTheIdentifyText) {
    TempRoot root;
    root.CreateEnclosure("a");
    root.CreateEnclosure("b", {.identify = "b719xyz"});
    root.CreateEnclosure("c", {.removable = true});
    root.CreateEnclosure("d", {.identify = "b715"});
    root.CreateEnclosure("e", {.attached = false});
    EXPECT_EQ(KXSetIdentifyStr("b719"), 4);
    EXPECT_EQ(KXGetTargetNum(), 0);
    EXPECT_EQ(KXSearchTarget(), 2);
    EXPECT_EQ(KXGetTargetNum(), 2);
}

TEST(EmulatorMaker, TargetsStayUntilResetAndAreNotCountedTwice) {
    TempRoot root;
    auto a = root.CreateEnclosure("a");
    KXSetIdentifyStr("b719");
    EXPECT_EQ(KXSearchTarget(), 1);
    EXPECT_EQ(KXSearchTarget(), 1);

    a.settings().attached = false;
    ASSERT_TRUE(a.Save());
    EXPECT_EQ(KXGetTargetNum(), 1);   // no search: the count of the last one
    KXResetDllVar();
    EXPECT_EQ(KXGetTargetNum(), 0);
    EXPECT_EQ(KXSearchTarget(), 0);
}

// The search compares within the 40 bytes of INQUIRY data it asks for, that is 4 identify bytes:
// a longer text (cut to 8 bytes) matches no drive, and neither does an empty one.
TEST(EmulatorMaker, OnlyATextOfOneToFourBytesCanMatch) {
    TempRoot root;
    root.CreateEnclosure("a", {.identify = "ABCDEFGHIJ"});
    EXPECT_EQ(KXSetIdentifyStr(""), 0);
    EXPECT_EQ(KXSearchTarget(), 0);
    EXPECT_EQ(KXSetIdentifyStr("ABCDEFGHIJ"), 8);
    EXPECT_EQ(KXSearchTarget(), 0);
    EXPECT_EQ(KXSetIdentifyStr("ABCDE"), 5);
    EXPECT_EQ(KXSearchTarget(), 0);
    EXPECT_EQ(KXSetIdentifyStr("ABCD"), 4);
    EXPECT_EQ(KXSearchTarget(), 1);
}

}  // namespace
