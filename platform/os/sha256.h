#pragma once
// SHA-256 of a file's contents, from the system's cryptography (BCrypt on Windows, OpenSSL's
// libcrypto elsewhere).

#include <optional>
#include <string>

namespace os {

// The digest as 64 lower-case hexadecimal digits; nothing when the file cannot be read whole.
std::optional<std::string> Sha256OfFile(const std::wstring& fileName);

}  // namespace os
