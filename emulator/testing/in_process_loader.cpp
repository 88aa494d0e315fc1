/*
 * Stands in for the operating system's module loader in tests, answering from a fixed table of
 * three modules built in the constructor. A load by file name sets the module's flag and count and
 * hands out the address of its table entry as the handle; Resolve and Free turn that handle back
 * into the entry. The test's setup calls fill separate sets of missing files, omitted exports and
 * replaced exports, which are consulted at each call.
 */
#include "emulator/testing/in_process_loader.h"

#include <cstring>
#include <cwctype>

#include "emulator/exports.h"

namespace emu::testing {
namespace {

std::wstring Lower(std::wstring text) {
    for (auto& c : text) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return text;
}

// Matches the ending in either case but leaves the rest as typed: "ZERov.DLL" gives "ZERov", while
// a bare ".dll" is too short and stays whole.
std::wstring WithoutDll(std::wstring name) {
    const std::wstring lower = Lower(name);
    if (lower.size() > 4 && lower.compare(lower.size() - 4, 4, L".dll") == 0) name.resize(name.size() - 4);
    return name;
}

}  // namespace

InProcessVendorLoader::InProcessVendorLoader() {
    modules_[L"brusbdll"] = Module{L"BrUsbDll", false};
    modules_[L"zerov"] = Module{L"ZERov", true};
    modules_[L"zerov2"] = Module{L"ZERov2", false};
}

InProcessVendorLoader::Module* InProcessVendorLoader::ByModuleName(const std::wstring& name) {
    const auto it = modules_.find(Lower(WithoutDll(name)));
    return it == modules_.end() ? nullptr : &it->second;
}

InProcessVendorLoader::Module* InProcessVendorLoader::ByHandle(os::ModuleHandle handle) {
    // Handles are compared as addresses, never dereferenced, so a null or foreign one simply finds
    // nothing. Map entries keep their address, so a handle stays valid as long as the loader.
    for (auto& [key, module] : modules_)
        if (&module == handle) return &module;
    return nullptr;
}

void InProcessVendorLoader::MarkLoaded(const std::wstring& moduleName) {
    if (Module* m = ByModuleName(moduleName)) m->loaded = true;
}

void InProcessVendorLoader::OmitExport(const std::string& exportName) { omitted_.insert(exportName); }

void InProcessVendorLoader::MakeMissing(const std::wstring& fileName) { missing_.insert(Lower(fileName)); }

void InProcessVendorLoader::ReplaceExport(const std::string& exportName, os::RawProc proc) {
    replaced_[exportName] = proc;
}

int InProcessVendorLoader::LoadCount(const std::wstring& moduleName) const {
    const auto it = modules_.find(Lower(WithoutDll(moduleName)));
    return it == modules_.end() ? 0 : it->second.loads;
}

os::ModuleHandle InProcessVendorLoader::FindLoaded(const wchar_t* moduleName) {
    if (moduleName == nullptr) return nullptr;
    Module* m = ByModuleName(moduleName);
    return m != nullptr && m->loaded ? m : nullptr;
}

os::ModuleHandle InProcessVendorLoader::LoadFromProgramFolder(const wchar_t* fileName) {
    // Missing names are compared with their extension, so MakeMissing needs "ZERov.dll", not
    // "ZERov".
    if (fileName == nullptr || missing_.count(Lower(fileName)) != 0) return nullptr;
    const std::wstring lower = Lower(fileName);
    if (lower.size() <= 4 || lower.compare(lower.size() - 4, 4, L".dll") != 0) return nullptr;
    Module* m = ByModuleName(fileName);
    if (m == nullptr) return nullptr;
    m->loaded = true;
    ++m->loads;
    return m;
}

os::RawProc InProcessVendorLoader::Resolve(os::ModuleHandle module, const char* exportName) {
    const Module* m = ByHandle(module);
    if (m == nullptr || exportName == nullptr || omitted_.count(exportName) != 0) return nullptr;
    // Omission is tested before this, so an export both omitted and replaced stays absent; a
    // replacement in turn hides the built-in function.
    if (const auto it = replaced_.find(exportName); it != replaced_.end()) return it->second;
    for (const Export& e : VendorExports())
        if (std::strcmp(e.name, exportName) == 0) return e.proc;
    if (m->withMaker)
        for (const Export& e : MakerExports())
            if (std::strcmp(e.name, exportName) == 0) return e.proc;
    return nullptr;
}

bool InProcessVendorLoader::Free(os::ModuleHandle module) {
    Module* m = ByHandle(module);
    if (m == nullptr) return false;
    ++freeCount_;
    return true;
}

}  // namespace emu::testing
