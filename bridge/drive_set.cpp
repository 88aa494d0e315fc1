/*
 * Fills a table of open drives by probing them with INQUIRY, then turns calls on a slot number
 * into SCSI requests for the port. The requests meet in Issue, which starts one attempt, and
 * Complete, which folds its answer into one result code; Settle repeats the two until the answer
 * is final. READ and WRITE first pass TransferRequest, which relies on the capacity ReadCapacity
 * last stored for the slot, so a disk without 512-byte blocks needs ReadCapacity first. The wait
 * for disks becoming ready adds up across commands until BeginRun, and m_outcomeLock guards
 * m_lastOutcome alone.
 */
#include "bridge/drive_set.h"

#include <cstring>

#include "bridge/sense_data.h"
#include "platform/os/steady_clock.h"

namespace {

// 40 bytes leave 4 after the offset below, so Search can match an identify text of 1 to 4 bytes; a
// longer one matches no drive there.
constexpr std::uint8_t kInquiryLength = 40;
constexpr std::size_t kIdentifyOffset = 36;   // start of the vendor-specific INQUIRY bytes

ScsiRequest MakeRequest(std::uint8_t direction, const std::uint8_t* cdb, std::uint8_t cdbLength, void* buffer,
                        std::uint32_t length) {
    // Zeroed first, so the CDB bytes past cdbLength are 0. The copy below is not bounded:
    // cdbLength must not exceed the 16 bytes of cdb.
    ScsiRequest request{};
    request.direction = direction;
    request.dataLength = length;
    request.dataBuffer = buffer;
    request.cdbLength = cdbLength;
    std::memcpy(request.cdb, cdb, cdbLength);
    return request;
}

// The device's sense data, when it answered CHECK CONDITION.
SenseSummary SenseOf(std::uint32_t result, const os::RequestOutcome& outcome) {
    // Sense bytes count only under CHECK CONDITION, result 0xFE02; any other result gives an empty
    // summary.
    if (result != kScsiStatusBase + os::kScsiStatusCheckCondition) return {};
    return ParseSense(outcome.sense, outcome.senseLength);
}

bool IsBecomingReady(const SenseSummary& sense) {
    return sense.valid && sense.key == kSenseKeyNotReady && sense.asc == 0x04 && sense.ascq == 0x01;
}

bool IsResetAttention(const SenseSummary& sense) {
    return sense.valid && sense.key == kSenseKeyUnitAttention && sense.asc == 0x29;
}

}  // namespace

CBridgeDriveSet::CBridgeDriveSet() : CBridgeDriveSet(os::PhysicalDrivePort()) {}

// The set keeps only the port's address and closes its drives through it in the destructor, so the
// port must outlive the set.
CBridgeDriveSet::CBridgeDriveSet(os::ScsiPort& port) : m_port(&port), m_pauseClock(&os::SystemClock()) {}

CBridgeDriveSet::~CBridgeDriveSet() { CloseAll(); }

int CBridgeDriveSet::SetIdentify(const char* text) {
    // The rest of the array stays 0, but a text of 8 bytes or more fills it without a NUL, so
    // identifyLength and not a terminator marks its end. A null text leaves length 0, which
    // matches no drive.
    std::memset(identify, 0, sizeof identify);
    int n = 0;
    if (text != nullptr)
        for (; n < kMaxIdentify && text[n] != '\0'; ++n) identify[n] = static_cast<std::uint8_t>(text[n]);
    identifyLength = n;
    return n;
}

int CBridgeDriveSet::Search() {
    m_searchDenied = false;
    // Drive numbers with no drive are skipped, not taken as the end: numbers can have gaps. The
    // loop also stops once the slots are full.
    for (unsigned number = 0; number < kMaxDrives && count < kMaxDrives; ++number) {
        const os::DeviceHandle handle = m_port->OpenDrive(number);
        if (!os::IsOpenDeviceHandle(handle)) {
            // Read right after the failed open, before the next one can replace the error. One
            // denied drive is enough to set the flag for the whole search.
            m_searchDenied = m_searchDenied || m_port->LastOpenError() == os::kErrorAccessDenied;
            continue;
        }
        // The handle goes into the next free slot before the drive is accepted, because Inquiry
        // takes a slot number; count grows only in Keep.
        handles[count] = handle;

        std::uint8_t answer[kInquiryLength] = {};
        // The INQUIRY result is tested first, so a failed answer is never compared. Byte 1 holds
        // the removable-medium bit in its top bit; the test wants the whole byte to be 0.
        const bool kept = Inquiry(count, answer, kInquiryLength) == kScsiCarriedOut &&
                          MatchIdentify(answer + kIdentifyOffset, sizeof answer - kIdentifyOffset) &&
                          answer[1] == 0;
        if (kept) {
            Keep(number, handle);
        } else {
            // A rejected drive gives its handle back and leaves the slot empty for the next
            // candidate.
            m_port->CloseDrive(handle);
            handles[count] = nullptr;
        }
    }
    return count;
}

bool CBridgeDriveSet::SearchWasDenied() const { return m_searchDenied; }

int CBridgeDriveSet::OpenDrive(unsigned number) {
    // Tested before the open, so a full set never holds a handle it has no slot for.
    if (count >= kMaxDrives) return -1;
    const os::DeviceHandle handle = m_port->OpenDrive(number);
    if (!os::IsOpenDeviceHandle(handle)) return -1;
    Keep(number, handle);
    return count - 1;
}

// Takes over the handle; the caller has made sure that count is below kMaxDrives. Capacity and ATA
// form are reset because the slot may have held another drive before CloseAll, whose block length
// must not be used for this one.
void CBridgeDriveSet::Keep(unsigned number, os::DeviceHandle handle) {
    handles[count] = handle;
    m_driveNumbers[count] = static_cast<std::int32_t>(number);
    m_capacities[count] = DriveCapacity{};
    m_ataForms[count] = 0;
    ++count;
}

std::uint32_t CBridgeDriveSet::LastOpenError() const { return m_port->LastOpenError(); }

int CBridgeDriveSet::DriveNumberAt(int index) const {
    // HandleAt gives null for a number outside the slots, so the array is read only with a valid
    // index.
    return os::IsOpenDeviceHandle(HandleAt(index)) ? m_driveNumbers[index] : -1;
}

std::string CBridgeDriveSet::DriveName(unsigned number) const { return m_port->DriveName(number); }

int CBridgeDriveSet::GetCount() const { return count; }

void CBridgeDriveSet::CloseAll() {
    count = 0;
    // Goes through all slots rather than count of them, and empties each, so a second call, such
    // as the destructor's after an explicit one, closes nothing twice.
    for (auto& handle : handles) {
        if (os::IsOpenDeviceHandle(handle)) m_port->CloseDrive(handle);
        handle = nullptr;
    }
}

bool CBridgeDriveSet::MatchIdentify(const std::uint8_t* bytes, std::size_t available) const {
    // The sign is tested before the cast, which would turn a negative length into a huge one.
    // Without the test for 0, comparing no bytes would succeed and an unset text would match every
    // drive.
    if (identifyLength <= 0 || static_cast<std::size_t>(identifyLength) > available) return false;
    return std::memcmp(bytes, identify, static_cast<std::size_t>(identifyLength)) == 0;
}

std::uint32_t CBridgeDriveSet::SendCommand(os::DeviceHandle handle, const ScsiRequest& request) {
    return Send(handle, request, /*wholeLength=*/false);
}

os::RequestOutcome CBridgeDriveSet::LastOutcome() const {
    std::lock_guard<std::mutex> lock(m_outcomeLock);
    return m_lastOutcome;
}

void CBridgeDriveSet::BeginRun() { m_readyWaitUs = 0; }

std::uint64_t CBridgeDriveSet::ReadyWaitUs() const { return m_readyWaitUs; }

void CBridgeDriveSet::SetRetryPauseClock(os::Clock& clock) { m_pauseClock = &clock; }

std::uint32_t CBridgeDriveSet::Send(os::DeviceHandle handle, const ScsiRequest& request, bool wholeLength,
                                    os::RequestOutcome* outcomeOut) {
    // The command can live on the stack because Settle returns only after its last attempt has
    // been answered.
    CChunkCommand command;
    Issue(handle, request, command);
    return Settle(command, wholeLength, outcomeOut);
}

// The wait for a disk becoming ready counts from a command's first such answer to its last: the
// pauses and the answers between them.
std::uint32_t CBridgeDriveSet::Settle(CChunkCommand& command, bool wholeLength, os::RequestOutcome* outcomeOut) {
    os::RequestOutcome outcome;
    bool attentionRetried = false;
    bool waitingForReady = false;
    std::uint64_t notReadyAt = 0;
    std::uint32_t result;
    for (;;) {
        result = Complete(command, wholeLength, outcome);
        const SenseSummary sense = SenseOf(result, outcome);
        if (IsBecomingReady(sense)) {
            // The first not-ready answer only sets the mark; each later one adds the time since
            // the one before. Answers at 0, 260 and 520 ms add 260 ms twice, 520 ms in all.
            const std::uint64_t now = os::SystemSteadyClock().NowUs();
            if (waitingForReady) m_readyWaitUs += now - notReadyAt;
            waitingForReady = true;
            notReadyAt = now;
            // The total belongs to the run, not to this command: once earlier commands have used
            // up the 20 seconds, a not-ready answer is final at once, without a pause. At 250 ms a
            // pause, a run gets about 80 retries at most.
            if (m_readyWaitUs >= kReadyBudgetUs) break;
            m_pauseClock->SleepMs(kReadyPauseMs);
            // The command's own request is passed back in: copying it onto itself changes nothing,
            // while Issue builds a new event and block for the new attempt.
            Issue(command.m_handle, command.m_request, command);
            continue;
        }
        // The flag is never cleared within the command, so a device that keeps reporting resets
        // cannot hold the loop here.
        if (IsResetAttention(sense) && !attentionRetried) {
            attentionRetried = true;
            Issue(command.m_handle, command.m_request, command);
            continue;
        }
        break;
    }
    if (outcomeOut != nullptr) *outcomeOut = outcome;
    return result;
}

void CBridgeDriveSet::Issue(os::DeviceHandle handle, const ScsiRequest& request, CChunkCommand& command) {
    command.m_handle = handle;
    command.m_request = request;
    command.m_pending = os::PendingRequest{};
    command.m_error = 0;
    // Without an event nothing is sent. Complete then returns 0xFFFF and leaves the last outcome
    // as it was.
    if (!m_port->CreateRequestEvent(command.m_pending)) {
        command.m_state = CChunkCommand::State::kNoEvent;
        return;
    }

    os::PassThroughFields fields;
    fields.direction = request.direction;
    fields.dataLength = request.dataLength;
    fields.dataAddress = os::AddressOf(request.dataBuffer);
    // Taken from the command's copy, which lives as long as the command; `request` may be a
    // temporary of the caller.
    fields.cdb = command.m_request.cdb;
    fields.cdbLength = request.cdbLength;
    command.m_block = os::BuildPassThroughBlock(fields);

    command.m_error = m_port->IssuePassThrough(handle, command.m_block, command.m_pending);
    // Only a pending request is waited for. Any other code, success or failure, is already the
    // final one and stays in m_error for Complete.
    command.m_state = command.m_error == os::kErrorIoPending ? CChunkCommand::State::kInFlight
                                                             : CChunkCommand::State::kAnswered;
}

std::uint32_t CBridgeDriveSet::Complete(CChunkCommand& command, bool wholeLength, os::RequestOutcome& outcomeOut) {
    const CChunkCommand::State state = command.m_state;
    // Idle from here on, whichever way the method returns, so the object can carry another
    // command.
    command.m_state = CChunkCommand::State::kIdle;
    if (state == CChunkCommand::State::kNoEvent) return kScsiNoEvent;
    // The awaited result replaces the pending code in m_error, from which the outcome is built
    // below.
    if (state == CChunkCommand::State::kInFlight) command.m_error = m_port->AwaitRequest(command.m_handle, command.m_pending);
    m_port->ReleaseRequestEvent(command.m_pending);

    const os::RequestOutcome outcome = os::OutcomeOf(command.m_error, command.m_pending, command.m_block);
    {
        std::lock_guard<std::mutex> lock(m_outcomeLock);
        m_lastOutcome = outcome;
    }
    outcomeOut = outcome;
    // The layers are tested from the system down to the device, and the first that failed names
    // the result. The sum is not limited to 16 bits: ERROR_IO_DEVICE, 1117, gives 0x1035D, so
    // results need the full 32 bits.
    if (outcome.systemError != 0) return kScsiSystemErrorBase + outcome.systemError;
    if (outcome.transportStatus != 0) return kScsiSystemErrorBase + os::kErrorIoDevice;
    if (outcome.scsiStatus != os::kScsiStatusGood) return kScsiStatusBase + outcome.scsiStatus;
    // GOOD status with too few bytes: a READ of 65536 bytes that moved 65024 returns 0xFE00, which
    // differs from kScsiCarriedOut and so counts as a failure.
    if (wholeLength && outcome.transferred < command.m_request.dataLength) return kScsiStatusBase + os::kScsiStatusGood;
    return kScsiCarriedOut;
}

std::uint32_t CBridgeDriveSet::Refuse() {
    os::RequestOutcome refused;
    refused.systemError = os::kErrorInvalidParameter;
    std::lock_guard<std::mutex> lock(m_outcomeLock);
    m_lastOutcome = refused;
    // ERROR_INVALID_PARAMETER is 87, so a refused request returns 0xFF57.
    return kScsiSystemErrorBase + os::kErrorInvalidParameter;
}

// A slot number outside the set reads as an empty slot: the command then fails in the system call
// like one on an empty slot, instead of reading beyond the slots.
os::DeviceHandle CBridgeDriveSet::HandleAt(int index) const {
    return IsSlot(index) ? handles[index] : nullptr;
}

std::uint32_t CBridgeDriveSet::SendIn(int index, const std::uint8_t* cdb, std::uint8_t cdbLength, void* buffer,
                                      std::uint32_t length, os::RequestOutcome* outcome) {
    // A short answer still counts as carried out here; a caller that needs the full length must
    // look at `transferred` in the outcome.
    return Send(HandleAt(index), MakeRequest(os::kScsiDataIn, cdb, cdbLength, buffer, length),
                /*wholeLength=*/false, outcome);
}

std::uint32_t CBridgeDriveSet::Inquiry(int index, void* buffer, std::uint8_t length) {
    // Byte 4 is the allocation length, a single byte, hence the limit of 255. INQUIRY itself has
    // six bytes; the other four are sent as zeros.
    const std::uint8_t inquiry[10] = {0x12, 0x00, 0x00, 0x00, length, 0, 0, 0, 0, 0};
    return SendIn(index, inquiry, 10, buffer, length);
}

// A failed or short answer's bytes are no capacity: the caller, who gets the opcode either way,
// finds zeros instead.
DriveCapacity CBridgeDriveSet::AskCapacity(int index, int form, std::uint8_t* answer) {
    const CommandBlock cdb = form == 16 ? ReadCapacity16Cdb(kReadCapacity16Bytes) : ReadCapacity10Cdb();
    const std::uint32_t length = form == 16 ? kReadCapacity16Bytes : kReadCapacity10Bytes;
    os::RequestOutcome outcome;
    // `answer` must have room for 8 bytes in form 10 and 12 in form 16.
    const bool carriedOut = SendIn(index, cdb.bytes, cdb.length, answer, length, &outcome) == kScsiCarriedOut;
    const DriveCapacity judged =
        carriedOut ? JudgeCapacityAnswer(form, answer, outcome.transferred) : FailedCapacityCommand(form);
    // An answer with a bad block length or last LBA keeps its bytes, so the caller can still see
    // what the disk said. Zeroed bytes also keep ReadCapacity from taking a failed (10) for a disk
    // beyond 32 bits.
    if (!carriedOut || judged.check == CapacityCheck::kShortAnswer) std::memset(answer, 0, length);
    return judged;
}

std::uint32_t CBridgeDriveSet::ReadCapacity(int index, void* buffer, std::uint32_t length) {
    if (length > 0) std::memset(buffer, 0, length);
    // Nothing is sent, and the slot keeps the capacity it had.
    if (length < kReadCapacity10Bytes) return 0;
    auto* answer = static_cast<std::uint8_t*>(buffer);
    DriveCapacity capacity = AskCapacity(index, 10, answer);
    // A last LBA of 0xFFFFFFFF is how READ CAPACITY(10) says that the real one does not fit.
    const bool beyond32Bits = answer[0] == 0xFF && answer[1] == 0xFF && answer[2] == 0xFF && answer[3] == 0xFF;
    std::uint32_t opcode = kOpReadCapacity10;
    // With 8 to 11 bytes of room the (10) answer stands. Otherwise the (16) answer replaces both
    // buffer and judgement, even when it fails: the drive then has no usable capacity.
    if (beyond32Bits && length >= kReadCapacity16Bytes) {
        capacity = AskCapacity(index, 16, answer);
        opcode = kOpServiceActionIn16;
    }
    // Failures are stored too, which makes BlockLengthAt return 0 and stops READ and WRITE until a
    // later answer is usable.
    if (IsSlot(index)) m_capacities[index] = capacity;
    return opcode;
}

DriveCapacity CBridgeDriveSet::ReadDriveCapacity(int index) {
    std::uint8_t answer[kReadCapacity16Bytes];
    ReadCapacity(index, answer, sizeof answer);
    return CapacityAt(index);
}

DriveCapacity CBridgeDriveSet::CapacityAt(int index) const {
    return IsSlot(index) ? m_capacities[index] : DriveCapacity{};
}

std::uint32_t CBridgeDriveSet::BlockLengthAt(int index) const {
    const DriveCapacity capacity = CapacityAt(index);
    // Not asked and asked in vain differ: the first gives 512, the second 0.
    if (capacity.check == CapacityCheck::kNotRead) return kBlockBytes;
    return capacity.Usable() ? capacity.blockLength : 0;
}

// One step each: the length against the drive's blocks, the CDB of the form the range needs, the
// request. The CDB counts whole blocks while the data length is the whole length: anything but
// whole blocks up to one chunk would send a count that disagrees with the data.
bool CBridgeDriveSet::TransferRequest(int index, TransferKind kind, std::uint64_t lba, void* buffer,
                                      std::uint32_t length, ScsiRequest& request) const {
    const std::uint32_t blockLength = BlockLengthAt(index);
    // The test for 0 comes first because the next one divides by it. On a disk with 4096-byte
    // blocks 65536 bytes are 16 blocks and 6144 bytes are refused, though they would be 12 blocks
    // of 512. A length of 0 passes, as 0 blocks.
    if (blockLength == 0 || length % blockLength != 0 || length > kChunkBytes) return false;
    const std::uint32_t blocks = length / blockLength;
    // The last block is lba + blocks - 1 and must not wrap: with 16 blocks the highest start is
    // 2^64 - 16. For 0 blocks the subtraction itself would wrap, so they are let through before
    // it.
    if (blocks > 0 && lba > UINT64_MAX - (blocks - 1)) return false;

    const CommandBlock cdb = TransferCdb(kind, lba, blocks);
    const std::uint8_t direction = kind == TransferKind::kRead ? os::kScsiDataIn : os::kScsiDataOut;
    request = MakeRequest(direction, cdb.bytes, cdb.length, buffer, length);
    return true;
}

std::uint32_t CBridgeDriveSet::Transfer(int index, TransferKind kind, std::uint64_t lba, void* buffer,
                                        std::uint32_t length) {
    CChunkCommand command;
    StartChunk(index, kind, lba, buffer, length, command);
    return FinishChunk(command);
}

void CBridgeDriveSet::StartChunk(int index, TransferKind kind, std::uint64_t lba, void* buffer, std::uint32_t length,
                                 CChunkCommand& command) {
    ScsiRequest request;
    if (!TransferRequest(index, kind, lba, buffer, length, request)) {
        // The refusal is only marked here; FinishChunk turns it into a result and an outcome, so
        // callers learn of it where they learn of any other failure.
        command.m_state = CChunkCommand::State::kRefused;
        return;
    }
    Issue(HandleAt(index), request, command);
}

std::uint32_t CBridgeDriveSet::FinishChunk(CChunkCommand& command, os::RequestOutcome* outcome) {
    if (command.m_state == CChunkCommand::State::kRefused) {
        command.m_state = CChunkCommand::State::kIdle;
        const std::uint32_t result = Refuse();
        if (outcome != nullptr) *outcome = LastOutcome();
        return result;
    }
    // A READ or WRITE must move its whole length, unlike the requests of SendIn.
    return Settle(command, /*wholeLength=*/true, outcome);
}

os::TransferLimits CBridgeDriveSet::LimitsAt(int index) const { return m_port->LimitsOf(HandleAt(index)); }

std::uint32_t CBridgeDriveSet::ReadChunk(int index, std::uint64_t lba, void* buffer, std::uint32_t length) {
    return Transfer(index, TransferKind::kRead, lba, buffer, length);
}

std::uint32_t CBridgeDriveSet::WriteChunk(int index, std::uint64_t lba, const void* buffer, std::uint32_t length) {
    // The device only reads the buffer of a data-out request.
    return Transfer(index, TransferKind::kWrite, lba, const_cast<void*>(buffer), length);
}

// Whole blocks only, and none beyond block 2^64 - 1: a step's LBA would otherwise wrap around to
// the start of the disk.
template <typename Chunk>
int CBridgeDriveSet::InSteps(int index, std::uint64_t lba, std::uint32_t length, Chunk chunk) {
    const std::uint32_t blockLength = BlockLengthAt(index);
    // TransferRequest checks this for each chunk as well, but too late here: with 66036 bytes on a
    // 512-byte disk the first 65536 would be written before the rest was refused.
    if (blockLength == 0 || length % blockLength != 0) return 0;
    const std::uint64_t blocks = length / blockLength;
    if (blocks > 0 && lba > UINT64_MAX - (blocks - 1)) return 0;
    // The counter has 64 bits because a 32-bit one would wrap to 0 near 4 GiB and never end the
    // loop. 65536 is a multiple of both block lengths, so the division below is exact: 147456
    // bytes in 4096-byte blocks go out at lba, lba + 16 and lba + 32, the last with 4 blocks. A
    // length of 0 sends nothing and returns 1.
    for (std::uint64_t done = 0; done < length; done += kChunkBytes) {
        const auto step = static_cast<std::uint32_t>(length - done < kChunkBytes ? length - done : kChunkBytes);
        // Steps before the failed one are not undone: the buffer or the disk then holds part of
        // the range.
        if (chunk(lba + done / blockLength, static_cast<std::size_t>(done), step) != kScsiCarriedOut) return 0;
    }
    return 1;
}

int CBridgeDriveSet::ReadSectors(int index, std::uint64_t lba, void* buffer, std::uint32_t length) {
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    return InSteps(index, lba, length, [&](std::uint64_t at, std::size_t offset, std::uint32_t step) {
        return ReadChunk(index, at, bytes + offset, step);
    });
}

int CBridgeDriveSet::WriteSectors(int index, std::uint64_t lba, const void* buffer, std::uint32_t length) {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    return InSteps(index, lba, length, [&](std::uint64_t at, std::size_t offset, std::uint32_t step) {
        return WriteChunk(index, at, bytes + offset, step);
    });
}

int CBridgeDriveSet::ReadTag(int index, void* buffer, std::uint32_t length) {
    // Zeroed before the length test, so a call that returns 0 for its length leaves no old bytes
    // that could pass for a tag.
    if (length > 0) std::memset(buffer, 0, length);
    if (length < 5) return 0;
    static constexpr std::uint8_t kReadTag[10] = {0xFF, 0x7B, 0, 0, 0, 0, 0, 0, 0, 0};
    return SendIn(index, kReadTag, 10, buffer, length) == kScsiCarriedOut ? 1 : 0;
}

int CBridgeDriveSet::ReadVendor047F(int index, void* buffer, std::uint32_t length) {
    static constexpr std::uint8_t kVendor047F[10] = {0xFF, 0x04, 0x7F, 0, 0, 0, 0, 0, 0, 0};
    // The buffer is not zeroed first, so after a 0 its bytes say nothing; a short answer with GOOD
    // status still returns 1.
    return SendIn(index, kVendor047F, 10, buffer, length) == kScsiCarriedOut ? 1 : 0;
}

int CBridgeDriveSet::AtaFormAt(int index) const { return IsSlot(index) ? m_ataForms[index] : 0; }

bool CBridgeDriveSet::ReopenDrive(int index) {
    // Slots from count on are held by no drive, and their stored number may be 0 or an old one,
    // which would open the wrong drive.
    if (!IsSlot(index) || index >= count) return false;
    if (os::IsOpenDeviceHandle(handles[index])) m_port->CloseDrive(handles[index]);
    handles[index] = m_port->OpenDrive(static_cast<unsigned>(m_driveNumbers[index]));
    if (os::IsOpenDeviceHandle(handles[index])) return true;
    // The slot stays in the set, empty, so the other slots keep their numbers and a later call can
    // try this drive again.
    handles[index] = nullptr;
    return false;
}

AtaAnswer CBridgeDriveSet::SendAtaCommand(int index, const AtaCommand& command, void* sector) {
    AtaAnswer answer;
    const std::uint32_t length = command.DataBytes();
    // Tested before the clearing below, which would write through the null pointer.
    if (length > 0 && sector == nullptr) {
        answer.code = Refuse();
        answer.outcome = LastOutcome();
        return answer;
    }
    const auto clear = [&] {
        if (length > 0) std::memset(sector, 0, length);
    };
    clear();
    if (AtaFormAt(index) < 0) {
        answer.result = AtaResult::kNoPassThrough;
        return answer;
    }
    // Fixed before the loop: an unknown form starts with 16, and only then may a refusal be taken
    // as a statement about the bridge.
    const bool formKnown = AtaFormAt(index) > 0;
    answer.form = formKnown ? AtaFormAt(index) : 16;
    for (;;) {
        const CommandBlock cdb = AtaPassThroughCdb(command, answer.form);
        const std::uint8_t direction = length > 0 ? os::kScsiDataIn : os::kScsiDataUnspecified;
        answer.code = Send(HandleAt(index), MakeRequest(direction, cdb.bytes, cdb.length, sector, length),
                           /*wholeLength=*/false, &answer.outcome);
        const os::RequestOutcome& outcome = answer.outcome;
        // No answer says nothing about the form, so the stored one is left alone. The command is
        // not repeated on the new handle; that is up to the caller, who sees `reopened`.
        if (!outcome.Delivered()) {
            answer.result = os::TimedOut(outcome) ? AtaResult::kTimedOut : AtaResult::kFailed;
            answer.reopened = ReopenDrive(index);
            break;
        }
        const SenseSummary sense = SenseOf(answer.code, outcome);
        answer.registers = ParseAtaRegisters(outcome.sense, outcome.senseLength);
        const bool unknownOpcode = sense.valid && sense.key == kSenseKeyIllegalRequest && sense.asc == 0x20 &&
                                   sense.ascq == 0x00;
        const bool invalidField = sense.valid && sense.key == kSenseKeyIllegalRequest && sense.asc == 0x24 &&
                                  sense.ascq == 0x00;
        // Only an unknown operation code leads to the 12-byte form. The second pass has form 12
        // and cannot come back here, so two forms at most are tried.
        if (!formKnown && answer.form == 16 && unknownOpcode) {
            answer.form = 12;
            continue;
        }
        // An invalid field settles it too, even on the 16-byte form, without trying the other.
        // Once a form has worked, the same sense data concerns this one command and falls through
        // to the tests below.
        if (!formKnown && (unknownOpcode || invalidField)) {
            if (IsSlot(index)) m_ataForms[index] = -1;
            answer.result = AtaResult::kNoPassThrough;
            break;
        }
        if (answer.registers.CommandError()) {
            answer.result = AtaResult::kCommandError;
        } else if (answer.code == kScsiCarriedOut) {
            // A data-in command is answered only with all of its sector: a bridge that refused it
            // may still report GOOD with a residual.
            answer.result = outcome.transferred == length ? AtaResult::kDone : AtaResult::kFailed;
        } else if (command.checkCondition && answer.registers.Found() && sense.key == kSenseKeyRecoveredError) {
            // A command that asks for its registers gets them as sense data, so its success
            // arrives as CHECK CONDITION with RECOVERED ERROR rather than GOOD.
            answer.result = AtaResult::kDone;
        } else {
            answer.result = AtaResult::kFailed;
        }
        // Kept only after success: a disk error or a short answer leaves an unknown form unknown,
        // and the next command starts again with 16.
        if (answer.result == AtaResult::kDone && IsSlot(index)) m_ataForms[index] = static_cast<std::int8_t>(answer.form);
        break;
    }
    // Removes whatever part of a sector a failed attempt left behind.
    if (answer.result != AtaResult::kDone) clear();
    return answer;
}
