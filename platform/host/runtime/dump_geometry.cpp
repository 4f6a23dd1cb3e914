// The dump's lines for geometry: meshes by their counts and a digest of
// their contents, modifier stacks by their modifiers and contexts.
#include <cstdio>
#include <cstring>

#include "kalohost/host.h"

namespace kalohost {
namespace {
// FNV-1a over the bytes of the values.
class Digest {
 public:
  // The count n is in elements, not bytes: three 4-byte ints hash 12 bytes. Successive calls
  // continue the same hash, so the order of calls matters, and n of 0 leaves it unchanged. Raw
  // memory is hashed, so 0.0 and -0.0 give different digests.
  template <class T>
  void add(const T* p, size_t n) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n * sizeof(T); ++i) h_ = (h_ ^ b[i]) * 0x100000001b3ull;
  }
  std::string text() const {
    // Sixteen zero-padded hex digits and the terminator take 17 of these bytes.
    char s[20];
    std::snprintf(s, sizeof s, "%016llx", static_cast<unsigned long long>(h_));
    return s;
  }

 private:
  unsigned long long h_ = 0xcbf29ce484222325ull;
};

// Same format as the num in dump.cpp; each file has its own copy, so change both to keep numbers
// alike.
std::string num(float f) {
  char b[32];
  std::snprintf(b, sizeof b, "%.9g", static_cast<double>(f));
  return b;
}

std::string point(const Point3& p) { return "(" + num(p.x) + ", " + num(p.y) + ", " + num(p.z) + ")"; }

std::string describeMesh(const Mesh& m) {
  Digest geom;
  geom.add(m.verts, static_cast<size_t>(m.numVerts));
  geom.add(m.faces, static_cast<size_t>(m.numFaces));
  std::string out = "  mesh " + std::to_string(m.numVerts) + " vertices, " + std::to_string(m.numFaces) +
                    " faces, digest " + geom.text() + "\n";
  for (int mp = 0; mp < m.getNumMaps(); ++mp) {
    // Unsupported channels are skipped but keep their number, so a mesh with channels 0 and 2
    // lists "map 0" and "map 2".
    if (!m.mapSupport(mp)) continue;
    const MeshMap& map = m.Map(mp);
    Digest d;
    d.add(map.tv, static_cast<size_t>(map.vnum));
    d.add(map.tf, static_cast<size_t>(map.fnum));
    out += "    map " + std::to_string(mp) + ": " + std::to_string(map.vnum) + " vertices, " +
           std::to_string(map.fnum) + " faces, digest " + d.text() + "\n";
  }
  return out;
}
}  // namespace

// The casts are tested independently, and an object that matches none of them yields an empty
// string, which adds nothing to the dump.
std::string DescribeGeometry(ReferenceTarget* t) {
  std::string out;
  if (auto* tri = dynamic_cast<TriObject*>(t)) out += describeMesh(tri->GetMesh());
  if (auto* d = dynamic_cast<IDerivedObject*>(t)) {
    out += "  modifiers " + std::to_string(d->NumModifiers()) + " (top first)\n";
    for (int i = 0; i < d->NumModifiers(); ++i) {
      // The context, its matrix and its box may each be null. The numbered line is written
      // regardless, so the lines always match the modifier count.
      const ModContext* mc = d->GetModContext(i);
      out += "    context " + std::to_string(i);
      if (mc && mc->tm)
        out += " tm " + point(mc->tm->GetRow(0)) + point(mc->tm->GetRow(1)) + point(mc->tm->GetRow(2)) +
               point(mc->tm->GetRow(3));
      if (mc && mc->box) out += " box " + point(mc->box->pmin) + point(mc->box->pmax);
      out += "\n";
    }
  }
  // States are printed just when switched off, so a fully enabled modifier shows its name alone.
  if (auto* m = dynamic_cast<Modifier*>(t)) {
    out += "  modifier \"" + m->GetName().ToUTF8() + "\"" + (m->IsEnabled() ? "" : " disabled") +
           (m->IsEnabledInViews() ? "" : " off-in-views") + (m->IsEnabledInRender() ? "" : " off-in-render") + "\n";
  }
  return out;
}

}  // namespace kalohost
