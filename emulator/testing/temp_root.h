#pragma once
// A fresh BRIDGE_EMULATOR root for one test: created in the temporary folder, set in this
// process's environment, and removed (with the previous value of the variable restored) when the
// object goes away. It also forgets the maker library's targets, so each test starts clean.

#include <filesystem>
#include <optional>
#include <string>

#include "emulator/state.h"

namespace emu::testing {

class TempRoot {
public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::filesystem::path& Path() const { return root_; }
    Store GetStore() const { return Store(root_); }

    // Creates an enclosure; options are the settings (defaults: letter E, identify "b719", 64 MiB,
    // attached). Fails the calling test through an exception-free abort when creation fails.
    Enclosure CreateEnclosure(const std::string& name, Settings options = {});
    // The enclosure as stored now.
    Enclosure Load(const std::string& name) const;

private:
    std::filesystem::path root_;
    std::optional<std::string> previous_;
};

// Sets or (with nullopt) removes an environment variable of this process.
void SetEnvironment(const char* name, const std::optional<std::string>& value);

}  // namespace emu::testing
