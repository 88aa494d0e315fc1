#pragma once
// The physical-drive port on the emulated enclosures. Builds that link it (everything but the
// release build) get a PhysicalDrivePort() that opens emulated enclosures instead of the system's
// drives while BRIDGE_EMULATOR is set; the release build links the system's drives only, so the
// variable has no effect there.

#include "platform/os/scsi_port.h"

namespace emu {

// The emulated enclosures under BRIDGE_EMULATOR only (nothing opens while it is unset).
os::ScsiPort& EmulatedScsiPort();
// True when BRIDGE_EMULATOR is set and not empty.
bool EmulatorSelected();

}  // namespace emu
