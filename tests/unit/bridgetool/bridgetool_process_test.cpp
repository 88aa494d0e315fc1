// The native bridgetool program itself, started as a script starts it, with a standard output that
// cannot take its result: a full disk (/dev/full) and a pipe whose reader has gone. Either is a
// failed write, exit code 3 with one line on standard error, never a success and never an end by
// SIGPIPE.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "emulator/testing/temp_root.h"

namespace {

struct Ended {
    bool exited = false;
    int exitCode = -1;
    int signal = 0;
    std::string err;
};

// Runs bridgetool with `out` as its standard output and reads its standard error.
Ended RunWithOutput(int out, const std::vector<std::string>& args) {
    int err[2];
    if (::pipe(err) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::close(err[0]);
        std::vector<char*> argv{const_cast<char*>(BRIDGETOOL_PATH)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(BRIDGETOOL_PATH, argv.data());
        ::_exit(127);
    }
    ::close(err[1]);
    Ended ended;
    char buffer[512];
    for (ssize_t n; (n = ::read(err[0], buffer, sizeof buffer)) > 0;) ended.err.append(buffer, static_cast<std::size_t>(n));
    ::close(err[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ended.exited = WIFEXITED(status);
    ended.exitCode = ended.exited ? WEXITSTATUS(status) : -1;
    ended.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return ended;
}

class BridgeToolProcess : public ::testing::Test {
protected:
    BridgeToolProcess() { root_.CreateEnclosure("unit"); }
    emu::testing::TempRoot root_;   // BRIDGE_EMULATOR, which the program inherits
};

TEST_F(BridgeToolProcess, AFullDiskOnStandardOutputIsExitCode3) {
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    const Ended ended = RunWithOutput(full, {"--json", "capacity"});
    ::close(full);
    EXPECT_TRUE(ended.exited) << "signal " << ended.signal;
    EXPECT_EQ(ended.exitCode, 3);
    EXPECT_EQ(ended.err, "bridgetool: the result could not be written to standard output\n");
}

TEST_F(BridgeToolProcess, APipeWithoutAReaderIsExitCode3) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    ::close(out[0]);   // the reader has gone before the first write
    const Ended ended = RunWithOutput(out[1], {"--json", "capacity"});
    ::close(out[1]);
    EXPECT_TRUE(ended.exited) << "signal " << ended.signal;
    EXPECT_EQ(ended.exitCode, 3);
    EXPECT_EQ(ended.err, "bridgetool: the result could not be written to standard output\n");
}

// The same program with a standard output that takes the result: exit code 0.
TEST_F(BridgeToolProcess, AResultWrittenIsExitCode0) {
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(null, 0);
    const Ended ended = RunWithOutput(null, {"--json", "capacity"});
    ::close(null);
    EXPECT_EQ(ended.exitCode, 0);
    EXPECT_EQ(ended.err, "");
}

}  // namespace
