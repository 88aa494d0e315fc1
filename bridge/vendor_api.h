/*
 * Holds a table of entry points as an X-macro and turns it into one function type per slot.
 * BRIDGE_API_SLOTS passes each row to a macro the user supplies, so code expanded from it follows
 * the table when a row is added or changed. The user's macro must take four arguments and bring
 * its own separators, because the table puts nothing between rows. Groups 4 and 5 share their
 * exported names, so the 60 members correspond to 48 distinct names, and a lookup keyed on the
 * name alone cannot tell those two groups apart.
 */
#pragma once
// Entry points of the bridge vendor's control library, as this suite calls them and as the
// substitute library in emulator/ implements them. Every entry point is a C function with the C
// calling convention. Plain entry points address the bridge by its drive letter; "Ex" entry
// points by the USB identifier text that GetUsbIdList returns.
//
// The list below is the one place that names the 60 slots: the binding, the substitute library
// and the tests all expand it. Columns: group, member of BridgeApi, exported name, signature.
// Group 5 has slots of its own but is resolved by the same exported names as group 4.

#include <cstdint>

#if defined(_WIN32)
// On 32-bit x86 Windows the calling convention decides who removes the arguments from the stack,
// so a caller and a function that disagree corrupt it. Elsewhere the macro expands to nothing and
// the platform's default applies. The signatures in the table do not contain it, so the function
// types made from them do not spell out a convention either.
#define BR_CDECL __cdecl
#else
#define BR_CDECL
#endif

using BrLetter = unsigned char;   // drive letter of the bridge's disk, e.g. 'E'
using BrUsbId = const char*;      // identifier text, e.g. "usb\\vid_6b2d&pid_7206..."
using BrByte = unsigned char;

// clang-format off
#define BRIDGE_API_SLOTS(X) \
    X(1, GetDriveList,                  "GetDriveList",                  int(BrByte* list, int count)) \
    X(1, GetUsbIdList,                  "GetUsbIdList",                  int(char* list, int length)) \
    X(1, ATACBExecute,                  "ATACBExecute",                  int(BrLetter letter, BrByte* block, BrByte* data, int length, int flags)) \
    X(1, ATACBExecuteEx,                "ATACBExecuteEx",                int(BrUsbId id, BrByte* block, BrByte* data, int length, int flags)) \
    X(2, BRSafeRemove,                  "BRSafeRemove",                  int(BrLetter letter)) \
    X(2, BRSafeRemoveEx,                "BRSafeRemoveEx",                int(BrUsbId id)) \
    X(3, BR715CHWReset,                 "BR715CHWReset",                 int(BrLetter letter)) \
    X(3, BR715CHWResetEx,               "BR715CHWResetEx",               int(BrUsbId id)) \
    X(3, BR719CHWReset,                 "BR719CHWReset",                 int(BrLetter letter)) \
    X(3, BR719CHWResetEx,               "BR719CHWResetEx",               int(BrUsbId id)) \
    X(3, BR719BHWReset,                 "BR719BHWReset",                 int(BrLetter letter)) \
    X(3, BR719BHWResetEx,               "BR719BHWResetEx",               int(BrUsbId id)) \
    X(4, BRGetChipInfo,                 "BRGetChipInfo",                 int(BrLetter letter, BrByte* info, int length)) \
    X(4, BRGetButtonLayout,             "BRGetButtonLayout",             int(BrLetter letter, BrByte* layout, int length)) \
    X(4, BRGetButtonStatus,             "BRGetButtonStatus",             int(BrLetter letter, BrByte* status, int length)) \
    X(4, BRParallelFlashCommandCode,    "BRParallelFlashCommandCode",    int(BrLetter letter, BrByte* codes, int length)) \
    X(4, BRParallelFlashErase,          "BRParallelFlashErase",          int(BrLetter letter, int address)) \
    X(4, BRParallelFlashRead,           "BRParallelFlashRead",           int(BrLetter letter, int address, BrByte* buffer, int length)) \
    X(4, BRParallelFlashProgramming,    "BRParallelFlashProgramming",    int(BrLetter letter, int address, BrByte* data, int length)) \
    X(4, BRParallelFlahStatus,          "BRParallelFlahStatus",          int(BrLetter letter, BrByte* status, int length)) \
    X(4, BRChange2InRom,                "BRChange2InRom",                int(BrLetter letter)) \
    X(4, BRGetSATAInfo,                 "BRGetSATAInfo",                 int(BrLetter letter, BrByte* info, int length)) \
    X(4, BRATAPassThrough,              "BRATAPassThrough",              int(BrLetter letter, BrByte* taskFile, BrByte* data, int length, int flags)) \
    X(4, BRSMARTReturnStatus,           "BRSMARTReturnStatus",           int(BrLetter letter, BrByte* status, int length)) \
    X(5, BRGetChipInfoEx,               "BRGetChipInfo",                 int(BrLetter letter, BrByte* info, int length)) \
    X(5, BRGetButtonLayoutEx,           "BRGetButtonLayout",             int(BrLetter letter, BrByte* layout, int length)) \
    X(5, BRGetButtonStatusEx,           "BRGetButtonStatus",             int(BrLetter letter, BrByte* status, int length)) \
    X(5, BRParallelFlashCommandCodeEx,  "BRParallelFlashCommandCode",    int(BrLetter letter, BrByte* codes, int length)) \
    X(5, BRParallelFlashEraseEx,        "BRParallelFlashErase",          int(BrLetter letter, int address)) \
    X(5, BRParallelFlashReadEx,         "BRParallelFlashRead",           int(BrLetter letter, int address, BrByte* buffer, int length)) \
    X(5, BRParallelFlashProgrammingEx,  "BRParallelFlashProgramming",    int(BrLetter letter, int address, BrByte* data, int length)) \
    X(5, BRParallelFlahStatusEx,        "BRParallelFlahStatus",          int(BrLetter letter, BrByte* status, int length)) \
    X(5, BRChange2InRomEx,              "BRChange2InRom",                int(BrLetter letter)) \
    X(5, BRGetSATAInfoEx,               "BRGetSATAInfo",                 int(BrLetter letter, BrByte* info, int length)) \
    X(5, BRATAPassThroughEx,            "BRATAPassThrough",              int(BrLetter letter, BrByte* taskFile, BrByte* data, int length, int flags)) \
    X(5, BRSMARTReturnStatusEx,         "BRSMARTReturnStatus",           int(BrLetter letter, BrByte* status, int length)) \
    X(6, BRInquiry,                     "BRInquiry",                     int(BrLetter letter, BrByte* data, int length)) \
    X(6, BRSerialFlashRead,             "BRSerialFlashRead",             int(BrLetter letter, int address, BrByte* buffer, int length)) \
    X(6, BRSerialFlashProgramming,      "BRSerialFlashProgramming",      int(BrLetter letter, int address, BrByte* data, int length)) \
    X(6, BRSerialFlashStatus,           "BRSerialFlashStatus",           int(BrLetter letter, BrByte* status, int length)) \
    X(6, BRSerialFlashChipErase,        "BRSerialFlashChipErase",        int(BrLetter letter)) \
    X(6, BRSerialFlashSectorErase,      "BRSerialFlashSectorErase",      int(BrLetter letter, int address)) \
    X(6, BRSerialFlashReadID,           "BRSerialFlashReadID",           int(BrLetter letter, BrByte* id, int length)) \
    X(6, BRSerialFlashVenderWrCMD,      "BRSerialFlashVenderWrCMD",      int(BrLetter letter, BrByte* command, int length)) \
    X(6, BRSerialFlashVenderReadData,   "BRSerialFlashVenderReadData",   int(BrLetter letter, BrByte* data, int length)) \
    X(6, BRSerialFlashVenderWriteData,  "BRSerialFlashVenderWriteData",  int(BrLetter letter, BrByte* data, int length)) \
    X(6, BRSerialFlashType,             "BRSerialFlashType",             int(BrLetter letter)) \
    X(7, BRInquiryEx,                   "BRInquiryEx",                   int(BrUsbId id, BrByte* data, int length)) \
    X(7, BRSerialFlashReadEx,           "BRSerialFlashReadEx",           int(BrUsbId id, int address, BrByte* buffer, int length)) \
    X(7, BRSerialFlashProgrammingEx,    "BRSerialFlashProgrammingEx",    int(BrUsbId id, int address, BrByte* data, int length)) \
    X(7, BRSerialFlashStatusEx,         "BRSerialFlashStatusEx",         int(BrUsbId id, BrByte* status, int length)) \
    X(7, BRSerialFlashChipEraseEx,      "BRSerialFlashChipEraseEx",      int(BrUsbId id)) \
    X(7, BRSerialFlashSectorEraseEx,    "BRSerialFlashSectorEraseEx",    int(BrUsbId id, int address)) \
    X(7, BRSerialFlashReadIDEx,         "BRSerialFlashReadIDEx",         int(BrUsbId id, BrByte* flashId, int length)) \
    X(7, BRSerialFlashVenderWrCMDEx,    "BRSerialFlashVenderWrCMDEx",    int(BrUsbId id, BrByte* command, int length)) \
    X(7, BRSerialFlashVenderReadDataEx, "BRSerialFlashVenderReadDataEx", int(BrUsbId id, BrByte* data, int length)) \
    X(7, BRSerialFlashVenderWriteDataEx,"BRSerialFlashVenderWriteDataEx",int(BrUsbId id, BrByte* data, int length)) \
    X(7, BRSerialFlashTypeEx,           "BRSerialFlashTypeEx",           int(BrUsbId id)) \
    X(8, BR715HDDStandbyTimer,          "BR715HDDStandbyTimer",          int(BrLetter letter, int minutes)) \
    X(8, BR715HDDStandbyTimerEx,        "BR715HDDStandbyTimerEx",        int(BrUsbId id, int minutes))
// clang-format on

// Function types of the entry points: BrFn_GetDriveList is int(BrByte*, int), and so on.
#define BR_DECLARE_FN_TYPE(group, member, exportName, signature) using BrFn_##member = signature;
// Each row becomes an alias of a function type, not of a pointer, so a variable holding an entry
// point is declared as BrFn_ATACBExecute*. The commas inside a signature do not split the macro's
// arguments because they sit within its parentheses. Aliases are built from the member column,
// which must therefore be unique: BRGetChipInfo and BRGetChipInfoEx get separate types although
// both rows export "BRGetChipInfo", and both take a drive letter. In the table, a // comment on a
// continued row would swallow all the rows after it, since the backslashes join them into one
// line.
BRIDGE_API_SLOTS(BR_DECLARE_FN_TYPE)
#undef BR_DECLARE_FN_TYPE
