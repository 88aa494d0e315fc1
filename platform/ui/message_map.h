#pragma once
// Message maps: a static table per window class that routes window messages and control
// notifications to member functions. A class declares its map with UI_DECLARE_MESSAGE_MAP() and
// defines it in its .cpp:
//
//   UI_BEGIN_MESSAGE_MAP(CRasuraDlg, ui::CDialog)
//       ui::OnDeviceChange<&CRasuraDlg::OnDeviceChange>(),
//       ui::OnSysCommand<&CRasuraDlg::OnSysCommand>(),
//       ui::OnBnClicked<&CRasuraDlg::OnBnClickedClearRecord>(1000),
//   UI_END_MESSAGE_MAP()
//
// Write the entries qualified (ui::OnPaint<...>): inside the class, the unqualified names would
// find the class's own handlers of the same name.
//
// Lookup walks the class's entries first, then its base class's map, up to CWnd; the first match
// handles the message. A message that no entry takes gets the system's default handling.
//
// Handler signatures (member functions of the class, any access):
//   OnDeviceChange   bool (unsigned eventType, std::uintptr_t data)   -> result 1 / 0
//   OnSysCommand     void (unsigned id, LPARAM lParam)
//   OnPaint, OnClose void ()
//   OnQueryDragIcon  Hicon ()
//   OnBnClicked(id), OnEnChange(id), OnCommand(id), OnNotify(code, id)   void ()
//   OnMessage(msg)   LRESULT (WPARAM, LPARAM)   e.g. kWmApp + 1 posted by a worker thread

#include <cstdint>
#include <span>

#include "platform/ui/types.h"

namespace ui {

class CWnd;

using MessageThunk = LRESULT (*)(CWnd& self, WPARAM wParam, LPARAM lParam);

struct MessageMapEntry {
    unsigned message;   // window message; kWmCommand for control notifications
    unsigned code;      // notification code (kWmCommand only)
    int id;             // control id (kWmCommand only)
    MessageThunk handler;
};

struct MessageMap {
    const MessageMap* (*base)();   // null for the root
    std::span<const MessageMapEntry> entries;
};

namespace detail {
template <class T>
struct MemberOf;
template <class C, class R, class... A>
struct MemberOf<R (C::*)(A...)> {
    using Class = C;
};
template <auto Fn>
using ClassOf = typename MemberOf<decltype(Fn)>::Class;
template <auto Fn>
ClassOf<Fn>& Self(CWnd& w) {
    return static_cast<ClassOf<Fn>&>(w);
}
template <auto Fn>
LRESULT CallVoid(CWnd& w, WPARAM, LPARAM) {
    (Self<Fn>(w).*Fn)();
    return 0;
}
}  // namespace detail

template <auto Fn>
constexpr MessageMapEntry OnNotify(unsigned code, int id) {
    return {kWmCommand, code, id, &detail::CallVoid<Fn>};
}
template <auto Fn>
constexpr MessageMapEntry OnBnClicked(int id) {
    return OnNotify<Fn>(kBnClicked, id);
}
template <auto Fn>
constexpr MessageMapEntry OnCommand(int id) {
    return OnNotify<Fn>(kBnClicked, id);
}
template <auto Fn>
constexpr MessageMapEntry OnEnChange(int id) {
    return OnNotify<Fn>(kEnChange, id);
}

template <auto Fn>
constexpr MessageMapEntry OnDeviceChange() {
    return {kWmDeviceChange, 0, 0, [](CWnd& w, WPARAM wp, LPARAM lp) -> LRESULT {
                return (detail::Self<Fn>(w).*Fn)(static_cast<unsigned>(wp),
                                                 static_cast<std::uintptr_t>(lp))
                           ? 1
                           : 0;
            }};
}
template <auto Fn>
constexpr MessageMapEntry OnSysCommand() {
    return {kWmSysCommand, 0, 0, [](CWnd& w, WPARAM wp, LPARAM lp) -> LRESULT {
                (detail::Self<Fn>(w).*Fn)(static_cast<unsigned>(wp), lp);
                return 0;
            }};
}
template <auto Fn>
constexpr MessageMapEntry OnPaint() {
    return {kWmPaint, 0, 0, &detail::CallVoid<Fn>};
}
template <auto Fn>
constexpr MessageMapEntry OnClose() {
    return {kWmClose, 0, 0, &detail::CallVoid<Fn>};
}
template <auto Fn>
constexpr MessageMapEntry OnQueryDragIcon() {
    return {kWmQueryDragIcon, 0, 0, [](CWnd& w, WPARAM, LPARAM) -> LRESULT {
                return reinterpret_cast<LRESULT>((detail::Self<Fn>(w).*Fn)());
            }};
}
template <auto Fn>
constexpr MessageMapEntry OnMessage(unsigned message) {
    return {message, 0, 0, [](CWnd& w, WPARAM wp, LPARAM lp) -> LRESULT {
                return (detail::Self<Fn>(w).*Fn)(wp, lp);
            }};
}

}  // namespace ui

// In the class body (any access section; it leaves the section protected).
#define UI_DECLARE_MESSAGE_MAP()                            \
protected:                                                  \
    static const ::ui::MessageMap* GetThisMessageMap();     \
    const ::ui::MessageMap* GetMessageMap() const override

#define UI_BEGIN_MESSAGE_MAP(theClass, baseClass)                                           \
    const ::ui::MessageMap* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const ::ui::MessageMap* theClass::GetThisMessageMap() {                                 \
        using UiBaseClass_ = baseClass;                                                     \
        static constexpr ::ui::MessageMapEntry entries[] = {
#define UI_END_MESSAGE_MAP()                                                     \
    }                                                                            \
    ;                                                                            \
    static constexpr ::ui::MessageMap map{&UiBaseClass_::GetThisMessageMap, entries}; \
    return &map;                                                                 \
    }

// A class whose map has no entries of its own: every message goes on to the base class's map.
#define UI_EMPTY_MESSAGE_MAP(theClass, baseClass)                                           \
    const ::ui::MessageMap* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
    const ::ui::MessageMap* theClass::GetThisMessageMap() {                                 \
        static constexpr ::ui::MessageMap map{&baseClass::GetThisMessageMap, {}};           \
        return &map;                                                                        \
    }
