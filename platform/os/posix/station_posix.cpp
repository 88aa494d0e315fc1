/*
 * Gives the machine's host name as wide text, empty on failure.
 */
#include <limits.h>
#include <unistd.h>

#include "platform/os/station.h"

namespace os {

std::wstring ComputerName() {
    char name[HOST_NAME_MAX + 1] = {};
    // The last byte stays zero, so a truncated name still ends.
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    const std::string text(name);
    return std::wstring(text.begin(), text.end());
}

}  // namespace os
