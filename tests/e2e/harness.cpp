/*
 * Runs programs for the end-to-end tests and operates their windows from another process. Host
 * paths are turned into Windows paths first. A console program goes through RunProgram, which
 * collects its output and exit code. A windowed one is held by a Process, whose WaitForDialog
 * yields a Window, a plain handle that can outlive the real window. Questions to a window are sent
 * with a time limit, while clicks, keys and commands are posted, so a test has to poll with
 * WaitUntil for their effect. The emulator calls either run the control tool or load an enclosure
 * and work on it directly.
 */
#include "tests/e2e/harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "tests/e2e/png_writer.h"

namespace e2e {
namespace detail {
// "Target=host path|Target=host path", generated for each test program by e2e_add_test().
extern const char kTargets[];
}  // namespace detail

namespace fs = std::filesystem;

namespace {

// Upper bound for one query, so that a program that has stopped taking messages makes the query
// fail instead of blocking the test for good.
constexpr UINT kSendTimeoutMs = 10000;
// The control that holds the text of a system message box; FindMessageBox also uses its presence
// to tell a message box from other dialogs.
constexpr int kMessageBoxTextId = 0xFFFF;
// The file name field of the open-file dialog, where ChooseFile starts its search for the edit
// control.
constexpr int kFileNameComboId = 0x47C;

// UTF-8 to UTF-16. The length is passed explicitly, so the view needs no terminator and none is
// counted in the result. Empty text returns early because MultiByteToWideChar treats a length of 0
// as an error.
std::wstring Widen(std::string_view text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

// Quotes one command-line argument the way the C runtime splits it again.
std::wstring QuoteArgument(const std::wstring& arg) {
    // An empty argument has to be quoted too, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are special just before a quote: each is doubled and one more escapes the
        // quote itself, so one backslash and a quote become three backslashes and a quote. Before
        // any other character they are copied as they are.
        if (c == L'"') out.append(backslashes * 2 + 1, L'\\');
        else out.append(backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    // Backslashes at the end stand before the closing quote, so they are doubled or they would
    // escape it: a folder with a space and one trailing backslash ends in two backslashes and the
    // quote.
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

// Returns false, with *result untouched, when the window is gone or does not reply in time. A
// reply of 0 is still a success, as the message's own result comes back separately from the
// call's.
bool SendQuery(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    DWORD_PTR value = 0;
    if (SendMessageTimeoutW(hwnd, message, wParam, lParam, SMTO_NORMAL, kSendTimeoutMs, &value) == 0) return false;
    *result = static_cast<LRESULT>(value);
    return true;
}

// WM_GETTEXT is sent (not read from the window's caption copy) so that edit controls answer too.
std::wstring TextOf(HWND hwnd) {
    if (hwnd == nullptr) return {};
    LRESULT length = 0;
    // An empty text and a failed query both give an empty string; callers cannot tell them apart.
    if (!SendQuery(hwnd, WM_GETTEXTLENGTH, 0, 0, &length) || length <= 0) return {};
    // WM_GETTEXT counts the terminator in the buffer size, hence the extra character; the resize
    // below cuts it off again, and also fits a text that became shorter between the two messages.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    LRESULT copied = 0;
    if (!SendQuery(hwnd, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), &copied)) return {};
    text.resize(static_cast<std::size_t>(std::max<LRESULT>(copied, 0)));
    return text;
}

std::wstring ClassOf(HWND hwnd) {
    // Zeroed, so a window that has just gone gives an empty class name, which matches none of the
    // classes compared here.
    wchar_t name[64] = {};
    GetClassNameW(hwnd, name, 64);
    return name;
}

DWORD ProcessOf(HWND hwnd) {
    // Stays 0 when the window no longer exists, and so matches no started program.
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    return pid;
}

std::vector<HWND> TopLevelWindows() {
    std::vector<HWND> windows;
    // EnumWindows takes a plain function pointer, so the lambda captures nothing and gets the
    // vector through the LPARAM. The list is a snapshot: a window in it may be gone by the time a
    // caller looks at it.
    EnumWindows(
        [](HWND hwnd, LPARAM param) -> BOOL {
            reinterpret_cast<std::vector<HWND>*>(param)->push_back(hwnd);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&windows));
    return windows;
}

bool IsVisibleDialog(HWND hwnd, std::wstring_view caption) {
    // "#32770" is the system's window class for dialogs, message boxes and the common file dialogs
    // included.
    if (!IsWindowVisible(hwnd) || ClassOf(hwnd) != L"#32770") return false;
    if (caption.empty()) return true;
    // The caption is the window's own text, kept by the system: no message to the busy program.
    wchar_t text[512] = {};
    GetWindowTextW(hwnd, text, 512);
    return caption == text;
}

// Works byte by byte, so a non-ASCII character in UTF-8 becomes several underscores, and the
// slashes in the name of a parameterised test cannot turn into folders.
std::string SafeFileName(std::string text) {
    for (char& c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == '_';
        if (!ok) c = '_';
    }
    return text;
}

}  // namespace

// Polls about every 10 ms. The condition runs at least once even with a zero timeout, and once
// more after the deadline, so a slow machine that overslept does not report a false failure. The
// time a condition itself takes is not cut short.
bool WaitUntil(const std::function<bool()>& condition, Ms timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(Ms(10));
    }
}

fs::path HostPath(std::string_view path) {
    // Anything without a leading slash is taken as a Windows or relative path already.
    if (path.empty() || path.front() != '/') return fs::path(Widen(path));
    // Wine maps the host's file system; ask it where, and fall back to its default drive Z:.
    using DosName = WCHAR*(CDECL*)(LPCSTR);
    // Wine's kernel32 exports this function and Windows' own does not, so the lookup may fail and
    // lead to the fallback below.
    if (HMODULE kernel = GetModuleHandleW(L"kernel32.dll")) {
        if (auto toDos = reinterpret_cast<DosName>(
                reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_dos_file_name")))) {
            // The function reads a C string, and a view need not end in a terminator.
            const std::string terminated(path);
            if (WCHAR* dos = toDos(terminated.c_str())) {
                fs::path result(dos);
                // Wine allocates the name on the process heap and leaves it to the caller to free;
                // the path above already holds its own copy.
                HeapFree(GetProcessHeap(), 0, dos);
                return result;
            }
        }
    }
    // For example /home/a/b becomes Z:\home\a\b.
    std::wstring dos = L"Z:" + Widen(path);
    std::replace(dos.begin(), dos.end(), L'/', L'\\');
    return fs::path(dos);
}

fs::path TargetFile(std::string_view target) {
    std::string_view table = detail::kTargets;
    while (!table.empty()) {
        // find gives npos for the last entry, which has no bar after it; the minimum turns that
        // into the end of the table. With "A=/x|B=/y" the first round sees "A=/x" and leaves
        // "B=/y", the second leaves nothing and the loop ends.
        const std::size_t end = std::min(table.find('|'), table.size());
        const std::string_view entry = table.substr(0, end);
        const std::size_t eq = entry.find('=');
        if (eq != std::string_view::npos && entry.substr(0, eq) == target) return HostPath(entry.substr(eq + 1));
        table.remove_prefix(std::min(end + 1, table.size()));
    }
    // Marks the test as failed without stopping it; the caller goes on with an empty path.
    ADD_FAILURE() << "target " << target << " is not in this test's TARGETS list";
    return {};
}

fs::path ToolPath() { return HostPath(E2E_TOOL); }

fs::path ArtifactsDir() {
    const char* configured = std::getenv("BS_ARTIFACTS");
    // A variable that is set but empty counts as not set.
    fs::path dir = configured != nullptr && *configured != '\0' ? HostPath(configured)
                                                                 : HostPath(E2E_SOURCE_DIR) / "artifacts";
    std::error_code ec;
    // With an error code the call does not throw. A folder that could not be made shows up later,
    // when a file cannot be written into it.
    fs::create_directories(dir, ec);
    return dir;
}

std::string ArtifactName(std::string_view stem) {
    std::string name;
    // Outside a running test there is no test information, and the name is the stem alone. Inside
    // one, the stem "main" gives Suite.Test-main, so tests do not overwrite each other's files.
    if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
        name = std::string(info->test_suite_name()) + "." + info->name() + "-";
    return SafeFileName(name + std::string(stem));
}

// When the program cannot be started or does not end in time, exitCode keeps the value a new
// ToolResult has; output gathered before a timeout is still returned.
ToolResult RunProgram(const fs::path& exe, const std::vector<std::string>& args, Ms timeout) {
    ToolResult result;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inherit, 0)) return result;
    // Both ends were created inheritable; the program needs just the write end, so the read end is
    // taken back before it starts.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

    std::wstring commandLine = QuoteArgument(exe.wstring());
    for (const auto& arg : args) commandLine += L" " + QuoteArgument(Widen(arg));

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    // Output and errors share one pipe, so they arrive in the order in which the program wrote
    // them.
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    PROCESS_INFORMATION info{};
    // CreateProcessW may modify the command line buffer, so it gets the string's own writable
    // storage. Handle inheritance is on for the sake of the pipe.
    const BOOL started = CreateProcessW(exe.wstring().c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info);
    // The program has its own copy by now. With this one closed, the pipe breaks once the last
    // writer has gone, and peeking at it then fails instead of finding it merely empty.
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        return result;
    }
    CloseHandle(info.hThread);

    auto drain = [&] {
        DWORD available = 0;
        // ReadFile on an empty pipe would block past the deadline, so a read happens just when
        // bytes are waiting, and for no more than are there.
        while (PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
            char buffer[4096];
            DWORD got = 0;
            if (!ReadFile(readEnd, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr) || got == 0)
                break;
            result.output.append(buffer, got);
        }
    };
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
        // Emptied while waiting as well: a program with much to say would otherwise stall on a
        // full pipe and never end.
        drain();
        ended = WaitForSingleObject(info.hProcess, 10) == WAIT_OBJECT_0;
    }
    // Takes what was written between the last drain and the program's end.
    drain();
    DWORD code = 0;
    if (ended && GetExitCodeProcess(info.hProcess, &code)) {
        result.exitCode = static_cast<int>(code);
    } else {
        // Reached on a timeout. The program is ended so that it does not linger into later tests,
        // and the wait is needed because TerminateProcess returns before the process is gone.
        TerminateProcess(info.hProcess, 1);
        WaitForSingleObject(info.hProcess, 5000);
    }
    CloseHandle(info.hProcess);
    CloseHandle(readEnd);
    return result;
}

// ---- Emulator

ToolResult Emulator::Tool(std::initializer_list<std::string> args, Ms timeout) const {
    return RunProgram(ToolPath(), std::vector<std::string>(args), timeout);
}

ToolResult Emulator::Tool(const std::vector<std::string>& args, Ms timeout) const {
    return RunProgram(ToolPath(), args, timeout);
}

bool Emulator::Plug(const std::string& name) const {
    // A failure is recorded here with the tool's output, and also returned so that a test can stop
    // on it.
    const ToolResult r = Tool({"plug", name});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return r.exitCode == 0;
}

bool Emulator::Unplug(const std::string& name) const {
    const ToolResult r = Tool({"unplug", name});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    return r.exitCode == 0;
}

void Emulator::SetFault(const std::string& name, emu::Fault fault, bool on) const {
    // Changes one fault in the loaded settings and saves them whole, without running the control
    // tool.
    emu::Enclosure enclosure = Load(name);
    enclosure.settings().Set(fault, on);
    EXPECT_TRUE(enclosure.Save()) << "cannot save the settings of " << name;
}

std::vector<std::uint8_t> Emulator::Flash(const std::string& name, std::uint32_t address, std::size_t length) const {
    std::vector<std::uint8_t> bytes(length);
    // A failed read marks the test as failed but still returns length bytes, so the caller's
    // comparison runs as well.
    EXPECT_TRUE(Load(name).ReadFlash(address, bytes.data(), length)) << "cannot read the flash of " << name;
    return bytes;
}

// ---- Window

bool Window::Exists() const { return hwnd_ != nullptr && IsWindow(hwnd_); }
bool Window::Visible() const { return Exists() && IsWindowVisible(hwnd_); }
DWORD Window::ThreadId() const { return GetWindowThreadProcessId(hwnd_, nullptr); }
std::wstring Window::Text() const { return TextOf(hwnd_); }
std::wstring Window::ClassName() const { return ClassOf(hwnd_); }

HWND Window::Item(int id) const { return GetDlgItem(hwnd_, id); }
std::wstring Window::ItemText(int id) const { return TextOf(Item(id)); }
bool Window::ItemEnabled(int id) const {
    HWND item = Item(id);
    // A control that does not exist reads as disabled, so waiting for it to become enabled runs
    // into the timeout.
    return item != nullptr && IsWindowEnabled(item);
}
bool Window::ItemVisible(int id) const {
    HWND item = Item(id);
    // IsWindowVisible also looks at the parents, so an item of a hidden dialog counts as hidden.
    return item != nullptr && IsWindowVisible(item);
}

bool Window::Checked(int id) const {
    LRESULT state = 0;
    // A missing control, a failed query and the third, indeterminate state all read as not
    // checked.
    return SendQuery(Item(id), BM_GETCHECK, 0, 0, &state) && state == BST_CHECKED;
}

// Reads the list with one message per count, length and text, so the program can change it in
// between. The result may then be a partial list, which is why tests compare it repeatedly until
// it matches.
std::vector<std::wstring> Window::ListBoxLines(int id) const {
    std::vector<std::wstring> lines;
    HWND list = Item(id);
    LRESULT count = 0;
    if (list == nullptr || !SendQuery(list, LB_GETCOUNT, 0, 0, &count)) return lines;
    for (LRESULT i = 0; i < count; ++i) {
        LRESULT length = 0;
        // A negative length is the list box's error reply, for a line removed since the count was
        // taken.
        if (!SendQuery(list, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0, &length) || length < 0) break;
        std::wstring line(static_cast<std::size_t>(length) + 1, L'\0');
        LRESULT copied = 0;
        if (!SendQuery(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(line.data()), &copied))
            break;
        line.resize(static_cast<std::size_t>(std::max<LRESULT>(copied, 0)));
        lines.push_back(std::move(line));
    }
    return lines;
}

bool Window::Click(int id) const {
    HWND button = Item(id);
    // A missing or hidden button fails at once; a disabled one is waited for.
    if (button == nullptr || !IsWindowVisible(button)) return false;
    // A command still running on the program's worker keeps its buttons disabled after its last
    // line is shown; an operator waits for the button, and so does the click.
    if (!WaitUntil([button] { return IsWindowEnabled(button) != FALSE; })) return false;
    // Posted, not sent: a click that opens a modal dialog would otherwise hold the test until that
    // dialog closes. True means the click is queued, not that it has been handled.
    return PostMessageW(button, BM_CLICK, 0, 0) != 0;
}

void Window::SetItemText(int id, std::wstring_view text) const {
    const std::wstring terminated(text);
    LRESULT ignored = 0;
    SendQuery(Item(id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(terminated.c_str()), &ignored);
}

HWND Window::Focus() const {
    // GetFocus knows just the calling thread's focus; this asks about the thread of another
    // program's window.
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(ThreadId(), &info)) return nullptr;
    return info.hwndFocus;
}

void Window::PressKey(UINT virtualKey) const {
    HWND target = Focus();
    if (target == nullptr) target = hwnd_;
    const UINT scan = MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC);
    // The low word is the repeat count and the scan code starts at bit 16. Esc, scan code 1, gives
    // 0x00010001 for the press; the release adds bit 30 (was down) and bit 31 (going up), giving
    // 0xC0010001.
    const LPARAM down = 1 | static_cast<LPARAM>(scan) << 16;
    const LPARAM up = down | (LPARAM{1} << 30) | (LPARAM{1} << 31);
    // Posted so that the keys pass through the program's message loop, where a dialog turns Esc
    // into its cancel command; a sent message would go round that loop.
    PostMessageW(target, WM_KEYDOWN, virtualKey, down);
    PostMessageW(target, WM_KEYUP, virtualKey, up);
}

void Window::TypeText(std::wstring_view text) const {
    HWND target = Focus();
    if (target == nullptr) target = hwnd_;
    // Posted characters keep their order. They arrive without key presses, so a handler that waits
    // for WM_KEYDOWN does not see them.
    for (const wchar_t c : text) PostMessageW(target, WM_CHAR, c, 1);
}

void Window::PostCommand(int id) const {
    // Goes straight to the dialog as if the button had reported a click, so unlike Click it works
    // whether or not the button is visible or enabled.
    PostMessageW(hwnd_, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(Item(id)));
}

void Window::PostSysCommand(WPARAM command) const { PostMessageW(hwnd_, WM_SYSCOMMAND, command, 0); }

void Window::Close() const { PostMessageW(hwnd_, WM_CLOSE, 0, 0); }

LRESULT Window::SendDeviceChange(WPARAM eventType) const {
    // Sent, so the handler has run when this returns. A result of 0 can also mean that the window
    // did not reply.
    LRESULT result = 0;
    SendQuery(hwnd_, WM_DEVICECHANGE, eventType, 0, &result);
    return result;
}

bool Window::Answers(Ms timeout) const {
    DWORD_PTR result = 0;
    // WM_NULL does nothing, so a reply shows merely that the window's thread is taking messages,
    // and that whatever it was handling before is finished. A window the system already regards as
    // hung fails at once.
    return SendMessageTimeoutW(hwnd_, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, static_cast<UINT>(timeout.count()),
                               &result) != 0;
}

Window Window::FindOwned(std::wstring_view caption) const {
    const DWORD pid = ProcessOf(hwnd_);
    for (HWND candidate : TopLevelWindows()) {
        // Ownership tells this window's own dialogs from others of the same program.
        if (candidate != hwnd_ && GetWindow(candidate, GW_OWNER) == hwnd_ && ProcessOf(candidate) == pid &&
            IsVisibleDialog(candidate, caption))
            return Window(candidate);
    }
    return Window();
}

Window Window::WaitForOwned(std::wstring_view caption, Ms timeout) const {
    Window found;
    // The condition stores what it finds, so after a timeout found is the empty Window of the last
    // try.
    WaitUntil([&] { return static_cast<bool>(found = FindOwned(caption)); }, timeout);
    return found;
}

Window Window::FindMessageBox() const {
    const DWORD pid = ProcessOf(hwnd_);
    for (HWND candidate : TopLevelWindows()) {
        // The text control is required too, so an owned open-file dialog is not taken for a
        // message box.
        if (candidate != hwnd_ && GetWindow(candidate, GW_OWNER) == hwnd_ && ProcessOf(candidate) == pid &&
            IsVisibleDialog(candidate, {}) && GetDlgItem(candidate, kMessageBoxTextId) != nullptr)
            return Window(candidate);
    }
    return Window();
}

Window Window::WaitForMessageBox(Ms timeout) const {
    Window found;
    WaitUntil([&] { return static_cast<bool>(found = FindMessageBox()); }, timeout);
    return found;
}

std::wstring Window::MessageText() const { return TextOf(GetDlgItem(hwnd_, kMessageBoxTextId)); }

// Names the OK command directly, which serves message boxes and the file dialog alike, with no
// need to find the button.
void Window::PressOk() const { PostMessageW(hwnd_, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); }

std::wstring Window::AnswerMessageBox(Ms timeout) const {
    const Window box = WaitForMessageBox(timeout);
    if (!box) return {};
    // Read before OK is pressed, as the text goes with the box. The wait for its closing keeps a
    // following call from finding the same box again.
    const std::wstring text = box.MessageText();
    box.PressOk();
    EXPECT_TRUE(WaitUntil([&] { return !box.Exists(); })) << "the message box did not close";
    return text;
}

bool Window::ChooseFile(const fs::path& file) const {
    HWND combo = Item(kFileNameComboId);
    if (combo == nullptr) return false;
    // The name field is a combo box (or a combo box inside ComboBoxEx32) with an edit inside.
    HWND edit = ClassOf(combo) == L"Edit" ? combo : nullptr;
    if (edit == nullptr) {
        EnumChildWindows(
            combo,
            [](HWND child, LPARAM param) -> BOOL {
                // EnumChildWindows visits nested children as well, so the edit is found at either
                // depth; the search stops at the first one.
                if (ClassOf(child) != L"Edit") return TRUE;
                *reinterpret_cast<HWND*>(param) = child;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&edit));
    }
    if (edit == nullptr) return false;
    // The full path goes into the name field, so the folder the dialog happens to show does not
    // matter.
    const std::wstring name = file.wstring();
    LRESULT ignored = 0;
    if (!SendQuery(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(name.c_str()), &ignored)) return false;
    PressOk();
    return true;
}

// Gives the path of the PNG, or an empty path when the window is not visible or the capture or the
// writing fails.
fs::path Window::Screenshot(std::string_view stem) const {
    if (!Visible()) return {};
    // A window counts as visible before the window manager has put it on the X display that
    // the capture reads; a program's newest window becomes the foreground window once it is
    // there. Give it that moment (an owner behind its modal box may never become foreground, and
    // the wait just ends).
    WaitUntil([&] { return GetForegroundWindow() == hwnd_; }, Ms(1000));
    // On top and freshly painted: the capture reads the screen, as the operator would see it.
    // The program paints asynchronously, so wait until no part of the window or of its controls
    // is left to paint.
    SetWindowPos(hwnd_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    RedrawWindow(hwnd_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
    const auto painted = [this] {
        // An empty update region means that painting has begun, not that it is finished; the
        // message after the wait covers the rest.
        if (GetUpdateRect(hwnd_, nullptr, FALSE)) return false;
        bool pending = false;
        EnumChildWindows(
            hwnd_,
            [](HWND child, LPARAM param) -> BOOL {
                if (!GetUpdateRect(child, nullptr, FALSE)) return TRUE;
                *reinterpret_cast<bool*>(param) = true;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&pending));
        return !pending;
    };
    // The outcome is ignored: a window that keeps repainting is captured after two seconds as it
    // stands.
    WaitUntil(painted, Ms(2000));
    LRESULT ignored = 0;
    // The window's region is cleared when its paint handler begins, so drawing may still be going
    // on. The reply to this message comes after that handler has returned.
    SendQuery(hwnd_, WM_NULL, 0, 0, &ignored);
    GdiFlush();

    RECT rect{};
    if (!GetWindowRect(hwnd_, &rect)) return {};
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    if (width <= 0 || height <= 0) return {};

    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;   // top-down rows
    info.bmiHeader.biPlanes = 1;
    // At 32 bits a row needs no padding, so the pixels can be read as one unbroken run.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    fs::path written;
    if (bitmap != nullptr && bits != nullptr) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        const bool copied = BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY) != 0;
        // GDI may batch its calls; the copy must be complete before the bitmap's memory is read
        // directly.
        GdiFlush();
        // A bitmap cannot be deleted while it is selected into a device context.
        SelectObject(memory, old);
        if (copied) {
            std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3);
            const auto* bgra = static_cast<const std::uint8_t*>(bits);
            for (std::size_t i = 0, n = rgb.size() / 3; i < n; ++i) {
                // The bitmap stores blue, green, red and an unused byte, the PNG wants red, green,
                // blue: for pixel 1, bytes 6, 5 and 4 go to 3, 4 and 5.
                rgb[3 * i] = bgra[4 * i + 2];
                rgb[3 * i + 1] = bgra[4 * i + 1];
                rgb[3 * i + 2] = bgra[4 * i];
            }
            const fs::path path = ArtifactsDir() / (ArtifactName(stem) + ".png");
            if (WritePng(path, static_cast<unsigned>(width), static_cast<unsigned>(height), rgb)) written = path;
        }
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return written;
}

// WaitForDialog takes the first entry, so the order matters: unowned windows come first, and
// within each group the order of the enumeration is kept.
std::vector<Window> DialogsOf(DWORD processId, std::wstring_view caption) {
    std::vector<Window> dialogs;
    for (HWND hwnd : TopLevelWindows())
        if (ProcessOf(hwnd) == processId && IsVisibleDialog(hwnd, caption)) dialogs.emplace_back(hwnd);
    // Main windows before the boxes they own (a message box may carry the main window's caption).
    std::stable_partition(dialogs.begin(), dialogs.end(),
                          [](const Window& w) { return GetWindow(w.Handle(), GW_OWNER) == nullptr; });
    return dialogs;
}

// ---- Process

Process Process::Start(const fs::path& exe, const fs::path& workDir) {
    Process process;
    // Without a given folder the program starts in its own.
    const fs::path dir = workDir.empty() ? exe.parent_path() : workDir;
    std::wstring commandLine = QuoteArgument(exe.wstring());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(exe.wstring().c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        dir.wstring().c_str(), &startup, &info)) {
        // The test is marked as failed and gets an empty Process, which reads as not running and
        // yields no dialogs.
        ADD_FAILURE() << "cannot start " << exe.string() << ": error " << GetLastError();
        return process;
    }
    CloseHandle(info.hThread);
    // The open handle also keeps the process id from being reused, so looking up windows by id_
    // cannot hit a different program.
    process.process_ = info.hProcess;
    process.id_ = info.dwProcessId;
    return process;
}

Process::Process(Process&& other) noexcept : process_(other.process_), id_(other.id_) {
    // The source must let go of the handle, or its destructor would end the program that has just
    // been handed over.
    other.process_ = nullptr;
    other.id_ = 0;
}

Process& Process::operator=(Process&& other) noexcept {
    if (this != &other) {
        // A program this object still holds is ended before the new one is taken over.
        Release();
        process_ = other.process_;
        id_ = other.id_;
        other.process_ = nullptr;
        other.id_ = 0;
    }
    return *this;
}

Process::~Process() { Release(); }

void Process::Release() {
    if (process_ == nullptr) return;
    // A program still running when its Process goes is ended by force, and waited for, so that
    // things declared before it, such as an emulator, are torn down after it.
    if (Running()) {
        TerminateProcess(process_, 1);
        WaitForSingleObject(process_, 5000);
    }
    CloseHandle(process_);
    process_ = nullptr;
}

// A wait of zero milliseconds is a poll: a timeout means that the process has not ended.
bool Process::Running() const { return process_ != nullptr && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }

Window Process::WaitForDialog(std::wstring_view caption, Ms timeout) const {
    Window found;
    WaitUntil(
        [&] {
            const auto dialogs = DialogsOf(id_, caption);
            if (!dialogs.empty()) found = dialogs.front();
            // Stops early when the program has ended, since no dialog can come any more; the
            // result is then an empty Window unless one was found.
            return static_cast<bool>(found) || !Running();
        },
        timeout);
    return found;
}

// No value means there was no process, it was still running at the timeout, or its code could not
// be read. A program that is still running is left alone.
std::optional<DWORD> Process::WaitForExit(Ms timeout) const {
    if (process_ == nullptr) return std::nullopt;
    if (WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) return std::nullopt;
    DWORD code = 0;
    if (!GetExitCodeProcess(process_, &code)) return std::nullopt;
    return code;
}

// Keeps the handle open, unlike Release, so WaitForExit can still report the exit code, 1 for a
// program ended here.
void Process::Terminate() const {
    if (Running()) {
        TerminateProcess(process_, 1);
        WaitForSingleObject(process_, 5000);
    }
}

}  // namespace e2e
