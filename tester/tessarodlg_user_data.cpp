// The flash steps of Start Test (the tag-section check, the bridge's ATACB command and the
// user-data update) through the vendor library by drive letter, and the start that Start Test and
// Clear Record share.

#include <algorithm>
#include <array>
#include <cstring>

#include "bridge/bridge_api.h"
#include "tester/tessarodlg.h"
#include "tester/user_data_block.h"

namespace {

constexpr std::size_t kAtacbBlockBytes = 24;
constexpr BrByte kAtacbCommandByte = 0xFA;  // at offset 19
constexpr BrByte kAtacbFailedBit = 0x04;    // in byte 8 after the call

void PutLe32(BrByte* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<BrByte>(value >> (8 * i));
}

}  // namespace

bool CTessaroDlg::BeginFlashCommand() {
    g_readTagRunning = 0;
    ClearLog();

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

    // The flash calls go to the first letter listed and the disk test to the first drive found:
    // with a second unit attached these may be two units, and a command would report on a unit it
    // never worked on.
    if (m_driveSet.GetCount() > 1 || m_nDriveCount > 1) {
        Log(L"More than one enclosure is attached. Please attach only one enclosure and try again.");
        return false;
    }
    return true;
}

void CTessaroDlg::RefreshBridgeLists() {
    m_nDriveCount = -1;
    m_nUsbIdResult = -1;
    std::memset(g_driveList, 0, sizeof(g_driveList));
    m_nDriveCount = BridgeApi.GetDriveList(g_driveList, 27);
    m_nUsbIdResult = BridgeApi.GetUsbIdList(g_usbIdList, 256);
}

bool CTessaroDlg::WaitFlashReady(BrLetter letter, BrByte* status) {
    return ::WaitFlashReady(letter, status);
}

bool CTessaroDlg::IsTagSectionValid() {
    // Zeroed, so that a read that delivers nothing reads as invalid.
    std::array<BrByte, kTagSectionBytes> section{};
    BridgeApi.BRSerialFlashRead(g_driveList[0], kTagSectionAddress, section.data(),
                                static_cast<int>(section.size()));
    const auto first = section.begin() + 38;
    const auto last = section.begin() + 42;
    const bool erased = std::all_of(first, last, [](BrByte b) { return b == 0xFF; });
    const bool zero = std::all_of(first, last, [](BrByte b) { return b == 0x00; });
    return !erased && !zero;
}

bool CTessaroDlg::SendAtacbCommand(BrLetter letter, BrByte* buffer, int length) {
    BrByte block[kAtacbBlockBytes] = {};
    PutLe32(block, 1);
    PutLe32(block + 4, static_cast<std::uint32_t>(length));
    block[19] = kAtacbCommandByte;
    const int result = BridgeApi.ATACBExecute(letter, block, buffer, length, 0);
    return result == 0 && (block[8] & kAtacbFailedBit) == 0;
}

bool CTessaroDlg::WriteUserData(std::uint32_t vid, std::uint32_t pid,
                                const ui::CString& manufacturer, const ui::CString& product,
                                const ui::CString& serial) {
    const BrLetter letter = g_driveList[0];
    UserDataBlock block =
        BuildUserDataBlock(static_cast<std::uint16_t>(vid), static_cast<std::uint16_t>(pid),
                           manufacturer, product, serial);
    BrByte status = 0;

    // A chip still erasing may ignore the programming, and a busy chip reads as erased bytes:
    // nothing done or read before it reports ready counts.
    BridgeApi.BRSerialFlashSectorErase(letter, kUserDataAddress);
    if (!WaitFlashReady(letter, &status)) return false;

    BridgeApi.BRSerialFlashProgramming(letter, kUserDataAddress, block.data(),
                                       static_cast<int>(block.size()));
    if (!WaitFlashReady(letter, &status)) return false;

    UserDataBlock readBack{};
    BridgeApi.BRSerialFlashRead(letter, kUserDataAddress, readBack.data(),
                                static_cast<int>(readBack.size()));
    return readBack == block;
}
