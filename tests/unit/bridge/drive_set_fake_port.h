#pragma once
// A stand-in for the system's physical drives: drives by number with their INQUIRY answer and
// capacity, a record of every request and its block, and outcomes chosen per request.

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/os/scsi_port.h"

namespace drive_set_test {

struct FakeDrive {
    std::uint8_t inquiry[96] = {};
    std::uint64_t lastLba = 0x1FFFF;
    std::uint32_t blockLength = 512;

    // A fixed disk whose INQUIRY bytes from 36 on carry `identify`.
    static FakeDrive WithIdentify(const char* identify, bool removable = false) {
        FakeDrive d;
        d.inquiry[1] = removable ? 0x80 : 0x00;
        std::memcpy(d.inquiry + 36, identify, std::strlen(identify));
        return d;
    }
};

// How one request ends: at the system call, and for a request the device saw, with what SCSI
// status, how many bytes short of the length (the residual) and which sense bytes.
struct Outcome {
    enum Kind { kDone, kRefused, kPendingOk, kPendingError } kind = kDone;
    std::uint32_t error = 0;
    std::uint8_t scsiStatus = 0;
    std::uint32_t residual = 0;
    std::vector<std::uint8_t> sense = {};
    std::uint32_t transport = 0;   // a transport failure the port notes apart (Linux)
};

struct SentRequest {
    unsigned drive;                  // drive number, or ~0u for a handle the port did not open
    os::PassThroughBlock block;      // as the port received it
    std::vector<std::uint8_t> cdb;   // the cdbLength bytes sent

    // The LBA and block count of a READ/WRITE, (10) or (16).
    std::uint64_t Lba() const { return cdb.size() == 16 ? Be(2, 8) : Be(2, 4); }
    std::uint64_t Blocks() const { return cdb.size() == 16 ? Be(10, 4) : Be(7, 2); }

private:
    std::uint64_t Be(std::size_t at, std::size_t bytes) const {
        std::uint64_t value = 0;
        for (std::size_t i = at; i < at + bytes; ++i) value = (value << 8) | cdb[i];
        return value;
    }
};

class FakeScsiPort final : public os::ScsiPort {
public:
    std::map<unsigned, FakeDrive> drives;
    std::set<unsigned> refusedDrives;  // not in `drives`: their open is refused, not missing
    std::uint32_t lastOpenError = 0;
    std::vector<unsigned> opened;      // drive numbers in the order opened
    std::multiset<unsigned> open;      // drives open now
    std::vector<SentRequest> sent;
    bool eventFails = false;
    int eventsAlive = 0;
    int awaited = 0;
    // Chooses the outcome of each request (by its index in `sent`); all carried out by default.
    std::function<Outcome(std::size_t)> outcome = [](std::size_t) { return Outcome{}; };

    os::DeviceHandle OpenDrive(unsigned number) override {
        if (drives.count(number) == 0) {
            lastOpenError = refusedDrives.count(number) != 0 ? os::kErrorAccessDenied : os::kErrorFileNotFound;
            return number % 2 ? nullptr : os::InvalidDeviceHandle();
        }
        opened.push_back(number);
        open.insert(number);
        return HandleOf(number);
    }

    std::uint32_t LastOpenError() const override { return lastOpenError; }
    std::string DriveName(unsigned number) const override { return "fake" + std::to_string(number); }

    void CloseDrive(os::DeviceHandle drive) override {
        const unsigned number = NumberOf(drive);
        const auto it = open.find(number);
        Check(it != open.end());
        if (it != open.end()) open.erase(it);
    }

    bool CreateRequestEvent(os::PendingRequest& request) override {
        if (eventFails) return false;
        request.event = this;
        ++eventsAlive;
        return true;
    }

    void ReleaseRequestEvent(os::PendingRequest& request) override {
        if (request.event == this) --eventsAlive;
        request.event = nullptr;
    }

    std::uint32_t IssuePassThrough(os::DeviceHandle drive, os::PassThroughBlock& block,
                                   os::PendingRequest& request) override {
        Check(request.event == this);
        SentRequest s{os::IsOpenDeviceHandle(drive) ? NumberOf(drive) : ~0u, block,
                      std::vector<std::uint8_t>(block.sptd.cdb, block.sptd.cdb + block.sptd.cdbLength)};
        sent.push_back(s);
        pendingError_ = 0;
        if (!os::IsOpenDeviceHandle(drive) || open.count(s.drive) == 0) return os::kErrorInvalidHandle;
        const Outcome o = outcome(sent.size() - 1);
        if (o.kind == Outcome::kRefused) return o.error;
        Answer(drives[s.drive], block);
        Complete(o, block);
        request.transportStatus = o.transport;
        if (o.kind == Outcome::kDone) return 0;
        pendingError_ = o.kind == Outcome::kPendingError ? o.error : 0;
        return os::kErrorIoPending;
    }

    std::uint32_t AwaitRequest(os::DeviceHandle, os::PendingRequest&) override {
        ++awaited;
        return pendingError_;
    }

    int misuse = 0;   // closes of drives not open, requests without their event

private:
    void Check(bool ok) {
        if (!ok) ++misuse;
    }

    static os::DeviceHandle HandleOf(unsigned number) {
        return reinterpret_cast<os::DeviceHandle>(static_cast<std::uintptr_t>(number) + 0x1000);
    }
    static unsigned NumberOf(os::DeviceHandle handle) {
        return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(handle) - 0x1000);
    }

    static void Put(std::uint8_t* p, std::uint64_t value, int bytes) {
        for (int i = bytes - 1; i >= 0; --i, value >>= 8) p[i] = static_cast<std::uint8_t>(value);
    }

    // Writes the device's answer back into the block, as the system does.
    static void Complete(const Outcome& o, os::PassThroughBlock& block) {
        auto& r = block.sptd;
        r.scsiStatus = o.scsiStatus;
        r.dataTransferLength -= o.residual < r.dataTransferLength ? o.residual : r.dataTransferLength;
        r.senseInfoLength = static_cast<std::uint8_t>(o.sense.size());
        if (!o.sense.empty()) std::memcpy(block.sense, o.sense.data(), o.sense.size());
    }

    // Data-in answers: INQUIRY, the two READ CAPACITY forms; READ (10 and 16) fills with 0x5A.
    static void Answer(const FakeDrive& d, os::PassThroughBlock& block) {
        auto* data = static_cast<std::uint8_t*>(os::DataBufferOf(block));
        const std::uint32_t length = block.sptd.dataTransferLength;
        if (block.sptd.dataIn != os::kScsiDataIn || length == 0) return;
        std::uint8_t answer[96] = {};
        std::size_t n = 0;
        switch (block.sptd.cdb[0]) {
        case 0x12:
            std::memcpy(answer, d.inquiry, sizeof d.inquiry);
            n = block.sptd.cdb[4];
            break;
        case 0x25:
            Put(answer, d.lastLba > 0xFFFFFFFFu ? 0xFFFFFFFFu : d.lastLba, 4);
            Put(answer + 4, d.blockLength, 4);
            n = 8;
            break;
        case 0x9E:
            Put(answer, d.lastLba, 8);
            Put(answer + 8, d.blockLength, 4);
            n = 32;
            break;
        case 0x28:
        case 0x88:
            std::memset(data, 0x5A, length);
            return;
        default:
            return;
        }
        std::memcpy(data, answer, n < length ? n : length);
    }

    std::uint32_t pendingError_ = 0;
};

}  // namespace drive_set_test
