#pragma once
// CIniFile: small settings files of named sections holding key/value pairs, with comment lines
// that travel with the line below them. The class has no state; every operation reads the whole
// file, works on its records and, when it changes something, writes the whole file back.
//
// File format: 16-bit little-endian code units (see Simple_codecvt). Comment lines are the
// comment text and LF; record lines are the mark (space when active, the comment character when
// commented out), then "[" section "]" or key TAB value, then CR LF.

#include <cstddef>
#include <string>
#include <vector>

class CIniFile {
public:
    struct Record {
        std::wstring comments;      // comment lines above the record's line, each ended by LF
        wchar_t commentMark = L' ';  // space: active; otherwise the character commenting it out
        std::wstring section;
        std::wstring key;           // empty on a section header record
        std::wstring value;

        bool operator==(const Record&) const = default;
    };
    using RecordList = std::vector<Record>;

    CIniFile() = default;
    virtual ~CIniFile() = default;

    // Whole file. Load leaves `records` as it was when the file cannot be opened. Save writes a
    // new file beside the old one and puts it in place, so the old content survives any failure;
    // it is true only when everything was written and the replace succeeded.
    static bool LoadRecords(const std::wstring& fileName, RecordList& records);
    static bool SaveRecords(const std::wstring& fileName, const RecordList& records);

    // Queries. Names are compared code unit by code unit; the mark is not looked at. A file that
    // cannot be read has no section and no key.
    static std::wstring ReadValue(const std::wstring& key, const std::wstring& section,
                                  const std::wstring& fileName);
    static RecordList FindRecord(const std::wstring& key, const std::wstring& section,
                                 const std::wstring& fileName);
    static bool HasSection(const std::wstring& section, const std::wstring& fileName);
    static bool HasKey(const std::wstring& key, const std::wstring& section,
                       const std::wstring& fileName);
    static std::vector<std::wstring> ListSectionNames(const std::wstring& fileName);
    static RecordList ReadSectionKeys(const std::wstring& section, const std::wstring& fileName);
    static RecordList ReadSectionHeaders(const std::wstring& fileName);
    static std::wstring RenderText(const std::wstring& fileName);

    // Changes. Each is false, writing nothing, when the file cannot be read; otherwise it is the
    // result of saving, except where a missing record makes it false without saving. WriteValue
    // is also false, writing nothing, for a key holding CR, LF, TAB or "[" or a value holding CR
    // or LF: the line would not read back as that key and value.
    static bool WriteValue(const std::wstring& key, const std::wstring& value,
                           const std::wstring& section, const std::wstring& fileName);
    static bool AppendSection(const std::wstring& section, const std::wstring& fileName);
    static bool ChangeSectionName(const std::wstring& oldSection, const std::wstring& newSection,
                                  const std::wstring& fileName);
    static bool RemoveSection(const std::wstring& section, const std::wstring& fileName);
    static bool RemoveKey(const std::wstring& key, const std::wstring& section,
                          const std::wstring& fileName);
    static bool SetKeyMark(char mark, const std::wstring& key, const std::wstring& section,
                           const std::wstring& fileName);
    static bool ClearKeyMark(const std::wstring& key, const std::wstring& section,
                             const std::wstring& fileName);
    static bool SetSectionMark(char mark, const std::wstring& section, const std::wstring& fileName);
    static bool ClearSectionMark(const std::wstring& section, const std::wstring& fileName);
    static bool ReplaceSectionComments(const std::wstring& comments, const std::wstring& section,
                                       const std::wstring& fileName);
    static bool ReplaceKeyComments(const std::wstring& comments, const std::wstring& key,
                                   const std::wstring& section, const std::wstring& fileName);
    static bool SortSectionsAndKeys(const std::wstring& fileName, bool descending);
    static bool CreateEmpty(const std::wstring& fileName);

    // The file content itself, apart from the file: what LoadRecords makes of a file's bytes and
    // the bytes SaveRecords writes.
    static RecordList DecodeRecords(const unsigned char* data, std::size_t size);
    static std::vector<unsigned char> EncodeRecords(const RecordList& records);
};
