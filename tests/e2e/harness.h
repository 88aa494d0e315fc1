#pragma once
// End-to-end test harness: a GoogleTest process (built for Windows, run under Wine by ctest)
// starts the real programs against emulated enclosures and drives their dialogs from outside,
// the way an operator would. Everything here polls with a time-out; nothing sleeps a fixed time.
//
// Paths
//   TargetFile("Rasura")        the file of a target named in e2e_add_test(... TARGETS Rasura)
//   ToolPath()                  enclosure.exe
//   HostPath("/work/x")         a host (Unix) path as a Windows path: Z:\work\x
//   ArtifactsDir()              $BS_ARTIFACTS (a host or Windows path), else <source>/artifacts
//
// Emulated enclosures
//   Emulator emu;               a fresh BRIDGE_EMULATOR root in this process's environment, which
//                               every program started afterwards inherits; removed at the end
//   emu.CreateEnclosure("a", {.attached = false})   created in-process (no device message)
//   emu.Plug("a") / emu.Unplug("a")                  enclosure.exe plug|unplug: also broadcasts
//                                                    WM_DEVICECHANGE, as on a real plug-in
//   emu.SetFault("a", emu::Fault::CorruptRead)       changes the settings file in-process
//   emu.Tool({"show", "a"})                          any enclosure.exe command; exit code, output
//
// Programs and their windows
//   Process p = Process::Start(TargetFile("Rasura"));        CreateProcessW, inherited environment
//   Window dlg = p.WaitForDialog(L"Clear Record of Enclosure");  visible "#32770" of that process
//   dlg.ItemEnabled(1000), dlg.ItemText(id), dlg.ListBoxLines(id), dlg.Checked(id)
//   dlg.Click(1000)             false, and nothing sent, when the button is hidden or stays
//                               disabled for kDefaultTimeout (a command still running)
//                               (a posted BM_CLICK would click a disabled button under Wine)
//   dlg.PressKey(VK_RETURN)     WM_KEYDOWN/WM_KEYUP posted to the focused control
//   dlg.TypeText(L"12AB")       WM_CHAR posted to the focused control (through the program's loop)
//   dlg.SetItemText(id, text)   WM_SETTEXT
//   dlg.SendDeviceChange(0x8000)  WM_DEVICECHANGE to this window alone
//   dlg.PostSysCommand(0x0010)  opens e.g. the About box without blocking the test
//   dlg.Answers()               the window's thread answered a sent WM_NULL within kAnswerTimeout
//   Window box = dlg.WaitForMessageBox();  box.MessageText(); box.PressOk();
//   dlg.AnswerMessageBox()      waits for the message box, presses OK, returns its text
//   Window open = dlg.WaitForOwned(L"Open");  open.ChooseFile(path)  (common open/save dialog)
//   dlg.Screenshot("main")      <artifacts>/<suite>.<test>-main.png, window with its frame
//   p.WaitForExit()             the exit code, or nothing on time-out
//
// Posted input is handled after sent messages: after Click/PressKey/TypeText, wait for the
// effect with WaitUntil (a sent query right after may run before the posted input).
//
// Adding a test: see README.md next to this file.

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/testing/temp_root.h"

namespace e2e {

using Ms = std::chrono::milliseconds;
inline constexpr Ms kDefaultTimeout{10000};
// How soon a window whose thread does nothing but read its messages answers a sent message, with
// room for a loaded machine; a test asks while more of a run than this is still to come, so that
// a window held up by the run cannot answer in time.
inline constexpr Ms kAnswerTimeout{2000};

// Calls condition every 10 ms until it returns true or the time-out passes; its last result.
bool WaitUntil(const std::function<bool()>& condition, Ms timeout = kDefaultTimeout);

// A host path as this process sees it. "/a/b" becomes the Windows path Wine maps it to (Z:\a\b);
// a path that is already a Windows path is returned as it is.
std::filesystem::path HostPath(std::string_view path);
// The file of a target named in the test's TARGETS list (a program, a DLL) as a Windows path; the
// test fails when the target is not in the list.
std::filesystem::path TargetFile(std::string_view target);
std::filesystem::path ToolPath();
// The folder for screenshots and other artifacts, created when missing.
std::filesystem::path ArtifactsDir();
// "<suite>.<test>-<stem>" of the running test, usable as a file name.
std::string ArtifactName(std::string_view stem);

struct ToolResult {
    int exitCode = -1;   // -1: did not start or did not end in time
    std::string output;  // standard output and error
};

// Runs a program with the given arguments and the current environment; waits for its end.
ToolResult RunProgram(const std::filesystem::path& exe, const std::vector<std::string>& args,
                      Ms timeout = kDefaultTimeout);

// A temporary BRIDGE_EMULATOR root (see emu::testing::TempRoot) with the control tool at hand.
class Emulator : public emu::testing::TempRoot {
public:
    ToolResult Tool(std::initializer_list<std::string> args, Ms timeout = kDefaultTimeout) const;
    ToolResult Tool(const std::vector<std::string>& args, Ms timeout = kDefaultTimeout) const;
    // enclosure.exe plug|unplug NAME; true when the tool succeeded.
    bool Plug(const std::string& name) const;
    bool Unplug(const std::string& name) const;
    void SetFault(const std::string& name, emu::Fault fault, bool on = true) const;
    // 512 bytes of the flash at the address, read from flash.bin.
    std::vector<std::uint8_t> Flash(const std::string& name, std::uint32_t address, std::size_t length) const;
};

class Window {
public:
    Window() = default;
    explicit Window(HWND hwnd) : hwnd_(hwnd) {}

    HWND Handle() const { return hwnd_; }
    explicit operator bool() const { return hwnd_ != nullptr; }
    bool Exists() const;
    bool Visible() const;
    DWORD ThreadId() const;
    std::wstring Text() const;
    std::wstring ClassName() const;

    HWND Item(int id) const;
    std::wstring ItemText(int id) const;
    bool ItemEnabled(int id) const;
    bool ItemVisible(int id) const;
    bool Checked(int id) const;
    std::vector<std::wstring> ListBoxLines(int id) const;

    // Posts BM_CLICK when the control exists, is visible and enabled; false otherwise.
    bool Click(int id) const;
    void SetItemText(int id, std::wstring_view text) const;
    // The control that has the keyboard focus in this window's thread (GetGUIThreadInfo).
    HWND Focus() const;
    void PressKey(UINT virtualKey) const;
    void TypeText(std::wstring_view text) const;
    void PostCommand(int id) const;
    void PostSysCommand(WPARAM command) const;
    void Close() const;   // posts WM_CLOSE
    // Sends WM_DEVICECHANGE (arrival 0x8000, removal 0x8004) and waits for the handler.
    LRESULT SendDeviceChange(WPARAM eventType) const;
    // Sends WM_NULL (SMTO_ABORTIFHUNG): true when the window's thread answered within the
    // time-out, as the system's own check for a window that is not responding asks it.
    bool Answers(Ms timeout = kAnswerTimeout) const;

    // A visible "#32770" window of the same process owned by this one (message box, About box,
    // file dialog), optionally with the given caption.
    Window FindOwned(std::wstring_view caption = {}) const;
    Window WaitForOwned(std::wstring_view caption = {}, Ms timeout = kDefaultTimeout) const;
    // A message box: an owned "#32770" that has the text control 0xFFFF.
    Window FindMessageBox() const;
    Window WaitForMessageBox(Ms timeout = kDefaultTimeout) const;
    std::wstring MessageText() const;   // of a message box: its static 0xFFFF
    void PressOk() const;               // posts WM_COMMAND(IDOK)
    // Waits for a message box, reads its text, presses OK and waits until it is gone. Empty when
    // no message box came within the time-out.
    std::wstring AnswerMessageBox(Ms timeout = kDefaultTimeout) const;
    // In a common open/save dialog: types the file name into the edit inside 0x47C and presses OK.
    bool ChooseFile(const std::filesystem::path& file) const;

    // Writes the window, frame included, as a PNG into ArtifactsDir(); its path, empty on failure.
    std::filesystem::path Screenshot(std::string_view stem) const;

private:
    HWND hwnd_ = nullptr;
};

// Visible top-level "#32770" windows of a process, optionally with the given caption.
std::vector<Window> DialogsOf(DWORD processId, std::wstring_view caption = {});

class Process {
public:
    // Starts the program with the current environment in workDir (default: the program's folder).
    // Started() is false when CreateProcessW failed.
    static Process Start(const std::filesystem::path& exe, const std::filesystem::path& workDir = {});

    Process() = default;
    Process(Process&& other) noexcept;
    Process& operator=(Process&& other) noexcept;
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    // Ends the program if it still runs (a failed test must not leave it behind).
    ~Process();

    bool Started() const { return process_ != nullptr; }
    DWORD Id() const { return id_; }
    bool Running() const;
    // The visible top-level "#32770" with this caption, once it is there.
    Window WaitForDialog(std::wstring_view caption, Ms timeout = kDefaultTimeout) const;
    // The exit code once the process has ended; nothing when it still runs after the time-out.
    std::optional<DWORD> WaitForExit(Ms timeout = kDefaultTimeout) const;
    void Terminate() const;

private:
    void Release();
    HANDLE process_ = nullptr;
    DWORD id_ = 0;
};

}  // namespace e2e
