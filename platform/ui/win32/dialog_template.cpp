/*
 * Lays out a dialog description as one flat run of bytes: a header, then a record for each
 * control. BuildDialogTemplate appends the fields in order through a Writer, which collects the
 * bytes and pads them. The format has no field names, so a field that is moved, dropped or given
 * another width shifts everything after it.
 */
#include "platform/ui/win32/dialog_template.h"

#include <cstring>

namespace ui::win32 {
namespace {

constexpr std::uint16_t kClassButton = 0x0080;
constexpr std::uint16_t kClassEdit = 0x0081;
constexpr std::uint16_t kClassStatic = 0x0082;
constexpr std::uint16_t kClassListBox = 0x0083;
constexpr std::uint16_t kFwNormal = 400;
constexpr std::uint8_t kDefaultCharset = 1;

class Writer {
public:
    void Word(std::uint16_t w) { Bytes(&w, 2); }
    void Dword(std::uint32_t d) { Bytes(&d, 4); }
    void Short(short s) { Bytes(&s, 2); }
    void Byte(std::uint8_t b) { bytes_.push_back(b); }
    // A zero-terminated UTF-16 string (wchar_t is 16 bits in the Windows build).
    void Text(const wchar_t* text) {
        for (const wchar_t* p = text != nullptr ? text : L""; *p != 0; ++p) {
            Word(static_cast<std::uint16_t>(*p));
        }
        Word(0);
    }
    // 0xFFFF says that a number follows in place of a string: a button's class is written as FFFF
    // 0080.
    void Ordinal(std::uint16_t value) {
        Word(0xFFFF);
        Word(value);
    }
    void AlignDword() {
        while (bytes_.size() % 4 != 0) bytes_.push_back(0);
    }
    std::vector<std::uint32_t> Finish() {
        AlignDword();
        // Copied into words so that the template starts on a 4-byte boundary: 70 bytes are padded
        // to 72 and become 18 words.
        std::vector<std::uint32_t> words(bytes_.size() / 4);
        std::memcpy(words.data(), bytes_.data(), bytes_.size());
        return words;
    }

private:
    void Bytes(const void* p, size_t n) {
        const auto* b = static_cast<const std::uint8_t*>(p);
        bytes_.insert(bytes_.end(), b, b + n);
    }
    std::vector<std::uint8_t> bytes_;
};

std::uint16_t ClassOrdinal(ControlClass cls) {
    switch (cls) {
        case ControlClass::Button:
            return kClassButton;
        case ControlClass::Edit:
            return kClassEdit;
        case ControlClass::Static:
            return kClassStatic;
        case ControlClass::ListBox:
            return kClassListBox;
    }
    return kClassStatic;
}

}  // namespace

std::vector<std::uint32_t> BuildDialogTemplate(const DialogTemplate& tmpl) {
    Writer w;
    w.Word(1);        // dlgVer
    w.Word(0xFFFF);   // signature: extended template
    w.Dword(0);       // helpID
    w.Dword(tmpl.exStyle);
    // The style bit announces the font fields after the caption. Without it the system would take
    // them for the first control.
    w.Dword(tmpl.style | kDsSetFont);
    w.Word(static_cast<std::uint16_t>(tmpl.controls.size()));
    w.Short(tmpl.x);
    w.Short(tmpl.y);
    w.Short(tmpl.cx);
    w.Short(tmpl.cy);
    w.Word(0);   // no menu
    w.Word(0);   // the predefined dialog class
    w.Text(tmpl.caption);
    w.Word(tmpl.pointSize);
    w.Word(kFwNormal);
    w.Byte(0);   // not italic
    w.Byte(kDefaultCharset);
    w.Text(tmpl.fontName);

    for (const ControlTemplate& c : tmpl.controls) {
        // Each control record must start on a 4-byte boundary, and the texts before it can end
        // anywhere.
        w.AlignDword();
        w.Dword(0);   // helpID
        w.Dword(c.exStyle);
        w.Dword(c.style);
        w.Short(c.x);
        w.Short(c.y);
        w.Short(c.cx);
        w.Short(c.cy);
        // An id of -1 is written as 0xFFFF, the 16-bit form of a static control's id, not as
        // 0xFFFFFFFF.
        w.Dword(c.id == -1 ? 0xFFFFu : static_cast<std::uint32_t>(c.id));
        w.Ordinal(ClassOrdinal(c.cls));
        // A control with an icon carries the icon's resource number where its text would be;
        // c.text is then ignored.
        if (c.iconId != 0) {
            w.Ordinal(static_cast<std::uint16_t>(c.iconId));
        } else {
            w.Text(c.text);
        }
        w.Word(0);   // no creation data
    }
    return w.Finish();
}

}  // namespace ui::win32
