#pragma once
// Dialog templates and string tables as plain data. Each program's set lives in resources/; the
// program (or a test) makes it current with SetResources before it creates a dialog. Icons and
// the version block are real resources in the program's .rc; here only their ids are listed so
// that the headless backend knows which icons exist.

#include <cstdint>
#include <span>

#include "platform/ui/types.h"

namespace ui {

// Predefined window classes of dialog controls.
enum class ControlClass { Button, Edit, Static, ListBox };

// One control of a dialog template; positions and sizes in dialog units.
struct ControlTemplate {
    ControlClass cls;
    int id;                      // -1 for a static without id (0xFFFF in the template)
    const wchar_t* text;         // window text, or null
    short x, y, cx, cy;
    std::uint32_t style;         // full style word, WS_CHILD and WS_VISIBLE included when wanted
    std::uint32_t exStyle = 0;
    int iconId = 0;              // SS_ICON statics: the icon resource shown (title by ordinal)
};

struct DialogTemplate {
    int id;
    std::uint16_t language;      // kLangChineseTaiwan, ...
    std::uint32_t style;         // DS_* | WS_* of the dialog window
    std::uint32_t exStyle;
    short x, y, cx, cy;
    const wchar_t* caption;
    const wchar_t* fontName;     // "MS Shell Dlg"
    std::uint16_t pointSize;     // 9
    std::span<const ControlTemplate> controls;   // template order = tab order
};

struct StringEntry {
    int id;
    const wchar_t* text;
};

struct ResourceSet {
    std::span<const DialogTemplate> dialogs;
    std::span<const StringEntry> strings;
    std::span<const int> icons;
};

// Makes a program's resources current (process-wide); returns the previous set.
const ResourceSet* SetResources(const ResourceSet* resources);
const ResourceSet* CurrentResources();

// The template with this id in the current set, or null.
const DialogTemplate* FindDialogTemplate(int id);
const ControlTemplate* FindControlTemplate(const DialogTemplate& dialog, int controlId);

// A string of the current set's string table; empty when there is none (as LoadString gives 0).
CString LoadString(int id);

}  // namespace ui
