/*
 * Ties the About box to its template by passing kIddAboutBox to CDialog.
 */
#include "tester/about_dlg.h"

#include "resources/tessaro/tessaro_resources.h"

CAboutDlg::CAboutDlg() : ui::CDialog(tessaro_res::kIddAboutBox) {}
