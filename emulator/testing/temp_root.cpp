/*
 * Gives a test its own folder for enclosures by pointing the environment variable named by
 * kRootVariable at it while a TempRoot lives. The constructor saves the old value before it
 * overwrites it and the destructor puts it back, so nested objects must end in reverse order.
 * Setup problems end the process with a message on standard error instead of throwing.
 */
#include "emulator/testing/temp_root.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "platform/maker/kxlib.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace emu::testing {
namespace fs = std::filesystem;

namespace {

[[noreturn]] void Abort(const std::string& message) {
    std::fprintf(stderr, "emu::testing: %s\n", message.c_str());
    std::abort();
}

std::optional<std::string> GetEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

}  // namespace

void SetEnvironment(const char* name, const std::optional<std::string>& value) {
#if defined(_WIN32)
    // Both the C runtime's copy and the process environment, which the DLLs read.
    _putenv_s(name, value ? value->c_str() : "");
    const std::wstring wideName = fs::path(name).wstring();
    if (value)
        SetEnvironmentVariableW(wideName.c_str(), fs::path(*value).wstring().c_str());
    else
        SetEnvironmentVariableW(wideName.c_str(), nullptr);
#else
    // An empty string is kept as a set variable here; only nullopt unsets it.
    if (value)
        setenv(name, value->c_str(), 1);
    else
        unsetenv(name);
#endif
}

TempRoot::TempRoot() {
    static std::atomic<unsigned> counter{0};
#if defined(_WIN32)
    const unsigned long pid = GetCurrentProcessId();
#else
    const unsigned long pid = static_cast<unsigned long>(getpid());
#endif
    const auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    std::error_code ec;
    // The process id separates parallel test processes, and the counter separates objects made
    // within one clock tick.
    root_ = fs::temp_directory_path(ec) /
            ("bridge-emu-" + std::to_string(pid) + "-" + std::to_string(ticks) + "-" + std::to_string(counter++));
    // create_directories returns false for a folder that already exists, so an old one is refused
    // rather than reused.
    if (ec || !fs::create_directories(root_, ec)) Abort("cannot create a temporary root folder");
    previous_ = GetEnvironment(kRootVariable);
    SetEnvironment(kRootVariable, root_.string());
    KXResetDllVar();
    KXSetIdentifyStr("");
}

TempRoot::~TempRoot() {
    KXResetDllVar();
    SetEnvironment(kRootVariable, previous_);
    // The error_code overload keeps a failed removal from throwing out of the destructor; the
    // folder then stays behind.
    std::error_code ec;
    fs::remove_all(root_, ec);
}

Enclosure TempRoot::CreateEnclosure(const std::string& name, Settings options) {
    std::string error;
    auto enclosure = GetStore().Create(name, std::move(options), &error);
    if (!enclosure) Abort("cannot create enclosure " + name + ": " + error);
    return std::move(*enclosure);
}

Enclosure TempRoot::Load(const std::string& name) const {
    auto enclosure = GetStore().Load(name);
    if (!enclosure) Abort("cannot load enclosure " + name);
    return std::move(*enclosure);
}

}  // namespace emu::testing
