// The programs' physical-drive port in the release build: the system's drives and nothing else,
// whatever the environment holds.

#include "platform/os/scsi_port.h"

os::ScsiPort& os::PhysicalDrivePort() { return SystemScsiPort(); }
