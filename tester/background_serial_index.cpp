#include "tester/background_serial_index.h"

#include <exception>
#include <utility>

BackgroundSerialIndex::BackgroundSerialIndex(std::wstring fileName)
    : m_fileName(std::move(fileName)), m_index(m_fileName) {}

BackgroundSerialIndex::~BackgroundSerialIndex() {
    std::lock_guard<std::mutex> lock(m_mutex);
    AwaitFirstRead();
}

void BackgroundSerialIndex::StartFirstRead() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_started) return;
    m_started = true;
    try {
        m_firstRead = std::thread([this] { FirstRead(); });
    } catch (const std::exception&) {
        // No thread to be had: the first lookup reads the files itself.
    }
}

void BackgroundSerialIndex::FirstRead() {
    try {
        // The lookup's answer does not matter: reading both files whole is the work.
        std::wstring passedOn;
        m_index.Find(std::wstring(), passedOn);
    } catch (const std::exception&) {
        // Out of memory, say: a fresh index reads the files whole at the first lookup.
        m_index = records::PassedSerialIndex(m_fileName);
    }
}

void BackgroundSerialIndex::AwaitFirstRead() {
    if (m_firstRead.joinable()) m_firstRead.join();
}

records::SerialLookup BackgroundSerialIndex::Find(const std::wstring& serial, std::wstring& passedOn) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_started = true;
    AwaitFirstRead();
    return m_index.Find(serial, passedOn);
}

records::PassedSerialIndex::LastRead BackgroundSerialIndex::LastFind() {
    std::lock_guard<std::mutex> lock(m_mutex);
    AwaitFirstRead();
    return m_index.LastFind();
}
