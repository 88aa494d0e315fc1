/*
 * Builds the about box from its dialog template; nothing else happens here.
 */
#include "updater/about_dlg.h"

#include "resources/flammo/flammo_resources.h"

CAboutDlg::CAboutDlg() : ui::CDialog(flammo_res::kIddAboutBox) {}
