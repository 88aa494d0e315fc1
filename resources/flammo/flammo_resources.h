/*
 * Named ids for the tables behind FlammoResources(), which spell the same values as bare numbers.
 * A value changed here must change there too, or a lookup by name misses its control.
 */
#pragma once
// Flammo's dialog templates, strings and icon ids.

#include "platform/ui/resources.h"

namespace flammo_res {
inline constexpr int kIddAboutBox = 100;
inline constexpr int kIdsAboutBox = 101;
inline constexpr int kIddMain = 102;
inline constexpr int kIdiAbout = 128;
inline constexpr int kIdrMainFrame = 129;
inline constexpr int kIdcBurn = 1000;
inline constexpr int kIdcFileName = 1001;
inline constexpr int kIdcBrowse = 1002;
inline constexpr int kIdcLog = 1003;
inline constexpr int kIdcEraseEeprom = 1004;
inline constexpr int kIdcUsbId = 1005;
}  // namespace flammo_res

const ui::ResourceSet& FlammoResources();
