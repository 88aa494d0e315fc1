#include "platform/os/scsi_port.h"

namespace os {

RequestOutcome OutcomeOf(std::uint32_t systemError, const PendingRequest& request,
                         const PassThroughBlock& block) {
    RequestOutcome outcome;
    outcome.systemError = systemError;
    outcome.transportStatus = request.transportStatus;
    if (!outcome.Delivered()) return outcome;

    const auto& r = block.sptd;
    outcome.scsiStatus = r.scsiStatus;
    outcome.transferred = r.dataTransferLength;
    // Some drivers leave the sense length as it was asked for when a command ends well, so sense
    // bytes are taken only when the status calls for them.
    if (r.scsiStatus != kScsiStatusGood) {
        outcome.senseLength = r.senseInfoLength < kSenseLength ? r.senseInfoLength
                                                               : static_cast<std::uint8_t>(kSenseLength);
        for (std::size_t i = 0; i < outcome.senseLength; ++i) outcome.sense[i] = block.sense[i];
    }
    return outcome;
}

}  // namespace os
