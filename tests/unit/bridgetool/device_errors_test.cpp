// How bridgetool tells why a command failed: the sense data of both formats, and each layer of a
// request's outcome.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bridge/drive_set.h"
#include "bridgetool/device_errors.h"

namespace {

// Raw sense bytes and the full text expected for them; name only labels a failure.
struct SenseCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::string described;
};

TEST(BridgeToolSense, FixedAndDescriptorFormats) {
    // Fixed format (70h, 71h) has the sense key in the low half of byte 2 and ASC/ASCQ in bytes 12
    // and 13; descriptor format (72h) has them in bytes 1, 2 and 3. F1h is 71h with the valid bit
    // set, so that bit must be masked off first. Sense cut after byte 2 keeps its key and reports
    // ASC/ASCQ as 00h/00h.
    const SenseCase cases[] = {
        {"fixed, write protected", {0x70, 0, 0x07, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x27, 0x00},
         "DATA PROTECT, ASC/ASCQ 27h/00h (write protected)"},
        {"fixed, deferred, valid bit", {0xF1, 0, 0x03, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x11, 0x04},
         "MEDIUM ERROR, ASC/ASCQ 11h/04h (unrecovered read error)"},
        {"fixed, an ASC without text", {0x70, 0, 0x0B, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x47, 0x01},
         "ABORTED COMMAND, ASC/ASCQ 47h/01h"},
        {"fixed, cut before the ASC", {0x70, 0, 0x06}, "UNIT ATTENTION, ASC/ASCQ 00h/00h"},
        {"descriptor", {0x72, 0x05, 0x21, 0x00, 0, 0, 0, 0}, "ILLEGAL REQUEST, ASC/ASCQ 21h/00h (logical block address out of range)"},
        {"descriptor, qualifier not in the table", {0x72, 0x05, 0x24, 0x01}, "ILLEGAL REQUEST, ASC/ASCQ 24h/01h"},
        {"unknown response code", {0x7F, 0x05, 0x24, 0x00}, "no sense data"},
        {"none", {}, "no sense data"},
    };
    for (const SenseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The empty case passes length 0, and data() of an empty vector may be null, so ParseSense
        // must not read through the pointer then.
        EXPECT_EQ(DescribeSense(ParseSense(c.bytes.data(), c.bytes.size())), c.described);
    }
}

// Builds an outcome by layer: system error, transport status, SCSI status. The sense bytes are
// copied without a bound, so they must fit o.sense, and their count must fit in 8 bits.
os::RequestOutcome Outcome(std::uint32_t system, std::uint32_t transport, std::uint8_t status,
                           std::vector<std::uint8_t> sense = {}, std::uint32_t transferred = 0) {
    os::RequestOutcome o;
    o.systemError = system;
    o.transportStatus = transport;
    o.scsiStatus = status;
    o.transferred = transferred;
    o.senseLength = static_cast<std::uint8_t>(sense.size());
    for (std::size_t i = 0; i < sense.size(); ++i) o.sense[i] = sense[i];
    return o;
}

TEST(BridgeToolSense, EachLayerOfAFailedCommand) {
    struct Case {
        const char* name;
        std::uint32_t result;
        os::RequestOutcome outcome;
        bool refused;
        std::string described;
    };
    // The result codes follow the layer that failed: FF00h plus a system error, or FE00h plus the
    // SCSI status, so CHECK CONDITION (2) gives FE02h. The transport row has system error 0 in its
    // outcome, and its text comes from the transport status, not from the 1117 in the result. The
    // short transfer has status 0, hence FE00h, and is told by its byte count.
    const Case cases[] = {
        {"no event", kScsiNoEvent, Outcome(0, 0, 0), false, "no completion event could be made for the request"},
        {"system error", 0xFF00 + 1167, Outcome(1167, 0, 0), false,
         "no answer from the device (system error 1167: the device is not connected)"},
        {"longer than the adapter carries", 0xFF00 + 24, Outcome(24, 0, 0), false,
         "no answer from the device (system error 24: more data than the drive's adapter carries in one command)"},
        {"unknown system error", 0xFF00 + 4390, Outcome(4390, 0, 0), false, "no answer from the device (system error 4390)"},
        {"transport", 0xFF00 + 1117, Outcome(0, 0x00030000, 0), false,
         "no answer from the device (" + os::DescribeTransportStatus(0x00030000) + ")"},
        {"check condition", 0xFE02, Outcome(0, 0, 2, {0x70, 0, 0x02, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x3A, 0x00}), true,
         "CHECK CONDITION: NOT READY, ASC/ASCQ 3Ah/00h (medium not present)"},
        {"check condition without sense", 0xFE02, Outcome(0, 0, 2), true, "CHECK CONDITION: no sense data"},
        {"busy", 0xFE08, Outcome(0, 0, 8), true, "BUSY"},
        {"status without a name", 0xFE22, Outcome(0, 0, 0x22), true, "SCSI status 22h"},
        {"short transfer", 0xFE00, Outcome(0, 0, 0, {}, 4096), false, "the device moved 4096 bytes, fewer than asked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DescribeCommandFailure(c.result, c.outcome), c.described);
        // DeviceRefused sees only the outcome, not the result code. In this table it is true
        // exactly where the SCSI status is nonzero; a short transfer is a failure but no refusal.
        EXPECT_EQ(DeviceRefused(c.outcome), c.refused);
    }
}

}  // namespace
