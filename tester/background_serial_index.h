#pragma once
// The duplicate-serial guard's index with its first read on a thread of its own: started when the
// dialog opens, so that the first Start Test finds results.csv and its pending file read up to
// then and reads only what was appended since. A file changed meanwhile in any other way is read
// again as the index reads it at every lookup (passed_serial_index.h).
//
// The index belongs to the first read's thread until a lookup takes it over: the lookup waits for
// that read to end, then goes on in its own thread. Lookups may come from any one thread at a time.

#include <mutex>
#include <string>
#include <thread>

#include "records/passed_serial_index.h"

class BackgroundSerialIndex {
public:
    explicit BackgroundSerialIndex(std::wstring fileName);
    // Waits for a first read still running.
    ~BackgroundSerialIndex();
    BackgroundSerialIndex(const BackgroundSerialIndex&) = delete;
    BackgroundSerialIndex& operator=(const BackgroundSerialIndex&) = delete;

    // Starts the first read of both files on a thread of its own; does nothing when a read or a
    // lookup came before.
    void StartFirstRead();
    // As PassedSerialIndex::Find, after the first read has ended.
    records::SerialLookup Find(const std::wstring& serial, std::wstring& passedOn);
    // How the last lookup read the files.
    records::PassedSerialIndex::LastRead LastFind();

private:
    void FirstRead();        // on m_firstRead
    void AwaitFirstRead();   // with m_mutex held

    const std::wstring m_fileName;
    std::mutex m_mutex;          // guards the members below, but not m_index while m_firstRead runs
    bool m_started = false;
    std::thread m_firstRead;
    records::PassedSerialIndex m_index;
};
