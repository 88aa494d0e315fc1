/*
 * Wraps the system's open and save dialogs: the constructor collects the options, and DoModal
 * shows the dialog through the backend and keeps the chosen path.
 */
#include "platform/ui/file_dialog.h"

#include "platform/ui/detail/backend.h"

namespace ui {

CFileDialog::CFileDialog(bool openFileDialog, const wchar_t* defExt, const wchar_t* fileName,
                         unsigned flags, const wchar_t* filter, CWnd* parent)
    : m_open(openFileDialog) {
    m_ofn.owner = parent != nullptr ? parent->m_hWnd : nullptr;
    m_ofn.flags = flags;
    if (defExt != nullptr) m_ofn.defExt = defExt;
    if (fileName != nullptr) m_path = fileName;
    if (filter != nullptr) {
        // "Text|pattern|...||" becomes "Text\0pattern\0...\0".
        for (const wchar_t* p = filter; *p != L'\0'; ++p) m_ofn.filter.push_back(*p == L'|' ? L'\0' : *p);
        // Trailing nulls are cut to one: "Text|*.txt||" ends as "Text\0*.txt\0".
        while (m_ofn.filter.size() >= 2 && m_ofn.filter[m_ofn.filter.size() - 1] == L'\0' &&
               m_ofn.filter[m_ofn.filter.size() - 2] == L'\0') {
            m_ofn.filter.pop_back();
        }
    }
}

INT_PTR CFileDialog::DoModal() {
    CString path = m_path;
    const INT_PTR result = backend::FileDialog(m_open, m_ofn, path);
    // Any other result leaves the earlier path in place.
    if (result == kIdOk) m_path = path;
    return result;
}

}  // namespace ui
