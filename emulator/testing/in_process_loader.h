#pragma once
// A module loader for unit tests that "loads" the substitute libraries from this process: the
// file names BrUsbDll.dll, ZERov.dll and ZERov2.dll resolve their export names to the native
// functions of emu_vendor (and, for ZERov.dll, emu_maker). The programs' binding runs against it
// unchanged, and the enclosure it reaches is the one under BRIDGE_EMULATOR (see TempRoot).

#include <map>
#include <set>
#include <string>

#include "platform/os/module_loader.h"

namespace emu::testing {

class InProcessVendorLoader : public os::ModuleLoader {
public:
    InProcessVendorLoader();

    // Makes a module count as already loaded under its module name (e.g. L"BrUsbDll"), so that
    // FindLoaded finds it without a load.
    void MarkLoaded(const std::wstring& moduleName);
    // Leaves an export out of every module, as in a library that lacks it.
    void OmitExport(const std::string& exportName);
    // Makes a file name fail to load, as a missing file does.
    void MakeMissing(const std::wstring& fileName);
    // Resolves an export to another function in every module, as a library whose entry point
    // answers differently (a test's stand-in).
    void ReplaceExport(const std::string& exportName, os::RawProc proc);

    // How often LoadFromProgramFolder loaded this module (module name, e.g. L"ZERov2").
    int LoadCount(const std::wstring& moduleName) const;
    int FreeCount() const { return freeCount_; }

    os::ModuleHandle FindLoaded(const wchar_t* moduleName) override;
    os::ModuleHandle LoadFromProgramFolder(const wchar_t* fileName) override;
    os::RawProc Resolve(os::ModuleHandle module, const char* exportName) override;
    bool Free(os::ModuleHandle module) override;

private:
    struct Module {
        std::wstring name;   // "BrUsbDll", "ZERov", "ZERov2"
        bool withMaker;
        bool loaded = false;
        int loads = 0;
    };
    Module* ByModuleName(const std::wstring& name);
    Module* ByHandle(os::ModuleHandle handle);

    std::map<std::wstring, Module> modules_;   // keyed by lower-case module name
    std::set<std::string> omitted_;
    std::map<std::string, os::RawProc> replaced_;
    std::set<std::wstring> missing_;            // lower-case file names
    int freeCount_ = 0;
};

}  // namespace emu::testing
