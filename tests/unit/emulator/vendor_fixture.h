/*
 * Expands the BRIDGE_API_SLOTS list twice, once to declare a function pointer per slot and once to
 * fill each by export name, so tests can call the library directly.
 */
#pragma once
// Binds the substitute vendor library in-process, the way the programs bind the DLL.

#include <gtest/gtest.h>

#include "bridge/vendor_api.h"
#include "emulator/testing/in_process_loader.h"
#include "emulator/testing/temp_root.h"

struct VendorTable {
#define EMU_TEST_SLOT(group, member, exportName, signature) BrFn_##member* member = nullptr;
    BRIDGE_API_SLOTS(EMU_TEST_SLOT)
#undef EMU_TEST_SLOT
};

inline VendorTable BindVendor(os::ModuleLoader& loader, const wchar_t* file) {
    VendorTable t;
    const os::ModuleHandle module = loader.LoadFromProgramFolder(file);
    // A failed load returns the table with its pointers still null.
    if (module == nullptr) return t;
#define EMU_TEST_BIND(group, member, exportName, signature) \
    t.member = reinterpret_cast<BrFn_##member*>(loader.Resolve(module, exportName));
    BRIDGE_API_SLOTS(EMU_TEST_BIND)
#undef EMU_TEST_BIND
    return t;
}

class VendorTest : public ::testing::Test {
protected:
    emu::testing::TempRoot root;
    emu::testing::InProcessVendorLoader loader;
    // Initialised from loader, so it must stay declared after it.
    VendorTable api = BindVendor(loader, L"ZERov2.dll");
};
