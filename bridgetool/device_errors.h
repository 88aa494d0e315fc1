#pragma once
// Why a command on a drive failed, in one short line: the system's error, a transport that did
// not deliver, or the device's status with its sense data decoded (key, ASC/ASCQ).

#include <cstddef>
#include <cstdint>
#include <string>

#include "bridge/sense_data.h"
#include "platform/os/scsi_port.h"

// "DATA PROTECT", "ILLEGAL REQUEST", ...
const char* SenseKeyName(std::uint8_t key);
// "DATA PROTECT, ASC/ASCQ 27h/00h (write protected)"; the text in brackets only for the common ones.
std::string DescribeSense(const SenseSummary& sense);

// A failed command from the drive set's result code and its LastOutcome: "no answer from the
// device (system error 1167: the device is not connected)", "CHECK CONDITION: DATA PROTECT, ...".
std::string DescribeCommandFailure(std::uint32_t result, const os::RequestOutcome& outcome);
// The device answered the command with a status other than GOOD (as opposed to no answer).
bool DeviceRefused(const os::RequestOutcome& outcome);
