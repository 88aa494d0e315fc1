// The module loader on POSIX systems, for native runs of the programs' logic. Library names
// are the Windows ones, mapped to shared objects beside the executable: a module name "X" and a
// file name "X.dll" both stand for "libX.so", else "X.so", in the program's own folder. Only
// ASCII names are mapped; anything else is not found.
#include <dlfcn.h>

#include <string>
#include <vector>

#include "platform/os/module_loader.h"
#include "platform/os/paths.h"
#include "platform/os/utf8.h"

namespace os {
namespace {

// The base name without a ".dll" ending, or empty when the name is not a plain ASCII name.
std::string BaseName(const wchar_t* name) {
    if (name == nullptr) return {};
    std::string base;
    for (const wchar_t* p = name; *p != L'\0'; ++p) {
        if (*p > 0x7E || *p < 0x20 || *p == L'/' || *p == L'\\') return {};
        base.push_back(static_cast<char>(*p));
    }
    if (base.size() > 4) {
        std::string tail = base.substr(base.size() - 4);
        for (char& c : tail) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        if (tail == ".dll") base.resize(base.size() - 4);
    }
    return base;
}

std::vector<std::string> Candidates(const wchar_t* name) {
    const std::string base = BaseName(name);
    const std::wstring folder = os::ProgramFolder();
    if (base.empty() || folder.empty()) return {};
    const std::string prefix = ToUtf8(folder) + "/";
    return {prefix + "lib" + base + ".so", prefix + base + ".so"};
}

class PosixModuleLoader final : public ModuleLoader {
public:
    ModuleHandle FindLoaded(const wchar_t* moduleName) override {
        for (const std::string& path : Candidates(moduleName)) {
            void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
            if (handle != nullptr) {
                // RTLD_NOLOAD still counts a reference; give it back, the module stays loaded.
                ::dlclose(handle);
                return handle;
            }
        }
        return nullptr;
    }

    ModuleHandle LoadFromProgramFolder(const wchar_t* fileName) override {
        for (const std::string& path : Candidates(fileName)) {
            if (void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
        }
        return nullptr;
    }

    RawProc Resolve(ModuleHandle module, const char* exportName) override {
        if (module == nullptr) return nullptr;
        return reinterpret_cast<RawProc>(::dlsym(module, exportName));
    }

    bool Free(ModuleHandle module) override { return module != nullptr && ::dlclose(module) == 0; }
};

}  // namespace

ModuleLoader& SystemModuleLoader() {
    static PosixModuleLoader loader;
    return loader;
}

// The dynamic loader never looks in the current directory unless its search path names it.
void RestrictLibrarySearch() {}

}  // namespace os
