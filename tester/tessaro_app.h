#pragma once
// Tessaro's application object: runs the main dialog and ends the program with it.

#include "platform/ui/app.h"

class CTessaroApp : public ui::CWinApp {
public:
    CTessaroApp();
    bool InitInstance() override;
};
