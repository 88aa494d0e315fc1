// The record Burn leaves in results.csv: one line per Burn that reached an enclosure, byte for
// byte, and one more log line when the record cannot be written.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "flammo_fixture.h"
#include "platform/os/station.h"
#include "platform/os/utf8.h"
#include "platform/os/wall_clock.h"
#include "records/csv.h"
#include "updater/flammo_dlg.h"

namespace flammo_test {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kMoment = 1797410467;
constexpr char kHeader[] =
    "Time,Station,Program,Enclosure,VID,PID,Manufacturer,Product,Serial,Test size (MB),Write (MB/s),"
    "Read (MB/s),Image file,Image SHA-256,Verdict,Reason,First wrong LBA\r\n";
// SHA-256 of the image below, byte i holding i % 251.
constexpr char kImageSha256[] = "09fed9cbfb98b6ab0f3e8ff63b7b1f9b0e07d58b225295c78fdc023cc4985a72";

Bytes Image() {
    Bytes bytes(kImageBytes);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i % 251);
    return bytes;
}

std::string FileText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FlammoRecordTest : public FlammoTest {
protected:
    FlammoRecordTest() { os::SetTimeSource([] { return kMoment; }); }
    ~FlammoRecordTest() override { os::SetTimeSource({}); }

    // What every record of this test begins with: time, station, program.
    static std::string Start() {
        return os::ToUtf8(os::LocalTimeIso8601(kMoment)) + "," + os::ToUtf8(os::ComputerName()) +
               ",Flammo 1.0.0.1,";
    }
    // Burn with the image file of that name in the images folder.
    void Burn(const std::string& imageName) {
        CFlammoDlg dlg;
        ui::headless::Driver d(dlg);
        d.Type(kFileName, WriteImageFile(imageName, Image()));
        ASSERT_TRUE(d.Click(kBurn));
        lines = d.Lines(kLog);
    }
    fs::path Results() const { return Work() / "results.csv"; }

    std::vector<ui::CString> lines;
};

TEST_F(FlammoRecordTest, APassAndAFailAreOneLineEach) {
    Create("a");
    EraseFlash("a");
    Burn("fw.kxb");
    ASSERT_EQ(lines.back(), L"PASSED.");
    Burn("fw.kxb");   // not blank any more
    ASSERT_EQ(lines.back(), L"MUST ERASE EEPROM");

    const std::string image = os::ToUtf8((Images() / "fw.kxb").wstring());
    EXPECT_EQ(FileText(Results()),
              std::string(kHeader) +
                  Start() + "usb\\vid_6b2d&pid_7206\\a,,,,,,,,," + image + "," + kImageSha256 + ",PASS,,\r\n" +
                  Start() + "usb\\vid_6b2d&pid_7206\\a,,,,,,,,,,,FAIL,MUST ERASE EEPROM,\r\n");
}

TEST_F(FlammoRecordTest, AFileNameWithACommaIsQuoted) {
    Create("a");
    EraseFlash("a");
    Burn("fw, rev B.kxb");
    ASSERT_EQ(lines.back(), L"PASSED.");
    const std::string image = os::ToUtf8((Images() / "fw, rev B.kxb").wstring());
    EXPECT_EQ(FileText(Results()), std::string(kHeader) + Start() + "usb\\vid_6b2d&pid_7206\\a,,,,,,,,,\"" +
                                       image + "\"," + kImageSha256 + ",PASS,,\r\n");
}

TEST_F(FlammoRecordTest, NoEnclosureNoRecord) {
    Burn("fw.kxb");
    ASSERT_EQ(lines, (std::vector<ui::CString>{L"Insert Device before start test!"}));
    EXPECT_FALSE(fs::exists(Results()));
}

// A folder where the file would be stands for any file that cannot be written (a read-only
// folder, a full disk, a lock): the outcome stays as it was, with one more line.
TEST_F(FlammoRecordTest, ARecordThatCannotBeWrittenAddsOneLogLine) {
    Create("a");
    EraseFlash("a");
    fs::create_directories(Results());
    fs::create_directories(Results().parent_path() / "results.pending.csv");
    Burn("fw.kxb");
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[5], L"PASSED.");
    EXPECT_EQ(lines[6].rfind(L"Result not recorded in results.csv (cannot open the file: ", 0), 0u);
    EXPECT_EQ(Flash("a")[0], Image()[0]);
}

}  // namespace
}  // namespace flammo_test
