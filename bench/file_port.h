#pragma once
// A port for the drive set whose one drive is a file: INQUIRY names it "b719", READ CAPACITY (10,
// and 16 beyond 32 bits) gives the file's size in blocks of the chosen length, READ and WRITE (10
// and 16) are pread/pwrite at (LBA − the blocks before the file) × the block length. What the drive
// set and the code above it cost by themselves, without an emulated enclosure. With blocks before
// the file, the file is the end of a larger disk: a small file then stands for a disk whose area
// lies past block 2^32.

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/os/scsi_port.h"

class FilePort final : public os::ScsiPort {
public:
    FilePort(int fd, std::uint64_t bytes, std::uint32_t blockLength = 512, std::uint64_t blocksBefore = 0)
        : fd_(fd), bytes_(bytes), blockLength_(blockLength), blocksBefore_(blocksBefore) {}

    os::DeviceHandle OpenDrive(unsigned number) override { return number == 0 ? this : nullptr; }
    void CloseDrive(os::DeviceHandle) override {}
    std::uint32_t LastOpenError() const override { return os::kErrorFileNotFound; }
    std::string DriveName(unsigned number) const override { return "file drive " + std::to_string(number); }
    bool CreateRequestEvent(os::PendingRequest& request) override {
        request.event = this;
        return true;
    }
    void ReleaseRequestEvent(os::PendingRequest& request) override { request.event = nullptr; }
    std::uint32_t AwaitRequest(os::DeviceHandle, os::PendingRequest&) override { return 0; }

    std::uint32_t IssuePassThrough(os::DeviceHandle, os::PassThroughBlock& block,
                                   os::PendingRequest&) override {
        constexpr std::uint32_t kGenFailure = 31, kNotSupported = 50;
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
            return ::pread(fd_, data, r.dataTransferLength, Offset(r.cdb, r.cdbLength)) == length ? 0 : kGenFailure;
        case 0x2A:
        case 0x8A:
            return ::pwrite(fd_, data, r.dataTransferLength, Offset(r.cdb, r.cdbLength)) == length ? 0 : kGenFailure;
        default:
            return kNotSupported;
        }
    }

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
