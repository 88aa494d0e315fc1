#include "emulator/scsi.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/stat.h>
#include <time.h>
#endif

#include "emulator/ata_disk.h"
#include "emulator/device_time.h"
#include "emulator/inquiry.h"

namespace emu {
namespace fs = std::filesystem;

namespace {

constexpr std::uint8_t kMediumError = 0x03;
constexpr std::uint8_t kAscUnrecoveredRead = 0x11;
constexpr std::uint8_t kIllegalRequest = 0x05;
constexpr std::uint8_t kNotReady = 0x02;
constexpr std::uint8_t kUnitAttention = 0x06;
constexpr std::uint8_t kDataProtect = 0x07;
constexpr std::uint8_t kAscWriteProtected = 0x27;
constexpr std::uint8_t kAscInvalidOpcode = 0x20;
constexpr std::uint8_t kAscLbaOutOfRange = 0x21;
constexpr std::uint8_t kAscInvalidField = 0x24;

ScsiResult SystemError(std::uint32_t code) {
    ScsiResult r;
    r.systemError = true;
    r.systemErrorCode = code;
    return r;
}

ScsiResult CheckCondition(std::uint8_t senseKey, std::uint8_t asc, std::uint8_t ascq = 0) {
    ScsiResult r;
    r.scsiStatus = kScsiCheckCondition;
    r.sense[0] = 0x70;   // current error, fixed format
    r.sense[2] = senseKey;
    r.sense[7] = 10;     // additional sense length: 18 bytes in all
    r.sense[12] = asc;
    r.sense[13] = ascq;
    return r;
}

ScsiResult IllegalRequest(std::uint8_t asc) { return CheckCondition(kIllegalRequest, asc); }

std::uint64_t Be(const std::uint8_t* p, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value = (value << 8) | p[i];
    return value;
}

std::uint32_t Be32(const std::uint8_t* p) { return static_cast<std::uint32_t>(Be(p, 4)); }

void PutBe(std::uint8_t* p, std::uint64_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) {
        p[i] = static_cast<std::uint8_t>(value & 0xFF);
        value >>= 8;
    }
}

// Copies an answer of a data-in command: at most `length` bytes, the rest of the buffer zero.
ScsiResult Answer(const std::uint8_t* answer, std::size_t answerLength, std::size_t allocation,
                  std::uint8_t* data, std::uint32_t length) {
    ScsiResult r;
    const std::size_t n = std::min({answerLength, allocation, static_cast<std::size_t>(length)});
    if (n > 0) std::memcpy(data, answer, n);
    r.transferred = static_cast<std::uint32_t>(n);
    return r;
}

// The settings file's modification time, its age and its size from one system call: the check
// runs before every command, and at page-cache speed a second call per 64 KiB shows.
struct SettingsStamp {
    std::int64_t time = 0;
    std::int64_t ageTicks = 0;
    std::uint64_t size = 0;
};

#if defined(_WIN32)
constexpr std::int64_t kStampTicksPerSecond = 10'000'000;   // FILETIME units

bool StampOf(const fs::path& path, SettingsStamp& stamp) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    auto ticks = [](const FILETIME& t) {
        return static_cast<std::int64_t>((std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime);
    };
    stamp.time = ticks(data.ftLastWriteTime);
    stamp.ageTicks = ticks(now) - stamp.time;
    stamp.size = (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
    return true;
}
#else
constexpr std::int64_t kStampTicksPerSecond = 1'000'000'000;   // nanoseconds

bool StampOf(const fs::path& path, SettingsStamp& stamp) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    auto ticks = [](const timespec& t) { return std::int64_t{t.tv_sec} * kStampTicksPerSecond + t.tv_nsec; };
    stamp.time = ticks(st.st_mtim);
    stamp.ageTicks = ticks(now) - stamp.time;
    stamp.size = static_cast<std::uint64_t>(st.st_size);
    return true;
}
#endif

}  // namespace

std::vector<std::string> AttachedEnclosureNames() {
    std::vector<std::string> names;
    if (const auto store = Store::FromEnvironment())
        for (const auto& enclosure : store->Attached()) names.push_back(enclosure.Name());
    return names;
}

fs::path EnclosureDirectory(const std::string& name) {
    const fs::path root = RootFromEnvironment();
    if (root.empty()) return {};
    return root / name;
}

ScsiDisk::ScsiDisk(fs::path enclosureDir) : dir_(std::move(enclosureDir)), enclosure_(dir_, Settings{}) {}

// Settings are re-read when the file's time or size changed, and always while it was written in
// the last few seconds: file times are coarse (a few ms on Linux, whole seconds through the C
// runtime on Windows), so a second write within the same tick would otherwise go unseen.
bool ScsiDisk::RefreshSettings() {
    SettingsStamp stamp;
    if (!StampOf(enclosure_.SettingsPath(), stamp)) return false;
    const bool recent = stamp.ageTicks < 3 * kStampTicksPerSecond;
    if (loaded_ && !recent && stamp.time == settingsTime_ && stamp.size == settingsSize_) return true;
    const std::uint64_t capacity = enclosure_.settings().capacity;
    if (!enclosure_.Reload()) return false;
    // The image's segments follow the capacity.
    if (enclosure_.settings().capacity != capacity) disk_.Close();
    loaded_ = true;
    settingsTime_ = stamp.time;
    settingsSize_ = stamp.size;
    return true;
}

// Every command whose data moved leaves that data in the bridge's buffer (what a stale READ
// delivers): the bytes it moved, over the start of what an earlier, longer one left.
ScsiResult ScsiDisk::Execute(const std::uint8_t* cdb, std::size_t cdbLength, bool dataIn, std::uint8_t* data,
                             std::uint32_t length) {
    std::lock_guard<std::mutex> lock(mutex_);
    movedData_ = true;
    const ScsiResult r = ExecuteLocked(cdb, cdbLength, dataIn, data, length);
    if (movedData_ && !r.systemError && r.scsiStatus == kScsiGood && r.transferred > 0) {
        if (bridgeBuffer_.size() < r.transferred) bridgeBuffer_.resize(r.transferred);
        std::memcpy(bridgeBuffer_.data(), data, r.transferred);
    }
    return r;
}

ScsiResult ScsiDisk::ExecuteLocked(const std::uint8_t* cdb, std::size_t cdbLength, bool dataIn, std::uint8_t* data,
                                   std::uint32_t length) {
    if (!RefreshSettings() || !enclosure_.settings().attached) {
        disk_.Close();
        return SystemError(kErrorDeviceNotConnected);
    }
    const Settings& s = enclosure_.settings();
    if (givenUp_) return SystemError(kErrorSemTimeout);
    if (s.Has(Fault::ScsiFail)) return SystemError(kErrorGenFailure);
    if (cdb == nullptr || cdbLength == 0 || cdbLength > 16 || (length > 0 && data == nullptr))
        return SystemError(kErrorInvalidParameter);

    // A disk after a reset, or one spinning up: the command is not carried out, whatever it is.
    if (s.Has(Fault::UnitAttention) || s.becomingReadyCommands > 0) {
        Settings& changed = enclosure_.settings();
        const bool attention = changed.Has(Fault::UnitAttention);
        if (attention)
            changed.Set(Fault::UnitAttention, false);
        else
            --changed.becomingReadyCommands;
        enclosure_.Save();
        if (dataIn && length > 0) std::memset(data, 0, length);
        return attention ? CheckCondition(kUnitAttention, 0x29, 0x00) : CheckCondition(kNotReady, 0x04, 0x01);
    }

    auto needs = [&](std::size_t cdbBytes, bool in) {
        return cdbLength >= cdbBytes && (length == 0 || dataIn == in);
    };
    // READ clears only what the disk does not fill (see Transfer): a second pass over every block
    // read would cost as much as the read itself.
    if (dataIn && length > 0 && cdb[0] != 0x28 && cdb[0] != 0x88) std::memset(data, 0, length);

    switch (cdb[0]) {
    case 0x12: {   // INQUIRY
        if (!needs(6, true)) return SystemError(kErrorInvalidParameter);
        if (cdb[1] & 0x01) return IllegalRequest(kAscInvalidField);   // no vital product data pages
        const auto answer = InquiryData(s);
        const std::size_t allocation = (std::size_t{cdb[3]} << 8) | cdb[4];
        return Answer(answer.data(), answer.size(), allocation, data, length);
    }
    case 0x25: {   // READ CAPACITY(10)
        if (!needs(10, true)) return SystemError(kErrorInvalidParameter);
        const std::uint64_t lastLba = s.capacity / s.blockSize - 1;
        std::uint8_t answer[8];
        PutBe(answer, lastLba >= 0xFFFFFFFFu ? 0xFFFFFFFFu : lastLba, 4);
        PutBe(answer + 4, s.blockSize, 4);
        return Answer(answer, sizeof answer, sizeof answer, data, length);
    }
    case 0x9E: {   // SERVICE ACTION IN(16)
        if (!needs(16, true)) return SystemError(kErrorInvalidParameter);
        if ((cdb[1] & 0x1F) != 0x10) return IllegalRequest(kAscInvalidField);
        std::uint8_t answer[32] = {};
        PutBe(answer, s.capacity / s.blockSize - 1, 8);
        PutBe(answer + 8, s.blockSize, 4);
        return Answer(answer, sizeof answer, Be32(cdb + 10), data, length);
    }
    case 0x28:     // READ(10)
    case 0x2A: {   // WRITE(10)
        const bool write = cdb[0] == 0x2A;
        if (!needs(10, !write)) return SystemError(kErrorInvalidParameter);
        const std::uint32_t blocks = (std::uint32_t{cdb[7]} << 8) | cdb[8];
        return Transfer(write, Be32(cdb + 2), blocks, dataIn, data, length);
    }
    case 0x88:     // READ(16)
    case 0x8A: {   // WRITE(16)
        const bool write = cdb[0] == 0x8A;
        if (!needs(16, !write)) return SystemError(kErrorInvalidParameter);
        return Transfer(write, Be(cdb + 2, 8), Be32(cdb + 10), dataIn, data, length);
    }
    case 0x85:     // ATA PASS-THROUGH(16)
    case 0xA1: {   // ATA PASS-THROUGH(12)
        ScsiResult r = AtaPassThrough(s, enclosure_.Name(), cdb, cdbLength, dataIn, data, length);
        if (r.stalled) givenUp_ = true;
        return r;
    }
    case 0xFF: {   // vendor commands
        if (!needs(10, true)) return SystemError(kErrorInvalidParameter);
        ScsiResult r;
        if (cdb[1] == 0x7B) {
            Answer(s.tag.data(), s.tag.size(), length, data, length);
        } else if (cdb[1] == 0x04 && cdb[2] == 0x7F) {
            const auto info = ChipInfo();
            Answer(info.data(), info.size(), length, data, length);
        } else {
            return IllegalRequest(kAscInvalidField);
        }
        r.transferred = length;   // the answer zero-filled to the length asked for
        return r;
    }
    default:
        return IllegalRequest(kAscInvalidOpcode);
    }
}

ScsiResult ScsiDisk::Transfer(bool write, std::uint64_t lba, std::uint32_t blocks, bool /*dataIn*/,
                              std::uint8_t* data, std::uint32_t length) {
    // The device's own time: everything inside the command, whatever its outcome.
    struct Timed {
        std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
        ~Timed() {
            AddDiskTime(static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                std::chrono::steady_clock::now() - start).count()));
        }
    } timed;
    // A read leaves the buffer zero beyond the bytes that came from disk.img, whatever the outcome.
    struct ZeroTail {
        std::uint8_t* data;
        std::uint32_t length;
        std::uint32_t filled = 0;
        ~ZeroTail() {
            if (data != nullptr && filled < length) std::memset(data + filled, 0, length - filled);
        }
    } tail{write ? nullptr : data, length};
    const std::uint32_t blockSize = enclosure_.settings().blockSize;
    const std::uint64_t totalBlocks = enclosure_.settings().capacity / blockSize;
    if (lba > totalBlocks || blocks > totalBlocks - lba) return IllegalRequest(kAscLbaOutOfRange);
    // A device moves exactly the blocks the CDB counts; a buffer of another size is refused rather
    // than partly filled, so that a caller's disagreement shows.
    if (std::uint64_t{blocks} * blockSize != length) return IllegalRequest(kAscInvalidField);
    if (write && enclosure_.settings().Has(Fault::WriteProtect)) return CheckCondition(kDataProtect, kAscWriteProtected);
    // A slow disk: the command takes its time before it moves anything.
    if (const unsigned slowMs = enclosure_.settings().slowDiskMs; slowMs > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(slowMs));
    const std::uint32_t bytes = length;
    ScsiResult r;
    if (bytes == 0) return r;
    if (!disk_.IsOpen() && !disk_.Open(dir_, enclosure_.settings().capacity, true)) return SystemError(kErrorGenFailure);

    // A bridge that answers this READ as done without its blocks: nothing, or the buffer as the
    // last command left it (zeros past what any command put there). The fault clears itself.
    Settings& settings = enclosure_.settings();
    const bool noData = !write && settings.Has(Fault::ReadNoData);
    const bool stale = !write && !noData && settings.Has(Fault::ReadStale);
    const bool shortRead = !write && !noData && !stale && settings.Has(Fault::ReadShort);
    if (noData || stale || shortRead) {
        settings.Set(noData ? Fault::ReadNoData : stale ? Fault::ReadStale : Fault::ReadShort, false);
        enclosure_.Save();
    }
    if (noData || stale) {
        tail.data = nullptr;
        movedData_ = !noData;
        if (stale) {
            const std::size_t kept = std::min<std::size_t>(bridgeBuffer_.size(), bytes);
            std::memcpy(data, bridgeBuffer_.data(), kept);
            std::memset(data + kept, 0, bytes - kept);
        }
        r.transferred = bytes;
        return r;
    }

    std::uint32_t move = bytes;
    const bool unplug = enclosure_.settings().Has(Fault::UnplugMidIo);
    if (unplug || shortRead) move = bytes / 2 / blockSize * blockSize;
    // A short READ leaves the caller's bytes past what it moved as they were.
    if (shortRead) tail.length = move;

    if (enclosure_.settings().address.Any()) {
        std::optional<ScsiResult> failed = MoveMapped(write, lba, move / blockSize, data);
        if (failed) return *failed;
        if (!write) tail.filled = move;
    } else if (write) {
        if (move > 0 && !disk_.WriteAt(lba * blockSize, data, move)) return SystemError(kErrorGenFailure);
    } else if (move > 0) {
        // A segment shorter than its share of the capacity reads as zeros beyond its end.
        if (!disk_.ReadAt(lba * blockSize, data, move)) return SystemError(kErrorGenFailure);
        tail.filled = move;
    }
    if (!write && move > 0 && enclosure_.settings().Has(Fault::DiskCorrupt)) data[move / 2] ^= 0x01;
    if (unplug) {
        Settings& s = enclosure_.settings();
        s.Set(Fault::UnplugMidIo, false);
        s.attached = false;
        enclosure_.Save();
        disk_.Close();
        ScsiResult gone = SystemError(kErrorDeviceNotConnected);
        gone.transferred = move;
        return gone;
    }
    if (CountCrcErrors(enclosure_.settings(), crcPending_, move)) enclosure_.Save();
    r.transferred = move;
    return r;
}

// Blocks through the address faults, in runs of blocks that stay consecutive on the image. A read
// checks every block's mapping before it moves anything, so that a medium error moves no data.
std::optional<ScsiResult> ScsiDisk::MoveMapped(bool write, std::uint64_t lba, std::uint32_t blocks, std::uint8_t* data) {
    const Settings& s = enclosure_.settings();
    const std::uint32_t blockSize = s.blockSize;
    const std::uint64_t totalBlocks = s.capacity / blockSize;
    std::vector<BlockMapping> map(blocks);
    for (std::uint32_t i = 0; i < blocks; ++i) {
        map[i] = MapBlock(s.address, lba + i, totalBlocks);
        if (map[i].kind == BlockMapping::kOutside) return IllegalRequest(kAscLbaOutOfRange);
        if (!write && map[i].kind == BlockMapping::kError) return CheckCondition(kMediumError, kAscUnrecoveredRead);
    }
    for (std::uint32_t i = 0; i < blocks;) {
        std::uint8_t* at = data + std::uint64_t{i} * blockSize;
        const BlockMapping& first = map[i];
        std::uint32_t run = 1;
        while (i + run < blocks && map[i + run].kind == first.kind && map[i + run].lba == first.lba + run) ++run;
        const std::uint64_t bytes = std::uint64_t{run} * blockSize;
        const bool stored = first.kind == BlockMapping::kBlock;
        if (write) {
            if (stored && !disk_.WriteAt(first.lba * blockSize, at, bytes)) return SystemError(kErrorGenFailure);
        } else if (stored || first.kind == BlockMapping::kOld) {
            if (!disk_.ReadAt(first.lba * blockSize, at, bytes)) return SystemError(kErrorGenFailure);
        } else {
            std::memset(at, 0, bytes);
        }
        i += run;
    }
    return std::nullopt;
}

ScsiResult ExecuteScsi(const fs::path& enclosureDir, const std::uint8_t* cdb, std::size_t cdbLength, bool dataIn,
                       std::uint8_t* data, std::uint32_t length) {
    ScsiDisk disk(enclosureDir);
    return disk.Execute(cdb, cdbLength, dataIn, data, length);
}

}  // namespace emu
