/*
 * Checks how an enclosure's settings, flash image and disk image are created, written to files and
 * read back, and how text is turned into settings and sizes. Tests on stored state create an
 * enclosure in a TempRoot and mostly load it again by name, so the values compared have been
 * through the files. The flash tests rest on one layout: 512 bytes of tag records at 0x9000,
 * derived from the enclosure's name, with erased bytes (0xFF) around them. The parser tests need
 * no root and call ParseSettings and ParseSize directly.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "emulator/state.h"
#include "emulator/testing/temp_root.h"

namespace {

using emu::Fault;
using emu::Settings;
using emu::testing::TempRoot;

// Other tests count on these defaults, for example when they search for "b719" without setting it.
TEST(EmulatorState, NewEnclosureHasDefaultsErasedFlashAndValidTagRecords) {
    TempRoot root;
    const auto e = root.CreateEnclosure("unit1");
    const auto loaded = root.Load("unit1");
    const Settings& s = loaded.settings();
    EXPECT_EQ(s.letter, 'E');
    EXPECT_EQ(s.identify, "b719");
    EXPECT_FALSE(s.removable);
    EXPECT_TRUE(s.attached);
    EXPECT_EQ(s.capacity, 64u << 20);
    // These 21 characters are the vendor and product part; what follows them in the default id is
    // left open.
    EXPECT_EQ(s.usbId.substr(0, 21), "usb\\vid_6b2d&pid_7206");
    EXPECT_EQ(s.faults, 0u);

    const auto flash = loaded.FlashImage();
    ASSERT_EQ(flash.size(), 65536u);
    // Erased flash reads as 0xFF. Everything below 0x9000 and from 0x9200 up must look erased,
    // which leaves the 512 bytes of tag records between them.
    EXPECT_TRUE(std::all_of(flash.begin(), flash.begin() + 0x9000, [](auto b) { return b == 0xFF; }));
    EXPECT_TRUE(std::all_of(flash.begin() + 0x9200, flash.end(), [](auto b) { return b == 0xFF; }));
    const auto* tags = flash.data() + 0x9000;
    // Four bytes that are all 0xFF or all 0x00 would make the record look blank. A mix such as FF
    // FF 00 12 is fine.
    const bool allFF = std::all_of(tags + 38, tags + 42, [](auto b) { return b == 0xFF; });
    const bool all00 = std::all_of(tags + 38, tags + 42, [](auto b) { return b == 0x00; });
    EXPECT_FALSE(allFF);
    EXPECT_FALSE(all00);
    EXPECT_EQ(std::filesystem::file_size(loaded.DiskPath()), 64u << 20);
}

// The records are computed from the name, so several kinds of name are tried, including one
// character long and with punctuation.
TEST(EmulatorState, TagRecordsNeverBlankAtBytes38To41ForAnyName) {
    for (const char* name : {"a", "unit1", "unit2", "x-y_z.1", "0"}) {
        const auto r = emu::TagRecords(name);
        int ff = 0, zero = 0;
        for (int i = 38; i < 42; ++i) {
            // Each comparison adds 0 or 1. A count below 4 means at least one of the four bytes is
            // something else.
            ff += r[i] == 0xFF;
            zero += r[i] == 0x00;
        }
        EXPECT_LT(ff, 4) << name;
        EXPECT_LT(zero, 4) << name;
    }
}

TEST(EmulatorState, SettingsRoundTripThroughTheFile) {
    TempRoot root;
    // The values differ from the defaults, so a field that is not saved or not parsed shows up.
    // The millisecond fields all differ from each other, so two swapped keys show up as well.
    Settings options{.letter = 'G', .usbId = "usb\\vid_6b2d&pid_7206\\custom", .identify = "b715", .removable = true,
                     .capacity = 3ull << 40, .attached = false, .tag = {0xDE, 0xAD, 0x01},
                     .busySectorEraseMs = 1, .busyChipEraseMs = 2, .busyProgramMs = 3, .flashStartMs = 4, .slowDiskMs = 40, .mounted = true,
                     .completion = emu::Completion::LaterFirst};
    options.Set(Fault::CorruptRead, true);
    options.Set(Fault::UnplugMidIo, true);
    options.Set(Fault::BusyIgnoresProgram, true);
    root.CreateEnclosure("u", options);
    const Settings s = root.Load("u").settings();
    EXPECT_EQ(s.letter, 'G');
    EXPECT_EQ(s.usbId, options.usbId);
    EXPECT_EQ(s.identify, "b715");
    EXPECT_TRUE(s.removable);
    EXPECT_EQ(s.capacity, 3ull << 40);
    EXPECT_FALSE(s.attached);
    // A tag of three bytes comes back as three, with no padding to the usual five.
    EXPECT_EQ(s.tag, (std::vector<std::uint8_t>{0xDE, 0xAD, 0x01}));
    EXPECT_EQ(s.busySectorEraseMs, 1u);
    EXPECT_EQ(s.busyChipEraseMs, 2u);
    EXPECT_EQ(s.busyProgramMs, 3u);
    EXPECT_EQ(s.flashStartMs, 4u);
    EXPECT_EQ(s.slowDiskMs, 40u);
    // Compares the whole set, so a fault that was added on the way fails as much as one that was
    // lost.
    EXPECT_EQ(s.faults, options.faults);
    EXPECT_TRUE(s.mounted);
    EXPECT_EQ(s.completion, emu::Completion::LaterFirst);
}

TEST(EmulatorState, ParseSettingsRejectsBadValuesAndIgnoresUnknownKeys) {
    struct Case {
        const char* text;
        bool ok;
    };
    // An unknown key is accepted, but a line without a key and value is not. Delays are tried on
    // both sides of the limit: 600000 passes and 600001 fails. Names are case sensitive, and a tag
    // of three hex digits does not make whole bytes.
    const Case cases[] = {
        {"letter = F\nfuture-key = 1\n", true},
        {"# comment\n\nfaults = stuck-busy, no-drive\n", true},
        {"letter = 7\n", false},
        {"capacity = 1000\n", false},   // not whole blocks
        {"capacity = 0\n", false},
        {"faults = melted\n", false},
        {"slow-disk-ms = 600000\n", true},
        {"slow-disk-ms = 600001\n", false},
        {"slow-disk-ms = fast\n", false},
        {"flash-start-ms = 600000\n", true},
        {"flash-start-ms = 600001\n", false},
        {"completion = worker\n", true},
        {"completion = later-first\n", true},
        {"completion = at-once\n", true},
        {"completion = soon\n", false},
        {"completion = Worker\n", false},
        {"tag = ABC\n", false},
        {"removable = maybe\n", false},
        {"just text\n", false},
    };
    for (const auto& c : cases) {
        // Fresh settings for each case, so that nothing parsed earlier carries over.
        Settings s;
        std::string error;
        EXPECT_EQ(emu::ParseSettings(c.text, s, &error), c.ok) << c.text << error;
    }
    Settings s;
    ASSERT_TRUE(emu::ParseSettings("faults = stuck-busy, no-drive\n", s));
    EXPECT_TRUE(s.Has(Fault::StuckBusy));
    EXPECT_TRUE(s.Has(Fault::NoDrive));
    EXPECT_FALSE(s.Has(Fault::CorruptRead));
}

TEST(EmulatorState, ParseSizeAcceptsBinaryUnits) {
    struct Case {
        const char* text;
        std::optional<std::uint64_t> value;
    };
    // Units are powers of 1024 in either case, also when written KB: 2KB is 2048. A unit without
    // digits, a sign and an unknown letter are refused. 99999999T is about 1.1e20 bytes, more than
    // 64 bits can hold, and must be refused rather than wrap.
    const Case cases[] = {
        {"512", 512},          {"64M", 64ull << 20}, {"64m", 64ull << 20}, {"3T", 3ull << 40},
        {"1GiB", 1ull << 30},  {"2KB", 2048},        {"", std::nullopt},   {"M", std::nullopt},
        {"12Q", std::nullopt}, {"-1", std::nullopt}, {"99999999T", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(emu::ParseSize(c.text), c.value) << c.text;
}

TEST(EmulatorState, StoreListsNamesSortedAndAttachedInNameOrder) {
    TempRoot root;
    root.CreateEnclosure("charlie");
    root.CreateEnclosure("alpha", {.attached = false});
    root.CreateEnclosure("bravo");
    // A bare directory with no enclosure in it must not be listed.
    std::filesystem::create_directory(root.Path() / "not-an-enclosure");
    const auto store = root.GetStore();
    EXPECT_EQ(store.Names(), (std::vector<std::string>{"alpha", "bravo", "charlie"}));
    std::vector<std::string> attached;
    for (const auto& e : store.Attached()) attached.push_back(e.Name());
    EXPECT_EQ(attached, (std::vector<std::string>{"bravo", "charlie"}));
}

TEST(EmulatorState, CreateRefusesTakenAndInvalidNames) {
    TempRoot root;
    root.CreateEnclosure("one");
    const auto store = root.GetStore();
    // Besides the taken name, these are an empty one, one that would leave the root, one that
    // would nest a directory and one that starts with a dot.
    for (const char* name : {"one", "", "../x", "a/b", ".hidden"}) {
        std::string error;
        EXPECT_FALSE(store.Create(name, {}, &error)) << name;
        EXPECT_FALSE(error.empty()) << name;
    }
}

TEST(EmulatorState, FillTagRecordsRestoresTheSeededSector) {
    TempRoot root;
    const auto e = root.CreateEnclosure("u");
    // Overwrites the full 4096-byte sector, records and erased rest alike.
    const std::vector<std::uint8_t> zeros(4096, 0);
    ASSERT_TRUE(e.WriteFlash(0x9000, zeros.data(), zeros.size()));
    ASSERT_TRUE(e.FillTagRecords());
    const auto flash = e.FlashImage();
    const auto records = emu::TagRecords("u");
    EXPECT_TRUE(std::equal(records.begin(), records.end(), flash.begin() + 0x9000));
    // The rest of the sector must read 0xFF again, so refilling restores all 4096 bytes and not
    // just the 512 of the records.
    EXPECT_TRUE(std::all_of(flash.begin() + 0x9200, flash.begin() + 0xA000, [](auto b) { return b == 0xFF; }));
}

}  // namespace
