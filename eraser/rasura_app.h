#pragma once
// Rasura's application object: runs the main dialog and ends the program with it.

#include "platform/ui/app.h"

class CRasuraApp : public ui::CWinApp {
public:
    CRasuraApp();
    bool InitInstance() override;
};
