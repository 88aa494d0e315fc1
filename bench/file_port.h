#pragma once
// A port for the drive set whose one drive is a file: INQUIRY names it "b719", READ CAPACITY(10)
// gives the file's size, READ(10) and WRITE(10) are pread/pwrite at LBA × 512. What the drive set
// and the code above it cost by themselves, without an emulated enclosure.

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "platform/os/scsi_port.h"

class FilePort final : public os::ScsiPort {
public:
    FilePort(int fd, std::uint64_t bytes) : fd_(fd), bytes_(bytes) {}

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
        const std::uint64_t lba =
            (std::uint64_t{r.cdb[2]} << 24) | (r.cdb[3] << 16) | (r.cdb[4] << 8) | r.cdb[5];
        const auto offset = static_cast<off_t>(lba * 512);
        const auto length = static_cast<ssize_t>(r.dataTransferLength);
        switch (r.cdb[0]) {
        case 0x12:
            std::memset(data, 0, r.dataTransferLength);
            if (r.dataTransferLength >= 40) std::memcpy(data + 36, "b719", 4);
            return 0;
        case 0x25: {
            const std::uint64_t last = bytes_ / 512 - 1;
            const std::uint8_t answer[8] = {static_cast<std::uint8_t>(last >> 24),
                                            static_cast<std::uint8_t>(last >> 16),
                                            static_cast<std::uint8_t>(last >> 8),
                                            static_cast<std::uint8_t>(last),
                                            0,
                                            0,
                                            2,
                                            0};
            std::memcpy(data, answer, r.dataTransferLength < 8 ? r.dataTransferLength : 8);
            return 0;
        }
        case 0x28:
            return ::pread(fd_, data, r.dataTransferLength, offset) == length ? 0 : kGenFailure;
        case 0x2A:
            return ::pwrite(fd_, data, r.dataTransferLength, offset) == length ? 0 : kGenFailure;
        default:
            return kNotSupported;
        }
    }

private:
    int fd_;
    std::uint64_t bytes_;
};
