// The physical-drive port on the emulated enclosures, and the port the programs use in every
// build but the release build: it picks the emulated or the system's drives each time a drive is
// opened.

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "emulator/emulated_port.h"
#include "emulator/scsi.h"
#include "emulator/state.h"
#include "platform/os/scsi_port.h"

namespace emu {
namespace {

using os::DeviceHandle;
using os::IsOpenDeviceHandle;
using os::PassThroughBlock;
using os::PendingRequest;
using os::ScsiPort;
using os::SystemScsiPort;

// The device's answer to one request into its pass-through block: 0, or the system error the
// enclosure reports (a detached one, the scsi-fail fault).
std::uint32_t Execute(ScsiDisk& disk, PassThroughBlock& block) {
    auto& r = block.sptd;
    const ScsiResult result = disk.Execute(r.cdb, r.cdbLength, r.dataIn == os::kScsiDataIn,
                                           static_cast<std::uint8_t*>(os::DataBufferOf(block)), r.dataTransferLength);
    if (result.stalled) {
        // The device never answers: the system ends the request at its time-out.
        std::this_thread::sleep_for(std::chrono::seconds(r.timeOutValue));
        return os::kErrorSemTimeout;
    }
    if (result.systemError) return result.systemErrorCode;
    r.scsiStatus = result.scsiStatus;
    r.dataTransferLength = result.transferred;
    if (result.scsiStatus != kScsiGood) {
        const std::size_t n = r.senseInfoLength < sizeof result.sense ? r.senseInfoLength : sizeof result.sense;
        std::memcpy(block.sense, result.sense, n);
        r.senseInfoLength = static_cast<std::uint8_t>(n);
    } else {
        r.senseInfoLength = 0;
    }
    return 0;
}

// A request in flight on a drive whose commands complete on its worker thread.
struct Job {
    PassThroughBlock* block;
    std::uint32_t error = 0;
    bool awaited = false;   // its caller waits for it
    bool done = false;
};

// The worker of a drive that completes its commands later (Completion::Worker, LaterFirst): it
// takes the requests in the order issued, or, later-first, holds a lone request until a second
// one comes or its caller waits for it, and then carries out the later one first. Only the worker
// touches the disk; a caller sees its block and data again once AwaitRequest has returned.
class CompletionWorker {
public:
    CompletionWorker(ScsiDisk& disk, bool laterFirst) : disk_(disk), laterFirst_(laterFirst), thread_([this] { Run(); }) {}
    ~CompletionWorker() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        thread_.join();
        for (Job* job : queue_) delete job;
    }
    CompletionWorker(const CompletionWorker&) = delete;
    CompletionWorker& operator=(const CompletionWorker&) = delete;

    Job* Issue(PassThroughBlock& block) {
        auto* job = new Job{&block};
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(job);
        }
        changed_.notify_all();
        return job;
    }

    std::uint32_t Await(Job* job) {
        std::unique_lock<std::mutex> lock(mutex_);
        job->awaited = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return job->done; });
        const std::uint32_t error = job->error;
        lock.unlock();
        delete job;
        return error;
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stopping_ || Ready(); });
            if (stopping_) return;
            const auto next = laterFirst_ && queue_.size() >= 2 ? queue_.begin() + 1 : queue_.begin();
            Job* job = *next;
            queue_.erase(next);
            lock.unlock();
            const std::uint32_t error = Execute(disk_, *job->block);
            lock.lock();
            job->error = error;
            job->done = true;
            changed_.notify_all();
        }
    }

    // Under the lock.
    bool Ready() const {
        if (queue_.empty()) return false;
        return !laterFirst_ || queue_.size() >= 2 || queue_.front()->awaited;
    }

    ScsiDisk& disk_;
    const bool laterFirst_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Job*> queue_;   // issued, not yet taken by the worker
    bool stopping_ = false;
    std::thread thread_;   // last: starts once the rest is there
};

struct EmulatedDrive {
    EmulatedDrive(std::filesystem::path dir, Completion completion) : disk(std::move(dir)) {
        if (completion != Completion::AtOnce)
            worker = std::make_unique<CompletionWorker>(disk, completion == Completion::LaterFirst);
    }
    ScsiDisk disk;
    std::unique_ptr<CompletionWorker> worker;   // none: every request completes within its call
};

// The completion mode in the enclosure's settings; at once when they cannot be read.
Completion CompletionOf(const std::string& name) {
    const std::optional<Store> store = Store::FromEnvironment();
    const std::optional<Enclosure> enclosure = store ? store->Load(name) : std::nullopt;
    return enclosure ? enclosure->settings().completion : Completion::AtOnce;
}

// Requests on an emulated drive never need the event: one carried out at once is done, one on
// the worker is waited for in AwaitRequest.
int g_emulatedEvent;

thread_local std::uint32_t t_lastEmulatedOpenError = 0;

class EmulatedPort final : public ScsiPort {
public:
    DeviceHandle OpenDrive(unsigned number) override {
        const std::vector<std::string> names = AttachedEnclosureNames();
        const std::filesystem::path dir = number < names.size() ? EnclosureDirectory(names[number]) : "";
        if (dir.empty()) {
            t_lastEmulatedOpenError = os::kErrorFileNotFound;
            return nullptr;
        }
        return new EmulatedDrive(dir, CompletionOf(names[number]));
    }

    std::uint32_t LastOpenError() const override { return t_lastEmulatedOpenError; }
    std::string DriveName(unsigned number) const override {
        const std::vector<std::string> names = AttachedEnclosureNames();
        return number < names.size() ? "enclosure " + names[number] : "emulated drive " + std::to_string(number);
    }

    void CloseDrive(DeviceHandle drive) override {
        if (IsOpenDeviceHandle(drive)) delete static_cast<EmulatedDrive*>(drive);
    }

    bool CreateRequestEvent(PendingRequest& request) override {
        request.event = &g_emulatedEvent;
        return true;
    }

    void ReleaseRequestEvent(PendingRequest& request) override { request.event = nullptr; }

    std::uint32_t IssuePassThrough(DeviceHandle drive, PassThroughBlock& block, PendingRequest& request) override {
        if (!IsOpenDeviceHandle(drive)) return os::kErrorInvalidHandle;
        auto* emulated = static_cast<EmulatedDrive*>(drive);
        if (!emulated->worker) return Execute(emulated->disk, block);
        Job* job = emulated->worker->Issue(block);
        std::memcpy(request.system, &job, sizeof job);
        return os::kErrorIoPending;
    }

    std::uint32_t AwaitRequest(DeviceHandle drive, PendingRequest& request) override {
        if (!IsOpenDeviceHandle(drive)) return os::kErrorInvalidHandle;
        auto* emulated = static_cast<EmulatedDrive*>(drive);
        Job* job = nullptr;
        std::memcpy(&job, request.system, sizeof job);
        if (!emulated->worker || job == nullptr) return 0;
        std::memset(request.system, 0, sizeof job);
        return emulated->worker->Await(job);
    }
    // What the system would say of the enclosure's disk: in use while its settings say mounted.
    os::DriveUseCheck CheckDriveUse(unsigned number) override {
        const std::vector<std::string> names = AttachedEnclosureNames();
        if (number >= names.size()) return {};
        const std::optional<Store> store = Store::FromEnvironment();
        const std::optional<Enclosure> enclosure = store ? store->Load(names[number]) : std::nullopt;
        if (!enclosure) return {os::DriveUse::kUnknown, "cannot tell whether it is in use: its settings cannot be read", nullptr};
        if (enclosure->settings().mounted)
            return {os::DriveUse::kInUse, "its disk holds a mounted file system (the enclosure's setting mounted = yes)",
                    nullptr};
        return {};
    }
};

// A drive opened through the selecting port remembers the port that opened it.
struct SelectedDrive {
    ScsiPort* port;
    DeviceHandle handle;
};

class SelectingPort final : public ScsiPort {
public:
    DeviceHandle OpenDrive(unsigned number) override {
        ScsiPort& port = Selected();
        const DeviceHandle handle = port.OpenDrive(number);
        if (!IsOpenDeviceHandle(handle)) return nullptr;
        return new SelectedDrive{&port, handle};
    }

    void CloseDrive(DeviceHandle drive) override {
        if (!IsOpenDeviceHandle(drive)) return;
        std::unique_ptr<SelectedDrive> selected(static_cast<SelectedDrive*>(drive));
        selected->port->CloseDrive(selected->handle);
    }

    std::uint32_t LastOpenError() const override { return Selected().LastOpenError(); }
    std::string DriveName(unsigned number) const override { return Selected().DriveName(number); }

    // Events are the system's: they serve requests to either kind of drive.
    bool CreateRequestEvent(PendingRequest& request) override {
        return SystemScsiPort().CreateRequestEvent(request);
    }
    void ReleaseRequestEvent(PendingRequest& request) override { SystemScsiPort().ReleaseRequestEvent(request); }

    std::uint32_t IssuePassThrough(DeviceHandle drive, PassThroughBlock& block, PendingRequest& request) override {
        if (!IsOpenDeviceHandle(drive)) return os::kErrorInvalidHandle;
        const auto* selected = static_cast<SelectedDrive*>(drive);
        return selected->port->IssuePassThrough(selected->handle, block, request);
    }

    std::uint32_t AwaitRequest(DeviceHandle drive, PendingRequest& request) override {
        if (!IsOpenDeviceHandle(drive)) return os::kErrorInvalidHandle;
        const auto* selected = static_cast<SelectedDrive*>(drive);
        return selected->port->AwaitRequest(selected->handle, request);
    }

    os::DriveUseCheck CheckDriveUse(unsigned number) override { return Selected().CheckDriveUse(number); }
    os::TransferLimits LimitsOf(DeviceHandle drive) const override {
        if (!IsOpenDeviceHandle(drive)) return {};
        const auto* selected = static_cast<const SelectedDrive*>(drive);
        return selected->port->LimitsOf(selected->handle);
    }

private:
    static ScsiPort& Selected() { return EmulatorSelected() ? EmulatedScsiPort() : SystemScsiPort(); }
};

}  // namespace

bool EmulatorSelected() { return !RootFromEnvironment().empty(); }

// The ports live until the process ends: a drive set held in a static object closes its drives
// during exit, after function-local statics would have been destroyed.
ScsiPort& EmulatedScsiPort() {
    static EmulatedPort* const port = new EmulatedPort;
    return *port;
}

}  // namespace emu

os::ScsiPort& os::PhysicalDrivePort() {
    static emu::SelectingPort* const port = new emu::SelectingPort;
    return *port;
}
