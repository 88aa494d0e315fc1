// The system's physical drives: \\.\PHYSICALDRIVEn and IOCTL_SCSI_PASS_THROUGH_DIRECT with
// overlapped completion, every request carried in memory of the port's own (see drive_io.h).

#include <windows.h>
#include <winioctl.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/scsi_port.h"
#include "platform/os/win32/drive_io.h"

namespace os {
namespace win32 {
namespace {

static_assert(sizeof(PassThroughBlock) == kPassThroughBlockSize);

// Everything the driver is handed for one request: the OVERLAPPED, the pass-through block and the
// data buffer (page-aligned, from VirtualAlloc), with where the answer goes back to.
struct RequestRecord {
    OVERLAPPED overlapped;
    PassThroughBlock block;
    unsigned char* data = nullptr;
    std::uint32_t capacity = 0;

    // The caller's side of the request in flight.
    PassThroughBlock* callerBlock = nullptr;
    void* callerData = nullptr;
};

// The records not in flight, for the next requests; at most a few are kept, each with a data
// buffer of at least one 64 KiB chunk. A record a driver may still write never comes back here.
class RecordPool {
public:
    RequestRecord* Take(std::uint32_t length) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const auto fits = std::find_if(free_.begin(), free_.end(),
                                           [&](const RequestRecord* r) { return r->capacity >= length; });
            if (fits != free_.end()) {
                RequestRecord* record = *fits;
                free_.erase(fits);
                return record;
            }
        }
        auto* record = new (std::nothrow) RequestRecord{};
        if (record == nullptr) return nullptr;
        const std::uint32_t capacity = std::max(length, TransferLimits::kDefaultMaximumTransfer);
        record->data = static_cast<unsigned char*>(::VirtualAlloc(nullptr, capacity, MEM_COMMIT | MEM_RESERVE,
                                                                   PAGE_READWRITE));
        if (record->data == nullptr) {
            delete record;
            return nullptr;
        }
        record->capacity = capacity;
        return record;
    }

    void Give(RequestRecord* record) {
        record->callerBlock = nullptr;
        record->callerData = nullptr;
        std::lock_guard<std::mutex> lock(mutex_);
        if (free_.size() < kKept) {
            free_.push_back(record);
            return;
        }
        ::VirtualFree(record->data, 0, MEM_RELEASE);
        delete record;
    }

    // Left to the driver for good.
    void Abandon(RequestRecord* record) {
        std::lock_guard<std::mutex> lock(mutex_);
        abandoned_.push_back({&record->overlapped, &record->block, record->data});
    }

    std::vector<AbandonedMemory> Abandoned() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return abandoned_;
    }

private:
    static constexpr std::size_t kKept = 4;
    mutable std::mutex mutex_;
    std::vector<RequestRecord*> free_;
    std::vector<AbandonedMemory> abandoned_;
};

// An open drive as the port hands it out. The system's handle is closed once a request on the drive
// has been abandoned and no other request on it is in flight.
struct Drive {
    HANDLE handle;
    TransferLimits limits;
    std::mutex mutex;
    int inFlight = 0;
    bool abandoned = false;
};

thread_local std::uint32_t t_lastOpenError = 0;

class Win32Port final : public ScsiPort {
public:
    Win32Port(DriveIo& io, RequestTimeLimits limits) : io_(io), limits_(limits) {}

    DeviceHandle OpenDrive(unsigned number) override {
        const std::wstring path = L"\\\\.\\PHYSICALDRIVE" + std::to_wstring(number);
        DWORD error = 0;
        const HANDLE handle = io_.Open(path.c_str(), error);
        if (handle == INVALID_HANDLE_VALUE) {
            t_lastOpenError = error;
            return nullptr;
        }
        auto* drive = new Drive{handle, {}, {}, 0, false};
        if (!AskAdapter(*drive)) {
            // Not even the adapter answers: no drive to work with.
            CloseSystemHandle(*drive);
            delete drive;
            t_lastOpenError = kErrorSemTimeout;
            return nullptr;
        }
        return drive;
    }

    std::uint32_t LastOpenError() const override {
        // A missing drive number reads as a path that does not exist.
        return t_lastOpenError == ERROR_PATH_NOT_FOUND ? kErrorFileNotFound : t_lastOpenError;
    }

    std::string DriveName(unsigned number) const override {
        return "\\\\.\\PHYSICALDRIVE" + std::to_string(number);
    }

    void CloseDrive(DeviceHandle handle) override {
        if (!IsOpenDeviceHandle(handle)) return;
        auto* drive = static_cast<Drive*>(handle);
        CloseSystemHandle(*drive);
        delete drive;
    }

    TransferLimits LimitsOf(DeviceHandle handle) const override {
        return IsOpenDeviceHandle(handle) ? static_cast<const Drive*>(handle)->limits : TransferLimits{};
    }

    bool CreateRequestEvent(PendingRequest& request) override {
        request.event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        return request.event != nullptr;
    }

    void ReleaseRequestEvent(PendingRequest& request) override {
        // A driver that still holds an abandoned request holds the event object itself, not this
        // handle: closing the handle is safe.
        if (request.event != nullptr) ::CloseHandle(request.event);
        request.event = nullptr;
    }

    std::uint32_t IssuePassThrough(DeviceHandle handle, PassThroughBlock& block, PendingRequest& request) override {
        NoteRecord(request, nullptr);
        if (!IsOpenDeviceHandle(handle)) return kErrorInvalidHandle;
        Drive& drive = *static_cast<Drive*>(handle);
        const std::uint32_t length = block.sptd.dataTransferLength;
        void* callerData = DataBufferOf(block);
        if (length > drive.limits.maximumTransfer) return kErrorBadLength;
        if (length > 0 && callerData == nullptr) return kErrorInvalidParameter;

        RequestRecord* record = pool_.Take(length);
        if (record == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
        record->callerBlock = &block;
        record->callerData = callerData;
        record->block = block;
        record->block.sptd.dataBuffer = length > 0 ? static_cast<decltype(block.sptd.dataBuffer)>(AddressOf(record->data)) : 0;
        if (length > 0 && block.sptd.dataIn != kScsiDataIn) std::memcpy(record->data, callerData, length);
        std::memset(&record->overlapped, 0, sizeof record->overlapped);
        record->overlapped.hEvent = request.event;

        HANDLE system = nullptr;
        if (!Enter(drive, system)) {
            pool_.Give(record);
            return kErrorSemTimeout;   // left out since a request on it never completed
        }
        const DWORD error = io_.Control(system, kIoctlScsiPassThroughDirect, &record->block, sizeof record->block,
                                        &record->block, sizeof record->block, &record->overlapped);
        if (error == ERROR_IO_PENDING) {
            NoteRecord(request, record);
            return kErrorIoPending;
        }
        Leave(drive);
        if (error == 0) CopyBack(*record);
        pool_.Give(record);
        return error;
    }

    std::uint32_t AwaitRequest(DeviceHandle handle, PendingRequest& request) override {
        RequestRecord* record = RecordOf(request);
        if (!IsOpenDeviceHandle(handle) || record == nullptr) return kErrorInvalidParameter;
        NoteRecord(request, nullptr);
        Drive& drive = *static_cast<Drive*>(handle);
        const HANDLE system = drive.handle;   // stays open while this request is in flight

        DWORD error = WaitFor(system, *record, limits_.completionMs);
        if (error == ERROR_IO_INCOMPLETE) {
            // The driver let the request's own time-out pass: ask it to end the request, and give it
            // a while to do so. One that ended well meanwhile counts as carried out.
            io_.Cancel(system, &record->overlapped);
            error = WaitFor(system, *record, limits_.cancellationMs);
            if (error == ERROR_IO_INCOMPLETE) {
                pool_.Abandon(record);
                Abandon(drive);
                return kErrorSemTimeout;
            }
            if (error == ERROR_OPERATION_ABORTED) error = kErrorSemTimeout;
        }
        Leave(drive);
        if (error == 0) CopyBack(*record);
        pool_.Give(record);
        return error;
    }

    DriveUseCheck CheckDriveUse(unsigned number) override { return CheckSystemDriveUse(number); }

    std::vector<AbandonedMemory> Abandoned() const { return pool_.Abandoned(); }

private:
    // The request's result once it completed within `milliseconds`, else ERROR_IO_INCOMPLETE.
    DWORD WaitFor(HANDLE system, RequestRecord& record, DWORD milliseconds) {
        if (io_.Wait(record.overlapped.hEvent, milliseconds) != WAIT_OBJECT_0) return ERROR_IO_INCOMPLETE;
        DWORD transferred = 0;
        return io_.Result(system, &record.overlapped, transferred);
    }

    // The device's answer into the caller's block and buffer: the data bytes it moved, then the
    // block as the driver left it, with the caller's buffer named in it again.
    static void CopyBack(const RequestRecord& record) {
        PassThroughBlock& caller = *record.callerBlock;
        const auto callerBuffer = caller.sptd.dataBuffer;
        const std::uint32_t asked = caller.sptd.dataTransferLength;
        const std::uint32_t moved = std::min(record.block.sptd.dataTransferLength, asked);
        if (moved > 0 && caller.sptd.dataIn == kScsiDataIn) std::memcpy(record.callerData, record.data, moved);
        caller = record.block;
        caller.sptd.dataBuffer = callerBuffer;
    }

    static void NoteRecord(PendingRequest& request, RequestRecord* record) {
        std::memcpy(request.system, &record, sizeof record);
    }
    static RequestRecord* RecordOf(const PendingRequest& request) {
        RequestRecord* record = nullptr;
        std::memcpy(&record, request.system, sizeof record);
        return record;
    }

    // Counts a request in on the drive; false when the drive has been left out.
    static bool Enter(Drive& drive, HANDLE& system) {
        std::lock_guard<std::mutex> lock(drive.mutex);
        if (drive.abandoned) return false;
        ++drive.inFlight;
        system = drive.handle;
        return true;
    }

    void Leave(Drive& drive) {
        std::lock_guard<std::mutex> lock(drive.mutex);
        --drive.inFlight;
        CloseIfLeftOut(drive);
    }

    void Abandon(Drive& drive) {
        std::lock_guard<std::mutex> lock(drive.mutex);
        drive.abandoned = true;
        --drive.inFlight;
        CloseIfLeftOut(drive);
    }

    // Under the drive's lock.
    void CloseIfLeftOut(Drive& drive) {
        if (drive.abandoned && drive.inFlight == 0 && drive.handle != INVALID_HANDLE_VALUE) {
            io_.Close(drive.handle);
            drive.handle = INVALID_HANDLE_VALUE;
        }
    }

    void CloseSystemHandle(Drive& drive) {
        std::lock_guard<std::mutex> lock(drive.mutex);
        if (drive.handle != INVALID_HANDLE_VALUE) io_.Close(drive.handle);
        drive.handle = INVALID_HANDLE_VALUE;
    }

    // The adapter's limits into drive.limits; the defaults where it does not say. False only when
    // the query never completed.
    bool AskAdapter(Drive& drive) {
        RequestRecord* record = pool_.Take(0);
        if (record == nullptr) return true;
        const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (event == nullptr) {
            pool_.Give(record);
            return true;
        }
        STORAGE_PROPERTY_QUERY query{};
        query.PropertyId = StorageAdapterProperty;
        query.QueryType = PropertyStandardQuery;
        constexpr std::uint32_t kAnswerAt = 256;   // the answer apart from the question, in the record's buffer
        std::memcpy(record->data, &query, sizeof query);
        std::memset(record->data + kAnswerAt, 0, sizeof(STORAGE_ADAPTER_DESCRIPTOR));
        std::memset(&record->overlapped, 0, sizeof record->overlapped);
        record->overlapped.hEvent = event;

        DWORD error = io_.Control(drive.handle, IOCTL_STORAGE_QUERY_PROPERTY, record->data, sizeof query,
                                  record->data + kAnswerAt, sizeof(STORAGE_ADAPTER_DESCRIPTOR), &record->overlapped);
        if (error == ERROR_IO_PENDING) {
            error = WaitFor(drive.handle, *record, limits_.completionMs);
            if (error == ERROR_IO_INCOMPLETE) {
                io_.Cancel(drive.handle, &record->overlapped);
                error = WaitFor(drive.handle, *record, limits_.cancellationMs);
                if (error == ERROR_IO_INCOMPLETE) {
                    // The event goes with the record: the driver may still signal it.
                    pool_.Abandon(record);
                    return false;
                }
            }
        }
        if (error == 0) {
            STORAGE_ADAPTER_DESCRIPTOR answer;
            std::memcpy(&answer, record->data + kAnswerAt, sizeof answer);
            drive.limits = LimitsFrom(answer);
        }
        ::CloseHandle(event);
        pool_.Give(record);
        return true;
    }

    // A length of 0 is not reported; pages are counted from a page-aligned buffer (the port's own),
    // so so many pages carry so many whole pages of data.
    static TransferLimits LimitsFrom(const STORAGE_ADAPTER_DESCRIPTOR& answer) {
        TransferLimits limits;
        if (answer.Size < offsetof(STORAGE_ADAPTER_DESCRIPTOR, AdapterUsesPio)) return limits;
        std::uint64_t maximum = answer.MaximumTransferLength;
        if (maximum == 0) maximum = TransferLimits::kDefaultMaximumTransfer;
        if (answer.MaximumPhysicalPages != 0) {
            SYSTEM_INFO system;
            ::GetSystemInfo(&system);
            maximum = std::min<std::uint64_t>(maximum, std::uint64_t{answer.MaximumPhysicalPages} * system.dwPageSize);
        }
        limits.maximumTransfer = static_cast<std::uint32_t>(maximum);
        limits.alignmentMask = answer.AlignmentMask;
        return limits;
    }

    DriveIo& io_;
    const RequestTimeLimits limits_;
    RecordPool pool_;
};

}  // namespace

std::unique_ptr<ScsiPort> MakeDrivePort(DriveIo& io, RequestTimeLimits limits) {
    return std::make_unique<Win32Port>(io, limits);
}

std::vector<AbandonedMemory> AbandonedRequests(const ScsiPort& port) {
    const auto* ours = dynamic_cast<const Win32Port*>(&port);
    return ours != nullptr ? ours->Abandoned() : std::vector<AbandonedMemory>{};
}

}  // namespace win32

// Windows reports a failed transport as an error of the call itself.
// Windows reports a time-out as the error of the call itself (kErrorSemTimeout), never apart.
bool TransportTimedOut(std::uint32_t) { return false; }

std::string DescribeTransportStatus(std::uint32_t transportStatus) {
    char text[32];
    std::snprintf(text, sizeof text, "transport status 0x%08X", static_cast<unsigned>(transportStatus));
    return text;
}

const char* DriveAccessAdvice() { return "run it as an administrator"; }

ScsiPort& SystemScsiPort() {
    static ScsiPort* const port = win32::MakeDrivePort(win32::SystemDriveIo()).release();
    return *port;
}

}  // namespace os
