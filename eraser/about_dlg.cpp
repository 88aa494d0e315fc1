/*
 * Ties the about box to its dialog resource, nothing more.
 */
#include "eraser/about_dlg.h"

#include "resources/rasura/rasura_resources.h"

CAboutDlg::CAboutDlg() : ui::CDialog(rasura_res::kIddAboutBox) {}
