// The start that the commands on the flash share.
#include <cstring>

#include "bridge/bridge_api.h"
#include "tester/tessarodlg.h"

bool CTessaroDlg::BeginFlashCommand() {
    g_readTagRunning = 0;
    m_listLog.ResetContent();

    if (m_driveSet.GetCount() == 0) {
        Log(L"Insert Device before start test!");
        return false;
    }

    // Without the vendor library every flash step would call through an empty slot.
    if (!IsBridgeApiBound()) {
        Log(kBridgeLibraryNotLoaded);
        return false;
    }

    RefreshBridgeLists();
    return true;
}

void CTessaroDlg::RefreshBridgeLists() {
    m_nDriveCount = -1;
    m_nUsbIdResult = -1;
    std::memset(g_driveList, 0, sizeof(g_driveList));
    m_nDriveCount = BridgeApi.GetDriveList(g_driveList, 27);
    m_nUsbIdResult = BridgeApi.GetUsbIdList(g_usbIdList, 256);
}
