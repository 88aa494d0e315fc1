#pragma once
// The maker's USB library (ZERov.dll), linked by import into Rasura. It finds the attached
// enclosures whose identify text matches and keeps their count between calls.

#if defined(_WIN32) && !defined(KXLIB_STATIC)
// KXLIB_STATIC: the functions are linked in statically (the emulator's emu_maker, in tests).
#if defined(KXLIB_BUILDING)
#define KXLIB_API extern "C" __declspec(dllexport)
#else
#define KXLIB_API extern "C" __declspec(dllimport)
#endif
#define KX_CDECL __cdecl
#else
#define KXLIB_API extern "C"
#define KX_CDECL
#endif

// Sets the identify text (NUL-terminated, 8-bit) that later searches match against.
KXLIB_API int KX_CDECL KXSetIdentifyStr(const char* identify);
// Searches for attached, non-removable enclosures that carry the identify text; returns their number.
KXLIB_API unsigned char KX_CDECL KXSearchTarget(void);
// The number found by the most recent search, without searching.
KXLIB_API unsigned char KX_CDECL KXGetTargetNum(void);
// Forgets the targets of the last search.
KXLIB_API int KX_CDECL KXResetDllVar(void);
