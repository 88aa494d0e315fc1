// Rasura.exe's entry: the application object, the vendor library's names, and the start.

#include "bridge/bridge_api.h"
#include "eraser/rasura_app.h"

CRasuraApp theApp;

int main() {
    ConfigureBridgeBinding(kRasuraBridgeLibrary);
    return ui::RunApplication();
}
