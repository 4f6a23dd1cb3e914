/*
 * Turns .cube lookup-table text into a CubeTable, applies it to pixels and stores it in presets.
 * Both parsers feed Reader piece by piece and take the result from finish(), which gives either a
 * complete table or null. LutCorrection hands out its table as a shared pointer to const, so a
 * render pass keeps the one it started with while the GUI thread publishes another. save() and
 * load() must agree word for word on the order of the preset's fields.
 */
#include "kfbcorrections/lut.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "kfbwnd/listeners.h"
#include "kutils/charstring.h"
#include "kutils/textencoding.h"
#include "streamio.h"

namespace KFBCorrections {

namespace {

bool keyword(const char* line, const char* word) { return strncasecmp(line, word, std::strlen(word)) == 0; }

// The text after a keyword and its separator (index len + 1), or "" when
// the line ends before it.
const char* after(const char* line, size_t len) { return std::strlen(line) > len ? line + len + 1 : ""; }

// Parse state for one table. The room is fixed by the first size line, while size and is3d follow
// the latest one; finish() compares the two before it lets the table out.
struct Reader {
  std::shared_ptr<CubeTable> table;
  bool refused = false;  // a bad size: no table at all
  bool stopped = false;  // data before any size line
  size_t next = 0;
  int size = 0;
  bool is3d = false;
  float domainMin = 0.0f, domainMax = 1.0f;

  void sizeLine(const char* text, bool threeD) {
    const long n = std::atol(text);
    // The clamp only keeps the conversion to int in range; a count outside the limits is refused
    // just below. For example, "LUT_3D_SIZE 1" ends the parse without a table, since interpolation
    // needs two entries per axis.
    size = int(std::min<long>(std::max<long>(n, -1), 1 << 30));
    is3d = threeD;
    if (n < 2 || n > (threeD ? kMaxCube3dSize : kMaxCube1dSize)) {
      refused = true;
      return;
    }
    // The first size line decides the room; a later one never makes the
    // reader write outside it.
    if (!table) {
      table = std::make_shared<CubeTable>();
      const size_t entries = threeD ? size_t(n) * size_t(n) * size_t(n) : size_t(n);
      // Three floats per entry, zeroed: a 3D size of 2 gives 2 * 2 * 2 * 3 = 24 floats, and rows
      // absent from the text stay black.
      table->entries.assign(entries * 3, 0.0f);
    }
  }

  // false: stop reading.
  bool line(const char* l) {
    if (stopped || refused) return false;
    if (l[0] == '#' || l[0] == '\n' || l[0] == '\r' || l[0] == 0) return true;
    if (keyword(l, "title")) return true;
    if (keyword(l, "lut_3d_size")) {
      sizeLine(after(l, 11), true);
      return !refused;
    }
    if (keyword(l, "lut_1d_size")) {
      sizeLine(after(l, 11), false);
      return !refused;
    }
    if (keyword(l, "domain_min")) {
      domainMin = float(std::atof(after(l, 10)));
      return true;
    }
    if (keyword(l, "domain_max")) {
      domainMax = float(std::atof(after(l, 10)));
      return true;
    }
    if (!table) {
      stopped = true;
      return false;
    }
    // For "0.1 0.2 0.3" space points at " 0.2 0.3" and second at " 0.3"; atof skips the leading
    // blank and stops at the next one. A missing component stays 0.
    float v[3] = {float(std::atof(l)), 0.0f, 0.0f};
    const char* space = std::strstr(l, " ");
    if (space) {
      v[1] = float(std::atof(space));
      const char* second = std::strstr(space + 1, " ");
      if (second) v[2] = float(std::atof(second));
    }
    // Rows beyond the declared size are dropped, so surplus data cannot write past the entries.
    if (next + 3 <= table->entries.size()) {
      std::copy(v, v + 3, table->entries.begin() + long(next));
      next += 3;
    }
    return true;
  }

  std::shared_ptr<const CubeTable> finish() {
    if (refused || !table) return nullptr;
    const size_t want = is3d ? size_t(size) * size_t(size) * size_t(size) * 3 : size_t(size) * 3;
    // A later size line that does not match the room made by the first is
    // a damaged file: no table rather than a lookup past its end.
    if (want != table->entries.size()) return nullptr;
    table->size = size;
    table->is3d = is3d;
    table->domainMin = domainMin;
    table->domainMax = domainMax;
    return table;
  }
};

}  // namespace

std::shared_ptr<const CubeTable> parseCube(const std::string& text) {
  // atof takes its decimal point from the current locale; where that is a comma, "0.5" would read
  // as 0.
  KUtils::NumericLocaleGuard locale;
  Reader r;
  size_t at = 0;
  char piece[512];
  while (at < text.size()) {
    // The pieces fgets would hand over: up to 511 bytes, ending after a line
    // feed.
    size_t n = 0;
    while (n < 511 && at < text.size()) {
      const char c = text[at++];
      piece[n++] = c;
      if (c == '\n') break;
    }
    piece[n] = 0;
    if (!r.line(piece)) break;
  }
  return r.finish();
}

// opened tells a file that could not be opened from one that was opened but held no usable table;
// both return null, and loadCubeFile treats them differently.
std::shared_ptr<const CubeTable> readCubeFile(const char* path, bool& opened) {
  opened = false;
  if (!path || !*path) return nullptr;
  // A FIFO or a device would block or never end: regular files only.
  struct stat st {};
  if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  FILE* f = KUtils::fopenUtf8(path, "r");
  if (!f) return nullptr;
  opened = true;
  KUtils::NumericLocaleGuard locale;
  Reader r;
  char piece[512];
  while (std::fgets(piece, sizeof piece, f))
    if (!r.line(piece)) break;
  std::fclose(f);
  return r.finish();
}

// Clamps each channel to the domain, finds the cell it falls in and interpolates: between eight
// corners for a 3D table, or along each channel's own column for a 1D one.
void applyCube(const CubeTable& t, float rgb[3]) {
  const int n = t.size;
  if (n < 2) return;
  const float lo = t.domainMin, hi = t.domainMax;
  const float step = (hi - lo) / float(n - 1);
  int idx[3];
  float frac[3];
  for (int c = 0; c < 3; c++) {
    const float v = std::min(std::max(rgb[c], lo), hi);
    const float p = (v - lo) / (hi - lo) * float(n - 1);
    // Converting a NaN or an out-of-range float to int is undefined, so such positions take cell
    // 0.
    int i = p >= 0.0f && p < 2147483520.0f ? int(p) : 0;
    // The cell's upper neighbour must exist. With n = 3 and domain 0 to 1, the input 1.0 gives p =
    // 2, is moved back to cell 1, and its fraction becomes (1 - 0.5) / 0.5 = 1, which selects the
    // last entry exactly.
    if (i >= n - 1) i = n - 2;
    if (i <= 0) i = 0;
    idx[c] = i;
    frac[c] = (v - lo - float(i) * step) / step;
  }
  const float* e = t.entries.data();
  if (t.is3d) {
    float out[3] = {0.0f, 0.0f, 0.0f}, sum = 0.0f;
    float w[8];
    for (int k = 0; k < 8; k++) {
      // The three bits of k choose the lower or upper neighbour on the red, green and blue axes.
      const int a = k & 1, b = (k >> 1) & 1, d = (k >> 2) & 1;
      w[k] = (a ? frac[0] : 1.0f - frac[0]) * (b ? frac[1] : 1.0f - frac[1]) * (d ? frac[2] : 1.0f - frac[2]);
      sum += w[k];
    }
    for (int k = 0; k < 8; k++) {
      const int a = k & 1, b = (k >> 1) & 1, d = (k >> 2) & 1;
      // Red varies fastest: with n = 2 the corner (1, 0, 0) starts at float 3, (0, 1, 0) at 6 and
      // (0, 0, 1) at 12.
      const size_t at = (size_t(idx[0] + a) + size_t(n) * (size_t(idx[1] + b) + size_t(n) * size_t(idx[2] + d))) * 3;
      const float wk = sum != 0.0f ? w[k] / sum : 0.0f;
      for (int c = 0; c < 3; c++) out[c] += wk * e[at + size_t(c)];
    }
    std::copy(out, out + 3, rgb);
  } else {
    for (int c = 0; c < 3; c++)
      rgb[c] = (1.0f - frac[c]) * e[size_t(idx[c]) * 3 + size_t(c)] + frac[c] * e[size_t(idx[c] + 1) * 3 + size_t(c)];
  }
}

int LutCorrection::apply(float* rgb, const float*, int count, int, int, int mode) {
  if (mode != 0) return -1;
  std::shared_ptr<const CubeTable> t = table();
  if (!t) {
    const char* env = std::getenv("KALO_KFB_LUT_FILE");
    if (!env) return -1;
    // Only the GUI thread changes the path; a pass that finds no table
    // loads the environment's without touching it.
    bool opened = false;
    t = readCubeFile(env, opened);
    if (!t) return -1;
    // Installs the table only while none is set. If another thread got there first, the exchange
    // fails and fills expected with that thread's table, which this pass then uses.
    std::shared_ptr<const CubeTable> expected;
    if (std::atomic_compare_exchange_strong(&current, &expected, t))
      fromEnvironment.store(true);
    else
      t = expected;
  }
  if (count <= 0 || !rgb) return 0;
  // Read once, so a change of the option during the pass cannot split the pixels between two
  // encodings.
  const bool encode = logSpace.load();
  for (int i = 0; i < count; i++) {
    float* px = rgb + 3 * i;
    if (encode)
      for (int c = 0; c < 3; c++) px[c] = cubeLogEncode(px[c]);
    applyCube(*t, px);
  }
  return 0;
}

int LutCorrection::loadCubeFile(const char* file) {
  bool opened = false;
  std::shared_ptr<const CubeTable> t = readCubeFile(file, opened);
  // A file that cannot be opened leaves the present table alone and returns 0. One that opens but
  // does not parse publishes null and still returns 1.
  if (!opened) return 0;
  fromEnvironment.store(false);
  publish(std::move(t));
  return 1;
}

int LutCorrection::loadFile(const char* file) {
  // The path is kept even when loading fails, and listeners are told either way.
  path = file ? file : "";
  const int r = loadCubeFile(file);
  if (notify) notify->changed();
  return r;
}

void LutCorrection::reset() {
  path.clear();
  fromEnvironment.store(false);
  publish(nullptr);
  logSpace.store(true);
  if (notify) notify->changed();
}

void LutCorrection::save(PStream* s) const {
  if (!s) return;
  const std::shared_ptr<const CubeTable> t = table();
  int n = 0;
  const bool threeD = t && t->is3d;
  // The leading word is the 3D size, or 0 for a 1D table or none; a 1D table follows at the end,
  // after the options.
  writeWord(s, threeD ? std::uint32_t(t->size) : 0u);
  if (threeD)
    for (float v : t->entries) writeFloat(s, v);
  // load() refuses lengths of 512 or more, so the path is cut to 511 bytes; its terminating zero
  // is written but not counted.
  const std::string shown = path.substr(0, 511);
  writeWord(s, std::uint32_t(shown.size()));
  s->write(shown.c_str(), int(shown.size()) + 1, n);
  // load() reads this word as stored; from 2 upwards it expects the 3D flag and, when that is 0,
  // the 1D table.
  writeWord(s, 2);
  writeWord(s, logSpace.load() ? 1u : 0u);
  writeWord(s, threeD ? 1u : 0u);
  if (!threeD) {
    writeWord(s, t ? std::uint32_t(t->size) : 0u);
    if (t)
      for (float v : t->entries) writeFloat(s, v);
  }
}

namespace {

bool readEntries(PStream* s, std::vector<float>& out, size_t count) {
  // The stream must hold them before they are allocated.
  const std::int64_t size = s->getSize(), at = s->tell();
  // 24 entries need 96 bytes. A negative size or position skips this test, and the reads below
  // then detect a short stream.
  if (size >= 0 && at >= 0 && std::int64_t(count) * 4 > size - at) return false;
  out.resize(count);
  for (float& v : out)
    if (!readFloat(s, v)) return false;
  return true;
}

}  // namespace

bool LutCorrection::load(PStream* s, int version) {
  if (!s) return false;
  // Everything is read first; the panel changes only when the whole preset
  // is sound.
  std::uint32_t n3 = 0;
  if (!readWord(s, n3)) return false;
  const int size3 = int(n3);
  if (size3 > kMaxCube3dSize || (size3 > 0 && size3 < 2)) return false;
  std::shared_ptr<CubeTable> table3;
  if (size3 > 0) {
    table3 = std::make_shared<CubeTable>();
    table3->size = size3;
    table3->is3d = true;
    if (!readEntries(s, table3->entries, size_t(size3) * size_t(size3) * size_t(size3) * 3)) return false;
  }
  std::uint32_t length = 0;
  if (!readWord(s, length) || length >= 512) return false;
  char text[512] = {};
  int got = 0;
  // The longest accepted length, 511, plus the terminator fills text exactly.
  if (s->read(text, int(length) + 1, got) != 0 || got != int(length) + 1) return false;
  text[length] = 0;
  bool option = false;
  bool haveOption = false;
  std::shared_ptr<CubeTable> table1;
  bool drop = false;
  if (version >= 2) {
    std::uint32_t stored = 0, opt = 0;
    if (!readWord(s, stored) || !readWord(s, opt)) return false;
    option = opt != 0;
    haveOption = true;
    if (stored >= 2) {
      std::uint32_t flag = 0;
      if (!readWord(s, flag)) return false;
      if (flag == 0) {
        std::uint32_t n1 = 0;
        if (!readWord(s, n1) || n1 > std::uint32_t(kMaxCube1dSize) || n1 == 1) return false;
        // The preset states that it has no 3D table, so the current one is replaced even when n1
        // is 0 and table1 stays null. Without this flag or a 3D table, the current table is kept.
        drop = true;
        if (n1 > 0) {
          table1 = std::make_shared<CubeTable>();
          table1->size = int(n1);
          if (!readEntries(s, table1->entries, size_t(n1) * 3)) return false;
        }
      }
    }
  }
  path = text;
  logSpace.store(haveOption ? option : false);
  if (table3) publish(table3);
  if (drop) publish(table1);
  return true;
}

}  // namespace KFBCorrections
