// Appending records: the header once, whole lines only, also with several writers at once and with
// a writer killed in the middle of its work.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/os/record_file.h"

namespace {

namespace fs = std::filesystem;

unsigned long CurrentProcessId() {
#ifdef _WIN32
    return ::GetCurrentProcessId();
#else
    return static_cast<unsigned long>(::getpid());
#endif
}

class RecordFileTest : public ::testing::Test {
protected:
    RecordFileTest() {
        // The process id too: two checkouts running these tests at once must not share a file.
        folder_ = fs::temp_directory_path() /
                  ("bs-record-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                   std::to_string(CurrentProcessId()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    ~RecordFileTest() override { fs::remove_all(folder_); }

    std::wstring File() const { return (folder_ / "results.csv").wstring(); }
    std::uintmax_t FileSize() const {
        std::error_code error;
        const std::uintmax_t size = fs::file_size(folder_ / "results.csv", error);
        return error ? 0 : size;
    }
    std::string Content() const {
        std::ifstream in(folder_ / "results.csv", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The lines of the file, each without its CR LF; a last piece without one is returned too.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        const std::string text = Content();
        std::size_t start = 0;
        for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
            lines.push_back(text.substr(start, end - start));
        if (start < text.size()) lines.push_back(text.substr(start) + "<no line end>");
        return lines;
    }

    std::wstring Pending() const { return (folder_ / "results.pending.csv").wstring(); }
    // A file's bytes; nullopt when there is none.
    std::optional<std::string> Bytes(const char* name) const {
        if (!fs::exists(folder_ / name)) return std::nullopt;
        std::ifstream in(folder_ / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void Put(const char* name, const std::optional<std::string>& bytes) const {
        fs::remove(folder_ / name);
        if (!bytes) return;
        std::ofstream out(folder_ / name, std::ios::binary | std::ios::trunc);
        out << *bytes;
    }

    fs::path folder_;
};

// Refuses opening the named files for appending while it lives, as a program holding them without
// write sharing does.
class Refusal {
public:
    explicit Refusal(std::set<std::wstring> names) {
        os::SetRecordOpenRefusal([names](const std::wstring& name) { return names.count(name) != 0; });
    }
    ~Refusal() { os::SetRecordOpenRefusal(nullptr); }
};

std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

TEST(PendingFileName, BesideTheFileBeforeItsExtension) {
    const struct {
        std::wstring file, pending;
    } cases[] = {
        {L"results.csv", L"results.pending.csv"},
        {L"./results.csv", L"./results.pending.csv"},
        {L"C:\\line.2\\results.csv", L"C:\\line.2\\results.pending.csv"},
        {L"/var/line.2/results", L"/var/line.2/results.pending"},
    };
    for (const auto& c : cases) EXPECT_EQ(Narrow(os::PendingFileName(c.file)), Narrow(c.pending));
}

// Where a line goes and what both files hold after it, byte for byte.
TEST_F(RecordFileTest, ALineTheFileCannotTakeWaitsInThePendingFileAndMovesInLater) {
    using os::RecordPlace;
    const std::optional<std::string> none;
    struct Case {
        const char* name;
        std::optional<std::string> results, pending;   // before
        bool refuseResults, refusePending;
        RecordPlace place;
        std::optional<std::string> resultsAfter, pendingAfter;
    } cases[] = {
        {"nothing pending: no pending file is made", "h\r\na\r\n", none, false, false, RecordPlace::kFile,
         "h\r\na\r\nd\r\n", none},
        {"file refused: a new pending file with the header", "h\r\na\r\n", none, true, false, RecordPlace::kPending,
         "h\r\na\r\n", "h\r\nd\r\n"},
        {"file refused again: after the lines waiting", "h\r\na\r\n", "h\r\nb\r\n", true, false,
         RecordPlace::kPending, "h\r\na\r\n", "h\r\nb\r\nd\r\n"},
        {"waiting lines move in, in order, before the line", "h\r\na\r\n", "h\r\nb\r\nc\r\n", false, false,
         RecordPlace::kFile, "h\r\na\r\nb\r\nc\r\nd\r\n", ""},
        {"lines the file holds already move in once", "h\r\na\r\nb\r\n", "h\r\nb\r\nc\r\n", false, false,
         RecordPlace::kFile, "h\r\na\r\nb\r\nc\r\nd\r\n", ""},
        {"no file yet: the header once", none, "h\r\nb\r\n", false, false, RecordPlace::kFile,
         "h\r\nb\r\nd\r\n", ""},
        {"a waiting last line without its line end", "h\r\na\r\n", "h\r\nb", false, false, RecordPlace::kFile,
         "h\r\na\r\nb\r\nd\r\n", ""},
        {"a file cut short gets its line end first", "h\r\na", "h\r\nb\r\n", false, false, RecordPlace::kFile,
         "h\r\na\r\nb\r\nd\r\n", ""},
        {"an empty pending file", "h\r\na\r\n", "", false, false, RecordPlace::kFile, "h\r\na\r\nd\r\n", ""},
        {"a pending file that cannot be opened waits; the line goes in", "h\r\na\r\n", "h\r\nb\r\n", false, true,
         RecordPlace::kFile, "h\r\na\r\nd\r\n", "h\r\nb\r\n"},
        {"neither can take it", "h\r\na\r\n", "h\r\nb\r\n", true, true, RecordPlace::kNowhere, "h\r\na\r\n",
         "h\r\nb\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Put("results.csv", c.results);
        Put("results.pending.csv", c.pending);
        std::set<std::wstring> refused;
        if (c.refuseResults) refused.insert(File());
        if (c.refusePending) refused.insert(Pending());
        const Refusal refusal(refused);
        std::wstring reason;
        EXPECT_EQ(os::AppendRecordLineOrPend(File(), "h\r\n", "d\r\n", reason), c.place);
        EXPECT_EQ(Bytes("results.csv"), c.resultsAfter);
        EXPECT_EQ(Bytes("results.pending.csv"), c.pendingAfter);
        if (c.place == RecordPlace::kPending) {
            EXPECT_EQ(reason.rfind(L"cannot open the file: ", 0), 0u) << Narrow(reason);
        }
        if (c.place == RecordPlace::kNowhere) {
            EXPECT_NE(reason.find(L"; cannot open the file: "), std::wstring::npos);
        }
    }
}

// A file that cannot be opened for another reason (here a folder in its place) sends the line to
// the pending file too, without any stand-in.
TEST_F(RecordFileTest, AnyFileThatCannotBeOpenedSendsTheLineToThePendingFile) {
    fs::create_directories(folder_ / "results.csv");
    std::wstring reason;
    EXPECT_EQ(os::AppendRecordLineOrPend(File(), "h\r\n", "a\r\n", reason), os::RecordPlace::kPending);
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(Bytes("results.pending.csv"), std::optional<std::string>("h\r\na\r\n"));
}

TEST_F(RecordFileTest, ANewFileGetsTheHeaderOnceThenOneLinePerRecord) {
    std::wstring reason;
    ASSERT_TRUE(os::AppendRecordLine(File(), "h1,h2\r\n", "a,1\r\n", reason)) << std::string(reason.begin(), reason.end());
    ASSERT_TRUE(os::AppendRecordLine(File(), "h1,h2\r\n", "b,2\r\n", reason));
    EXPECT_EQ(Content(), "h1,h2\r\na,1\r\nb,2\r\n");
}

// However the file ends (cut by hand, by a full disk, by an editor with other line ends), the
// record starts on a line of its own, and nothing already there changes.
TEST_F(RecordFileTest, ARecordAlwaysStartsOnALineOfItsOwn) {
    struct Case {
        std::string before;
        std::string after;
    };
    const Case cases[] = {
        {"", "h1,h2\r\nb,2\r\n"},
        {"h1,h2\r\na,1\r\n", "h1,h2\r\na,1\r\nb,2\r\n"},
        {"h1,h2\r\na,1", "h1,h2\r\na,1\r\nb,2\r\n"},
        {"h1,h2\r\na,\"open", "h1,h2\r\na,\"open\r\nb,2\r\n"},
        {"h1,h2\r\na,1\r", "h1,h2\r\na,1\r\nb,2\r\n"},
        {"h1,h2\na,1\n", "h1,h2\na,1\nb,2\r\n"},
        {"h1", "h1\r\nb,2\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.before));
        {
            std::ofstream out(folder_ / "results.csv", std::ios::binary | std::ios::trunc);
            out << c.before;
        }
        std::wstring reason;
        ASSERT_TRUE(os::AppendRecordLine(File(), "h1,h2\r\n", "b,2\r\n", reason));
        EXPECT_EQ(Content(), c.after);
    }
}

// A disk that fills up in the middle of the record: the part written is taken back, line end and
// all, and the next record starts where the file ended before.
TEST_F(RecordFileTest, AWriteThatStopsPartWayIsTakenBack) {
    {
        std::ofstream out(folder_ / "results.csv", std::ios::binary | std::ios::trunc);
        out << "h1,h2\r\na,1";
    }
    std::wstring reason;
    for (std::size_t limit : {0u, 1u, 2u, 5u}) {
        SCOPED_TRACE(limit);
        os::SetRecordWriteLimit(limit);
        EXPECT_FALSE(os::AppendRecordLine(File(), "h1,h2\r\n", "b,2\r\n", reason));
        os::SetRecordWriteLimit(std::nullopt);
        EXPECT_EQ(reason.rfind(L"cannot write the whole record: ", 0), 0u);
        EXPECT_EQ(Content(), "h1,h2\r\na,1");
    }
    ASSERT_TRUE(os::AppendRecordLine(File(), "h1,h2\r\n", "b,2\r\n", reason));
    EXPECT_EQ(Content(), "h1,h2\r\na,1\r\nb,2\r\n");
}

TEST_F(RecordFileTest, AFileThatCannotBeOpenedGivesAReason) {
    fs::create_directories(folder_ / "results.csv");   // a folder where the file would be
    std::wstring reason;
    EXPECT_FALSE(os::AppendRecordLine(File(), "h\r\n", "a\r\n", reason));
    EXPECT_FALSE(reason.empty());
}

// Writers that start together on a missing file: one header, and every record whole.
TEST_F(RecordFileTest, SeveralWritersNeverMixTheirLines) {
    constexpr int kWriters = 4;
    constexpr int kRecords = 150;
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([this, w] {
            for (int r = 0; r < kRecords; ++r) {
                // Records of different lengths, so that a mixed line shows.
                const std::string line = "w" + std::to_string(w) + ",r" + std::to_string(r) + "," +
                                         std::string(static_cast<std::size_t>(10 + (r * 37) % 300), 'x') + "\r\n";
                std::wstring reason;
                EXPECT_TRUE(os::AppendRecordLine(File(), "writer,record,payload\r\n", line, reason));
            }
        });
    }
    for (std::thread& t : writers) t.join();

    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 1u + kWriters * kRecords);
    EXPECT_EQ(lines[0], "writer,record,payload");
    std::set<std::string> seen;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const auto first = line.find(',');
        const auto second = line.find(',', first + 1);
        ASSERT_NE(second, std::string::npos) << line;
        const int r = std::stoi(line.substr(first + 2, second - first - 2));
        EXPECT_EQ(line.substr(second + 1), std::string(static_cast<std::size_t>(10 + (r * 37) % 300), 'x')) << line;
        EXPECT_TRUE(seen.insert(line.substr(0, second)).second) << "twice: " << line;
    }
}

#ifdef _WIN32
// A spreadsheet that has the file open lets others read it but not write it: the record is refused
// with a reason, and the file stays as it was until the spreadsheet lets go.
TEST_F(RecordFileTest, AFileThatAnotherProgramHoldsGivesAReasonAndStaysAsItWas) {
    std::wstring reason;
    ASSERT_TRUE(os::AppendRecordLine(File(), "h\r\n", "a\r\n", reason));
    const HANDLE held = ::CreateFileW(File().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(os::AppendRecordLine(File(), "h\r\n", "b\r\n", reason));
    EXPECT_EQ(reason.rfind(L"cannot open the file: ", 0), 0u);
    ::CloseHandle(held);
    EXPECT_EQ(Content(), "h\r\na\r\n");
    EXPECT_TRUE(os::AppendRecordLine(File(), "h\r\n", "b\r\n", reason));
    EXPECT_EQ(Content(), "h\r\na\r\nb\r\n");
}

// A spreadsheet holding results.csv: with read sharing only, or with no sharing at all. The
// records wait in the pending file meanwhile and move in, in order, with the first record after
// it lets go.
TEST_F(RecordFileTest, RecordsWaitWhileAnotherProgramHoldsTheFileAndMoveInAfter) {
    for (const DWORD share : {DWORD{FILE_SHARE_READ}, DWORD{0}}) {
        SCOPED_TRACE(share);
        Put("results.csv", std::string("h\r\na\r\n"));
        Put("results.pending.csv", std::nullopt);
        const HANDLE held = ::CreateFileW(File().c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        std::wstring reason;
        EXPECT_EQ(os::AppendRecordLineOrPend(File(), "h\r\n", "b\r\n", reason), os::RecordPlace::kPending);
        EXPECT_EQ(reason.rfind(L"cannot open the file: ", 0), 0u) << Narrow(reason);
        EXPECT_EQ(os::AppendRecordLineOrPend(File(), "h\r\n", "c\r\n", reason), os::RecordPlace::kPending);
        EXPECT_EQ(Bytes("results.pending.csv"), std::optional<std::string>("h\r\nb\r\nc\r\n"));
        ::CloseHandle(held);
        EXPECT_EQ(Bytes("results.csv"), std::optional<std::string>("h\r\na\r\n"));
        EXPECT_EQ(os::AppendRecordLineOrPend(File(), "h\r\n", "d\r\n", reason), os::RecordPlace::kFile);
        EXPECT_EQ(Bytes("results.csv"), std::optional<std::string>("h\r\na\r\nb\r\nc\r\nd\r\n"));
        EXPECT_EQ(Bytes("results.pending.csv"), std::optional<std::string>(""));
    }
}
#else
// A writer killed at an arbitrary moment leaves every record before it as it was, and no piece of
// a record behind.
TEST_F(RecordFileTest, AWriterKilledWhileAppendingLeavesTheEarlierLinesWhole) {
    std::wstring reason;
    ASSERT_TRUE(os::AppendRecordLine(File(), "n,payload\r\n", "first," + std::string(100, 'f') + "\r\n", reason));

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (int r = 0;; ++r) {
            std::wstring ignored;
            os::AppendRecordLine(File(), "n,payload\r\n", std::to_string(r) + "," + std::string(4000, 'p') + "\r\n",
                                 ignored);
        }
    }
    // Kill it once it has written some records, in the middle of whatever it is doing; a writer
    // that makes no headway within a minute ends the test instead of holding it for ever.
    for (int waited = 0; FileSize() < 200000 && waited < 60000; ++waited) ::usleep(1000);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);

    const std::vector<std::string> lines = Lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "n,payload");
    EXPECT_EQ(lines[1], "first," + std::string(100, 'f'));
    for (std::size_t i = 2; i < lines.size(); ++i)
        EXPECT_EQ(lines[i], std::to_string(i - 2) + "," + std::string(4000, 'p'));
}
#endif

}  // namespace
