#pragma once
// The system's module loader, as the bridge binding needs it. One real implementation per OS
// (win32/, posix/); tests may supply their own.

namespace os {

using ModuleHandle = void*;
using RawProc = void (*)();

class ModuleLoader {
public:
    virtual ~ModuleLoader() = default;
    // A module already loaded in the process under this name, or null. Adds no reference.
    virtual ModuleHandle FindLoaded(const wchar_t* moduleName) = 0;
    // Loads a library file that sits in the program's own folder, by its full path; the current
    // directory and the search path are never consulted. Null when it cannot be loaded.
    virtual ModuleHandle LoadFromProgramFolder(const wchar_t* fileName) = 0;
    // The export of that name, or null.
    virtual RawProc Resolve(ModuleHandle module, const char* exportName) = 0;
    virtual bool Free(ModuleHandle module) = 0;
};

ModuleLoader& SystemModuleLoader();

}  // namespace os
