#pragma once
// Modal dialogs built from a template of the current resource set (resources.h).
//
//   class CRasuraDlg : public ui::CDialog {
//   public:
//       CRasuraDlg() : ui::CDialog(102, nullptr) {}
//   protected:
//       void DoDataExchange(ui::CDataExchange* dx) override;   // DDX_Control(dx, 1000, m_btn)
//       bool OnInitDialog() override;                           // CDialog::OnInitDialog() first
//       UI_DECLARE_MESSAGE_MAP();
//   };
//
// DoModal creates the window and its controls, attaches the controls (DoDataExchange, through
// CDialog::OnInitDialog), runs OnInitDialog, shows the dialog and runs the modal loop until
// EndDialog. The loop hands each queued message first to PreTranslateMessage of the target
// window's object and of its parents up to the dialog, then to the dialog manager (Tab, Enter,
// Esc), then dispatches it. Enter presses the focused push button, else the default button,
// else sends kIdOk; Esc and the close box send kIdCancel. kIdOk and kIdCancel go to the virtual
// OnOK / OnCancel, which end the dialog with that code.

#include "platform/ui/wnd.h"

namespace ui {

class CDialog : public CWnd {
public:
    explicit CDialog(int templateId, CWnd* parent = nullptr);
    ~CDialog() override;

    // Runs the dialog; returns the code given to EndDialog, or -1 when it could not be created.
    virtual INT_PTR DoModal();
    // Ends the modal loop with that code. Safe from handlers, including ones run by sent
    // messages; the loop wakes even when no further input arrives.
    void EndDialog(int result);

    // Runs DoDataExchange; false when it failed.
    bool UpdateData(bool saveAndValidate = true);

    int GetTemplateId() const { return m_templateId; }
    CWnd* GetParentWnd() const { return m_pParentWnd; }

    // Attaches the controls (UpdateData(false)); true lets the focus go to the first control
    // with a tab stop.
    virtual bool OnInitDialog();

protected:
    virtual void DoDataExchange(CDataExchange* dx);
    virtual void OnOK();       // EndDialog(kIdOk)
    virtual void OnCancel();   // EndDialog(kIdCancel)

    UI_DECLARE_MESSAGE_MAP();

private:
    friend struct DialogAccess;
    void HandleOk() { OnOK(); }
    void HandleCancel() { OnCancel(); }

    int m_templateId;
    CWnd* m_pParentWnd;
    bool m_ended = false;
    int m_result = 0;
    void* m_backendState = nullptr;
};

// The About item of our programs' system menus: a separator, then an item with that command and
// the text of string resource `textId`. Nothing when the string is empty or the dialog has no
// system menu.
void AppendAboutMenuItem(CDialog& dialog, unsigned commandId, int textId);

// The paint of a minimised dialog: erases the icon's background and draws `icon` centred in the
// client area. The programs' OnPaint calls it while IsIconic(), else CDialog::OnPaint.
void PaintMinimizedIcon(CDialog& dialog, Hicon icon);

}  // namespace ui
