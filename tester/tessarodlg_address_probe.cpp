// The address probe of Start Test: after the disk test passed, a few tagged blocks spread over the
// disk are written, read back and restored (disktest/address_probe.h), so that a unit whose writes
// land elsewhere than their LBA says (a truncating bridge firmware, a disk claiming more capacity
// than it stores) fails before its identity is written.

#include <mutex>
#include <string>

#include "disktest/address_probe.h"
#include "platform/os/wall_clock.h"
#include "tester/tessarodlg.h"

bool CTessaroDlg::RunAddressProbe(int sizeMb) {
    std::lock_guard<std::mutex> lock(m_driveSetLock);
    // Around the disk test's own area, on the capacity the disk test read: the area's blocks are
    // the ones the disk test has just overwritten, every other block is left as it was found.
    CAddressProbe probe(m_driveSet, 0);
    const std::uint64_t seed = static_cast<std::uint64_t>(os::CurrentTimeSeconds());
    m_lastProbe = probe.Run(m_driveSet.CapacityAt(0), sizeMb, seed);
    if (m_lastProbe->Passed()) {
        Log(L"Address probe: OK.");
        return true;
    }
    // Names the block that read back wrong and what it held, or the blocks a unit pulled out
    // mid-probe kept with the probe's data.
    const std::string line = DescribeProbeResult(*m_lastProbe);
    Log(std::wstring(line.begin(), line.end()).c_str());
    return false;
}
