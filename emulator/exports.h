#pragma once
// The substitute libraries' entry points as a table, so that tests can bind them in-process
// (see testing/in_process_loader.h) exactly as the programs bind the DLLs.

#include <span>

#include "platform/os/module_loader.h"

namespace emu {

struct Export {
    const char* name;
    os::RawProc proc;
};

// The 48 distinct export names of the vendor library (groups 4 and 5 share names).
std::span<const Export> VendorExports();
// The four KX... functions of the maker's library.
std::span<const Export> MakerExports();

}  // namespace emu
