// Clear Record: erases the enclosure's tag records and checks that they read back erased. Start
// Test runs it as its last step and fails when the records did not clear.

#include <algorithm>
#include <array>

#include "bridge/bridge_api.h"
#include "tester/tessarodlg.h"
#include "tester/user_data_block.h"

void CTessaroDlg::OnBnClickedClearRecord() {
    RunCommand([this] {
        EndReadTagForRun();
        ClearTagRecords();
    });
}

bool CTessaroDlg::ClearTagRecords() {
    if (!BeginFlashCommand()) return false;

    const BrLetter letter = g_driveList[0];
    BridgeApi.BRSerialFlashSectorErase(letter, kTagSectionAddress);

    // A busy flash reads as erased bytes: only a flash that reports ready can show the erase.
    BrByte status = 0;
    if (!WaitFlashReady(letter, &status)) {
        Log(L"EEPROM Clear fail.");
        return false;
    }

    // Zeroed, so that a read that delivers nothing never passes for an erased sector.
    std::array<BrByte, kTagSectionBytes> records{};
    BridgeApi.BRSerialFlashRead(letter, kTagSectionAddress, records.data(),
                                static_cast<int>(records.size()));
    const bool erased =
        std::all_of(records.begin(), records.end(), [](BrByte b) { return b == 0xFF; });
    Log(erased ? L"EEPROM Cleared." : L"EEPROM Clear fail.");
    return erased;
}
