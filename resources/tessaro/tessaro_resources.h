/*
 * Names the ids by which CTessaroDlg binds its members and message handlers to the controls laid
 * out in tessaro_resources.cpp. The labels 1010 to 1013 are numbered there but have no name here,
 * so the id of a new control must avoid them as well.
 */
#pragma once
// Tessaro's dialog templates, strings and icon ids.

#include "platform/ui/resources.h"

namespace tessaro_res {
inline constexpr int kIddAboutBox = 100;
inline constexpr int kIdsAboutBox = 101;
inline constexpr int kIddMain = 102;
inline constexpr int kIdiAbout = 128;
inline constexpr int kIdrMainFrame = 130;
inline constexpr int kIdcVid = 1000;
inline constexpr int kIdcPid = 1001;
inline constexpr int kIdcManufacturer = 1002;
inline constexpr int kIdcProduct = 1003;
inline constexpr int kIdcStartTest = 1004;
inline constexpr int kIdcClearRecord = 1005;
inline constexpr int kIdcLog = 1006;
inline constexpr int kIdcFileSize = 1007;
inline constexpr int kIdcSerial = 1008;
inline constexpr int kIdcAutoInc = 1009;
inline constexpr int kIdcReadTag = 1014;
inline constexpr int kIdcClearLba0 = 1015;
inline constexpr int kIdcDump = 1016;
inline constexpr int kIdcLoadConfig = 1017;
inline constexpr int kIdcSaveConfig = 1018;
}  // namespace tessaro_res

const ui::ResourceSet& TessaroResources();
