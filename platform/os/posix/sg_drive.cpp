#include "platform/os/posix/sg_drive.h"

#if defined(__linux__)
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <new>

namespace os::posix {

bool GoesThroughBlockNode(const std::uint8_t* cdb, std::uint8_t cdbLength) {
    if (cdbLength == 0) return false;
    switch (cdb[0]) {
    case 0x28:   // READ(10)
    case 0x2A:   // WRITE(10)
        return cdbLength == 10;
    case 0x88:   // READ(16)
    case 0x8A:   // WRITE(16)
        return cdbLength == 16;
    default:
        return false;
    }
}

std::string BlockNodeOf(const std::string& sysRoot, unsigned number) {
    const std::string folder = sysRoot + "/class/scsi_generic/sg" + std::to_string(number) + "/device/block";
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return {};
    std::string name;
    int found = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::string(entry->d_name) == "." || std::string(entry->d_name) == "..") continue;
        name = entry->d_name;
        ++found;
    }
    ::closedir(dir);
    // A device with more than one is not one disk: leave it to sg.
    return found == 1 ? "/dev/" + name : std::string();
}

int SgIoCall(int fd, sg_io_hdr_t& header) {
    for (;;) {
        if (::ioctl(fd, SG_IO, &header) == 0) return 0;
        if (errno != EINTR) return errno != 0 ? errno : EIO;
    }
}

SgDrive* OpenSgDrive(const std::string& sgPath, std::string blockNode, std::uint32_t& error) {
    // Without blocking: a read finds a completion or none, the wait is poll's.
    const int sg = ::open(sgPath.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (sg < 0) {
        error = SystemErrorOf(errno);
        return nullptr;
    }
    // sg moves each request's data through a reserve buffer of 32 KiB unless told otherwise, and
    // gathers fresh pages for every larger request: one as large as a chunk saves that.
    int reserve = 65536;
    ::ioctl(sg, SG_SET_RESERVED_SIZE, &reserve);
    auto* drive = new (std::nothrow) SgDrive(sg, std::move(blockNode));
    if (drive == nullptr) {
        ::close(sg);
        error = kErrorGenFailure;
    }
    return drive;
}

SgDrive::SgDrive(int sg, std::string blockNode, BlockNodeCall call)
    : m_sg(sg), m_blockNodePath(std::move(blockNode)), m_call(call) {}

SgDrive::~SgDrive() {
    if (m_worker.joinable()) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stopping = true;
        }
        m_changed.notify_all();
        m_worker.join();
    }
    if (m_blockNode >= 0) ::close(m_blockNode);
    if (m_sg >= 0) ::close(m_sg);
}

// The record behind PendingRequest.event: the request on sg, or the job on the block node.
struct SgDrive::Record {
    SgRequest sg;   // first: a completion read from sg names it through usr_ptr
    std::shared_ptr<BlockNodeJob> job;
};

bool SgDrive::CreateRequest(PendingRequest& request) {
    request.event = new (std::nothrow) Record;
    return request.event != nullptr;
}

void SgDrive::ReleaseRequest(PendingRequest& request) {
    delete static_cast<Record*>(request.event);
    request.event = nullptr;
}

std::uint32_t SgDrive::Issue(PassThroughBlock& block, PendingRequest& request) {
    if (request.event == nullptr) return kErrorInvalidParameter;
    auto& record = *static_cast<Record*>(request.event);
    record.job.reset();
    if (GoesThroughBlockNode(block.sptd.cdb, block.sptd.cdbLength) && BlockNodeOpen())
        return IssueToBlockNode(block, record);
    return IssueToSg(block, record.sg);
}

bool SgDrive::BlockNodeOpen() {
    if (!m_blockNodePath.empty()) {
        m_blockNode = ::open(m_blockNodePath.c_str(), O_RDWR | O_CLOEXEC);
        m_blockNodePath.clear();
    }
    return m_blockNode >= 0;
}

std::uint32_t SgDrive::IssueToSg(PassThroughBlock& block, SgRequest& request) {
    if (m_givenUp) return kErrorSemTimeout;
    const sg_io_hdr_t header = MakeSgAsyncHeader(block, request, m_nextPackId);
    m_nextPackId = m_nextPackId == 0x7FFFFFFF ? 1 : m_nextPackId + 1;
    for (;;) {
        const ssize_t written = ::write(m_sg, &header, sizeof header);
        if (written == static_cast<ssize_t>(sizeof header)) return kErrorIoPending;
        if (written < 0 && errno == EINTR) continue;
        return SystemErrorOf(written < 0 && errno != 0 ? errno : EIO);
    }
}

std::uint32_t SgDrive::IssueToBlockNode(PassThroughBlock& block, Record& record) {
    if (m_givenUp) return kErrorSemTimeout;
    auto job = std::make_shared<BlockNodeJob>();
    job->header = MakeSgIoHeader(block);
    record.sg.block = &block;
    record.job = job;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_queue.push_back(std::move(job));
        if (!m_worker.joinable()) m_worker = std::thread([this] { Work(); });
    }
    m_changed.notify_all();
    return kErrorIoPending;
}

void SgDrive::Work() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_changed.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
        if (m_queue.empty()) return;   // stopping, nothing left
        const std::shared_ptr<BlockNodeJob> job = std::move(m_queue.front());
        m_queue.pop_front();
        // Nothing more goes to a drive that has had a command time out.
        if (!m_givenUp) {
            lock.unlock();
            const auto start = std::chrono::steady_clock::now();
            const int error = m_call(m_blockNode, job->header);
            const auto took = std::chrono::steady_clock::now() - start;
            lock.lock();
            job->callError = error;
            job->sent = true;
            job->timedOut =
                took > std::chrono::milliseconds(std::uint64_t{job->header.timeout} + kBlockNodeMarginMs);
            if (job->timedOut) m_givenUp = true;
        }
        job->answered = true;
        m_changed.notify_all();
    }
}

std::uint32_t SgDrive::Await(PendingRequest& request) {
    if (request.event == nullptr) return kErrorInvalidParameter;
    auto& record = *static_cast<Record*>(request.event);
    return record.job != nullptr ? AwaitBlockNode(request, record) : AwaitSg(request, record.sg);
}

std::uint32_t SgDrive::AwaitBlockNode(PendingRequest& request, Record& record) {
    BlockNodeJob& job = *record.job;
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [&] { return job.answered; });
    }
    if (!job.sent || job.timedOut) {
        request.transportStatus = kTransportTimedOut;
        return 0;
    }
    if (job.callError != 0) return SystemErrorOf(job.callError);
    request.transportStatus = FinishSgIo(job.header, *record.sg.block);
    return 0;
}

std::uint32_t SgDrive::AwaitSg(PendingRequest& request, SgRequest& sg) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::uint64_t{sg.header.timeout} + kAnswerMarginMs);
    // A wait that fails in the system call gives its request up as a time-out does.
    const auto giveUp = [this](std::uint32_t error) {
        m_givenUp = true;
        return error;
    };
    while (!sg.answered) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Once a request on the drive has been given up, no completion is read from it any more
        // (one might name that request, whose record is gone): the others fail alike.
        if (left.count() <= 0 || m_givenUp) {
            m_givenUp = true;
            request.transportStatus = kTransportTimedOut;
            return 0;
        }
        pollfd ready{m_sg, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno != EINTR) return giveUp(SystemErrorOf(errno));
        if (polled <= 0) continue;
        sg_io_hdr_t completed{};
        const ssize_t got = ::read(m_sg, &completed, sizeof completed);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN) return giveUp(SystemErrorOf(errno));
            // Nothing to read although the device said so: it is going away.
            if ((ready.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return giveUp(kErrorDeviceNotConnected);
            continue;
        }
        if (got == 0) return giveUp(kErrorDeviceNotConnected);
        if (got == static_cast<ssize_t>(sizeof completed)) TakeCompletion(completed);
    }
    request.transportStatus = FinishSgIo(sg.header, *sg.block);
    return 0;
}

}  // namespace os::posix
#endif
