// Tessaro.exe's entry: the application object, the vendor library's names, and the start.

#include "bridge/bridge_api.h"
#include "tester/tessaro_app.h"

CTessaroApp theApp;

int main() {
    ConfigureBridgeBinding(kTessaroBridgeLibrary);
    return ui::RunApplication();
}
