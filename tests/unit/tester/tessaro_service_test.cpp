// Clear LBA0 and DUMP through the headless dialog layer, reached by their command ids as their
// buttons are hidden: the block written byte for byte, the dump file against the flash, and the
// trace line of a dump file that does not open.

#include <algorithm>
#include <cstring>

#include "bridge/vendor_api.h"
#include "emulator/exports.h"
#include "emulator/file.h"
#include "platform/os/debug_output.h"
#include "platform/os/exclusive_file.h"
#include "recording_port.h"
#include "tessaro_fixture.h"
#include "tester/tessarodlg.h"

namespace tessaro_test {
namespace {

inline constexpr int kClearLba0 = 1015;
inline constexpr int kDump = 1016;
inline constexpr std::size_t kBlock = 512;
inline constexpr std::size_t kDumpBytes = 65536;

// The flash reads of DUMP as the vendor library saw them; the read at g_failReadAt fails and
// leaves the buffer untouched.
struct FlashRead {
    BrLetter letter;
    int address;
    int length;
    bool operator==(const FlashRead&) const = default;
};
std::vector<FlashRead> g_flashReads;
int g_failReadAt = -1;

BrFn_BRSerialFlashRead* EmulatedFlashRead() {
    for (const emu::Export& e : emu::VendorExports())
        if (std::strcmp(e.name, "BRSerialFlashRead") == 0)
            return reinterpret_cast<BrFn_BRSerialFlashRead*>(e.proc);
    return nullptr;
}

extern "C" int RecordingFlashRead(BrLetter letter, int address, BrByte* buffer, int length) {
    g_flashReads.push_back({letter, address, length});
    if (address == g_failReadAt) return -2;
    return EmulatedFlashRead()(letter, address, buffer, length);
}

Bytes DiskBytes(const emu::Enclosure& e, std::size_t length) {
    Bytes bytes(length);
    emu::File file;
    EXPECT_TRUE(file.Open(e.DiskPath(), false));
    EXPECT_EQ(file.ReadAt(0, bytes.data(), length), static_cast<std::int64_t>(length));
    return bytes;
}

class ServiceTest : public TessaroTest {
protected:
    ServiceTest() {
        g_flashReads.clear();
        g_failReadAt = -1;
        loader.ReplaceExport("BRSerialFlashRead", reinterpret_cast<os::RawProc>(&RecordingFlashRead));
        os::SetDebugOutputSink([this](const std::wstring& text) { traces.push_back(text); });
    }
    ~ServiceTest() override {
        os::SetDebugOutputSink({});
        g_readTagRunning = 0;
    }

    // An enclosure whose disk starts with two blocks of 0xA5 and whose flash holds a pattern
    // in which every 4 KiB part differs.
    emu::Enclosure CreateUnit(const std::string& name, emu::Settings settings = {}) {
        emu::Enclosure e = Create(name, settings);
        emu::File disk;
        EXPECT_TRUE(disk.Open(e.DiskPath(), true));
        EXPECT_TRUE(disk.WriteAt(0, Bytes(2 * kBlock, 0xA5).data(), 2 * kBlock));
        Bytes flash(kDumpBytes);
        for (std::size_t i = 0; i < flash.size(); ++i)
            flash[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
        EXPECT_TRUE(e.WriteFlash(0, flash.data(), flash.size()));
        return e;
    }
    void Press(ui::headless::Driver& d, int id) {
        EXPECT_FALSE(d.Click(id));   // hidden: no operator reaches it
        d.Send(ui::kWmCommand, ui::MakeWParam(id, ui::kBnClicked), 0);
    }
    fs::path DumpFile() const { return Work() / "myfile.dat"; }

    RecordingPort port;
    std::vector<std::wstring> traces;
};

// ---------------------------------------------------------------------------------------------
// Clear LBA0.

TEST_F(ServiceTest, ClearLba0ZeroesTheFirstBlockOnlyAndSaysNothing) {
    emu::Enclosure e = CreateUnit("a");
    CTessaroDlg dlg(port);
    ui::headless::Driver d(dlg);
    port.Clear();
    g_readTagRunning = 1;   // as while Read Tag polls: Clear LBA0 leaves it

    Press(d, kClearLba0);
    // READ CAPACITY tells the block length, then one block is written.
    const SentCommand readCapacity{{0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8, true};
    const SentCommand write10{{0x2A, 0, 0, 0, 0, 0, 0, 0, 0x01, 0}, 512, false};
    EXPECT_EQ(port.Sent(), (std::vector<SentCommand>{readCapacity, write10}));
    Bytes expected(kBlock, 0x00);
    expected.resize(2 * kBlock, 0xA5);
    EXPECT_EQ(DiskBytes(e, 2 * kBlock), expected);
    EXPECT_EQ(d.Lines(kLog), Lines{L"Device find"});
    EXPECT_EQ(g_readTagRunning, 1);
}

// Logical block 0 of a 4 KiB disk is 4096 bytes: all of them are zeroed, and nothing after them.
TEST_F(ServiceTest, ClearLba0ZeroesAWholeFourKiBBlock) {
    emu::Enclosure e = CreateUnit("a", {.blockSize = 4096});
    emu::File disk;
    ASSERT_TRUE(disk.Open(e.DiskPath(), true));
    ASSERT_TRUE(disk.WriteAt(0, Bytes(2 * 4096, 0xA5).data(), 2 * 4096));
    CTessaroDlg dlg(port);
    ui::headless::Driver d(dlg);
    port.Clear();

    Press(d, kClearLba0);
    const SentCommand readCapacity{{0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8, true};
    const SentCommand write10{{0x2A, 0, 0, 0, 0, 0, 0, 0, 0x01, 0}, 4096, false};
    EXPECT_EQ(port.Sent(), (std::vector<SentCommand>{readCapacity, write10}));
    Bytes expected(4096, 0x00);
    expected.resize(2 * 4096, 0xA5);
    EXPECT_EQ(DiskBytes(e, 2 * 4096), expected);
}

TEST_F(ServiceTest, ClearLba0WithoutEnclosureWritesNothing) {
    emu::Enclosure e = CreateUnit("a", {.attached = false});
    CTessaroDlg dlg(port);
    ui::headless::Driver d(dlg);

    Press(d, kClearLba0);
    // READ CAPACITY goes to the empty slot, where the system refuses it; with no block length
    // known, no write follows.
    EXPECT_EQ(port.CountOf(0x25), 1);
    EXPECT_EQ(port.CountOf(0x2A), 0);
    EXPECT_EQ(DiskBytes(e, 2 * kBlock), Bytes(2 * kBlock, 0xA5));
    EXPECT_TRUE(d.Lines(kLog).empty());
}

// ---------------------------------------------------------------------------------------------
// DUMP.

TEST_F(ServiceTest, DumpOverwritesTheFileWithTheFirst64KiBOfTheFlash) {
    emu::Enclosure e = CreateUnit("a", {.letter = 'G'});
    WriteBytes(DumpFile(), Bytes(100000, 0x11));
    g_failReadAt = 0x3000;
    CTessaroDlg dlg;
    dlg.SetDumpFileName(DumpFile().wstring());
    ui::headless::Driver d(dlg);
    g_readTagRunning = 1;

    Press(d, kDump);
    std::vector<FlashRead> reads;
    for (int address = 0; address < 0x10000; address += 0x1000) reads.push_back({'G', address, 4096});
    EXPECT_EQ(g_flashReads, reads);
    // The read that failed leaves zeros.
    Bytes expected = e.FlashImage();
    std::fill(expected.begin() + 0x3000, expected.begin() + 0x4000, 0x00);
    EXPECT_EQ(ReadBytes(DumpFile()), expected);
    EXPECT_TRUE(d.Lines(kLog).empty());
    EXPECT_TRUE(traces.empty());
    EXPECT_EQ(g_readTagRunning, 0);
}

struct RefusalCase {
    const char* name;
    int enclosures;   // attached
    bool libraryMissing;
    const wchar_t* line;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class DumpRefusalTest : public ServiceTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(DumpRefusalTest, RefusesBeforeReadingAndWritesNoFile) {
    CreateUnit("a", {.attached = GetParam().enclosures > 0});
    if (GetParam().enclosures > 1) CreateUnit("b", {.letter = 'F'});
    if (GetParam().libraryMissing) loader.MakeMissing(L"BrUsbDll.dll");
    CTessaroDlg dlg;
    dlg.SetDumpFileName(DumpFile().wstring());
    ui::headless::Driver d(dlg);

    Press(d, kDump);
    EXPECT_EQ(d.Lines(kLog), Lines{GetParam().line});
    EXPECT_TRUE(g_flashReads.empty());
    EXPECT_FALSE(fs::exists(DumpFile()));
    EXPECT_TRUE(traces.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, DumpRefusalTest,
    ::testing::Values(
        RefusalCase{"NoEnclosure", 0, false, L"Insert Device before start test!"},
        RefusalCase{"NoEnclosureComesFirst", 0, true, L"Insert Device before start test!"},
        RefusalCase{"LibraryNotLoaded", 1, true, kBridgeLibraryNotLoaded},
        // The flash of the first letter listed need not be the unit the operator means.
        RefusalCase{"TwoEnclosures", 2, false,
                    L"More than one enclosure is attached. Please attach only one enclosure and "
                    L"try again."}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(ServiceTest, ADumpFileThatDoesNotOpenGivesTheTraceLineOnly) {
    CreateUnit("a");
    const std::wstring missingFolder = (Work() / "missing" / "myfile.dat").wstring();
    os::ExclusiveFile holder;   // another program has the file open
    ASSERT_TRUE(holder.Create(DumpFile().wstring()));
    ASSERT_TRUE(holder.Write("held", 4));

    for (const std::wstring& name : {missingFolder, DumpFile().wstring()}) {
        CTessaroDlg dlg;
        dlg.SetDumpFileName(name);
        ui::headless::Driver d(dlg);
        Press(d, kDump);
        EXPECT_TRUE(d.Lines(kLog).empty());
    }
    EXPECT_EQ(traces, (std::vector<std::wstring>{
                          L"Can't open file " + missingFolder + L", error = 3\n",
                          L"Can't open file " + DumpFile().wstring() + L", error = 11\n"}));
    EXPECT_FALSE(fs::exists(Work() / "missing"));
    holder.Close();
    EXPECT_EQ(ReadBytes(DumpFile()), (Bytes{'h', 'e', 'l', 'd'}));
}

}  // namespace
}  // namespace tessaro_test
