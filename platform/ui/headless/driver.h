#pragma once
// The headless backend's test interface: in-memory windows with the behaviour of the real ones,
// driven the way an operator would, on any OS.
//
//   ui::headless::Session session(&RasuraResources());   // scripts and records for this test
//   CRasuraDlg dlg;
//   ui::headless::Driver d(dlg);              // DoDataExchange + OnInitDialog, no blocking
//   EXPECT_FALSE(d.Enabled(1000));
//   EXPECT_EQ(d.Send(ui::kWmDeviceChange, 0x8000, 0), 1);
//   EXPECT_TRUE(d.Click(1000));               // false: disabled or hidden, nothing happened
//   ASSERT_EQ(session.MessageBoxes().size(), 1u);
//   EXPECT_EQ(session.MessageBoxes()[0].text, L"Clear Record OK.");
//   EXPECT_EQ(d.PressEnter(), ui::kIdOk);     // the command the dialog manager sent
//   EXPECT_TRUE(d.Ended());
//
// Modal dialogs and boxes that program code opens (DoModal, MessageBox, CFileDialog) do not
// block: message boxes take the next scripted answer (kIdOk when none is queued); file dialogs
// the next scripted file (cancelled when none); dialogs run the next OnNextModal handler, and
// are ended with kIdCancel if still open afterwards. Everything shown is recorded.

#include <chrono>
#include <functional>
#include <string_view>
#include <vector>

#include "platform/ui/app.h"
#include "platform/ui/dialog.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/resources.h"

namespace ui::headless {

class Driver;

struct MessageBoxRecord {
    Hwnd owner;
    CString text;
    CString caption;
    unsigned type;
    int answer;
};

struct FileDialogRecord {
    bool open;              // open-file (true) or save-file dialog
    OpenFileName options;   // as the program prepared them
    bool chosen;
    CString path;           // the answer when chosen
};

struct ModalRecord {
    int templateId;
    CString caption;
    Hwnd parent;
    INT_PTR result;
};

struct MenuItem {
    unsigned flags;   // kMfSeparator for a separator
    unsigned id;
    CString text;
};

struct ControlInfo {
    int id;
    ControlClass cls;
    CString text;
    std::uint32_t style;
    CRect rect;       // in dialog units, from the template
    bool enabled;
    bool visible;
};

struct DrawIconRecord {
    int x, y;
    Hicon icon;
};

// Scripts and records of the headless backend for one test. Construct one per test (not two at
// once); it makes resources current and resets all records on construction and destruction.
class Session {
public:
    explicit Session(const ResourceSet* resources = nullptr);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void AnswerMessageBox(int answer);
    const std::vector<MessageBoxRecord>& MessageBoxes() const;

    void AnswerFileDialog(CString path);
    void CancelFileDialog();
    const std::vector<FileDialogRecord>& FileDialogs() const;

    void OnNextModal(std::function<void(Driver&)> handler);
    const std::vector<ModalRecord>& ModalDialogs() const;

    // What program start asked of the platform.
    const std::vector<InitCommonControlsExParams>& CommonControlsInits() const;
    bool ControlContainerEnabled() const;

    // Client size in pixels given to dialogs created from now on (default: template size
    // converted with base units 6 x 13, as for "MS Shell Dlg" 9 pt at 96 dpi).
    void SetClientSize(int width, int height);
};

// Drives one dialog created without the modal loop. Destroying the driver destroys the window.
class Driver {
public:
    explicit Driver(CDialog& dialog);
    ~Driver();
    Driver(const Driver&) = delete;
    Driver& operator=(const Driver&) = delete;

    CDialog& Dialog() const { return m_dialog; }
    Hwnd Window() const;

    // --- state
    bool Ended() const;    // EndDialog was called
    INT_PTR Result() const;
    CString Caption() const;
    CString Text(int id) const;
    bool Enabled(int id) const;
    bool Visible(int id) const;
    int Checked(int id) const;
    std::vector<CString> Lines(int id) const;   // list box lines in order
    std::vector<ControlInfo> Controls() const;  // in template order
    int FocusId() const;                        // id of the focused control; 0 when none
    std::vector<MenuItem> SystemMenu() const;
    Hicon Icon(bool big) const;
    int RepaintCount(int id) const;             // UpdateWindow calls on the control (0: dialog)
    bool Iconic() const;
    int IconEraseCount() const;                 // WM_ICONERASEBKGND seen by the dialog
    const std::vector<DrawIconRecord>& DrawnIcons() const;

    // --- input, as the real modal loop delivers it
    // Focuses the control and delivers one WM_CHAR per character through PreTranslateMessage.
    void Type(int id, std::wstring_view chars);
    // A key press to the focused control (kVkReturn, kVkEscape, kVkTab, ...); returns the
    // command id the dialog manager sent (0 when none).
    int PressKey(unsigned virtualKey);
    int PressEnter() { return PressKey(kVkReturn); }
    int PressEscape() { return PressKey(kVkEscape); }
    // A mouse click: false (and nothing happens) when the control is disabled or hidden.
    bool Click(int id);
    // Moves the focus as a click into the control would; false when it cannot take it.
    bool SetFocus(int id);
    LRESULT Send(unsigned message, WPARAM wParam = 0, LPARAM lParam = 0);
    // The close box (WM_SYSCOMMAND SC_CLOSE).
    void Close();
    void Minimize();
    void Restore();
    // Delivers WM_PAINT to the dialog.
    void Paint();
    // A dialog that runs its commands on a worker (CWorkerDialog): Click and PressKey return
    // only when the command they started has ended and its end has been applied, as for an
    // operator who waits; after SetWaitForCommands(false) they return at once, so that a test
    // can act during the run.
    void SetWaitForCommands(bool wait) { m_waitForCommands = wait; }
    bool CommandRunning() const;
    // Pumps posted messages until no command runs; false when one still runs at the time-out.
    bool WaitForCommand(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Runs the posted messages queued so far (PostMessage from any thread); returns how many.
    int PumpPosted();
    // Pumps posted messages until done() or the time-out; returns done().
    bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

private:
    void WaitIfAsked();

    CDialog& m_dialog;
    bool m_ownsWindow;
    bool m_waitForCommands = true;
};

}  // namespace ui::headless
