// The program's folder and full file names on POSIX systems (Linux: /proc/self/exe).
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/os/paths.h"
#include "platform/os/posix/wide_text.h"
#include "platform/os/utf8.h"

namespace os {

std::wstring ProgramFolder() {
    try {
        // This overload throws when the link cannot be read, which ends in the empty result below.
        const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
        std::wstring folder = posix::FromPath(program);
        const auto slash = folder.rfind(L'/');
        if (slash == std::wstring::npos) return {};
        // "/opt/app/tool" gives "/opt/app"; for "/tool" the slash is at 0 and one character is
        // kept, leaving "/".
        folder.resize(slash == 0 ? 1 : slash);
        return folder;
    } catch (...) {
        return {};
    }
}

std::wstring FullPathName(const std::wstring& fileName) {
    try {
        const std::filesystem::path name(os::ToUtf8(fileName));
        // The folding works on the text alone: "/a/../b" becomes "/b" even if "/a" is a symbolic
        // link or missing.
        return posix::FromPath(std::filesystem::absolute(name).lexically_normal());
    } catch (...) {
        return fileName;
    }
}

}  // namespace os
