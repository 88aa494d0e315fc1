#pragma once
// Rasura's dialog templates, strings and icon ids.

#include "platform/ui/resources.h"

namespace rasura_res {
inline constexpr int kIddAboutBox = 100;
inline constexpr int kIdsAboutBox = 101;
inline constexpr int kIddMain = 102;
inline constexpr int kIdrMainFrame = 128;
inline constexpr int kIdcClearRecord = 1000;
}  // namespace rasura_res

const ui::ResourceSet& RasuraResources();
