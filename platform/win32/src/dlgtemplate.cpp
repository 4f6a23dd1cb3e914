/*
 * Converts extended dialog templates between their packed byte form and DialogTemplate, and
 * manages the memory of templates handed out as raw pointers. Parsing runs through a
 * bounds-checked Reader whose first failure sticks, so the parser can read a run of fields and
 * test the result afterwards. Building mirrors the same field order and four-byte item alignment
 * through Writer, so a change to the layout has to be made on both sides. Raw templates carry
 * their length in the four bytes in front of the pointer, which ties allocation, size query and
 * release together.
 */
#include "win32/dlgtemplate.h"

#ifndef KALO_WIN32_STATIC_TOOL
#include "win32/memory.h"
#endif

#include <cstring>

namespace win32 {
namespace {
// Once ok is false, get returns zero values and no longer moves pos, so callers need not check
// after every field.
struct Reader {
  const BYTE* data;
  size_t size;
  size_t pos = 0;
  bool ok = true;
  std::string* error;
  void fail(const char* what) {
    // Only the first failure is described; later ones follow from it.
    if (ok && error) *error = std::string(what) + " at offset " + std::to_string(pos);
    ok = false;
  }
  template <class T>
  T get(const char* what) {
    T v{};
    // The subtraction is unsigned and would wrap with pos beyond size, hence the extra test.
    if (!ok || size - pos < sizeof(T) || pos > size) {
      fail(what);
      return v;
    }
    // Copied rather than cast, because a field may sit at an unaligned address.
    std::memcpy(&v, data + pos, sizeof(T));
    pos += sizeof(T);
    return v;
  }
  std::u16string str(const char* what) {
    std::u16string s;
    for (;;) {
      const WORD c = get<WORD>(what);
      if (!ok || c == 0) break;
      s.push_back(static_cast<char16_t>(c));
    }
    return s;
  }
  // A string or an ordinal (0xFFFF followed by the ordinal).
  std::u16string strOrOrd(const char* what, WORD* ordinal = nullptr) {
    if (!ok) return {};
    if (size - pos >= 2 && data[pos] == 0xFF && data[pos + 1] == 0xFF) {
      pos += 2;
      const WORD o = get<WORD>(what);
      if (ordinal) *ordinal = o;
      return {};
    }
    return str(what);
  }
  // Alignment counts from the start of the template, not from the memory address. Padding may run
  // past a template's end, so pos is pulled back to size.
  void align4() {
    while (pos % 4) ++pos;
    if (pos > size) pos = size;
  }
};

const char16_t* atomName(WORD atom) {
  switch (atom) {
    case 0x80: return u"Button";
    case 0x81: return u"Edit";
    case 0x82: return u"Static";
    case 0x83: return u"ListBox";
    case 0x84: return u"ScrollBar";
    case 0x85: return u"ComboBox";
    default: return nullptr;
  }
}

// The match is exact, case included: "Button" gives 0x80, "button" gives 0 and is written out as
// text.
WORD nameAtom(const std::u16string& n) {
  for (WORD a = 0x80; a <= 0x85; ++a)
    if (n == atomName(a)) return a;
  return 0;
}

struct Writer {
  std::vector<BYTE> out;
  template <class T>
  void put(T v) {
    const auto* p = reinterpret_cast<const BYTE*>(&v);
    out.insert(out.end(), p, p + sizeof(T));
  }
  void str(const std::u16string& s) {
    for (char16_t c : s) put<WORD>(c);
    put<WORD>(0);
  }
  void align4() {
    while (out.size() % 4) out.push_back(0);
  }
};
}  // namespace

bool ParseDialogTemplate(const BYTE* data, size_t size, DialogTemplate& t, std::string& error) {
  Reader r{data, size, 0, true, &error};
  if (!data) {
    error = "no template";
    return false;
  }
  const WORD ver = r.get<WORD>("header");
  const WORD sig = r.get<WORD>("header");
  // A header too short to read keeps the Reader's message with its offset instead of this one.
  if (r.ok && (ver != 1 || sig != 0xFFFF)) {
    error = "not a DLGTEMPLATEEX";
    return false;
  }
  t.helpId = r.get<DWORD>("header");
  t.exStyle = r.get<DWORD>("header");
  t.style = r.get<DWORD>("header");
  const WORD count = r.get<WORD>("header");
  t.x = r.get<short>("header");
  t.y = r.get<short>("header");
  t.cx = r.get<short>("header");
  t.cy = r.get<short>("header");
  t.menu = r.strOrOrd("menu");
  t.windowClass = r.strOrOrd("class");
  t.title = r.str("title");
  if (t.style & 0x40) {  // DS_SETFONT
    t.pointSize = r.get<WORD>("font");
    t.weight = r.get<WORD>("font");
    t.italic = r.get<BYTE>("font");
    t.charset = r.get<BYTE>("font");
    t.typeface = r.str("font");
  }
  t.items.clear();
  // The count comes from the data; the test of ok ends the loop as soon as the bytes run out.
  for (WORD i = 0; r.ok && i < count; ++i) {
    r.align4();
    DialogItem it;
    it.helpId = r.get<DWORD>("item");
    it.exStyle = r.get<DWORD>("item");
    it.style = r.get<DWORD>("item");
    it.x = r.get<short>("item");
    it.y = r.get<short>("item");
    it.cx = r.get<short>("item");
    it.cy = r.get<short>("item");
    it.id = r.get<DWORD>("item");
    WORD atom = 0;
    it.className = r.strOrOrd("item class", &atom);
    // An ordinal class is turned into its name, so items look the same whether the template held
    // an atom or text.
    if (atom) {
      const char16_t* n = atomName(atom);
      if (!n) {
        r.fail("unknown control atom");
        break;
      }
      it.className = n;
    }
    it.title = r.strOrOrd("item title", &it.titleOrdinal);
    const WORD extra = r.get<WORD>("item extra");
    if (r.ok && extra) {
      // Checked before the copy, since assign reads straight from data without the Reader's bounds
      // check.
      if (size - r.pos < extra) {
        r.fail("item extra data");
        break;
      }
      it.extra.assign(data + r.pos, data + r.pos + extra);
      r.pos += extra;
    }
    if (r.ok) t.items.push_back(std::move(it));
  }
  return r.ok;
}

std::vector<BYTE> BuildDialogTemplate(const DialogTemplate& t) {
  // An empty result is the sign that there are too many items.
  if (t.items.size() > kMaxDialogItems) return {};
  Writer w;
  w.put<WORD>(1);
  w.put<WORD>(0xFFFF);
  w.put<DWORD>(t.helpId);
  w.put<DWORD>(t.exStyle);
  // A typeface forces the 0x40 bit, which tells ParseDialogTemplate that the font fields follow
  // the title.
  w.put<DWORD>(t.style | (t.typeface.empty() ? 0u : 0x40u));
  w.put<WORD>(static_cast<WORD>(t.items.size()));
  w.put<short>(t.x);
  w.put<short>(t.y);
  w.put<short>(t.cx);
  w.put<short>(t.cy);
  w.str(t.menu);
  w.str(t.windowClass);
  w.str(t.title);
  if (!t.typeface.empty()) {
    w.put<WORD>(t.pointSize);
    w.put<WORD>(t.weight);
    w.put<BYTE>(t.italic);
    w.put<BYTE>(t.charset);
    w.str(t.typeface);
  }
  for (const DialogItem& it : t.items) {
    w.align4();
    w.put<DWORD>(it.helpId);
    w.put<DWORD>(it.exStyle);
    w.put<DWORD>(it.style);
    w.put<short>(it.x);
    w.put<short>(it.y);
    w.put<short>(it.cx);
    w.put<short>(it.cy);
    w.put<DWORD>(it.id);
    if (WORD atom = nameAtom(it.className)) {
      w.put<WORD>(0xFFFF);
      w.put<WORD>(atom);
    } else {
      w.str(it.className);
    }
    w.str(it.title);
    w.put<WORD>(static_cast<WORD>(it.extra.size()));
    w.out.insert(w.out.end(), it.extra.begin(), it.extra.end());
  }
  return w.out;
}

#ifndef KALO_WIN32_STATIC_TOOL
// Outside a global block, the pointer must come from NewDialogTemplate: the length is read from
// the four bytes before it.
size_t DialogTemplateSize(const ::DLGTEMPLATE* tmpl) {
  if (!tmpl) return 0;
  // A template built in a global block is bounded by the block.
  if (const size_t inBlock = GlobalBytesFrom(tmpl)) return inBlock;
  DWORD n = 0;
  std::memcpy(&n, reinterpret_cast<const BYTE*>(tmpl) - 4, 4);
  return n;
}

// The caller gets a pointer past the length prefix, so it must go back through
// ReleaseDialogTemplate, which steps back to the real start of the array.
const ::DLGTEMPLATE* NewDialogTemplate(const std::vector<BYTE>& bytes) {
  auto* block = new BYTE[bytes.size() + 4];
  const DWORD n = static_cast<DWORD>(bytes.size());
  std::memcpy(block, &n, 4);
  if (!bytes.empty()) std::memcpy(block + 4, bytes.data(), bytes.size());
  return reinterpret_cast<const ::DLGTEMPLATE*>(block + 4);
}

void ReleaseDialogTemplate(const ::DLGTEMPLATE* tmpl) {
  if (tmpl) delete[](reinterpret_cast<const BYTE*>(tmpl) - 4);
}
#endif

}  // namespace win32
