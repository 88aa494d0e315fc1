#pragma once
// A stand-in for the storage driver below the Windows physical-drive port, strict where Windows
// is and Wine is not: the adapter reports its limits, a pass-through whose data buffer is not
// aligned to the adapter's AlignmentMask or longer than its maximum transfer fails with
// ERROR_INVALID_PARAMETER, and a request may complete at once, later, only when cancelled, or
// never. Every address the driver was handed is recorded, so a test can tell whose memory it was.

#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/os/scsi_pass_through.h"
#include "platform/os/win32/drive_io.h"

namespace fake_drive_io {

// How the driver ends a pass-through.
enum class Completion {
    kAtOnce,        // DeviceIoControl returns with the request done
    kLater,         // pending, done by the time the port waits for it
    kOnlyCancelled, // pending until cancelled, then ends with ERROR_OPERATION_ABORTED
    kNever,         // pending for good: a cancel is accepted and changes nothing
};

struct Adapter {
    bool answers = true;             // false: the query fails as under Wine (ERROR_NOT_SUPPORTED)
    DWORD maximumTransferLength = 65536;
    DWORD maximumPhysicalPages = 17;
    DWORD alignmentMask = 3;
};

// One pass-through as the driver received it.
struct Handed {
    int drive;
    const void* overlapped;
    const void* block;
    const void* data;
    os::PassThroughBlock copy;   // the block as received
};

class FakeDriveIo final : public os::win32::DriveIo {
public:
    // Drive numbers that exist, with the adapter they sit behind; numbers in `denied` exist but
    // refuse this process.
    std::map<int, Adapter> drives;
    std::set<int> denied;
    Completion completion = Completion::kAtOnce;
    // What READ(10) answers with and WRITE(10) left, per drive.
    std::map<int, std::vector<std::uint8_t>> written;
    std::uint32_t inquiryLength = 96;   // bytes the device answers INQUIRY with at most

    std::vector<Handed> handed;
    int queries = 0;
    int cancels = 0;
    std::vector<int> closed;            // drive numbers, in the order their handles were closed

    HANDLE Open(const wchar_t* path, DWORD& error) override {
        const int number = std::stoi(std::wstring(path).substr(std::wcslen(L"\\\\.\\PHYSICALDRIVE")));
        if (denied.count(number) != 0) {
            error = ERROR_ACCESS_DENIED;
            return INVALID_HANDLE_VALUE;
        }
        if (drives.count(number) == 0) {
            error = ERROR_FILE_NOT_FOUND;
            return INVALID_HANDLE_VALUE;
        }
        open_.insert(number);
        error = 0;
        return HandleOf(number);
    }

    void Close(HANDLE device) override {
        const int number = NumberOf(device);
        EXPECT_EQ(open_.erase(number), 1u) << "closed a handle that was not open";
        closed.push_back(number);
    }

    DWORD Control(HANDLE device, DWORD code, void* in, DWORD inSize, void* out, DWORD outSize,
                  OVERLAPPED* overlapped) override {
        const int number = NumberOf(device);
        if (open_.count(number) == 0) return ERROR_INVALID_HANDLE;
        EXPECT_NE(overlapped, nullptr);
        if (overlapped == nullptr) return ERROR_INVALID_PARAMETER;
        if (code == IOCTL_STORAGE_QUERY_PROPERTY) return Query(drives[number], in, inSize, out, outSize, overlapped);
        if (code != os::kIoctlScsiPassThroughDirect) return ERROR_INVALID_FUNCTION;
        EXPECT_EQ(in, out);
        if (inSize != os::kPassThroughBlockSize || outSize != os::kPassThroughBlockSize) return ERROR_INVALID_PARAMETER;

        auto& block = *static_cast<os::PassThroughBlock*>(in);
        handed.push_back({number, overlapped, &block, os::DataBufferOf(block), block});
        const Adapter& adapter = drives[number];
        const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(os::DataBufferOf(block));
        // An adapter that does not tell its maximum still has one: the 64 KiB every adapter carries.
        const DWORD maximum = adapter.answers && adapter.maximumTransferLength != 0 ? adapter.maximumTransferLength : 65536;
        if ((address & adapter.alignmentMask) != 0 || block.sptd.dataTransferLength > maximum)
            return ERROR_INVALID_PARAMETER;

        switch (completion) {
        case Completion::kAtOnce:
            Execute(number, block);
            return 0;
        case Completion::kLater:
            Execute(number, block);
            Finish(overlapped, 0);
            return ERROR_IO_PENDING;
        case Completion::kOnlyCancelled:
        case Completion::kNever:
            pending_[overlapped] = {ERROR_IO_INCOMPLETE, 0};
            return ERROR_IO_PENDING;
        }
        return ERROR_GEN_FAILURE;
    }

    DWORD Wait(HANDLE event, DWORD milliseconds) override {
        if (milliseconds == INFINITE) {
            ADD_FAILURE() << "the port waits for a request without a limit";
            milliseconds = 3000;   // so that the test ends instead of hanging
        }
        return ::WaitForSingleObject(event, milliseconds);
    }

    DWORD Result(HANDLE, OVERLAPPED* overlapped, DWORD& transferred) override {
        const auto found = pending_.find(overlapped);
        if (found == pending_.end()) {
            ADD_FAILURE() << "the result of a request the driver never saw";
            return ERROR_INVALID_PARAMETER;
        }
        transferred = found->second.transferred;
        return found->second.error;
    }

    DWORD Cancel(HANDLE, OVERLAPPED* overlapped) override {
        ++cancels;
        const auto found = pending_.find(overlapped);
        if (found == pending_.end() || found->second.error != ERROR_IO_INCOMPLETE) return ERROR_NOT_FOUND;
        if (completion == Completion::kOnlyCancelled) Finish(overlapped, ERROR_OPERATION_ABORTED);
        return 0;
    }

    // What a driver that was given up on may still do: write all it was handed.
    void CompleteLate(const Handed& h) {
        auto* block = const_cast<os::PassThroughBlock*>(static_cast<const os::PassThroughBlock*>(h.block));
        if (h.data != nullptr) std::memset(const_cast<void*>(h.data), 0xEE, h.copy.sptd.dataTransferLength);
        block->sptd.scsiStatus = 0x02;
        std::memset(block->sense, 0xEE, sizeof block->sense);
        auto* overlapped = const_cast<OVERLAPPED*>(static_cast<const OVERLAPPED*>(h.overlapped));
        overlapped->Internal = 0;
        overlapped->InternalHigh = h.copy.sptd.dataTransferLength;
    }

    bool IsOpen(int number) const { return open_.count(number) != 0; }

private:
    struct Pending {
        DWORD error;
        DWORD transferred;
    };

    static HANDLE HandleOf(int number) { return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x4000 + 4 * number)); }
    static int NumberOf(HANDLE handle) {
        return static_cast<int>((reinterpret_cast<std::uintptr_t>(handle) - 0x4000) / 4);
    }

    void Finish(OVERLAPPED* overlapped, DWORD error) {
        pending_[overlapped] = {error, os::kPassThroughBlockSize};
        ::SetEvent(overlapped->hEvent);
    }

    DWORD Query(const Adapter& adapter, void* in, DWORD inSize, void* out, DWORD outSize, OVERLAPPED* overlapped) {
        ++queries;
        EXPECT_GE(inSize, sizeof(STORAGE_PROPERTY_QUERY));
        if (inSize < sizeof(STORAGE_PROPERTY_QUERY)) return ERROR_INVALID_PARAMETER;
        const auto* query = static_cast<const STORAGE_PROPERTY_QUERY*>(in);
        EXPECT_EQ(query->PropertyId, StorageAdapterProperty);
        EXPECT_EQ(query->QueryType, PropertyStandardQuery);
        if (!adapter.answers) return ERROR_NOT_SUPPORTED;
        if (outSize < sizeof(STORAGE_ADAPTER_DESCRIPTOR)) return ERROR_INSUFFICIENT_BUFFER;
        STORAGE_ADAPTER_DESCRIPTOR d{};
        d.Version = sizeof d;
        d.Size = sizeof d;
        d.MaximumTransferLength = adapter.maximumTransferLength;
        d.MaximumPhysicalPages = adapter.maximumPhysicalPages;
        d.AlignmentMask = adapter.alignmentMask;
        d.BusType = BusTypeUsb;
        std::memcpy(out, &d, sizeof d);
        pending_[overlapped] = {0, sizeof d};
        return 0;
    }

    static void Put(std::uint8_t* p, std::uint64_t value, int bytes) {
        for (int i = bytes - 1; i >= 0; --i, value >>= 8) p[i] = static_cast<std::uint8_t>(value);
    }

    // A disk of 0x20000 blocks whose INQUIRY carries "b719", with the tag bytes 80 00 00 00 01.
    void Execute(int number, os::PassThroughBlock& block) {
        auto& r = block.sptd;
        auto* data = static_cast<std::uint8_t*>(os::DataBufferOf(block));
        std::uint8_t answer[96] = {};
        std::uint32_t n = 0;
        switch (r.cdb[0]) {
        case 0x12:
            std::memcpy(answer + 8, "FAKE    DRIVE           ", 24);
            std::memcpy(answer + 36, "b719", 4);
            n = inquiryLength;
            break;
        case 0x25:
            Put(answer, 0x1FFFF, 4);
            Put(answer + 4, 512, 4);
            n = 8;
            break;
        case 0xFF:
            answer[0] = 0x80;
            answer[4] = 0x01;
            n = 5;
            break;
        case 0x28: {
            std::vector<std::uint8_t>& disk = written[number];
            disk.resize(r.dataTransferLength, 0x5A);
            std::memcpy(data, disk.data(), r.dataTransferLength);
            return;
        }
        case 0x2A:
            written[number].assign(data, data + r.dataTransferLength);
            return;
        default:
            r.scsiStatus = 0x02;
            return;
        }
        if (n > r.dataTransferLength) n = r.dataTransferLength;
        std::memcpy(data, answer, n);
        r.dataTransferLength = n;
    }

    std::set<int> open_;
    std::map<OVERLAPPED*, Pending> pending_;
};

}  // namespace fake_drive_io
