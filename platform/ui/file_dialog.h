#pragma once
// The common open-file and save-file dialogs.
//
//   ui::CFileDialog dlg(true, nullptr, nullptr, 0x1808, L"Binary File (*.kxb)|*.kxb||", this);
//   dlg.m_ofn.initialDir = L"Binary File";
//   dlg.m_ofn.maxFile = 2048;
//   if (dlg.DoModal() == 1) m_editFileName.SetWindowText(dlg.GetPathName());

#include "platform/ui/wnd.h"

namespace ui {

// The fields of OPENFILENAME that our programs set.
struct OpenFileName {
    Hwnd owner = nullptr;
    CString filter;              // pairs of (shown text, pattern), each NUL-terminated
    unsigned filterIndex = 1;    // 1-based
    unsigned maxFile = 260;      // size of the path buffer in characters
    CString initialDir;          // empty: the system's choice
    CString defExt;              // added when the typed name has none (without the dot)
    CString title;               // empty: the system's title
    unsigned flags = 0;          // kOfn*
};

class CFileDialog {
public:
    // filter in MFC's form: "Text|pattern|Text|pattern||".
    CFileDialog(bool openFileDialog, const wchar_t* defExt = nullptr,
                const wchar_t* fileName = nullptr, unsigned flags = 0,
                const wchar_t* filter = nullptr, CWnd* parent = nullptr);

    // kIdOk (1) when a file was chosen, kIdCancel when cancelled or failed.
    INT_PTR DoModal();
    CString GetPathName() const { return m_path; }
    bool IsOpenDialog() const { return m_open; }

    OpenFileName m_ofn;

private:
    bool m_open;
    CString m_path;   // also the initial file name
};

}  // namespace ui
