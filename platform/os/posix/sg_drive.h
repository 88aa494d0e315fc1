#pragma once
// One open drive of the Linux port. Its commands go to the SCSI generic device /dev/sgN through
// the sg driver's asynchronous interface (write() hands a request to the device and returns,
// read() takes a completion back), except the data transfers (READ and WRITE, 10 and 16) when the
// drive has a block device node that opens for reading and writing (at the first of them, so that
// a drive only listed or asked for its capacity never opens it): those go through SG_IO on that
// node, where the block layer maps the caller's buffer for the device instead of copying it
// through the sg driver's own (in the guest benchmark about half the time a command). SG_IO
// completes within its call, so a worker thread of the drive makes those calls, one after the
// other in the order issued, while the caller goes on.
//
// The block layer raises any SG_IO time-out below 7 s to 7 s, so the port keeps the command's own
// (2 s) itself: a call that took longer than that and a short margin counts as timed out whatever
// it brought back, as sg gives a command up at its time-out, and the drive then takes no further
// command. The wait for such a call lasts until it returns (the kernel's own time-out and error
// handling bound it): the device moves the caller's buffer itself, so the buffer is the
// kernel's until then. Only for the Linux port and its tests.

#if defined(__linux__)
#include <scsi/sg.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/os/posix/sg_io.h"
#include "platform/os/scsi_port.h"

namespace os::posix {

// Whether the command is a data transfer that goes through the block device node when the drive
// has one: READ(10), WRITE(10), READ(16), WRITE(16). Anything else (INQUIRY, READ CAPACITY, the
// bridge's vendor commands, which the block layer lets only privileged processes send) goes to sg.
bool GoesThroughBlockNode(const std::uint8_t* cdb, std::uint8_t cdbLength);

// "/dev/NAME" for the block device of /dev/sg<number> as sysfs under `sysRoot` ("/sys") names it
// (class/scsi_generic/sg<number>/device/block/NAME), or empty when the device has none.
std::string BlockNodeOf(const std::string& sysRoot, unsigned number);

// How a request is carried out on the block device node: SG_IO on `fd`, 0 or the errno value.
// A stand-in takes its place in the tests.
using BlockNodeCall = int (*)(int fd, sg_io_hdr_t& header);
int SgIoCall(int fd, sg_io_hdr_t& header);

// How long past a command's time-out a call on the block device node may take before the command
// counts as timed out.
inline constexpr unsigned kBlockNodeMarginMs = 500;

// A data transfer with the block device node's worker: the header of its call, and how it went.
// Shared by the request and the worker.
struct BlockNodeJob {
    sg_io_hdr_t header{};
    bool answered = false;   // the call has returned, or the job was dropped unsent
    bool sent = false;       // false: dropped, the drive having had a command time out before it
    bool timedOut = false;   // the call took longer than the time-out and the margin
    int callError = 0;       // errno value of a failed call
};

class SgDrive;

// Opens the sg device at `sgPath` (non-blocking, with a reserve buffer of one 64 KiB chunk) as a
// drive whose data transfers go through `blockNode` (empty: none). Null when it cannot be opened;
// `error` then holds the reason as a system error (Windows' numbering).
SgDrive* OpenSgDrive(const std::string& sgPath, std::string blockNode, std::uint32_t& error);

class SgDrive {
public:
    // Takes the sg descriptor, which must be non-blocking; blockNode is the path of the block
    // device node (empty: none). A node that does not open for reading and writing (a
    // write-protected disk's, say) leaves every command to sg.
    SgDrive(int sg, std::string blockNode, BlockNodeCall call = SgIoCall);
    // Waits for the block node's requests still with the worker, then closes both descriptors.
    ~SgDrive();
    SgDrive(const SgDrive&) = delete;
    SgDrive& operator=(const SgDrive&) = delete;

    // The request's record, behind PendingRequest.event.
    static bool CreateRequest(PendingRequest& request);
    static void ReleaseRequest(PendingRequest& request);

    // As ScsiPort::IssuePassThrough: kErrorIoPending once the request is on its way.
    std::uint32_t Issue(PassThroughBlock& block, PendingRequest& request);
    // As ScsiPort::AwaitRequest. On sg: reads completions until this request's has come, each into
    // the request it names. A request that has not completed by its own time-out and a margin (the
    // kernel gives a timed-out command up itself, after aborting it) fails as a timed-out
    // transport; the kernel may still hold it, so no further completion is read from sg, the drive
    // takes no further request until it is closed, and a request still in flight beside it fails
    // the same way. On the block node: waits for the worker's call to return; one that took
    // longer than the command's time-out and kBlockNodeMarginMs fails as timed out, the drive so
    // too, as on sg.
    std::uint32_t Await(PendingRequest& request);

private:
    bool BlockNodeOpen();
    struct Record;
    std::uint32_t IssueToSg(PassThroughBlock& block, SgRequest& request);
    std::uint32_t IssueToBlockNode(PassThroughBlock& block, Record& record);
    std::uint32_t AwaitSg(PendingRequest& request, SgRequest& sg);
    std::uint32_t AwaitBlockNode(PendingRequest& request, Record& record);
    void Work();

    const int m_sg;
    std::string m_blockNodePath;   // until it has been tried
    int m_blockNode = -1;
    const BlockNodeCall m_call;
    std::atomic<bool> m_givenUp{false};   // a request on sg the kernel may still answer
    int m_nextPackId = 1;

    std::mutex m_lock;   // the worker's queue and its jobs' state
    std::condition_variable m_changed;
    std::deque<std::shared_ptr<BlockNodeJob>> m_queue;
    bool m_stopping = false;
    std::thread m_worker;   // started with the first request on the block node
};

}  // namespace os::posix
#endif
