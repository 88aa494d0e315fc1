/*
 * Stores each line record as a text file of its own, named by the record's id, and lists, reads
 * back and removes these files. A record is written as name and value lines closed by a checksum
 * line; listing checks and parses each file again, and passes on one it cannot use with a problem
 * text instead of a record. A listed entry carries the file name by which it is removed. Nothing
 * is held in memory between calls, and other programs may work in the same folder, so reading and
 * removing are tried repeatedly before they give up.
 */
#include "records/waiting_records.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <filesystem>
#include <map>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/os/atomic_file.h"
#include "platform/os/paths.h"
#include "platform/os/utf8.h"
#include "records/line_schema.h"

namespace records {
namespace {

constexpr wchar_t kFolderName[] = L"waiting-records";
constexpr wchar_t kExtension[] = L".txt";
// The last line of a file: the CRC-32 of every byte before it.
constexpr char kChecksumName[] = "crc32\t";

// CRC-32 as Ethernet and zip have it (reflected, polynomial 0xEDB88320).
std::uint32_t Crc32(std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        // The bracket 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so
        // the polynomial is applied without a branch: 1 becomes 0xEDB88320, while 2 just becomes
        // 1.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::string ChecksumLine(std::string_view before) {
    // Eight digits and the ending NUL. Leading zeros are kept and letters are lower-case, and
    // IsWhole compares the line as text, so the same number written another way does not match.
    char hex[9];
    std::snprintf(hex, sizeof hex, "%08x", static_cast<unsigned>(Crc32(before)));
    return std::string(kChecksumName) + hex + "\r\n";
}

// Whether the text is a whole file: one that ends with its checksum line and matches it, or one
// written before files had that line whose every line has its line end. A file cut short lacks
// the one or the other.
bool IsWhole(const std::string& text) {
    if (text.empty() || text.back() != '\n') return false;
    // The search starts before the text's own last line end, to find the one that ends the line
    // before. In "a\r\nb\r\n", six bytes long, it starts at 4 and finds 2, so the last line begins
    // at 3.
    const std::size_t previous = text.size() >= 2 ? text.rfind('\n', text.size() - 2) : std::string::npos;
    const std::size_t lastLine = previous == std::string::npos ? 0 : previous + 1;
    if (text.compare(lastLine, std::strlen(kChecksumName), kChecksumName) == 0)
        return text.compare(lastLine, std::string::npos, ChecksumLine(std::string_view(text).substr(0, lastLine))) == 0;
    // No checksum line at the end: then none anywhere (nothing follows a checksum line).
    return text.compare(0, std::strlen(kChecksumName), kChecksumName) != 0 &&
           text.find(std::string("\n") + kChecksumName) == std::string::npos;
}

// On Windows a file that another program is reading cannot be removed, and one that another
// program has just removed may stay under its name, refusing to be opened, until that program's
// last handle goes: both last only as long as the other program's read of a few hundred bytes.
constexpr int kSharingTries = 40;
// When every try fails, the 39 pauses between 40 tries add up to at least 975 ms for one file,
// during which the caller waits.
constexpr std::chrono::milliseconds kSharingPause{25};

os::WholeFileRead ReadRecordFile(const std::filesystem::path& path, std::vector<unsigned char>& bytes) {
    os::WholeFileRead read = os::WholeFileRead::kFailed;
    for (int attempt = 0; attempt < kSharingTries; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(kSharingPause);
        read = os::ReadRegularFile(path, kWaitingRecordLimit, bytes);
        // Only kFailed is worth another try; a missing, irregular or too large file is a final
        // answer.
        if (read != os::WholeFileRead::kFailed) break;
    }
    return read;
}

// Keeps a value on one line and free of raw tabs, so that the first tab of a line is the one after
// the name. Working byte by byte is enough, as no byte of a longer UTF-8 character equals one of
// these four.
std::string Escaped(const std::wstring& value) {
    std::string text;
    for (const char c : os::ToUtf8(value)) {
        switch (c) {
        case '\\': text += "\\\\"; break;
        case '\t': text += "\\t"; break;
        case '\r': text += "\\r"; break;
        case '\n': text += "\\n"; break;
        default: text += c;
        }
    }
    return text;
}

std::wstring Unescaped(const std::string& text) {
    std::string bytes;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A lone backslash at the very end stands for itself.
        if (text[i] != '\\' || i + 1 == text.size()) {
            bytes += text[i];
            continue;
        }
        const char next = text[++i];
        // Any other character after a backslash gives itself, which is also how a doubled
        // backslash becomes one.
        bytes += next == 't' ? '\t' : next == 'r' ? '\r' : next == 'n' ? '\n' : next;
    }
    return os::FromUtf8(bytes);
}

void AddField(std::string& text, const char* name, const std::wstring& value) {
    text += name;
    text += '\t';
    text += Escaped(value);
    text += "\r\n";
}

bool ParseHexWord(const std::wstring& text, std::uint16_t& value) {
    // At most four digits keep the result within 16 bits, so the cast below loses nothing: "1f"
    // gives 1 * 16 + 15 = 31. On false, `value` is left alone.
    if (text.empty() || text.size() > 4) return false;
    unsigned result = 0;
    for (const wchar_t c : text) {
        const int digit = c >= L'0' && c <= L'9' ? c - L'0'
                          : c >= L'a' && c <= L'f' ? c - L'a' + 10
                          : c >= L'A' && c <= L'F' ? c - L'A' + 10
                                                   : -1;
        if (digit < 0) return false;
        result = result * 16 + static_cast<unsigned>(digit);
    }
    value = static_cast<std::uint16_t>(result);
    return true;
}

// A record id names its file, so it holds only what every file system takes in a name.
bool IsFileNameSafe(const std::wstring& id) {
    // With no dot or separator allowed, the id and the extension together stay one plain name
    // inside the folder. The same test is made before writing and after reading back.
    return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](wchar_t c) {
        return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || c == L'-';
    });
}

}  // namespace

std::wstring WaitingRecordsFolder() { return std::wstring(L".") + os::kPathSeparator + kFolderName; }

std::string WaitingRecordText(const LineRecord& record) {
    std::string text;
    AddField(text, "record_id", record.id);
    // A record without a claim gets none of the four claim lines; the parser tells the two cases
    // apart by claim_token.
    if (record.claim) {
        const std::vector<os::SqlValue> key = line::KeyValues(record.claim->key);
        AddField(text, "claim_vid", std::get<std::wstring>(key[0]));
        AddField(text, "claim_pid", std::get<std::wstring>(key[1]));
        AddField(text, "claim_serial", record.claim->key.serial);
        AddField(text, "claim_token", record.claim->token);
    }
    for (const line::RecordColumn& column : line::kRecordColumns)
        AddField(text, column.name, record.record.*column.field);
    // The checksum line must come last: it covers all the text before it, and IsWhole looks for it
    // only at the end.
    return text + ChecksumLine(text);
}

bool ParseWaitingRecord(const std::string& text, LineRecord& record) {
    if (!IsWhole(text)) return false;
    std::map<std::string, std::wstring> fields;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t tab = line.find('\t');
        // Splits at the first tab. A name that comes twice keeps its last value, a line without a
        // tab is passed over, and the checksum line lands here too as a field that is not asked
        // for.
        if (tab != std::string::npos) fields[line.substr(0, tab)] = Unescaped(line.substr(tab + 1));
        start = end + 1;
    }
    const auto field = [&fields](const char* name) -> const std::wstring* {
        const auto it = fields.find(name);
        return it == fields.end() ? nullptr : &it->second;
    };

    // Filled apart from `record`, so that the caller's record is unchanged when a later field
    // turns out missing or malformed.
    LineRecord parsed;
    const std::wstring* id = field("record_id");
    if (id == nullptr || !IsFileNameSafe(*id)) return false;
    parsed.id = *id;
    if (const std::wstring* token = field("claim_token")) {
        UnitClaim claim;
        const std::wstring* vid = field("claim_vid");
        const std::wstring* pid = field("claim_pid");
        const std::wstring* serial = field("claim_serial");
        // A claim is taken whole or the file is refused: a token without its vid, pid and serial
        // does not pass as a record without a claim.
        if (vid == nullptr || pid == nullptr || serial == nullptr || !ParseHexWord(*vid, claim.key.vid) ||
            !ParseHexWord(*pid, claim.key.pid))
            return false;
        claim.key.serial = *serial;
        claim.token = *token;
        parsed.claim = claim;
    }
    for (const line::RecordColumn& column : line::kRecordColumns) {
        const std::wstring* value = field(column.name);
        // An empty value is accepted, a missing line is not. A column added to kRecordColumns
        // therefore makes files written without it unreadable here.
        if (value == nullptr) return false;
        parsed.record.*column.field = *value;
    }
    record = std::move(parsed);
    return true;
}

bool KeepWaitingRecord(const std::wstring& folder, const LineRecord& record, std::wstring& reason) {
    if (!IsFileNameSafe(record.id)) {
        reason = L"the record has no usable id";
        return false;
    }
    try {
        const std::filesystem::path path = os::PathFromWide(folder);
        std::error_code error;
        // A folder that exists already is no error.
        std::filesystem::create_directories(path, error);
        if (error) {
            reason = L"cannot make the folder " + folder;
            return false;
        }
        const std::string text = WaitingRecordText(record);
        // The file is named by the id alone, so keeping a record with the same id again replaces
        // its earlier file.
        if (!os::ReplaceWholeFile(path / os::PathFromWide(record.id + kExtension),
                                  reinterpret_cast<const unsigned char*>(text.data()), text.size())) {
            reason = L"cannot write a file in " + folder;
            return false;
        }
    } catch (...) {
        reason = L"cannot use the folder " + folder;
        return false;
    }
    return true;
}

bool ListWaitingRecords(const std::wstring& folder, std::vector<WaitingRecord>& waiting) {
    waiting.clear();
    try {
        const std::filesystem::path path = os::PathFromWide(folder);
        std::error_code error;
        std::filesystem::directory_iterator entries(path, error);
        // A folder that does not exist means that nothing waits: true with an empty list. If it
        // exists but cannot be opened, or even that cannot be told, the answer is false.
        if (error) return !std::filesystem::exists(path, error) && !error;
        for (const auto& entry : entries) {
            const std::wstring name = entry.path().filename().wstring();
            const std::size_t extension = std::wcslen(kExtension);
            // The name needs at least one character before the extension, so a file called just
            // ".txt" is passed over like those with other endings.
            if (name.size() <= extension || name.compare(name.size() - extension, extension, kExtension) != 0)
                continue;
            WaitingRecord record;
            record.fileName = folder + os::kPathSeparator + name;
            std::vector<unsigned char> bytes;
            switch (ReadRecordFile(entry.path(), bytes)) {
            case os::WholeFileRead::kRead:
                record.readable = ParseWaitingRecord(std::string(bytes.begin(), bytes.end()), record.record);
                if (!record.readable) record.problem = L"cut short, altered or incomplete";
                break;
            case os::WholeFileRead::kMissing:
                continue;   // delivered and removed by another program since the folder was listed
            case os::WholeFileRead::kNotRegular:
                record.problem = L"not a regular file";
                break;
            case os::WholeFileRead::kTooLarge:
                record.problem = L"larger than " + std::to_wstring(kWaitingRecordLimit) + L" bytes";
                break;
            case os::WholeFileRead::kFailed:
                record.problem = L"cannot be read";
                break;
            }
            waiting.push_back(std::move(record));
        }
    } catch (...) {
        // Stepping to the next entry can throw as well; the list may then hold the entries read so
        // far, unsorted.
        return false;
    }
    // A directory is listed in no set order; sorting by name gives the same files the same order
    // each time, though not the order in which they were written.
    std::sort(waiting.begin(), waiting.end(),
              [](const WaitingRecord& a, const WaitingRecord& b) { return a.fileName < b.fileName; });
    return true;
}

bool RemoveWaitingRecord(const WaitingRecord& waiting) {
    // A file that is gone already was delivered and removed by another program as well.
    const std::filesystem::path path = os::PathFromWide(waiting.fileName);
    for (int attempt = 0; attempt < kSharingTries; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(kSharingPause);
        std::error_code error;
        std::filesystem::remove(path, error);
        // Removing a file that does not exist sets no error, so it counts as done at the first
        // try; any error, whatever its cause, leads to another try.
        if (!error) return true;
    }
    return false;
}

}  // namespace records
