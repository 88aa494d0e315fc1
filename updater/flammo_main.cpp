// Flammo.exe's entry: the application object, the vendor library's names, and the start.

#include "bridge/bridge_api.h"
#include "updater/flammo_app.h"

CFlammoApp theApp;

int main() {
    ConfigureBridgeBinding(kFlammoBridgeLibrary);
    return ui::RunApplication();
}
