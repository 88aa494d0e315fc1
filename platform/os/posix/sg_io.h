#pragma once
// The Linux SCSI generic request for one pass-through block: the block's CDB, direction, buffer
// and timeout, its sense area as the sense buffer. Only for the Linux port and its tests.

#if defined(__linux__)
#include <scsi/sg.h>

#include "platform/os/scsi_pass_through.h"

namespace os::posix {

// The sg_io_hdr (interface 'S', version 3) that carries `block`; it points into the block, which
// must outlive the request.
sg_io_hdr_t MakeSgIoHeader(PassThroughBlock& block);

// An errno value as the system error the ports report (Windows' numbering, see scsi_port.h).
std::uint32_t SystemErrorOf(int error);

// Writes the outcome of a completed SG_IO back into the block as the system does on Windows: the
// SCSI status, the sense length written and the bytes transferred. Returns 0, or, when the request
// failed below the SCSI level, the transport's status: host_status << 16 | driver_status (the
// block's answer fields are then left as they were).
std::uint32_t FinishSgIo(const sg_io_hdr_t& header, PassThroughBlock& block);

}  // namespace os::posix
#endif
