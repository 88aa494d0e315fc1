#pragma once
// The block that IOCTL_SCSI_PASS_THROUGH_DIRECT takes as input and output: the system's
// SCSI_PASS_THROUGH_DIRECT record, the sense area behind it and room to spare, 80 bytes in all.
// The record holds a pointer, so its layout depends on the process: 44 bytes in a 32-bit process
// (4 bytes of padding follow, the sense area starts at 48 and 8 bytes are spare), 56 bytes in a
// 64-bit one (the sense area follows at once, at 56). The record's own length field and the
// sense offset are taken from the layout, never written as numbers.
//
// The block is also the one request record every port reads: the Linux and emulator ports take
// the CDB, direction, buffer and timeout from it and write the SCSI status and sense back into it,
// as the system does on Windows.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace os {

inline constexpr std::uint32_t kIoctlScsiPassThroughDirect = 0x4D014;   // IOCTL_SCSI_PASS_THROUGH_DIRECT
inline constexpr std::uint8_t kScsiDataOut = 0;                         // SCSI_IOCTL_DATA_OUT
inline constexpr std::uint8_t kScsiDataIn = 1;                          // SCSI_IOCTL_DATA_IN
inline constexpr std::uint8_t kScsiDataUnspecified = 2;                 // SCSI_IOCTL_DATA_UNSPECIFIED: no data
inline constexpr std::uint32_t kPassThroughTimeoutSeconds = 2;
inline constexpr std::size_t kSenseLength = 24;
inline constexpr std::size_t kMaxCdbLength = 16;
inline constexpr std::size_t kPassThroughBlockSize = 80;

// SCSI_PASS_THROUGH_DIRECT with the data buffer pointer as a 32-bit or a 64-bit field.
template <typename PointerField>
struct ScsiPassThroughDirectLayout {
    std::uint16_t length;
    std::uint8_t scsiStatus;
    std::uint8_t pathId;
    std::uint8_t targetId;
    std::uint8_t lun;
    std::uint8_t cdbLength;
    std::uint8_t senseInfoLength;
    std::uint8_t dataIn;
    std::uint32_t dataTransferLength;
    std::uint32_t timeOutValue;
    alignas(sizeof(PointerField)) PointerField dataBuffer;
    std::uint32_t senseInfoOffset;
    std::uint8_t cdb[kMaxCdbLength];
};
using ScsiPassThroughDirect32 = ScsiPassThroughDirectLayout<std::uint32_t>;
using ScsiPassThroughDirect64 = ScsiPassThroughDirectLayout<std::uint64_t>;

struct PassThroughBlock32 {
    ScsiPassThroughDirect32 sptd;
    std::uint8_t padding[4];
    std::uint8_t sense[kSenseLength];
    std::uint8_t spare[8];
};

struct PassThroughBlock64 {
    ScsiPassThroughDirect64 sptd;
    std::uint8_t sense[kSenseLength];
};

static_assert(sizeof(ScsiPassThroughDirect32) == 44);
static_assert(offsetof(ScsiPassThroughDirect32, dataBuffer) == 20);
static_assert(offsetof(ScsiPassThroughDirect32, cdb) == 28);
static_assert(offsetof(PassThroughBlock32, sense) == 48);
static_assert(sizeof(PassThroughBlock32) == kPassThroughBlockSize);

static_assert(sizeof(ScsiPassThroughDirect64) == 56);
static_assert(offsetof(ScsiPassThroughDirect64, dataBuffer) == 24);
static_assert(offsetof(ScsiPassThroughDirect64, cdb) == 36);
static_assert(offsetof(PassThroughBlock64, sense) == 56);
static_assert(sizeof(PassThroughBlock64) == kPassThroughBlockSize);

// The layout of this process.
using PassThroughBlock = std::conditional_t<sizeof(void*) == 8, PassThroughBlock64, PassThroughBlock32>;
static_assert(sizeof(void*) == 8 || sizeof(void*) == 4);
static_assert(std::is_trivially_copyable_v<PassThroughBlock>);

// One request in the terms of the block: direction 1 = data from the device, 0 = to it.
struct PassThroughFields {
    std::uint8_t direction = kScsiDataIn;
    std::uint32_t dataLength = 0;
    std::uint64_t dataAddress = 0;   // the caller's buffer, transferred to or from directly
    const std::uint8_t* cdb = nullptr;
    std::uint8_t cdbLength = 0;      // more than 16 is cut to 16
};

// A cleared block with the record filled in: path, target and logical unit 0, sense length 24,
// timeout 2 s, the sense offset where this layout puts the sense area, the CDB bytes that are sent.
template <typename Block>
Block BuildPassThroughBlockFor(const PassThroughFields& fields) {
    Block block;
    std::memset(&block, 0, sizeof block);
    auto& r = block.sptd;
    r.length = static_cast<std::uint16_t>(sizeof r);
    r.cdbLength = fields.cdbLength > kMaxCdbLength ? static_cast<std::uint8_t>(kMaxCdbLength) : fields.cdbLength;
    r.senseInfoLength = static_cast<std::uint8_t>(kSenseLength);
    r.dataIn = fields.direction;
    r.dataTransferLength = fields.dataLength;
    r.timeOutValue = kPassThroughTimeoutSeconds;
    r.dataBuffer = static_cast<decltype(r.dataBuffer)>(fields.dataAddress);
    r.senseInfoOffset = static_cast<std::uint32_t>(offsetof(Block, sense));
    if (fields.cdb != nullptr && r.cdbLength > 0) std::memcpy(r.cdb, fields.cdb, r.cdbLength);
    return block;
}

inline PassThroughBlock BuildPassThroughBlock(const PassThroughFields& fields) {
    return BuildPassThroughBlockFor<PassThroughBlock>(fields);
}

inline std::uint64_t AddressOf(const void* buffer) {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(buffer));
}

// The data buffer a block of this process names.
inline void* DataBufferOf(const PassThroughBlock& block) {
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(block.sptd.dataBuffer));
}

}  // namespace os
