#pragma once
// The enclosure's disk among the machine's physical drives, and the SCSI commands the programs
// send to it directly, without the vendor library.
//
// A drive is kept when it answers INQUIRY, carries the identify text in the vendor-specific bytes
// from byte 36 on and does not report a removable medium. Kept drives fill slots 0 to count-1 in
// the order of their drive numbers. The set owns their handles.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "bridge/ata_pass_through.h"
#include "bridge/block_commands.h"
#include "bridge/capacity_answer.h"
#include "bridge/sense_data.h"
#include "platform/os/clock.h"
#include "platform/os/scsi_port.h"

// One SCSI request. The data buffer is the caller's; the data moves to or from it (on Windows
// through a buffer of the port's own, see platform/os/win32/drive_io.h).
struct ScsiRequest {
    std::uint8_t direction;      // 1: data from the device, 0: data to the device
    std::uint32_t dataLength;
    void* dataBuffer;
    std::uint8_t cdbLength;      // bytes of cdb that are sent
    std::uint8_t cdb[16];
};

// Result codes of SendCommand and of the single-command operations. A command is carried out
// only when the device answered it with GOOD status (READ/WRITE: and moved the whole length). A
// transport that failed below the device counts as the system error ERROR_IO_DEVICE; a request
// the set refuses to send (a length that is not whole blocks of the drive or more than a chunk, a
// drive whose capacity answer cannot be used) as ERROR_INVALID_PARAMETER.
inline constexpr std::uint32_t kScsiCarriedOut = 1;
inline constexpr std::uint32_t kScsiNoEvent = 0xFFFF;
inline constexpr std::uint32_t kScsiSystemErrorBase = 0xFF00;   // plus the system error code
// Plus the device's SCSI status (0xFE02: CHECK CONDITION); 0xFE00 itself, with GOOD status, is a
// READ/WRITE that moved less than its length.
inline constexpr std::uint32_t kScsiStatusBase = 0xFE00;

// One READ or WRITE that CBridgeDriveSet::StartChunk sent without waiting for its answer, until
// FinishChunk has taken the answer. The port keeps the object's address while the command is in
// flight, so it stays where it is (neither copied nor moved) and outlives the command; its data
// buffer is the caller's and is not touched until FinishChunk returns. One object carries one
// command at a time and can carry the next after FinishChunk.
class CChunkCommand {
public:
    CChunkCommand() = default;
    CChunkCommand(const CChunkCommand&) = delete;
    CChunkCommand& operator=(const CChunkCommand&) = delete;

    // Sent and not finished yet.
    bool Pending() const { return m_state != State::kIdle; }
    // Its answer is there already: the port carried it out within StartChunk (a port with no
    // asynchronous form does so with every command), or the set or the port refused it unsent.
    // FinishChunk then does not wait, unless the answer calls for the command to be sent again.
    bool Answered() const { return m_state != State::kIdle && m_state != State::kInFlight; }

private:
    friend class CBridgeDriveSet;
    enum class State { kIdle, kInFlight, kAnswered, kNoEvent, kRefused };

    State m_state = State::kIdle;
    os::DeviceHandle m_handle = nullptr;
    ScsiRequest m_request{};
    os::PendingRequest m_pending;
    os::PassThroughBlock m_block{};
    std::uint32_t m_error = 0;   // of IssuePassThrough, or of AwaitRequest once awaited
};

// How an ATA command sent through ATA PASS-THROUGH ended (CBridgeDriveSet::SendAtaCommand).
enum class AtaResult {
    kDone,            // answered: a data-in command with GOOD status and all 512 bytes; a CK_COND
                      // command with its registers in the sense data (or GOOD status without them)
    kCommandError,    // the disk ended the ATA command with an error (ERR in its status, ABRT...)
    kNoPassThrough,   // the bridge takes neither form of ATA PASS-THROUGH: not a fault of the unit
    kTimedOut,        // no answer in time: the drive has been opened again for the commands after
    kFailed,          // anything else: a transport or system error, other sense, a short answer
};

struct AtaAnswer {
    AtaResult result = AtaResult::kFailed;
    int form = 0;                   // the form of the last attempt: 16 or 12 (0: none sent)
    std::uint32_t code = 0;         // SendCommand's result of the last attempt
    os::RequestOutcome outcome;     // of the last attempt
    AtaRegisters registers;         // from its sense data, where it held them
    bool reopened = false;          // the drive was closed and opened again after it
};

class CBridgeDriveSet {
public:
    static constexpr int kMaxDrives = 32;
    static constexpr int kMaxIdentify = 8;
    static constexpr std::uint32_t kChunkBytes = 65536;
    // The block length a drive is taken to have until READ CAPACITY tells its own.
    static constexpr std::uint32_t kBlockBytes = 512;

    // The programs' set works on the physical-drive port; tests pass a port of their own.
    CBridgeDriveSet();
    explicit CBridgeDriveSet(os::ScsiPort& port);
    ~CBridgeDriveSet();
    CBridgeDriveSet(const CBridgeDriveSet&) = delete;
    CBridgeDriveSet& operator=(const CBridgeDriveSet&) = delete;

    // Keeps the bytes of the NUL-terminated text up to the NUL or 8 bytes; returns their number.
    int SetIdentify(const char* text);
    // Adds the matching drives from slot `count` on; returns count. CloseAll first to search anew.
    int Search();
    // Whether the last Search met a drive the system would not let this process open (access
    // denied, as for a program not running as an administrator): an enclosure may be among them.
    bool SearchWasDenied() const;
    // Opens drive `number` as it is, with no INQUIRY and no identify match, and keeps it in slot
    // `count` as a search would: for a plain disk, or a bridge that answers another identify.
    // Returns the slot, or -1 when the set is full or the drive cannot be opened (LastOpenError
    // then tells why).
    int OpenDrive(unsigned number);
    // Why the last drive this thread could not open failed to open (os::ScsiPort::LastOpenError).
    std::uint32_t LastOpenError() const;
    // The drive number held in a slot (-1 for an empty one), and how the system names a drive.
    int DriveNumberAt(int index) const;
    std::string DriveName(unsigned number) const;
    int GetCount() const;
    // Closes every held handle and empties the set; the identify text stays.
    void CloseAll();
    // True when the identify text is not empty and the first identifyLength of the `available`
    // bytes equal it (a text longer than the bytes available matches nothing).
    bool MatchIdentify(const std::uint8_t* bytes, std::size_t available) const;

    // Every command this set sends, this one included, is sent again when the device answers:
    // - UNIT ATTENTION for a reset (sense key 6, ASC 29h, any qualifier): once per command;
    //   another UNIT ATTENTION is the command's answer.
    // - NOT READY, becoming ready (02/04/01): after a pause of kReadyPauseMs, again and again,
    //   until the run has waited kReadyBudgetUs for disks becoming ready, all its commands
    //   together; then the last answer stands.
    // Any other answer is final. The retries happen inside the call (FinishChunk for a command
    // started apart), so a write that is sent again reaches the disk before any later write, but
    // for one the caller started before it finished this one.
    static constexpr std::uint64_t kReadyBudgetUs = 20'000'000;
    static constexpr unsigned kReadyPauseMs = 250;
    // A run is what one operator's command does with the set: it begins when the set is made (a
    // bridgetool invocation makes a set of its own) and again at each BeginRun, which the
    // programs call where a command starts to use the disk. It gives the run a whole budget.
    void BeginRun();
    // How long this run has waited for a disk becoming ready (steady clock, microseconds).
    std::uint64_t ReadyWaitUs() const;
    // Test seam: what the pauses between retries sleep on (os::SystemClock() until set).
    void SetRetryPauseClock(os::Clock& clock);

    // One request on a handle: 1, 0xFFFF (no completion event), 0xFF00 plus the system error or
    // 0xFE00 plus the device's status. The device may answer with fewer bytes than asked.
    std::uint32_t SendCommand(os::DeviceHandle handle, const ScsiRequest& request);
    // What became of the last request this set handed to the system, each layer apart (system
    // error, transport, SCSI status, bytes moved, sense bytes). A copy, taken under the set's own
    // lock, so a thread may read it while another sends; that it belongs to the caller's own
    // command is for the caller to ensure (one lock around a command and this call).
    os::RequestOutcome LastOutcome() const;

    // INQUIRY (standard data, EVPD 0) of up to 255 bytes; the result of SendCommand.
    std::uint32_t Inquiry(int index, void* buffer, std::uint8_t length);
    // READ CAPACITY(10), and (16) when the last LBA does not fit 32 bits: 0x25 or 0x9E, the opcode
    // of the last command sent; 0 when length is below 8. The buffer holds the raw answer, zeroed
    // when the command failed or came short. The answer, judged, becomes the drive's capacity
    // (CapacityAt), which sets the block length of its READ and WRITE commands.
    std::uint32_t ReadCapacity(int index, void* buffer, std::uint32_t length);
    // ReadCapacity with room for both forms, and the judged answer.
    DriveCapacity ReadDriveCapacity(int index);
    // The drive's capacity as its last READ CAPACITY gave it (kNotRead before the first).
    DriveCapacity CapacityAt(int index) const;
    // The block length READ and WRITE use on the slot: 512 before any READ CAPACITY, the
    // drive's own after a usable one, 0 (every READ and WRITE refused) after any other.
    std::uint32_t BlockLengthAt(int index) const;
    // One READ or WRITE of length bytes, whole blocks of the drive and at most 65536: READ(10) /
    // WRITE(10), or READ(16) / WRITE(16) when its last block is 2^32 or beyond. The result of
    // SendCommand, which also needs the whole length moved. Another length is refused unsent.
    std::uint32_t ReadChunk(int index, std::uint64_t lba, void* buffer, std::uint32_t length);
    std::uint32_t WriteChunk(int index, std::uint64_t lba, const void* buffer, std::uint32_t length);
    // ReadChunk or WriteChunk in two halves, so that a caller can keep one command in flight while
    // it makes the next one's data or checks the last one's: StartChunk sends the command (or
    // refuses it unsent as ReadChunk would) and returns without waiting for a port that completes
    // it later; FinishChunk waits for its answer and returns what ReadChunk or WriteChunk would
    // have, with that command's own outcome in `outcome`. The retries described at BeginRun happen
    // inside FinishChunk: a command sent again goes out behind any command started meanwhile.
    // Every started command is finished, in any order, before the set closes its drive.
    void StartChunk(int index, TransferKind kind, std::uint64_t lba, void* buffer, std::uint32_t length,
                    CChunkCommand& command);
    std::uint32_t FinishChunk(CChunkCommand& command, os::RequestOutcome* outcome = nullptr);
    // The limits of requests on the slot's drive, as its port tells them (os::ScsiPort::LimitsOf):
    // the most bytes one command may carry and the alignment of its data buffer.
    os::TransferLimits LimitsAt(int index) const;
    // Any whole number of the drive's blocks, in steps of 65536 bytes; 1, or 0 at the first step
    // that fails. A part block, or a range past block 2^64 - 1, is refused with 0 before the first
    // step.
    int ReadSectors(int index, std::uint64_t lba, void* buffer, std::uint32_t length);
    int WriteSectors(int index, std::uint64_t lba, const void* buffer, std::uint32_t length);
    // One ATA command through ATA PASS-THROUGH(16), or (12) where the bridge refuses the 16-byte
    // form as an invalid operation code (ILLEGAL REQUEST, 20h/00h). `sector` takes the 512 bytes
    // of a data-in command (zeroed first, and zeroed again unless the answer is kDone); it is
    // ignored by a non-data command. The form that was answered is kept for the slot, and so is a
    // bridge that refused both (20h/00h or 24h/00h): later commands then get kNoPassThrough unsent.
    // A command that was not delivered (a time-out, a transport or system failure) may leave the
    // port's handle unusable (a port gives a drive up after a time-out), so the drive is closed and
    // opened again in its slot, which keeps its number and capacity.
    AtaAnswer SendAtaCommand(int index, const AtaCommand& command, void* sector);
    // Which form the slot's bridge answered: 16, 12; 0 not known yet; -1 it takes neither.
    int AtaFormAt(int index) const;
    // Closes the slot's handle and opens its drive number again; false (the slot then holds no
    // handle) when it does not open.
    bool ReopenDrive(int index);

    // The bridge's current tag bytes (vendor command FF 7B); 1 or 0; needs length of 5 or more.
    int ReadTag(int index, void* buffer, std::uint32_t length);
    // Vendor command FF 04 7F; 1 or 0.
    int ReadVendor047F(int index, void* buffer, std::uint32_t length);

    os::DeviceHandle handles[kMaxDrives] = {};
    std::int32_t count = 0;
    std::int32_t identifyLength = 0;
    std::uint8_t identify[kMaxIdentify] = {};

private:
    os::DeviceHandle HandleAt(int index) const;
    bool IsSlot(int index) const { return index >= 0 && index < kMaxDrives; }
    void Keep(unsigned number, os::DeviceHandle handle);
    // Sends with the retries described at SendCommand.
    std::uint32_t Send(os::DeviceHandle handle, const ScsiRequest& request, bool wholeLength,
                       os::RequestOutcome* outcome = nullptr);
    // One attempt: hands the request to the port (Issue), and takes its answer (Complete), waiting
    // for it when the port completes it later.
    void Issue(os::DeviceHandle handle, const ScsiRequest& request, CChunkCommand& command);
    std::uint32_t Complete(CChunkCommand& command, bool wholeLength, os::RequestOutcome& outcome);
    // Completes an issued command with the retries described at BeginRun.
    std::uint32_t Settle(CChunkCommand& command, bool wholeLength, os::RequestOutcome* outcome);
    // The checks of a READ or WRITE before it is sent; false to refuse it.
    bool TransferRequest(int index, TransferKind kind, std::uint64_t lba, void* buffer, std::uint32_t length,
                         ScsiRequest& request) const;
    // A request the set does not send: noted as the last outcome, so that it names no older one.
    std::uint32_t Refuse();
    std::uint32_t SendIn(int index, const std::uint8_t* cdb, std::uint8_t cdbLength, void* buffer,
                         std::uint32_t length, os::RequestOutcome* outcome = nullptr);
    DriveCapacity AskCapacity(int index, int form, std::uint8_t* answer);
    std::uint32_t Transfer(int index, TransferKind kind, std::uint64_t lba, void* buffer, std::uint32_t length);
    template <typename Chunk>
    int InSteps(int index, std::uint64_t lba, std::uint32_t length, Chunk chunk);

    os::ScsiPort* m_port;
    bool m_searchDenied = false;
    std::int32_t m_driveNumbers[kMaxDrives] = {};   // the drive number of each held slot
    DriveCapacity m_capacities[kMaxDrives] = {};    // each held slot's last READ CAPACITY
    std::int8_t m_ataForms[kMaxDrives] = {};        // AtaFormAt of each held slot
    mutable std::mutex m_outcomeLock;
    os::RequestOutcome m_lastOutcome;
    os::Clock* m_pauseClock;
    std::uint64_t m_readyWaitUs = 0;   // this run's wait for disks becoming ready
};
