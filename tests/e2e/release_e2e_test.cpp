// The release build is what goes to a station, where the vendor's libraries talk to a real
// enclosure: its programs must never take an emulated disk for it. With an emulated enclosure
// attached and BRIDGE_EMULATOR set, the test build's programs find it and the release build's do
// not; and no release program so much as holds the variable's name.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace {

namespace fs = std::filesystem;
using e2e::Emulator;
using e2e::Process;
using e2e::WaitUntil;
using e2e::Window;

constexpr int kTessaroLog = 1006;
constexpr int kTessaroVid = 1000;
constexpr int kFlammoLog = 1003;

fs::path ReleaseFile(const char* relative) { return e2e::HostPath(E2E_RELEASE_DIR) / relative; }

std::string FileBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Holds(const std::string& bytes, const std::string& text) {
    if (bytes.find(text) != std::string::npos) return true;
    std::string wide;
    for (const char c : text) wide += std::string{c, '\0'};
    return bytes.find(wide) != std::string::npos;
}

class ReleaseE2E : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* exe : {"tester/Tessaro.exe", "updater/Flammo.exe"}) {
            ASSERT_TRUE(fs::exists(ReleaseFile(exe)))
                << ReleaseFile(exe).string() << " is missing: build the release preset first";
        }
        emu.CreateEnclosure("unit1", {.letter = 'F'});
        fs::create_directories(emu.Path() / "work");
    }

    // Tessaro's log once its dialog has started and loaded its settings.
    std::vector<std::wstring> TessaroStartLog(const fs::path& exe) {
        Process tessaro = Process::Start(exe, emu.Path() / "work");
        const Window dlg = tessaro.WaitForDialog(L"KORVEX NovaDisk test tool V0.9.1");
        EXPECT_TRUE(dlg) << "no dialog from " << exe.string();
        if (!dlg) return {L"(no dialog)"};
        EXPECT_TRUE(WaitUntil([&] { return !dlg.ItemText(kTessaroVid).empty(); }));
        const std::vector<std::wstring> log = dlg.ListBoxLines(kTessaroLog);
        dlg.PressKey(VK_ESCAPE);
        EXPECT_TRUE(tessaro.WaitForExit().has_value());
        return log;
    }

    // Flammo's log once its dialog has started (it logs only what the start found).
    std::vector<std::wstring> FlammoStartLog(const fs::path& exe) {
        Process flammo = Process::Start(exe);
        const Window dlg = flammo.WaitForDialog(L"Flammo Ver 0.3");
        EXPECT_TRUE(dlg) << "no dialog from " << exe.string();
        if (!dlg) return {L"(no dialog)"};
        const std::vector<std::wstring> log = dlg.ListBoxLines(kFlammoLog);
        dlg.PressKey(VK_ESCAPE);
        EXPECT_TRUE(flammo.WaitForExit().has_value());
        return log;
    }

    Emulator emu;
};

using Lines = std::vector<std::wstring>;

TEST_F(ReleaseE2E, TheTestBuildFindsTheEmulatedEnclosureAndTheReleaseBuildDoesNot) {
    EXPECT_EQ(TessaroStartLog(e2e::TargetFile("Tessaro")), Lines{L"Device find"});
    EXPECT_EQ(TessaroStartLog(ReleaseFile("tester/Tessaro.exe")), Lines{});

    EXPECT_EQ(FlammoStartLog(e2e::TargetFile("Flammo")), Lines{L"Device find"});
    EXPECT_EQ(FlammoStartLog(ReleaseFile("updater/Flammo.exe")), Lines{});
}

TEST_F(ReleaseE2E, NoReleaseProgramHoldsTheVariablesName) {
    EXPECT_TRUE(Holds(FileBytes(e2e::TargetFile("Tessaro")), "BRIDGE_EMULATOR"))
        << "the check would not see the name where it is";
    for (const char* exe : {"tester/Tessaro.exe", "updater/Flammo.exe", "eraser/Rasura.exe"}) {
        SCOPED_TRACE(exe);
        const std::string bytes = FileBytes(ReleaseFile(exe));
        ASSERT_FALSE(bytes.empty());
        EXPECT_FALSE(Holds(bytes, "BRIDGE_EMULATOR"));
    }
}

}  // namespace
