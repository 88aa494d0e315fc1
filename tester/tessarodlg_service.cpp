// Clear LBA0 and DUMP, two service commands behind hidden buttons.
#include <string>
#include <vector>

#include "bridge/bridge_api.h"
#include "platform/os/debug_output.h"
#include "platform/os/exclusive_file.h"
#include "tester/tessarodlg.h"

namespace {
constexpr int kDumpBytes = 0x10000;
constexpr int kDumpReadBytes = 0x1000;

// "Can't open file %s, error = %u" and its like, to the debug output: the operator sees nothing.
void TraceFileFailure(const wchar_t* failure, const ui::CString& fileName, os::FileCause cause) {
    os::DebugOutput(failure + (L" file " + fileName) + L", error = " +
                    std::to_wstring(static_cast<unsigned>(cause)) + L"\n");
}
}  // namespace

void CTessaroDlg::OnBnClickedClearLba0() {
    // No count check and no message: on an empty set READ CAPACITY fails in the system call.
    std::lock_guard<std::mutex> lock(m_driveSetLock);
    m_driveSet.BeginRun();
    // Logical block 0 in the drive's own length (512 or 4096 bytes); a drive whose capacity
    // answer cannot be used has a block length of 0 and gets nothing written.
    m_driveSet.ReadDriveCapacity(0);
    const std::vector<std::uint8_t> zeros(m_driveSet.BlockLengthAt(0), 0);
    m_driveSet.WriteSectors(0, 0, zeros.data(), static_cast<std::uint32_t>(zeros.size()));
}

void CTessaroDlg::OnBnClickedDump() {
    if (!BeginFlashCommand()) return;

    const BrLetter letter = g_driveList[0];
    // Zeroed first: a read that fails leaves zeros in the file, never what the memory held.
    std::vector<BrByte> flash(kDumpBytes, 0);
    for (int address = 0; address < kDumpBytes; address += kDumpReadBytes)
        BridgeApi.BRSerialFlashRead(letter, address, flash.data() + address, kDumpReadBytes);

    os::ExclusiveFile file;
    if (!file.Create(m_strDumpFile)) {
        TraceFileFailure(L"Can't open", m_strDumpFile, file.Cause());
        return;
    }
    if (!file.Write(flash.data(), flash.size())) {
        TraceFileFailure(L"Can't write", m_strDumpFile, file.Cause());
    }
}
