#include "inifile/inifile.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iterator>

#include "platform/os/atomic_file.h"
#include "platform/os/paths.h"
#include "inifile/simple_codecvt.h"

namespace {

constexpr wchar_t kTab = 0x0009;
constexpr wchar_t kLf = 0x000A;
constexpr wchar_t kCr = 0x000D;
constexpr wchar_t kSpace = 0x0020;
constexpr wchar_t kHash = 0x0023;
constexpr wchar_t kSemicolon = 0x003B;
constexpr wchar_t kOpenBracket = 0x005B;
constexpr wchar_t kCloseBracket = 0x005D;

using Record = CIniFile::Record;
using RecordList = CIniFile::RecordList;

bool IsBlank(wchar_t c) {
    return c == kSpace || c == kTab || c == kLf || c == kCr;
}

bool Contains(const std::wstring& text, wchar_t c) {
    return text.find(c) != std::wstring::npos;
}

std::wstring TrimStart(const std::wstring& text) {
    std::size_t begin = 0;
    while (begin < text.size() && IsBlank(text[begin])) {
        ++begin;
    }
    return text.substr(begin);
}

// Reads one line into `records`, or into the pending comments when it is no record.
void ReadLine(const std::wstring& line, RecordList& records, std::wstring& pendingComments,
              std::wstring& currentSection) {
    std::size_t begin = 0;
    std::size_t end = line.size();
    while (begin < end && IsBlank(line[begin])) {
        ++begin;
    }
    while (end > begin && IsBlank(line[end - 1])) {
        --end;
    }
    if (begin == end) {
        return;  // a blank line leaves no trace
    }
    const std::wstring trimmed = line.substr(begin, end - begin);
    std::wstring text = trimmed;

    // A key written with an empty value ends in its TAB, which the trim has just taken away. Put it
    // back, with the blanks before it that belong to the key, so that the line still reads as that
    // key; otherwise it would come back as no record at all, or as a comment.
    if (!Contains(text, kTab) && !Contains(text, kOpenBracket)) {
        const std::size_t tab = line.find(kTab, end);
        if (tab != std::wstring::npos) {
            text.append(line, end, tab - end + 1);
        }
    }

    Record record;
    if (text[0] == kHash || text[0] == kSemicolon) {
        if (!Contains(text, kOpenBracket) && !Contains(text, kTab)) {
            pendingComments += trimmed;
            pendingComments += kLf;
            return;
        }
        record.commentMark = text[0];
        // The end needs no second trim: it is either the line's own trimmed end or the TAB put
        // back above.
        text = TrimStart(text.substr(1));
    } else {
        record.commentMark = kSpace;
    }

    bool isRecord = false;
    if (Contains(text, kOpenBracket)) {
        // The first character goes, whatever it is ("[" in a well-formed line). Without a "]" the
        // name runs to the end of the line.
        text.erase(0, 1);
        const std::size_t close = text.find(kCloseBracket);
        if (close != std::wstring::npos) {
            text.erase(close);
        }
        record.section = text;
        currentSection = text;
        isRecord = true;
    }
    const std::size_t tab = text.find(kTab);
    if (tab != std::wstring::npos) {
        if (!isRecord) {
            record.section = currentSection;
        }
        record.key = text.substr(0, tab);
        record.value = text.substr(tab + 1);
        isRecord = true;
    }

    if (!isRecord) {
        // Neither section nor key (a hand-written "key=value", say): kept as a comment line above
        // the next record, so that the next save neither loses it nor turns it into a section.
        pendingComments += trimmed;
        pendingComments += kLf;
        return;
    }
    record.comments = std::move(pendingComments);
    pendingComments.clear();
    records.push_back(std::move(record));
}

bool LoadFile(const std::wstring& fileName, RecordList& records) {
    try {
        std::vector<unsigned char> bytes;
        if (!os::ReadWholeFile(os::PathFromWide(fileName), bytes)) {
            return false;
        }
        records = CIniFile::DecodeRecords(bytes.data(), bytes.size());
        return true;
    } catch (...) {
        // A name the system cannot represent, or no memory: the file counts as unreadable.
        return false;
    }
}

bool SameSection(const Record& record, const std::wstring& section) {
    return record.section == section;
}

bool SameKey(const Record& record, const std::wstring& key, const std::wstring& section) {
    return record.section == section && record.key == key;
}

RecordList::iterator FindKey(RecordList& records, const std::wstring& key,
                             const std::wstring& section) {
    return std::find_if(records.begin(), records.end(),
                        [&](const Record& r) { return SameKey(r, key, section); });
}

Record NewRecord(const std::wstring& section, const std::wstring& key, const std::wstring& value) {
    Record record;
    record.commentMark = kSpace;
    record.section = section;
    record.key = key;
    record.value = value;
    return record;
}

// A mark given as an 8-bit character is widened with its sign, as a char becomes a 16-bit unit.
wchar_t WidenMark(char mark) {
    return static_cast<wchar_t>(
        static_cast<std::uint16_t>(static_cast<std::int16_t>(static_cast<signed char>(mark))));
}

// Comments must end with LF so that the record's own line starts a line of its own.
std::wstring AsCommentLines(const std::wstring& comments) {
    if (comments.empty() || comments.back() == kLf) {
        return comments;
    }
    return comments + kLf;
}

// Loads, applies `change` and saves. `change` returns false when there is nothing to change; the
// file is then not written.
template <typename Change>
bool Modify(const std::wstring& fileName, Change change) {
    RecordList records;
    if (!LoadFile(fileName, records)) {
        return false;
    }
    if (!change(records)) {
        return false;
    }
    return CIniFile::SaveRecords(fileName, records);
}

}  // namespace

CIniFile::RecordList CIniFile::DecodeRecords(const unsigned char* data, std::size_t size) {
    const std::wstring text = Simple_codecvt::Decode(data, size);
    RecordList records;
    std::wstring pendingComments;
    std::wstring currentSection;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t lf = text.find(kLf, start);
        if (lf == std::wstring::npos) {
            lf = text.size();  // a last line without LF is a line like any other
        }
        ReadLine(text.substr(start, lf - start), records, pendingComments, currentSection);
        start = lf + 1;
    }
    // Comments below the last record belong to nothing and are dropped.
    return records;
}

std::vector<unsigned char> CIniFile::EncodeRecords(const RecordList& records) {
    std::wstring text;
    for (const Record& record : records) {
        text += record.comments;
        text += record.commentMark;
        if (record.key.empty()) {
            text += kOpenBracket;
            text += record.section;
            text += kCloseBracket;
        } else {
            text += record.key;
            text += kTab;
            text += record.value;
        }
        text += kCr;
        text += kLf;
    }
    std::vector<unsigned char> bytes;
    Simple_codecvt::Encode(text, bytes);
    return bytes;
}

bool CIniFile::LoadRecords(const std::wstring& fileName, RecordList& records) {
    return LoadFile(fileName, records);
}

bool CIniFile::SaveRecords(const std::wstring& fileName, const RecordList& records) {
    try {
        const std::vector<unsigned char> bytes = EncodeRecords(records);
        return os::ReplaceWholeFile(os::PathFromWide(fileName), bytes.data(), bytes.size());
    } catch (...) {
        return false;
    }
}

std::wstring CIniFile::ReadValue(const std::wstring& key, const std::wstring& section,
                                 const std::wstring& fileName) {
    RecordList records;
    if (!LoadFile(fileName, records)) {
        return {};
    }
    const auto found = FindKey(records, key, section);
    return found == records.end() ? std::wstring() : found->value;
}

CIniFile::RecordList CIniFile::FindRecord(const std::wstring& key, const std::wstring& section,
                                          const std::wstring& fileName) {
    RecordList records;
    if (!LoadFile(fileName, records)) {
        return {};
    }
    const auto found = FindKey(records, key, section);
    return found == records.end() ? RecordList() : RecordList{*found};
}

bool CIniFile::HasSection(const std::wstring& section, const std::wstring& fileName) {
    RecordList records;
    if (!LoadFile(fileName, records)) {
        return false;  // a file that cannot be read holds nothing a caller could rely on
    }
    return std::any_of(records.begin(), records.end(),
                       [&](const Record& r) { return SameSection(r, section); });
}

bool CIniFile::HasKey(const std::wstring& key, const std::wstring& section,
                      const std::wstring& fileName) {
    RecordList records;
    if (!LoadFile(fileName, records)) {
        return false;
    }
    return FindKey(records, key, section) != records.end();
}

std::vector<std::wstring> CIniFile::ListSectionNames(const std::wstring& fileName) {
    std::vector<std::wstring> names;
    for (const Record& header : ReadSectionHeaders(fileName)) {
        names.push_back(header.section);
    }
    return names;
}

CIniFile::RecordList CIniFile::ReadSectionKeys(const std::wstring& section,
                                               const std::wstring& fileName) {
    RecordList records;
    RecordList keys;
    if (LoadFile(fileName, records)) {
        std::copy_if(records.begin(), records.end(), std::back_inserter(keys),
                     [&](const Record& r) { return !r.key.empty() && SameSection(r, section); });
    }
    return keys;
}

CIniFile::RecordList CIniFile::ReadSectionHeaders(const std::wstring& fileName) {
    RecordList records;
    RecordList headers;
    if (LoadFile(fileName, records)) {
        std::copy_if(records.begin(), records.end(), std::back_inserter(headers),
                     [](const Record& r) { return r.key.empty(); });
    }
    return headers;
}

std::wstring CIniFile::RenderText(const std::wstring& fileName) {
    RecordList records;
    std::wstring text;
    if (!LoadFile(fileName, records)) {
        return text;
    }
    for (std::size_t i = 0; i < records.size(); ++i) {
        const Record& record = records[i];
        if (i > 0) {
            text += kLf;
        }
        text += record.comments;
        if (record.commentMark != kSpace) {
            text += record.commentMark;
        }
        if (record.key.empty()) {
            text += kOpenBracket;
            text += record.section;
            text += kCloseBracket;
        } else {
            text += record.key;
            text += kTab;
            text += record.value;
        }
    }
    return text;
}

bool CIniFile::WriteValue(const std::wstring& key, const std::wstring& value,
                          const std::wstring& section, const std::wstring& fileName) {
    // A line break would end the record's line and start another, which the next read takes for a
    // record of its own (a section, say); a TAB or "[" in a key would move where the key ends or
    // make a section line. A "[" in a value stays: the format gives it its meaning.
    const auto holdsAny = [](const std::wstring& text, const wchar_t* characters) {
        return text.find_first_of(characters) != std::wstring::npos;
    };
    if (holdsAny(key, L"\r\n\t[") || holdsAny(value, L"\r\n")) {
        return false;
    }
    return Modify(fileName, [&](RecordList& records) {
        const auto first = std::find_if(records.begin(), records.end(),
                                        [&](const Record& r) { return SameSection(r, section); });
        if (first == records.end()) {
            records.push_back(NewRecord(section, {}, {}));
            records.push_back(NewRecord(section, key, value));
            return true;
        }
        const auto found = FindKey(records, key, section);
        if (found == records.end()) {
            records.insert(std::next(first), NewRecord(section, key, value));
        } else {
            found->value = value;  // comments and mark stay: a commented-out key stays so
        }
        return true;
    });
}

bool CIniFile::AppendSection(const std::wstring& section, const std::wstring& fileName) {
    return Modify(fileName, [&](RecordList& records) {
        records.push_back(NewRecord(section, {}, {}));
        return true;
    });
}

bool CIniFile::ChangeSectionName(const std::wstring& oldSection, const std::wstring& newSection,
                                 const std::wstring& fileName) {
    return Modify(fileName, [&](RecordList& records) {
        for (Record& record : records) {
            if (SameSection(record, oldSection)) {
                record.section = newSection;
            }
        }
        return true;
    });
}

bool CIniFile::RemoveSection(const std::wstring& section, const std::wstring& fileName) {
    return Modify(fileName, [&](RecordList& records) {
        std::erase_if(records, [&](const Record& r) { return SameSection(r, section); });
        return true;
    });
}

bool CIniFile::RemoveKey(const std::wstring& key, const std::wstring& section,
                         const std::wstring& fileName) {
    return Modify(fileName, [&](RecordList& records) {
        const auto found = FindKey(records, key, section);
        if (found == records.end()) {
            return false;
        }
        records.erase(found);
        return true;
    });
}

bool CIniFile::SetKeyMark(char mark, const std::wstring& key, const std::wstring& section,
                          const std::wstring& fileName) {
    return Modify(fileName, [&](RecordList& records) {
        const auto found = FindKey(records, key, section);
        if (found == records.end()) {
            return false;
        }
        found->commentMark = WidenMark(mark);
        return true;
    });
}

bool CIniFile::ClearKeyMark(const std::wstring& key, const std::wstring& section,
                            const std::wstring& fileName) {
    return Modify(fileName, [&](RecordList& records) {
        const auto found = FindKey(records, key, section);
        if (found == records.end()) {
            return false;
        }
        found->commentMark = kSpace;
        return true;
    });
}

bool CIniFile::SetSectionMark(char mark, const std::wstring& section,
                              const std::wstring& fileName) {
    return Modify(fileName, [&](RecordList& records) {
        for (Record& record : records) {
            if (SameSection(record, section)) {
                record.commentMark = WidenMark(mark);
            }
        }
        return true;
    });
}

bool CIniFile::ClearSectionMark(const std::wstring& section, const std::wstring& fileName) {
    return Modify(fileName, [&](RecordList& records) {
        for (Record& record : records) {
            if (SameSection(record, section)) {
                record.commentMark = kSpace;
            }
        }
        return true;
    });
}

bool CIniFile::ReplaceSectionComments(const std::wstring& comments, const std::wstring& section,
                                      const std::wstring& fileName) {
    return Modify(fileName, [&](RecordList& records) {
        const auto found = std::find_if(records.begin(), records.end(), [&](const Record& r) {
            return r.key.empty() && SameSection(r, section);
        });
        if (found == records.end()) {
            return false;
        }
        found->comments = AsCommentLines(comments);
        return true;
    });
}

bool CIniFile::ReplaceKeyComments(const std::wstring& comments, const std::wstring& key,
                                  const std::wstring& section, const std::wstring& fileName) {
    return Modify(fileName, [&](RecordList& records) {
        const auto found = FindKey(records, key, section);
        if (found == records.end()) {
            return false;
        }
        found->comments = AsCommentLines(comments);
        return true;
    });
}

bool CIniFile::SortSectionsAndKeys(const std::wstring& fileName, bool descending) {
    // One read serves for the headers and the keys of every section.
    RecordList records;
    if (!LoadFile(fileName, records)) {
        return false;
    }
    const auto before = [descending](const std::wstring& a, const std::wstring& b) {
        const int order = Simple_codecvt::CompareUnits(a, b);
        return descending ? order > 0 : order < 0;
    };
    RecordList headers;
    RecordList keys;
    for (const Record& record : records) {
        (record.key.empty() ? headers : keys).push_back(record);
    }
    if (headers.empty()) {
        return false;
    }
    std::stable_sort(headers.begin(), headers.end(),
                     [&](const Record& a, const Record& b) { return before(a.section, b.section); });
    std::stable_sort(keys.begin(), keys.end(),
                     [&](const Record& a, const Record& b) { return before(a.key, b.key); });
    RecordList sorted;
    for (const Record& header : headers) {
        sorted.push_back(header);
        std::copy_if(keys.begin(), keys.end(), std::back_inserter(sorted),
                     [&](const Record& r) { return SameSection(r, header.section); });
    }
    return SaveRecords(fileName, sorted);
}

bool CIniFile::CreateEmpty(const std::wstring& fileName) {
    return SaveRecords(fileName, {});
}
