// SHA-256 through OpenSSL's EVP interface.
#include <openssl/evp.h>

#include <fstream>
#include <memory>
#include <vector>

#include "platform/os/sha256.h"
#include "platform/os/utf8.h"

namespace os {

// Feeds a file to an EVP digest context in 64 KiB pieces and returns the result as lower-case hex,
// or nothing when opening, reading or a digest call fails. The unique_ptr frees the context on
// early returns too. An empty file skips the update and still yields a digest.
std::optional<std::string> Sha256OfFile(const std::wstring& fileName) {
    std::ifstream file(ToUtf8(fileName), std::ios::binary);
    if (!file) return std::nullopt;
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
    std::vector<char> buffer(65536);
    while (file) {
        file.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const std::streamsize n = file.gcount();
        if (n > 0 && EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(n)) != 1)
            return std::nullopt;
    }
    if (file.bad()) return std::nullopt;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return std::nullopt;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    // EVP reports how many bytes it wrote, 32 for SHA-256, so the unwritten rest of the buffer
    // stays out of the text.
    for (unsigned int i = 0; i < length; ++i) {
        hex += kHex[digest[i] >> 4];
        hex += kHex[digest[i] & 0x0F];
    }
    return hex;
}

}  // namespace os
