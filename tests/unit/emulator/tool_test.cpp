// Runs the control tool as a separate program, as an operator or a test script does.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "emulator/testing/temp_root.h"

#if !defined(_WIN32)
#include <sys/wait.h>

namespace {

using emu::testing::TempRoot;

// The exit code is -1 when the tool could not be started through the shell pipe or did not exit
// normally.
struct Outcome {
    int exitCode;
    std::string output;
};

// Builds a shell command line, runs it and waits for its end. The tool finds its enclosures
// through the BRIDGE_EMULATOR environment variable, which it inherits from the test, so a TempRoot
// must exist first.
Outcome RunTool(const std::vector<std::string>& args) {
    std::string command = EMU_TOOL_PATH;
    for (const auto& arg : args) {
        command += " '";
        // Arguments stand in single quotes, where the shell leaves spaces and backslashes alone. A
        // single quote can't appear inside them, so it closes the quotes, is escaped and opens
        // them again: it's becomes 'it'\''s'.
        for (const char c : arg) command += c == '\'' ? std::string("'\\''") : std::string(1, c);
        command += "'";
    }
    // Error messages go to the same pipe, so tests can search for them in output.
    command += " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {-1, ""};
    std::string output;
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) output += chunk;
    // Waits for the tool and returns a wait status, not the exit code itself, which has to be
    // taken out of it.
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

// The codes keep two kinds of failure apart: 2 is a command line that is wrong in itself, and 1 a
// correct one that can't be carried out, because the name is taken or there is no such enclosure.
TEST(EnclosureTool, ExitCodesForGoodAndBadCommandLines) {
    TempRoot root;
    struct Case {
        std::vector<std::string> args;
        int exitCode;
    };
    // The rows run in order on one root: the third creates u1, which the later ones use. A slow
    // disk wants milliseconds, so "on" is refused, and so is 700000, above the limit of 600000.
    // The attached setting can't be changed through set; plug and unplug do that.
    const Case cases[] = {
        {{}, 2},
        {{"create"}, 2},
        {{"create", "u1"}, 0},
        {{"create", "u1"}, 1},   // taken
        {{"create", "bad/name"}, 2},
        {{"create", "u2", "--letter", "7"}, 2},
        {{"create", "u2", "--letter"}, 2},
        {{"create", "u2", "--capacity", "12Q"}, 2},
        {{"create", "u2", "--capacity", "1000"}, 2},
        {{"create", "u2", "--colour", "red"}, 2},
        {{"plug", "nobody"}, 1},
        {{"plug"}, 2},
        {{"fault", "u1", "melted", "on"}, 2},
        {{"fault", "u1", "stuck-busy", "maybe"}, 2},
        {{"fault", "nobody", "stuck-busy", "on"}, 1},
        {{"fault", "u1", "slow-disk", "fast"}, 2},
        {{"fault", "u1", "slow-disk", "on"}, 2},
        {{"fault", "u1", "slow-disk", "700000"}, 2},
        {{"fault", "nobody", "slow-disk", "100"}, 1},
        {{"set-tag", "u1", "XYZ"}, 2},
        {{"set", "u1", "attached", "no"}, 2},
        {{"set", "u1", "colour", "red"}, 2},
        {{"frobnicate"}, 2},
        {{"list"}, 0},
        {{"show", "u1"}, 0},
        {{"fill-tags", "u1"}, 0},
    };
    for (const auto& c : cases) {
        const Outcome o = RunTool(c.args);
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        EXPECT_EQ(o.exitCode, c.exitCode) << line << "\n" << o.output;
        // A failure must also say something, so a silent exit does not pass.
        if (c.exitCode != 0) {
            EXPECT_NE(o.output.find("enclosure"), std::string::npos) << line;
        }
    }
    // None of the refused create commands left a u2 or any other enclosure behind.
    EXPECT_EQ(root.GetStore().Names(), std::vector<std::string>{"u1"});
}

TEST(EnclosureTool, CreateWithOptionsAndChangeSettings) {
    TempRoot root;
    // The letter is given in lower case and stored as F. The id contains backslashes and a space,
    // which must arrive unchanged.
    ASSERT_EQ(RunTool({"create", "u3", "--letter", "f", "--identify", "b715", "--capacity", "3T", "--removable",
                       "--detached", "--usb-id", "usb\\vid_6b2d&pid_7206\\x y"})
                  .exitCode,
              0);
    auto s = root.Load("u3").settings();
    EXPECT_EQ(s.letter, 'F');
    EXPECT_EQ(s.identify, "b715");
    EXPECT_EQ(s.capacity, 3ull << 40);
    EXPECT_TRUE(s.removable);
    EXPECT_FALSE(s.attached);
    EXPECT_EQ(s.usbId, "usb\\vid_6b2d&pid_7206\\x y");
    EXPECT_EQ(std::filesystem::file_size(root.Path() / "u3" / "disk.img"), 3ull << 40);

    EXPECT_EQ(RunTool({"plug", "u3"}).exitCode, 0);
    EXPECT_EQ(RunTool({"fault", "u3", "erase-fail", "on"}).exitCode, 0);
    EXPECT_EQ(RunTool({"set-tag", "u3", "E2 00 34 12 AB"}).exitCode, 0);
    EXPECT_EQ(RunTool({"set", "u3", "busy-chip-erase-ms", "5"}).exitCode, 0);
    // Changing the capacity also resizes the disk image: the 3 TiB file must be 1 MiB long when it
    // is measured below.
    EXPECT_EQ(RunTool({"set", "u3", "capacity", "1M"}).exitCode, 0);
    EXPECT_EQ(RunTool({"fault", "u3", "unit-attention", "on"}).exitCode, 0);
    EXPECT_EQ(RunTool({"fault", "u3", "becoming-ready", "7"}).exitCode, 0);
    EXPECT_NE(RunTool({"show", "u3"}).output.find("becoming-ready-commands = 7\n"), std::string::npos);
    // The plain faults come first, joined by commas, and then the ones that carry a number.
    EXPECT_NE(RunTool({"list"}).output.find("erase-fail,unit-attention,becoming-ready 7"), std::string::npos);
    // A count that is not a number is refused, and the 7 set before must survive it, as the next
    // load shows.
    EXPECT_EQ(RunTool({"fault", "u3", "becoming-ready", "seven"}).exitCode, 2);
    s = root.Load("u3").settings();
    EXPECT_TRUE(s.Has(emu::Fault::UnitAttention));
    EXPECT_EQ(s.becomingReadyCommands, 7u);
    EXPECT_EQ(RunTool({"fault", "u3", "becoming-ready", "off"}).exitCode, 0);
    EXPECT_EQ(root.Load("u3").settings().becomingReadyCommands, 0u);
    s = root.Load("u3").settings();
    EXPECT_TRUE(s.attached);
    EXPECT_TRUE(s.Has(emu::Fault::EraseFail));
    // The tag was typed as hex bytes with spaces between them.
    EXPECT_EQ(s.tag, (std::vector<std::uint8_t>{0xE2, 0x00, 0x34, 0x12, 0xAB}));
    EXPECT_EQ(s.busyChipEraseMs, 5u);
    EXPECT_EQ(std::filesystem::file_size(root.Path() / "u3" / "disk.img"), 1u << 20);

    // The slow disk takes milliseconds instead of on or off; off is full speed again.
    EXPECT_EQ(RunTool({"fault", "u3", "slow-disk", "250"}).exitCode, 0);
    EXPECT_EQ(root.Load("u3").settings().slowDiskMs, 250u);
    const Outcome slow = RunTool({"list"});
    // becoming-ready was switched off above, so slow-disk now follows the plain faults directly.
    EXPECT_NE(slow.output.find("faults erase-fail,unit-attention,slow-disk 250"), std::string::npos) << slow.output;
    EXPECT_EQ(RunTool({"fault", "u3", "slow-disk", "off"}).exitCode, 0);
    EXPECT_EQ(root.Load("u3").settings().slowDiskMs, 0u);

    EXPECT_EQ(RunTool({"unplug", "u3"}).exitCode, 0);
    EXPECT_FALSE(root.Load("u3").settings().attached);
    const Outcome list = RunTool({"list"});
    EXPECT_NE(list.output.find("u3  F:  detached"), std::string::npos) << list.output;
}

// A disk in 4096-byte blocks by its block count, whichever option comes first; sizes that do not
// fit the block size are usage errors and create nothing.
TEST(EnclosureTool, CreatesDisksByBlockCountAndBlockSize) {
    TempRoot root;
    // 65536 blocks of 4096 bytes make 256 MiB.
    ASSERT_EQ(RunTool({"create", "k4", "--blocks", "65536", "--block-size", "4096"}).exitCode, 0);
    // 4294967296 is 2^32, one more than a 32-bit count can hold; times 4096 it makes 16 TiB. The
    // options come in the other order here, so the size can be worked out only after both are
    // read.
    ASSERT_EQ(RunTool({"create", "k16", "--block-size", "4096", "--blocks", "4294967296"}).exitCode, 0);
    // Without a block size the count is in blocks of 512 bytes: 6442450944 of them are 3 TiB.
    ASSERT_EQ(RunTool({"create", "s", "--blocks", "6442450944"}).exitCode, 0);
    EXPECT_EQ(root.Load("k4").settings().capacity, 256u << 20);
    EXPECT_EQ(root.Load("k4").settings().blockSize, 4096u);
    EXPECT_EQ(root.Load("k16").settings().capacity, 16ull << 40);
    // A disk this large has a second image file beside disk.img.
    EXPECT_TRUE(std::filesystem::exists(root.Path() / "k16" / "disk.img.1"));
    EXPECT_EQ(root.Load("s").settings().capacity, 3ull << 40);
    EXPECT_EQ(root.Load("s").settings().blockSize, 512u);
    EXPECT_NE(RunTool({"list"}).output.find("k4  E:  attached  identify \"b719\"  256M  4096-byte blocks"),
              std::string::npos);

    // 1536 bytes are three blocks of 512 but no whole number of 4096-byte blocks. 68719476737 is
    // 2^36 + 1, which at 512 bytes each is one block more than 32 TiB. A count with letters after
    // the digits is refused as a whole, not read as 12.
    const std::vector<std::string> refused[] = {
        {"create", "x", "--block-size", "520"},
        {"create", "x", "--block-size", "4096", "--capacity", "1536"},
        {"create", "x", "--blocks", "68719476737"},
        {"create", "x", "--blocks", "0"},
        {"create", "x", "--blocks", "12abc"},
    };
    for (const auto& args : refused) {
        SCOPED_TRACE(args.back());
        EXPECT_EQ(RunTool(args).exitCode, 2);
    }
    // The block size is kept with the enclosure, so a later change of capacity is held to it too.
    EXPECT_EQ(RunTool({"set", "k4", "capacity", "1536"}).exitCode, 2);
    EXPECT_EQ(root.Load("k4").settings().capacity, 256u << 20);
    // The names sort as text, which puts k16 before k4. The refused x is absent.
    EXPECT_EQ(root.GetStore().Names(), (std::vector<std::string>{"k16", "k4", "s"}));
}

// The address faults take their values on the command line, are kept in the faults line beside
// the plain faults and are cleared one by one; bad values are usage errors that change nothing.
TEST(EnclosureTool, SetsAndClearsAddressFaults) {
    TempRoot root;
    root.CreateEnclosure("u");
    EXPECT_EQ(RunTool({"fault", "u", "write-protect", "on"}).exitCode, 0);
    EXPECT_EQ(RunTool({"fault", "u", "lba-truncate", "32"}).exitCode, 0);
    EXPECT_EQ(RunTool({"fault", "u", "fake-capacity", "3000", "old"}).exitCode, 0);
    EXPECT_EQ(RunTool({"fault", "u", "address-bit", "20", "1"}).exitCode, 0);
    // The text ends with the newline, so nothing else may follow these faults in the line.
    EXPECT_NE(RunTool({"list"}).output.find("faults write-protect,lba-truncate 32,fake-capacity 3000 old,address-bit 20 1\n"),
              std::string::npos);
    auto s = root.Load("u").settings();
    EXPECT_EQ(s.address.lbaTruncateBits, 32u);
    EXPECT_EQ(s.address.fakeCapacityBlocks, 3000u);
    EXPECT_EQ(s.address.fakeCapacityMode, emu::LostWrites::Old);
    EXPECT_EQ(s.address.addressBit, 20);
    EXPECT_EQ(s.address.addressBitValue, 1u);

    // Values just outside the range (0 and 64 bits to keep, bit number 64, bit value 2), a missing
    // or unknown mode, a capacity of no blocks and one argument too many.
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"fault", "u", "lba-truncate", "0"}, {"fault", "u", "lba-truncate", "64"},
          {"fault", "u", "fake-capacity", "3000"}, {"fault", "u", "fake-capacity", "0", "wrap"},
          {"fault", "u", "fake-capacity", "10", "lost"}, {"fault", "u", "address-bit", "64", "0"},
          {"fault", "u", "address-bit", "3", "2"}, {"fault", "u", "lba-truncate", "32", "1"}}) {
        EXPECT_EQ(RunTool(bad).exitCode, 2) << bad[2] << " " << bad[3];
    }
    // Four of the bad lines were for lba-truncate; the value set before them must still be there.
    EXPECT_EQ(root.Load("u").settings().address.lbaTruncateBits, 32u);

    EXPECT_EQ(RunTool({"fault", "u", "lba-truncate", "off"}).exitCode, 0);
    EXPECT_EQ(RunTool({"fault", "u", "address-bit", "off"}).exitCode, 0);
    s = root.Load("u").settings();
    EXPECT_EQ(s.address.lbaTruncateBits, 0u);
    // Off is -1 here and not 0, since 0 could be read as a bit number.
    EXPECT_EQ(s.address.addressBit, -1);
    // The faults that were not switched off keep their values.
    EXPECT_EQ(s.address.fakeCapacityBlocks, 3000u);
    EXPECT_TRUE(s.Has(emu::Fault::WriteProtect));
}

TEST(EnclosureTool, RefusesToRunWithoutRoot) {
    TempRoot root;
    // Removes the variable after TempRoot is set up, so the tool starts without a root. It must
    // then refuse, as a usage error that names the variable, rather than fall back to some other
    // directory.
    emu::testing::SetEnvironment("BRIDGE_EMULATOR", std::nullopt);
    const Outcome o = RunTool({"list"});
    EXPECT_EQ(o.exitCode, 2);
    EXPECT_NE(o.output.find("BRIDGE_EMULATOR"), std::string::npos);
}

}  // namespace
#endif
