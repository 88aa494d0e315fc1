#pragma once
// Tessaro's main dialog: the operator enters the USB identity that an enclosure is to carry
// (vendor and product IDs, manufacturer, product and serial-number strings) and a test size, and
// reads every step of a command as a line in the log. The fields live in INI settings files:
// ".\default.ini" in the current folder is read at start and written when the close box ends the
// dialog; Load config and Save config read and write files the operator picks.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "bridge/drive_set.h"
#include "bridge/vendor_api.h"
#include "platform/os/clock.h"
#include "platform/os/module_loader.h"
#include "platform/os/scsi_port.h"
#include "platform/ui/dialog.h"
#include "platform/ui/post_queue.h"
#include "platform/ui/worker_dialog.h"
#include "disktest/address_probe.h"
#include "disktest/disk_check.h"
#include "disktest/pattern.h"
#include "records/line_station.h"
#include "records/passed_serial_index.h"
#include "tester/background_serial_index.h"
#include "tester/xedit.h"

// Non-zero while the Read Tag worker is to keep polling; the user-interface thread clears it to
// end the worker after its current round.
extern std::atomic<int> g_readTagRunning;

// What the commands that need the vendor library log when it could not be bound.
inline constexpr wchar_t kBridgeLibraryNotLoaded[] = L"The vendor library (BrUsbDll.dll) is not loaded.";

// Start Test and Clear Record run on the dialog's worker thread (ui::CWorkerDialog), the dialog
// reading its messages meanwhile; their lines reach the log in the order they are made.
class CTessaroDlg : public ui::CWorkerDialog {
public:
    explicit CTessaroDlg(ui::CWnd* parent = nullptr);
    // The drive set on a port of the caller's instead of the physical drives.
    explicit CTessaroDlg(os::ScsiPort& port, ui::CWnd* parent = nullptr);
    ~CTessaroDlg() override;

    // The seed of the disk test's pattern: the time in seconds when the dialog started.
    std::uint64_t GetPatternSeed() const { return m_patternSeed; }

    // The clock the Read Tag worker sleeps on between its rounds: the system's unless a test sets
    // another (null restores it). Set it while no worker runs.
    void SetReadTagClock(os::Clock* clock) { m_readTagClock = clock; }
    // The file DUMP writes the flash to: "c:\myfile.dat" unless a test sets another.
    void SetDumpFileName(const ui::CString& fileName) { m_strDumpFile = fileName; }

protected:
    void DoDataExchange(ui::CDataExchange* dx) override;
    bool OnInitDialog() override;

    bool OnDeviceChange(unsigned eventType, std::uintptr_t data);
    void OnSysCommand(unsigned id, ui::LPARAM lParam);
    void OnPaint();
    ui::Hicon OnQueryDragIcon();
    void OnClose();
    void OnEnChangeProduct();
    void OnBnClickedLoadConfig();   // tessarodlg_settings.cpp
    void OnBnClickedSaveConfig();   // tessarodlg_settings.cpp

    // Settings files (tessarodlg_settings.cpp). LoadSettings fills the six fields and the check
    // box, with defaults for what the file lacks. SaveSettings creates the file when there is none
    // and stores the fields in it; true when every value was written.
    void LoadSettings(const ui::CString& path);
    bool SaveSettings(const ui::CString& path);
    // Creates the file only where there is none; false, after the message box, when it neither
    // opens nor can be created.
    bool EnsureSettingsFile(const ui::CString& path);
    // The open-file (open) or save-file dialog of Load config and Save config, starting in the
    // program's folder; true with the path when a file was chosen.
    bool ChooseSettingsFile(bool open, ui::CString& path);
    // Whether the file opens for reading now. A test stands in here for a file that exists but
    // that the system refuses to open (locked, no right to read).
    virtual bool SettingsFileOpens(const ui::CString& path);

    // Start Test (tessarodlg_start_run.cpp) with its flash steps (tessarodlg_user_data.cpp) and
    // disk test (tessarodlg_disk_check.cpp), and Clear Record (tessarodlg_clear_record.cpp). The
    // flash calls go to the drive letter g_driveList[0].
    void OnBnClickedStartTest();
    void OnBnClickedClearRecord();
    // Clear Record's work, for its button and for Start Test: true when the tag records read back
    // erased ("EEPROM Cleared."); false, with its line logged, otherwise.
    bool ClearTagRecords();
    // The VID or PID of the text, 0 when it is not four hexadecimal digits after an optional "0x";
    // the text is left lower-cased and without the prefix.
    static std::uint32_t ParseHexWord(ui::CString& text);
    // Upper-cases the text; true when every character is 0-9 or A-F.
    static bool IsHexSerial(ui::CString& text);
    bool IsTagSectionValid();
    bool SendAtacbCommand(BrLetter letter, BrByte* buffer, int length);
    bool WriteUserData(std::uint32_t vid, std::uint32_t pid, const ui::CString& manufacturer,
                       const ui::CString& product, const ui::CString& serial);
    void IncrementSerial();
    bool RunDiskTest(int sizeMb);
    // After a disk test that passed: false, with its line logged, when its speeds are below the
    // settings' floor (tessarodlg_disk_check.cpp) or when the address probe finds writes that land
    // elsewhere than their LBA says (tessarodlg_address_probe.cpp).
    bool DiskSpeedHolds();
    bool RunAddressProbe(int sizeMb);
    bool WaitFlashReady(BrLetter letter, BrByte* status);
    // The start of a command that works on the flash: stops a Read Tag worker, empties the log,
    // makes sure there is an enclosure and a bound vendor library, refreshes the lists and makes
    // sure they name one enclosure only. False, with its line logged, when the command cannot go on.
    bool BeginFlashCommand();
    // GetDriveList and GetUsbIdList afresh into g_driveList, g_usbIdList and the two results.
    void RefreshBridgeLists();

    // The fields Start Test works with, read on the user-interface thread before its run.
    struct StartTestFields {
        ui::CString vid, pid, fileSize, manufacturer, product, serial;
        bool autoIncrement = false;
    };
    StartTestFields ReadStartTestFields() const;
    // Start Test's steps on the attached unit (worker thread), noting in `record` what the unit
    // record needs; true when the unit passed.
    bool TestUnit(records::UnitRecord& record, const StartTestFields& fields);
    // The start of a run on the worker: a Read Tag worker told to stop has ended before the run
    // works on the drive set, so that none of its lines comes between the run's.
    void EndReadTagForRun();
    // The unit record of a run that reached an enclosure, appended to results.csv (worker thread,
    // before the record goes to the line's database); a record that cannot be written adds one
    // line to the log (tessarodlg_record.cpp).
    void RecordRun(const records::UnitRecord& record);
    // The run's verdict, speeds and, for a failure, the line that ended it (worker thread, at the
    // run's end, before anything else is logged).
    void CompleteRunRecord(records::UnitRecord& record, bool passed);
    // The duplicate guard, when the settings turn it on: false, with its line logged, for a serial
    // number that results.csv records as passed, or when that cannot be told.
    bool SerialIsNew(const ui::CString& serial);

    // The line's record database around a run, when the settings name one
    // (tessarodlg_line_database.cpp); each does nothing without one. OpenLineRun connects and
    // delivers the records that wait for the database: false, with its line, when the station is to
    // test nothing. ClaimLineSerial claims the unit's serial before anything is written to it:
    // false, with its line, when the claim is refused. KeepLineClaim refreshes the claim, at most
    // every kClaimRefreshSeconds. MarkLineSerialWritten records, before the unit's flash is
    // written, that the serial goes into the unit: false, with its line, when that cannot be
    // recorded. FinishLineRun gives the run's record to the database (or to the folder of waiting
    // records).
    bool OpenLineRun();
    bool ClaimLineSerial(std::uint32_t vid, std::uint32_t pid, const ui::CString& serial);
    void KeepLineClaim();
    bool MarkLineSerialWritten();
    void FinishLineRun(const records::UnitRecord& record);
    // True when the run stopped at OpenLineRun, before it looked at the unit.
    bool LineRunStoppedAtOpen() const { return m_lineRun.stoppedAtOpen; }

    void* RegisterUsbDeviceNotification();
    void* RegisterDiskDeviceNotification();
    // After a search: the line that a drive was refused to this process, the first time only.
    void LogDriveDenial();
    // Appends one line at the end of the log; from the worker, in the order the lines are made.
    void Log(const wchar_t* line);
    // Empties the log; from the worker, in order with its lines.
    void ClearLog();
    // A message box owned by the dialog, with the program's name as its caption.
    int ShowMessageBox(const ui::CString& text, unsigned type = ui::kMbOk);

    ui::Hicon m_hIcon;
    os::ModuleHandle m_hBridgeLib = nullptr;
    std::int32_t m_nDriveCount = -1;
    std::int32_t m_nUsbIdResult = -1;
    CxEdit m_editVid;
    CxEdit m_editPid;
    ui::CEdit m_editManufacturer;
    ui::CEdit m_editProduct;
    ui::CEdit m_editFileSize;
    ui::CListBox m_listLog;
    CBridgeDriveSet m_driveSet;
    // Held by whichever thread uses m_driveSet: the Read Tag worker sends its tag command on
    // slot 0 while the user-interface thread may search again or send commands of its own.
    std::mutex m_driveSetLock;
    bool m_bDriveDenialLogged = false;
    CxEdit m_editSerial;
    ui::CButton m_chkAutoInc;
    std::uint64_t m_patternSeed = 0;
    // Seeded once at start; each disk test continues the sequence.
    CTestPattern m_testPattern;
    // The outcome of the last disk test of a Start Test, for the unit record.
    std::optional<DiskTestResult> m_lastDiskTest;
    // The outcome of the address probe of that Start Test, when it ran.
    std::optional<ProbeResult> m_lastProbe;
    // The settings key "RefuseDuplicateSerial" as loaded (empty when the file lacks it); "YES"
    // turns the duplicate guard on.
    ui::CString m_strRefuseDuplicateSerial;
    // The passed serials of results.csv and its pending file, for the guard (worker thread): read
    // first in the background from the dialog's start when the guard is on.
    BackgroundSerialIndex m_passedSerials{records::ResultsFileName()};
    // The settings keys "MinWriteMBps" and "MinReadMBps" as loaded (empty when the file lacks
    // them): the lowest disk-test speeds a unit may show; 0 or nothing turns the check off.
    ui::CString m_strMinWriteMBps;
    ui::CString m_strMinReadMBps;
    // The settings key "RecordDatabase" as loaded: the ODBC connection string of the line's record
    // database, empty when the station keeps its records in results.csv only.
    ui::CString m_strRecordDatabase;
    // The station's side of that database during a run (worker thread), with the run's connection.
    std::unique_ptr<records::LineStation> m_lineStation;
    // What the current run holds in the database; touched by the worker only.
    struct LineRun {
        bool open = false;           // OpenLineRun succeeded
        bool stoppedAtOpen = false;  // OpenLineRun stopped the run
        std::optional<records::UnitClaim> claim;
        std::uint64_t refreshedUs = 0;  // steady-clock time of the claim or its last refresh
        bool refreshing = false;        // false after a refresh failed: the end of the run tells
    };
    LineRun m_lineRun;
    // The last two lines the worker logged since it last emptied the log: the unit record's reason.
    ui::CString m_strRunLines[2];

    UI_DECLARE_MESSAGE_MAP();

    // --- Read Tag with its worker, Clear LBA0 and DUMP (tessarodlg_read_tag.cpp,
    // tessarodlg_service.cpp). Every way the dialog ends (close box, system menu, Esc, Enter)
    // passes through OnOK or OnCancel, which stop the worker before the dialog ends.
    static constexpr unsigned kWmReadTagLines = ui::kWmApp + 1;
    void OnOK() override;
    void OnCancel() override;
    void OnBnClickedReadTag();
    void OnBnClickedClearLba0();
    void OnBnClickedDump();
    static unsigned ReadTagThreadProc(void* param);
    // Ends polling, waits until the worker has ended and drops the lines it has not shown yet;
    // safe when none runs.
    void StopReadTag();
    // The worker's lines, shown on the user-interface thread when it wakes for them.
    ui::LRESULT OnReadTagLines(ui::WPARAM, ui::LPARAM);
    os::Clock& ReadTagClock() const;

    std::thread m_readTagThread;
    ui::CPostQueue<ui::CString> m_readTagLines{kWmReadTagLines};
    os::Clock* m_readTagClock = nullptr;
    ui::CString m_strDumpFile = L"c:\\myfile.dat";
};
