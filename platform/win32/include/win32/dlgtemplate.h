#pragma once
// Reading and building dialog templates in DLGTEMPLATEEX form (the layout
// resource dialogs, generated templates and the suite's template builders
// share). The reader checks every size against the buffer.
#include <string>
#include <vector>

#include "win32/types.h"

struct DLGTEMPLATE;

namespace win32 {

struct DialogItem {
  DWORD helpId = 0, exStyle = 0, style = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  DWORD id = 0;
  std::u16string className;  // "Button", "Edit", "Static", ... for the predefined atoms
  std::u16string title;
  WORD titleOrdinal = 0;  // when the title is a resource ordinal
  std::vector<BYTE> extra;
};

struct DialogTemplate {
  DWORD helpId = 0, exStyle = 0, style = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  std::u16string menu, windowClass, title;
  WORD pointSize = 0, weight = 0;
  BYTE italic = 0, charset = 0;
  std::u16string typeface;
  std::vector<DialogItem> items;
};

// False (and `error` set) when the bytes are no complete template.
KWIN_API bool ParseDialogTemplate(const BYTE* data, size_t size, DialogTemplate& out, std::string& error);
// The template counts its items in 16 bits.
constexpr size_t kMaxDialogItems = 0xFFFF;
// Empty when the template cannot hold the dialog (more than kMaxDialogItems
// items): a wrapped count would describe another dialog.
KWIN_API std::vector<BYTE> BuildDialogTemplate(const DialogTemplate& t);
// Size of a template: the rest of the global block (win32/memory.h) that
// holds it, else the size stored ahead of it (resource tables and
// NewDialogTemplate keep it there).
KWIN_API size_t DialogTemplateSize(const ::DLGTEMPLATE* tmpl);
// An owned template: a size word followed by the template bytes.
KWIN_API const ::DLGTEMPLATE* NewDialogTemplate(const std::vector<BYTE>& bytes);
KWIN_API void ReleaseDialogTemplate(const ::DLGTEMPLATE* tmpl);

}  // namespace win32
