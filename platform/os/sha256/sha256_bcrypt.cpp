// SHA-256 through the system's cryptography (BCrypt).
#include <windows.h>
#include <bcrypt.h>

#include <fstream>
#include <vector>

#include "platform/os/sha256.h"

namespace os {
namespace {

// Hashes a file in 64 KiB pieces through BCrypt and returns the digest as hex text, or nothing
// when a step fails. Two scoped owners hold the provider and the hash object; a failed creation
// leaves a null handle, which the function checks before going on. The hash is declared after the
// provider, so it is destroyed first.
class Algorithm {
public:
    Algorithm() {
        if (::BCryptOpenAlgorithmProvider(&m_handle, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0) m_handle = nullptr;
    }
    ~Algorithm() {
        if (m_handle != nullptr) ::BCryptCloseAlgorithmProvider(m_handle, 0);
    }
    Algorithm(const Algorithm&) = delete;
    Algorithm& operator=(const Algorithm&) = delete;
    BCRYPT_ALG_HANDLE get() const { return m_handle; }

private:
    BCRYPT_ALG_HANDLE m_handle = nullptr;
};

class Hash {
public:
    explicit Hash(BCRYPT_ALG_HANDLE algorithm) {
        // With no object buffer passed in, BCrypt allocates the hash object's memory itself and
        // frees it in BCryptDestroyHash.
        if (::BCryptCreateHash(algorithm, &m_handle, nullptr, 0, nullptr, 0, 0) < 0) m_handle = nullptr;
    }
    ~Hash() {
        if (m_handle != nullptr) ::BCryptDestroyHash(m_handle);
    }
    Hash(const Hash&) = delete;
    Hash& operator=(const Hash&) = delete;
    BCRYPT_HASH_HANDLE get() const { return m_handle; }

private:
    BCRYPT_HASH_HANDLE m_handle = nullptr;
};

}  // namespace

std::optional<std::string> Sha256OfFile(const std::wstring& fileName) {
    std::ifstream file(fileName.c_str(), std::ios::binary);
    if (!file) return std::nullopt;
    const Algorithm algorithm;
    if (algorithm.get() == nullptr) return std::nullopt;
    const Hash hash(algorithm.get());
    if (hash.get() == nullptr) return std::nullopt;
    std::vector<char> buffer(65536);
    while (file) {
        file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // A short last read sets failbit, yet its bytes still count: 70000 bytes arrive as 65536
        // and then 4464.
        const std::streamsize n = file.gcount();
        if (n > 0 && ::BCryptHashData(hash.get(), reinterpret_cast<PUCHAR>(buffer.data()),
                                      static_cast<ULONG>(n), 0) < 0)
            return std::nullopt;
    }
    // Reaching the end sets eofbit and failbit but not badbit, so an ordinary end of file passes
    // this check.
    if (file.bad()) return std::nullopt;
    unsigned char digest[32];
    if (::BCryptFinishHash(hash.get(), digest, sizeof digest, 0) < 0) return std::nullopt;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char byte : digest) {
        hex += kHex[byte >> 4];
        hex += kHex[byte & 0x0F];
    }
    return hex;
}

}  // namespace os
