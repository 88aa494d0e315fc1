#pragma once
// The About box of the system menu, template 100.

#include "platform/ui/dialog.h"

class CAboutDlg : public ui::CDialog {
public:
    CAboutDlg();
};
