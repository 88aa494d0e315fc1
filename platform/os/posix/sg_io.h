#pragma once
// The Linux SCSI generic request for one pass-through block: the block's CDB, direction, buffer
// and timeout, its sense area as the sense buffer. Only for the Linux port and its tests.

#if defined(__linux__)
#include <scsi/sg.h>

#include <cstdint>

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

// One request on the sg driver's asynchronous interface: the header written to the device and,
// once its completion has been read back, the answer in it. A completion read from the device
// may belong to another request on the same descriptor; it names its request through usr_ptr.
struct SgRequest {
    sg_io_hdr_t header{};
    PassThroughBlock* block = nullptr;
    bool answered = false;
};

// The header written for `block` on behalf of `request`: that of MakeSgIoHeader, with the request
// as usr_ptr and `packId` as pack_id, and without direct I/O. Also notes the header and the block
// in the request.
//
// Without direct I/O the driver moves the data through a buffer of its own and writes a READ's
// data and the sense into the caller's memory only inside the read() that takes the completion.
// A request the port has given up (its time-out and the margin past) is never read back, so the
// kernel cannot write into a buffer its owner has freed meanwhile. With direct I/O (the driver's
// allow_dio) the device would move the caller's buffer itself, whenever the command ends.
sg_io_hdr_t MakeSgAsyncHeader(PassThroughBlock& block, SgRequest& request, int packId);

// A completion as read() returns it: copies its answer (status, masked and message status, sense
// length written, host and driver status, residual, duration, info) into the request it names and
// marks that answered. Returns that request, or null for a header that names none.
SgRequest* TakeCompletion(const sg_io_hdr_t& completed);

// The host status the kernel reports for a command that timed out (DID_TIME_OUT), in the place
// FinishSgIo puts it: what a request gets that has not completed by its time-out and the margin.
inline constexpr std::uint32_t kTransportTimedOut = 0x03u << 16;

// How long past a request's own time-out the port waits for the kernel to give it up itself
// (usb-storage aborts and resets the device first: seconds).
inline constexpr unsigned kAnswerMarginMs = 30000;

}  // namespace os::posix
#endif
