#pragma once
// Ports for the drive set whose one drive is a file: INQUIRY names it "b719", READ CAPACITY (10,
// and 16 beyond 32 bits) gives the file's size in blocks of the chosen length, READ and WRITE (10
// and 16) are pread/pwrite at (LBA − the blocks before the file) × the block length. What the drive
// set and the code above it cost by themselves, without an emulated enclosure. With blocks before
// the file, the file is the end of a larger disk: a small file then stands for a disk whose area
// lies past block 2^32.
//
// FilePort carries out every command within IssuePassThrough (a port with no asynchronous form).
// AsyncFilePort carries out READ and WRITE on a thread of its own, in the order they were issued,
// as a device does while its caller makes the next command's data: IssuePassThrough queues them and
// answers pending, AwaitRequest waits for the one asked for.

#include <linux/aio_abi.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "platform/os/scsi_port.h"

// The file as a disk: what one command does to it.
class FileDisk {
public:
    FileDisk(int fd, std::uint64_t bytes, std::uint32_t blockLength, std::uint64_t blocksBefore)
        : fd_(fd), bytes_(bytes), blockLength_(blockLength), blocksBefore_(blocksBefore) {}

    static bool IsTransfer(const os::PassThroughBlock& block) {
        const std::uint8_t op = block.sptd.cdb[0];
        return op == 0x28 || op == 0x88 || op == 0x2A || op == 0x8A;
    }
    static bool IsWrite(const os::PassThroughBlock& block) {
        return block.sptd.cdb[0] == 0x2A || block.sptd.cdb[0] == 0x8A;
    }

    // 0, or the system error the port answers.
    std::uint32_t Execute(os::PassThroughBlock& block) const {
        const auto& r = block.sptd;
        auto* data = static_cast<std::uint8_t*>(os::DataBufferOf(block));
        const std::uint64_t lastLba = blocksBefore_ + bytes_ / blockLength_ - 1;
        const auto length = static_cast<ssize_t>(r.dataTransferLength);
        std::uint8_t answer[12] = {};
        switch (r.cdb[0]) {
        case 0x12:
            std::memset(data, 0, r.dataTransferLength);
            if (r.dataTransferLength >= 40) std::memcpy(data + 36, "b719", 4);
            return 0;
        case 0x25:
            Put(answer, lastLba >= 0xFFFFFFFF ? 0xFFFFFFFF : lastLba, 4);
            Put(answer + 4, blockLength_, 4);
            std::memcpy(data, answer, r.dataTransferLength < 8 ? r.dataTransferLength : 8);
            return 0;
        case 0x9E:
            Put(answer, lastLba, 8);
            Put(answer + 8, blockLength_, 4);
            std::memcpy(data, answer, r.dataTransferLength < 12 ? r.dataTransferLength : 12);
            return 0;
        case 0x28:
        case 0x88:
            return ::pread(fd_, data, r.dataTransferLength, Offset(r.cdb, r.cdbLength)) == length
                       ? 0
                       : os::kErrorGenFailure;
        case 0x2A:
        case 0x8A:
            return ::pwrite(fd_, data, r.dataTransferLength, Offset(r.cdb, r.cdbLength)) == length
                       ? 0
                       : os::kErrorGenFailure;
        default:
            return os::kErrorNotSupported;
        }
    }

    int Fd() const { return fd_; }
    // Where a READ or WRITE's data lies in the file.
    off_t OffsetOf(const os::PassThroughBlock& block) const { return Offset(block.sptd.cdb, block.sptd.cdbLength); }

private:
    static void Put(std::uint8_t* p, std::uint64_t value, int bytes) {
        for (int i = bytes - 1; i >= 0; --i, value >>= 8) p[i] = static_cast<std::uint8_t>(value);
    }
    off_t Offset(const std::uint8_t* cdb, std::uint8_t cdbLength) const {
        std::uint64_t lba = 0;
        const int bytes = cdbLength == 16 ? 8 : 4;
        for (int i = 0; i < bytes; ++i) lba = (lba << 8) | cdb[2 + i];
        return static_cast<off_t>((lba - blocksBefore_) * blockLength_);
    }

    int fd_;
    std::uint64_t bytes_;
    std::uint32_t blockLength_;
    std::uint64_t blocksBefore_;
};

// The one drive of a file port: drive 0, the port itself.
class FileDrivePort : public os::ScsiPort {
public:
    os::DeviceHandle OpenDrive(unsigned number) override { return number == 0 ? this : nullptr; }
    void CloseDrive(os::DeviceHandle) override {}
    std::uint32_t LastOpenError() const override { return os::kErrorFileNotFound; }
    std::string DriveName(unsigned number) const override { return "file drive " + std::to_string(number); }
};

// Every command carried out within IssuePassThrough.
class FilePort final : public FileDrivePort {
public:
    FilePort(int fd, std::uint64_t bytes, std::uint32_t blockLength = 512, std::uint64_t blocksBefore = 0)
        : disk_(fd, bytes, blockLength, blocksBefore) {}

    bool CreateRequestEvent(os::PendingRequest& request) override {
        request.event = this;
        return true;
    }
    void ReleaseRequestEvent(os::PendingRequest& request) override { request.event = nullptr; }
    std::uint32_t AwaitRequest(os::DeviceHandle, os::PendingRequest&) override { return 0; }

    std::uint32_t IssuePassThrough(os::DeviceHandle, os::PassThroughBlock& block,
                                   os::PendingRequest&) override {
        return disk_.Execute(block);
    }

private:
    FileDisk disk_;
};

// READ and WRITE carried out on the port's own thread, one after the other in the order issued;
// the other commands within IssuePassThrough. Each request's record (its block, whether it is
// done, its error) is what CreateRequestEvent places in request.event, released with the request.
// Only the thread touches the file and the blocks it has taken until their caller's AwaitRequest
// has seen them done.
//
// Waiting (the thread for the next command, AwaitRequest for its command) first polls for up to
// `pollMicroseconds`, then sleeps until woken. A command in the page cache takes about as long as
// the system takes to wake a sleeping thread, so with 0 (sleep at once, as a system's completion
// event does) the waking shows beside the commands; polling shows what overlapping the two
// threads gives without it.
class AsyncFilePort final : public FileDrivePort {
public:
    // The thread's time so far: inside pread/pwrite by kind, summed over the commands, and its
    // processor time over its life (polling and the waking included).
    struct Spent {
        double writing = 0, reading = 0;   // seconds of the steady clock
        double idle = 0;                   // waiting with no command queued (polling or asleep)
        double processor = 0;
        std::uint64_t threadSlept = 0;     // times the thread fell asleep for want of a command
        std::uint64_t callerSlept = 0;     // times an AwaitRequest fell asleep
    };

    AsyncFilePort(int fd, std::uint64_t bytes, std::uint32_t blockLength = 512, std::uint64_t blocksBefore = 0,
                  unsigned pollMicroseconds = 0)
        : disk_(fd, bytes, blockLength, blocksBefore), poll_(std::chrono::microseconds(pollMicroseconds)),
          thread_([this] { Run(); }) {}
    ~AsyncFilePort() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        work_.notify_one();
        thread_.join();
    }
    AsyncFilePort(const AsyncFilePort&) = delete;
    AsyncFilePort& operator=(const AsyncFilePort&) = delete;

    bool CreateRequestEvent(os::PendingRequest& request) override {
        request.event = new Record;
        return true;
    }
    void ReleaseRequestEvent(os::PendingRequest& request) override {
        delete static_cast<Record*>(request.event);
        request.event = nullptr;
    }

    std::uint32_t IssuePassThrough(os::DeviceHandle, os::PassThroughBlock& block,
                                   os::PendingRequest& request) override {
        if (!FileDisk::IsTransfer(block)) return disk_.Execute(block);
        auto* record = static_cast<Record*>(request.event);
        if (record == nullptr) return os::kErrorInvalidParameter;
        record->block = &block;
        record->done.store(false, std::memory_order_relaxed);
        bool wake;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(record);
            queued_.store(queue_.size(), std::memory_order_release);
            wake = threadSleeps_;
        }
        if (wake) work_.notify_one();
        return os::kErrorIoPending;
    }

    std::uint32_t AwaitRequest(os::DeviceHandle, os::PendingRequest& request) override {
        auto* record = static_cast<Record*>(request.event);
        if (record == nullptr) return os::kErrorInvalidParameter;
        if (!Poll([&] { return record->done.load(std::memory_order_acquire); })) {
            std::unique_lock<std::mutex> lock(mutex_);
            ++awaiting_;
            if (!record->done.load(std::memory_order_relaxed)) ++spent_.callerSlept;
            finished_.wait(lock, [&] { return record->done.load(std::memory_order_relaxed); });
            --awaiting_;
        }
        return record->error;
    }

    Spent TimeSpent() {
        Spent spent;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            spent = spent_;
        }
        clockid_t clock;
        timespec t{};
        if (::pthread_getcpuclockid(thread_.native_handle(), &clock) == 0 && ::clock_gettime(clock, &t) == 0)
            spent.processor = static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
        return spent;
    }

private:
    struct Record {
        os::PassThroughBlock* block = nullptr;
        std::atomic<bool> done{false};
        std::uint32_t error = 0;   // written before done, read after it
    };

    using Clock = std::chrono::steady_clock;

    // True once `ready` holds, false when polling for it found it not within the time.
    template <class Ready>
    bool Poll(Ready ready) const {
        if (poll_.count() == 0) return ready();
        const Clock::time_point until = Clock::now() + poll_;
        // Between the looks the thread yields: when the other side, or another process, shares its
        // processor, that one runs instead of waiting out the poll. (A pause instruction instead
        // costs more in a virtual machine, where it can hand the processor back to the host.)
        for (;;) {
            if (ready()) return true;
            if (Clock::now() >= until) return ready();
            std::this_thread::yield();
        }
    }

    void Run() {
        for (;;) {
            const Clock::time_point idleSince = Clock::now();
            Poll([&] { return queued_.load(std::memory_order_acquire) != 0; });
            std::unique_lock<std::mutex> lock(mutex_);
            if (queue_.empty() && !stopping_) ++spent_.threadSlept;
            threadSleeps_ = true;
            work_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            threadSleeps_ = false;
            if (queue_.empty()) return;   // closing, nothing left
            spent_.idle += std::chrono::duration<double>(Clock::now() - idleSince).count();
            Record* record = queue_.front();
            queue_.pop_front();
            queued_.store(queue_.size(), std::memory_order_relaxed);
            lock.unlock();

            const bool write = FileDisk::IsWrite(*record->block);
            const Clock::time_point start = Clock::now();
            const std::uint32_t error = disk_.Execute(*record->block);
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            record->error = error;
            lock.lock();
            (write ? spent_.writing : spent_.reading) += seconds;
            record->done.store(true, std::memory_order_release);
            const bool wake = awaiting_ != 0;
            lock.unlock();
            if (wake) finished_.notify_all();
        }
    }

    FileDisk disk_;
    const std::chrono::microseconds poll_;
    mutable std::mutex mutex_;
    std::condition_variable work_;       // a record was queued, or the port is closing
    std::condition_variable finished_;   // a record is done
    std::deque<Record*> queue_;          // issued, not yet taken by the thread
    std::atomic<std::size_t> queued_{0}; // its size, for polling without the lock
    bool threadSleeps_ = false;          // the thread waits on work_
    int awaiting_ = 0;                   // callers waiting on finished_
    bool stopping_ = false;
    Spent spent_;
    std::thread thread_;   // last: starts once the rest is there
};

// READ and WRITE handed to the kernel's asynchronous I/O (io_submit), their completions taken with
// io_getevents, on the caller's thread: the file's own form of a driver that takes a request and
// answers it later, with no thread of the port's between the caller and the file. With O_DIRECT the
// kernel carries the request out while the caller goes on; through the page cache io_submit copies
// the data before it returns, so there the commands go one after the other.
class AioFilePort final : public FileDrivePort {
public:
    AioFilePort(int fd, std::uint64_t bytes, std::uint32_t blockLength = 512, std::uint64_t blocksBefore = 0)
        : disk_(fd, bytes, blockLength, blocksBefore) {
        if (::syscall(SYS_io_setup, 8, &context_) != 0) context_ = 0;
    }
    ~AioFilePort() override {
        if (context_ != 0) ::syscall(SYS_io_destroy, context_);
    }
    AioFilePort(const AioFilePort&) = delete;
    AioFilePort& operator=(const AioFilePort&) = delete;

    bool Usable() const { return context_ != 0; }

    bool CreateRequestEvent(os::PendingRequest& request) override {
        request.event = new Record;
        return true;
    }
    void ReleaseRequestEvent(os::PendingRequest& request) override {
        delete static_cast<Record*>(request.event);
        request.event = nullptr;
    }

    std::uint32_t IssuePassThrough(os::DeviceHandle, os::PassThroughBlock& block,
                                   os::PendingRequest& request) override {
        if (!FileDisk::IsTransfer(block)) return disk_.Execute(block);
        auto* record = static_cast<Record*>(request.event);
        if (record == nullptr || context_ == 0) return os::kErrorInvalidParameter;
        record->done = false;
        record->length = block.sptd.dataTransferLength;
        record->cb = iocb{};
        record->cb.aio_data = reinterpret_cast<std::uintptr_t>(record);
        record->cb.aio_lio_opcode = FileDisk::IsWrite(block) ? IOCB_CMD_PWRITE : IOCB_CMD_PREAD;
        record->cb.aio_fildes = static_cast<std::uint32_t>(disk_.Fd());
        record->cb.aio_buf = reinterpret_cast<std::uintptr_t>(os::DataBufferOf(block));
        record->cb.aio_nbytes = record->length;
        record->cb.aio_offset = disk_.OffsetOf(block);
        iocb* list[1] = {&record->cb};
        if (::syscall(SYS_io_submit, context_, 1, list) != 1) return os::kErrorGenFailure;
        return os::kErrorIoPending;
    }

    // Takes completions until this request's has come; others found on the way are noted in
    // their records.
    std::uint32_t AwaitRequest(os::DeviceHandle, os::PendingRequest& request) override {
        auto* record = static_cast<Record*>(request.event);
        if (record == nullptr || context_ == 0) return os::kErrorInvalidParameter;
        while (!record->done) {
            io_event events[2];
            const long n = ::syscall(SYS_io_getevents, context_, 1, 2, events, nullptr);
            if (n < 0) {
                if (errno == EINTR) continue;
                return os::kErrorGenFailure;
            }
            for (long i = 0; i < n; ++i) {
                auto* done = reinterpret_cast<Record*>(static_cast<std::uintptr_t>(events[i].data));
                done->done = true;
                done->error = events[i].res == static_cast<std::int64_t>(done->length) ? 0 : os::kErrorGenFailure;
            }
        }
        return record->error;
    }

private:
    struct Record {
        iocb cb{};
        std::uint32_t length = 0;
        bool done = false;
        std::uint32_t error = 0;
    };

    FileDisk disk_;
    aio_context_t context_ = 0;
};
