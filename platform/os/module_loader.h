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

// For the start of every program, before any library is loaded by name: from then on neither a
// library the process loads by name nor a library that a loaded library depends on is looked for
// in the current directory (which the operator's shell or a file dialog may have chosen), only in
// the program's folder and the system's. Where the system cannot restrict the search that far,
// at least the current directory is taken out of it.
void RestrictLibrarySearch();

}  // namespace os
