#pragma once
// Tessaro's dialog templates, strings and icon ids.

#include "platform/ui/resources.h"

namespace tessaro_res {
inline constexpr int kIddAboutBox = 100;
inline constexpr int kIdsAboutBox = 101;
inline constexpr int kIddMain = 102;
inline constexpr int kIdiAbout = 128;
inline constexpr int kIdrMainFrame = 130;
}  // namespace tessaro_res

const ui::ResourceSet& TessaroResources();
