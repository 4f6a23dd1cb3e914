/*
 * Builds an extended dialog template in memory, field by field. beginTemplate() empties the
 * control list and stores the title, place and styles, addControl() appends one control per call,
 * and buildTemplate() writes everything through Writer into a GlobalAlloc block. The caller owns
 * that block and gives it back through freeDialogTemplate().
 */
#include "controls/dlgctor.h"

#include <cstring>
#include <vector>

#include "win32/memory.h"
#include "win32/ui.h"

namespace {
void copyText(WCHAR* out, const WCHAR* text) {
  // A null text gives an empty string and a long one is cut to 511 units, so out needs room for
  // 512.
  int n = 0;
  for (; text && text[n] && n < 511; ++n) out[n] = text[n];
  out[n] = 0;
}

std::int16_t clamp16(int v) {
  return static_cast<std::int16_t>(v < INT16_MIN ? INT16_MIN : v > INT16_MAX ? INT16_MAX : v);
}

// Little-endian values in order; alignment counts from the template's start.
struct Writer {
  std::vector<BYTE> out;
  void word(WORD v) {
    out.push_back(static_cast<BYTE>(v));
    out.push_back(static_cast<BYTE>(v >> 8));
  }
  void dword(DWORD v) {
    word(static_cast<WORD>(v));
    word(static_cast<WORD>(v >> 16));
  }
  void byte(BYTE v) { out.push_back(v); }
  void text(const WCHAR* s) {
    for (; *s; ++s) word(*s);
    word(0);
  }
  void align(size_t n) {
    while (out.size() % n) out.push_back(0);
  }
};

DWORD atomOf(int kind) {
  switch (kind) {
    case IUtilsDlgCtor::Static: return 0x0082;
    case IUtilsDlgCtor::Button: return 0x0080;
    case IUtilsDlgCtor::Edit: return 0x0081;
    case IUtilsDlgCtor::ListBox: return 0x0083;
    case IUtilsDlgCtor::ComboBox: return 0x0085;
    default: return 0;
  }
}
}  // namespace

void IUtilsDlgCtor::beginTemplate(const WCHAR* t, int px, int py, int pcx, int pcy, DWORD s, DWORD ex) {
  controls.freeMem();
  copyText(title, t);
  x = clamp16(px);
  y = clamp16(py);
  cx = clamp16(pcx);
  cy = clamp16(pcy);
  style = s;
  exStyle = ex;
}

int IUtilsDlgCtor::addControl(int kind, DWORD id, const WCHAR* text, DWORD s, int px, int py, int pcx, int pcy) {
  // The template header stores the count as one WORD, so a higher count would be cut there.
  if (controls.count >= 0xFFFF) return -1;
  CtrlDesc* c = controls.appendNew();
  if (!c) return -1;
  c->style = s;
  c->exStyle = 0;
  c->x = clamp16(px);
  c->y = clamp16(py);
  c->cx = clamp16(pcx);
  c->cy = clamp16(pcy);
  c->classAtom = atomOf(kind);
  copyText(c->text, text);
  c->id = id;
  return controls.count - 1;
}

DLGTEMPLATE* IUtilsDlgCtor::buildTemplate() {
  // The font fields after the title belong to the format only with this style; without it a reader
  // would take them for the first control.
  style |= DS_SETFONT;
  Writer w;
  w.word(1);
  w.word(0xFFFF);
  w.dword(0);
  w.dword(exStyle);
  w.dword(style);
  w.word(static_cast<WORD>(controls.count));
  w.word(static_cast<WORD>(x));
  w.word(static_cast<WORD>(y));
  w.word(static_cast<WORD>(cx));
  w.word(static_cast<WORD>(cy));
  w.word(0);
  w.word(0);
  w.text(title);
  w.word(8);
  w.word(400);
  w.byte(0);
  w.byte(1);
  w.text(u"MS Shell Dlg");
  for (int i = 0; i < controls.count; ++i) {
    const CtrlDesc& c = controls[i];
    w.align(4);
    w.dword(0);
    w.dword(c.exStyle);
    w.dword(c.style);
    w.word(static_cast<WORD>(c.x));
    w.word(static_cast<WORD>(c.y));
    w.word(static_cast<WORD>(c.cx));
    w.word(static_cast<WORD>(c.cy));
    w.word(static_cast<WORD>(c.id));
    // The item began on a multiple of 4 and is now 22 bytes long, so this adds two zero bytes.
    // They form the upper half of the 32-bit id, whose low 16 bits were just written.
    w.align(4);
    w.word(0xFFFF);
    w.word(static_cast<WORD>(c.classAtom));
    w.align(2);
    w.text(c.text);
    w.align(2);
    w.word(0);
  }
  // The block holds the template and nothing more (rounded up to whole
  // words): the stand-in and any reader stop where it ends.
  const size_t size = (w.out.size() + 3) & ~static_cast<size_t>(3);
  // GPTR zeroes the block, so the up to three bytes added by the rounding are zero.
  void* block = GlobalAlloc(GPTR, size);
  if (!block) return nullptr;
  std::memcpy(block, w.out.data(), w.out.size());
  return static_cast<DLGTEMPLATE*>(block);
}

void freeDialogTemplate(DLGTEMPLATE* tmpl) {
  if (tmpl) GlobalFree(tmpl);
}
