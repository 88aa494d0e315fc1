#pragma once
// Flammo's application object: runs the main dialog and ends the program with it.

#include "platform/ui/app.h"

class CFlammoApp : public ui::CWinApp {
public:
    CFlammoApp();
    bool InitInstance() override;
};
