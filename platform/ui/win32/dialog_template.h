#pragma once
// Builds the in-memory extended dialog template (DLGTEMPLATEEX and its DLGITEMTEMPLATEEX items)
// that CreateDialogIndirectParamW reads, from our template data.

#include <cstdint>
#include <vector>

#include "platform/ui/resources.h"

namespace ui::win32 {

// The bytes, 4-byte aligned from their start (the caller keeps them in a vector of words).
std::vector<std::uint32_t> BuildDialogTemplate(const DialogTemplate& tmpl);

}  // namespace ui::win32
