// Clear LBA0 and DUMP, two service commands behind hidden buttons.
#include <cstring>
#include <string>
#include <vector>

#include "bridge/bridge_api.h"
#include "platform/os/debug_output.h"
#include "platform/os/exclusive_file.h"
#include "tester/tessarodlg.h"

namespace {
constexpr int kDumpBytes = 0x10000;
constexpr int kDumpReadBytes = 0x1000;
}  // namespace

void CTessaroDlg::OnBnClickedClearLba0() {
    // No count check and no message: on an empty set the write fails in the system call.
    const std::uint8_t zeros[CBridgeDriveSet::kBlockBytes] = {};
    std::lock_guard<std::mutex> lock(m_driveSetLock);
    m_driveSet.WriteSectors(0, 0, zeros, sizeof zeros);
}

void CTessaroDlg::OnBnClickedDump() {
    g_readTagRunning = 0;
    m_listLog.ResetContent();
    if (m_driveSet.GetCount() == 0) {
        Log(L"Insert Device before start test!");
        return;
    }
    // Without the vendor library every read below would call through an empty slot.
    if (!IsBridgeApiBound()) {
        Log(kBridgeLibraryNotLoaded);
        return;
    }

    RefreshDriveLists();
    const BrLetter letter = g_driveList[0];
    // Zeroed first: a read that fails leaves zeros in the file, never what the memory held.
    std::vector<BrByte> flash(kDumpBytes, 0);
    for (int address = 0; address < kDumpBytes; address += kDumpReadBytes)
        BridgeApi.BRSerialFlashRead(letter, address, flash.data() + address, kDumpReadBytes);

    os::ExclusiveFile file;
    if (!file.Create(m_strDumpFile)) {
        os::DebugOutput(L"Can't open file " + m_strDumpFile + L", error = " +
                        std::to_wstring(static_cast<unsigned>(file.Cause())) + L"\n");
        return;
    }
    if (!file.Write(flash.data(), flash.size())) {
        os::DebugOutput(L"Can't write file " + m_strDumpFile + L", error = " +
                        std::to_wstring(static_cast<unsigned>(file.Cause())) + L"\n");
    }
}

void CTessaroDlg::RefreshDriveLists() {
    m_nDriveCount = -1;
    m_nUsbIdResult = -1;
    std::memset(g_driveList, 0, sizeof g_driveList);
    m_nDriveCount = BridgeApi.GetDriveList(g_driveList, 27);
    m_nUsbIdResult = BridgeApi.GetUsbIdList(g_usbIdList, 256);
}
