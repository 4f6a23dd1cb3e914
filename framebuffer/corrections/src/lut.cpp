#include "kfbcorrections/lut.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kfbwnd/listeners.h"
#include "kutils/charstring.h"
#include "kutils/cubelines.h"
#include "kutils/textencoding.h"
#include "streamio.h"

namespace KFBCorrections {

namespace {

struct Reader {
  std::shared_ptr<CubeTable> table;
  bool refused = false;  // a bad size: no table at all
  size_t next = 0;
  int size = 0;
  bool is3d = false;
  float domainMin = 0.0f, domainMax = 1.0f;

  void sizeLine(long n, bool threeD) {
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
      table->entries.assign(entries * 3, 0.0f);
    }
  }

  // Every line up to the end, a refused size or data before any size line.
  void read(KUtils::CubeLines& lines) {
    KUtils::NumericLocaleGuard locale;
    for (;;) {
      const KUtils::CubeLines::Kind kind = lines.next();
      switch (kind) {
        case KUtils::CubeLines::End: return;
        case KUtils::CubeLines::Size3D:
        case KUtils::CubeLines::Size1D:
          sizeLine(lines.sizeValue(), kind == KUtils::CubeLines::Size3D);
          if (refused) return;
          break;
        case KUtils::CubeLines::DomainMin: domainMin = lines.domainValue(); break;
        case KUtils::CubeLines::DomainMax: domainMax = lines.domainValue(); break;
        case KUtils::CubeLines::Data: {
          if (!table) return;
          float v[3];
          lines.dataValues(v);
          if (next + 3 <= table->entries.size()) {
            std::copy(v, v + 3, table->entries.begin() + long(next));
            next += 3;
          }
          break;
        }
      }
    }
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
  KUtils::CubeLines lines(text.data(), text.size());
  Reader r;
  r.read(lines);
  return r.finish();
}

std::shared_ptr<const CubeTable> readCubeFile(const char* path, bool& opened) {
  opened = false;
  if (!path || !*path) return nullptr;
  // A FIFO or a device would block or never end: regular files only.
  struct stat st {};
  if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  FILE* f = KUtils::fopenUtf8(path, "r");
  if (!f) return nullptr;
  opened = true;
  KUtils::CubeLines lines(f);
  Reader r;
  r.read(lines);
  std::fclose(f);
  return r.finish();
}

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
    int i = p >= 0.0f && p < 2147483520.0f ? int(p) : 0;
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
      const int a = k & 1, b = (k >> 1) & 1, d = (k >> 2) & 1;
      w[k] = (a ? frac[0] : 1.0f - frac[0]) * (b ? frac[1] : 1.0f - frac[1]) * (d ? frac[2] : 1.0f - frac[2]);
      sum += w[k];
    }
    for (int k = 0; k < 8; k++) {
      const int a = k & 1, b = (k >> 1) & 1, d = (k >> 2) & 1;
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
    std::shared_ptr<const CubeTable> expected;
    if (std::atomic_compare_exchange_strong(&current, &expected, t))
      fromEnvironment.store(true);
    else
      t = expected;
  }
  if (count <= 0 || !rgb) return 0;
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
  if (!opened) return 0;
  fromEnvironment.store(false);
  publish(std::move(t));
  return 1;
}

int LutCorrection::loadFile(const char* file) {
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
  writeWord(s, threeD ? std::uint32_t(t->size) : 0u);
  if (threeD)
    for (float v : t->entries) writeFloat(s, v);
  const std::string shown = path.substr(0, 511);
  writeWord(s, std::uint32_t(shown.size()));
  s->write(shown.c_str(), int(shown.size()) + 1, n);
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
