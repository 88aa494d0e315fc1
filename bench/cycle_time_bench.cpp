// A station's cycle time per command against the device's own time: the three programs' dialogs,
// headless, on an emulated enclosure (serial flash busy 60 ms per sector erase, 20 ms per program,
// 700 ms per chip erase; a 1 GiB disk), on the system's clock. For each command the total time of
// the click beside what the emulator counted: time inside READ and WRITE, and flash busy time.
//
//   cycle_time_bench [rounds]   (default 5; medians of the rounds)
//
// Commands: Tessaro's Start Test of 10 MB and of 100 MB (a passing unit, every check of the run)
// and Clear Record, Flammo's Burn (a blank chip, a 32 KiB image) and Erase EEPROM, Rasura's Clear
// Record. Each round checks that the command passed; a failed one ends the run with exit code 1.
// The aim is printed beside each command: 1.2 x the device's time + 50 ms.
//
// Portable: the emulator is reached in-process, as the unit tests reach it; built natively and
// for Windows (run it under Wine there).

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/bridge_api.h"
#include "emulator/device_time.h"
#include "emulator/testing/in_process_loader.h"
#include "emulator/testing/temp_root.h"
#include "eraser/rasura_dlg.h"
#include "platform/ui/headless/driver.h"
#include "resources/flammo/flammo_resources.h"
#include "resources/rasura/rasura_resources.h"
#include "resources/tessaro/tessaro_resources.h"
#include "tester/tessarodlg.h"
#include "updater/flammo_dlg.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Control ids of the dialogs' templates.
constexpr int kTessaroLog = 1006;
constexpr int kTessaroFileSize = 1007;
constexpr int kTessaroStartTest = 1004;
constexpr int kTessaroClearRecord = 1005;
constexpr int kFlammoBurn = 1000;
constexpr int kFlammoFileName = 1001;
constexpr int kFlammoLog = 1003;
constexpr int kFlammoEraseEeprom = 1004;
constexpr int kRasuraClearRecord = 1000;

constexpr std::size_t kImageBytes = 32768;

struct Sample {
    double totalMs = 0;
    double deviceMs = 0;
    double diskMs = 0;
    double flashMs = 0;
};

struct Row {
    std::string command;
    std::vector<Sample> samples;
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

[[noreturn]] void Fail(const std::string& command, const std::vector<ui::CString>& log) {
    std::fprintf(stderr, "%s did not pass; its log:\n", command.c_str());
    for (const auto& line : log) std::fprintf(stderr, "  %ls\n", line.c_str());
    std::exit(1);
}

// Times one click: from the click to the command's end, beside the device time counted meanwhile.
Sample Time(ui::headless::Driver& d, int id) {
    emu::ResetDeviceTime();
    const auto start = Clock::now();
    if (!d.Click(id)) {
        std::fprintf(stderr, "control %d could not be clicked\n", id);
        std::exit(1);
    }
    Sample s;
    s.totalMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const emu::DeviceTime device = emu::CountedDeviceTime();
    s.diskMs = static_cast<double>(device.diskUs) / 1000.0;
    s.flashMs = static_cast<double>(device.flashBusyMs);
    s.deviceMs = static_cast<double>(device.TotalUs()) / 1000.0;
    return s;
}

emu::Settings UnitSettings() {
    emu::Settings s;
    s.capacity = 1ull << 30;
    s.busySectorEraseMs = 60;
    s.busyProgramMs = 20;
    return s;
}

// The current folder for a program's files (settings, results.csv), restored at the end.
class WorkFolder {
public:
    explicit WorkFolder(const fs::path& folder) : m_previous(fs::current_path()) {
        fs::create_directories(folder);
        fs::current_path(folder);
    }
    ~WorkFolder() { fs::current_path(m_previous); }

private:
    fs::path m_previous;
};

// One program's surroundings: a unit on the emulated enclosure, the substitute libraries bound
// in-process, the headless dialog layer with the program's resources, and a working folder.
struct Station {
    Station(const BridgeLibraryNames& library, const ui::ResourceSet& resources, const char* folder)
        : names(library), unit(root.CreateEnclosure("a", UnitSettings())), session(&resources),
          work(root.Path() / folder) {
        ConfigureBridgeBinding(names, &loader, &out);
    }
    ~Station() { ConfigureBridgeBinding(names); }

    const BridgeLibraryNames names;
    emu::testing::TempRoot root;
    const emu::Enclosure unit;
    emu::testing::InProcessVendorLoader loader;
    std::ostringstream out;
    ui::headless::Session session;
    WorkFolder work;
};

void BenchTessaro(int rounds, std::vector<Row>& rows) {
    Station station(kTessaroBridgeLibrary, TessaroResources(), "tessaro");
    const emu::Enclosure& unit = station.unit;

    Row start10{"Tessaro Start Test, 10 MB", {}};
    Row start100{"Tessaro Start Test, 100 MB", {}};
    Row clear{"Tessaro Clear Record", {}};
    CTessaroDlg dlg;
    ui::headless::Driver d(dlg);
    for (int round = 0; round < rounds; ++round) {
        for (Row* row : {&start10, &start100}) {
            unit.FillTagRecords();
            dlg.GetDlgItem(kTessaroFileSize)->SetWindowText(row == &start10 ? L"10" : L"100");
            const Sample s = Time(d, kTessaroStartTest);
            const auto log = d.Lines(kTessaroLog);
            if (log.size() < 2 || log[log.size() - 2] != L"****ALL TEST PASS****") Fail(row->command, log);
            row->samples.push_back(s);
        }
        unit.FillTagRecords();
        const Sample s = Time(d, kTessaroClearRecord);
        const auto log = d.Lines(kTessaroLog);
        if (log.empty() || log.back() != L"EEPROM Cleared.") Fail(clear.command, log);
        clear.samples.push_back(s);
    }
    rows.push_back(start10);
    rows.push_back(start100);
    rows.push_back(clear);
}

void BenchFlammo(int rounds, std::vector<Row>& rows) {
    Station station(kFlammoBridgeLibrary, FlammoResources(), "flammo");

    std::vector<std::uint8_t> image(kImageBytes);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>((i * 7 + i / 251 + 7) % 255);
    const fs::path imageFile = station.root.Path() / "fw.kxb";
    {
        std::ofstream file(imageFile, std::ios::binary);
        file.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }

    Row burn{"Flammo Burn", {}};
    Row erase{"Flammo Erase EEPROM", {}};
    CFlammoDlg dlg;
    ui::headless::Driver d(dlg);
    d.Type(kFlammoFileName, imageFile.wstring());
    for (int round = 0; round < rounds; ++round) {
        Sample s = Time(d, kFlammoEraseEeprom);
        auto log = d.Lines(kFlammoLog);
        if (log.empty() || log.back() != L"Erase EEPROM completed.") Fail(erase.command, log);
        erase.samples.push_back(s);

        s = Time(d, kFlammoBurn);
        log = d.Lines(kFlammoLog);
        if (log.empty() || log.back() != L"PASSED.") Fail(burn.command, log);
        burn.samples.push_back(s);
    }
    rows.push_back(burn);
    rows.push_back(erase);
}

void BenchRasura(int rounds, std::vector<Row>& rows) {
    Station station(kRasuraBridgeLibrary, RasuraResources(), "rasura");
    const emu::Enclosure& unit = station.unit;

    Row clear{"Rasura Clear Record", {}};
    CRasuraDlg dlg;
    ui::headless::Driver d(dlg);
    for (int round = 0; round < rounds; ++round) {
        unit.FillTagRecords();
        const auto& boxes = station.session.MessageBoxes();
        const std::size_t before = boxes.size();
        const Sample s = Time(d, kRasuraClearRecord);
        if (boxes.size() != before + 1 || boxes.back().text != L"Clear Record OK.")
            Fail(clear.command, {});
        clear.samples.push_back(s);
    }
    rows.push_back(clear);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<Row> rows;
    BenchTessaro(rounds, rows);
    BenchFlammo(rounds, rows);
    BenchRasura(rounds, rows);

    std::printf("| Command | Total | Device (disk + flash busy) | Aim: 1.2 x device + 50 ms | Within |\n");
    std::printf("|---|---|---|---|---|\n");
    bool allWithin = true;
    for (const Row& row : rows) {
        std::vector<double> total, device, disk, flash;
        for (const Sample& s : row.samples) {
            total.push_back(s.totalMs);
            device.push_back(s.deviceMs);
            disk.push_back(s.diskMs);
            flash.push_back(s.flashMs);
        }
        const double aim = 1.2 * Median(device) + 50.0;
        const bool within = Median(total) <= aim;
        allWithin = allWithin && within;
        std::printf("| %s | %.0f ms | %.0f ms (%.0f + %.0f) | %.0f ms | %s |\n", row.command.c_str(), Median(total),
                    Median(device), Median(disk), Median(flash), aim, within ? "yes" : "no");
    }
    std::printf("%d rounds, medians; every command passed.%s\n", rounds,
                allWithin ? "" : " Some commands took longer than the aim.");
    return 0;
}
