// The physical-drive port on the emulated enclosures, and the port the programs use in every
// build but the release build: it picks the emulated or the system's drives each time a drive is
// opened.

#include <cstring>
#include <memory>
#include <optional>
#include <string>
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

struct EmulatedDrive {
    explicit EmulatedDrive(std::filesystem::path dir) : disk(std::move(dir)) {}
    ScsiDisk disk;
};

// Requests on an emulated drive are carried out at once, so the event is never waited on.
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
        return new EmulatedDrive(dir);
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

    std::uint32_t IssuePassThrough(DeviceHandle drive, PassThroughBlock& block, PendingRequest&) override {
        if (!IsOpenDeviceHandle(drive)) return os::kErrorInvalidHandle;
        auto& r = block.sptd;
        const ScsiResult result =
            static_cast<EmulatedDrive*>(drive)->disk.Execute(r.cdb, r.cdbLength, r.dataIn == os::kScsiDataIn,
                                                             static_cast<std::uint8_t*>(os::DataBufferOf(block)),
                                                             r.dataTransferLength);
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

    std::uint32_t AwaitRequest(DeviceHandle, PendingRequest&) override { return 0; }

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
