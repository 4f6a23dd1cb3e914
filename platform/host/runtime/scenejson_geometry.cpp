// Mesh objects in scene descriptions:
//   "mesh": { "verts": [[x, y, z], ...], "faces": [[a, b, c], ...],
//             "smoothing": [group, ...], "matids": [id, ...],
//             "edges": [[1, 1, 0], ...],
//             "uvs": { "verts": [[u, v] or [u, v, w], ...], "faces": [[a, b, c], ...] },
//             "maps": [ { "channel": n, "verts": [...], "faces": [...] }, ... ] }
// Per-face lists are optional and, when given, have one entry per face. A
// channel's faces may be left out when its vertices follow the mesh's
// vertices one for one: its faces are then the mesh's faces.
#include "scenejson_geometry.h"

#include <cfloat>
#include <cmath>

namespace kalohost {
namespace {
using nlohmann::json;

// Descriptions are typed by hand or written by tools; a few million
// entries is more than either makes.
constexpr size_t kMaxEntries = 10'000'000;

// Reads one JSON array into a point and leaves `p` untouched unless all its numbers pass. With
// `allowTwo` a pair is accepted too and its third coordinate stays 0, so [0.25, 0.5] becomes
// (0.25, 0.5, 0).
bool point(const json& v, Point3& p, bool allowTwo) {
  if (!v.is_array() || !(v.size() == 3 || (allowTwo && v.size() == 2))) return false;
  float c[3] = {0.0f, 0.0f, 0.0f};
  for (size_t i = 0; i < v.size(); ++i) {
    if (!v[i].is_number()) return false;
    const double d = v[i].get<double>();
    // The range is tested on the double, before narrowing: 1e39 is a valid double but too large
    // for a float. Written as a negated <=, the test also turns away NaN, for which each
    // comparison is false.
    if (!(std::fabs(d) <= static_cast<double>(FLT_MAX))) return false;
    c[i] = static_cast<float>(d);
  }
  p = Point3(c[0], c[1], c[2]);
  return true;
}

// Accepts whole numbers from 0 up to, but not including, `limit`; 2.0 is refused because JSON
// holds it as a float. The sign is tested before the unsigned read, since -1 would otherwise turn
// into a huge positive value. `out` is written only on success.
bool index(const json& v, DWORD limit, DWORD& out) {
  if (!v.is_number_integer() && !v.is_number_unsigned()) return false;
  if (v.is_number_integer() && v.get<std::int64_t>() < 0) return false;
  const std::uint64_t i = v.get<std::uint64_t>();
  if (i >= limit) return false;
  out = static_cast<DWORD>(i);
  return true;
}

std::string at(const char* what, size_t i) { return std::string(what) + " " + std::to_string(i); }

// Like the other readers here, returns an empty string on success and otherwise a message naming
// the entry, counted from 0. On failure `out` may be partly filled, so callers drop it.
std::string points(const json& v, const char* what, bool allowTwo, std::vector<Point3>& out) {
  if (!v.is_array()) return std::string("\"") + what + "\" must be an array";
  // Tested before the resize, so an oversized list costs no further allocation. It also keeps the
  // counts well inside the int and DWORD that callers cast them to.
  if (v.size() > kMaxEntries)
    return std::string("\"") + what + "\" holds more than " + std::to_string(kMaxEntries) + " entries";
  out.resize(v.size());
  for (size_t i = 0; i < v.size(); ++i)
    if (!point(v[i], out[i], allowTwo))
      return at(what, i) + ": " + (allowTwo ? "two or three" : "three") + " finite numbers are expected";
  return {};
}

// Faces as index triples below `limit`.
std::string triples(const json& v, const char* what, DWORD limit, std::vector<DWORD>& out) {
  if (!v.is_array()) return std::string("\"") + what + "\" must be an array";
  if (v.size() > kMaxEntries)
    return std::string("\"") + what + "\" holds more than " + std::to_string(kMaxEntries) + " entries";
  // The triples are stored flat: face f owns entries f * 3 to f * 3 + 2, so face 2 has entries 6,
  // 7 and 8. The rest of the code relies on this layout and takes size() / 3 as the face count.
  out.resize(v.size() * 3);
  for (size_t i = 0; i < v.size(); ++i) {
    if (!v[i].is_array() || v[i].size() != 3) return at(what, i) + ": three vertex indices are expected";
    for (size_t k = 0; k < 3; ++k)
      if (!index(v[i][k], limit, out[i * 3 + k]))
        return at(what, i) + ": index " + v[i][k].dump() + " is not one of the " + std::to_string(limit) + " vertices";
  }
  return {};
}

// Reads an optional list of one number per face. An empty `out` with no error means the key was
// absent, and the caller then leaves that property of the faces alone. `max` is the largest value
// allowed, itself included, unlike the limit of index().
std::string perFace(const json& m, const char* key, int faces, std::vector<std::uint64_t>& out, std::uint64_t max) {
  out.clear();
  if (!m.contains(key)) return {};
  const json& v = m[key];
  if (!v.is_array() || v.size() != static_cast<size_t>(faces))
    return std::string("\"") + key + "\" must list one value per face (" + std::to_string(faces) + ")";
  for (size_t i = 0; i < v.size(); ++i) {
    if (!v[i].is_number_unsigned() && !(v[i].is_number_integer() && v[i].get<std::int64_t>() >= 0))
      return at(key, i) + ": a non-negative integer is expected";
    if (v[i].get<std::uint64_t>() > max) return at(key, i) + ": at most " + std::to_string(max) + " is allowed";
    out.push_back(v[i].get<std::uint64_t>());
  }
  return {};
}

// Fills one map channel of a mesh whose vertices and faces are already set, because the vertex
// count and the channel's face array are taken from the mesh. The description is checked in full
// before the mesh is touched.
std::string channel(Mesh& mesh, int mp, const json& c, const std::vector<DWORD>& geomFaces) {
  const std::string where = "map channel " + std::to_string(mp) + ": ";
  if (!c.is_object() || !c.contains("verts")) return where + "needs \"verts\"";
  std::vector<Point3> tv;
  std::string e = points(c["verts"], "verts", true, tv);
  if (!e.empty()) return where + e;
  std::vector<DWORD> tf;
  if (c.contains("faces")) {
    // Indices are checked against the channel's own vertices, not the mesh's: the two counts may
    // differ, for instance where a seam needs two texture vertices for one mesh vertex.
    e = triples(c["faces"], "faces", static_cast<DWORD>(tv.size()), tf);
    if (!e.empty()) return where + e;
    // Channel face f belongs to mesh face f, so the counts must agree. The loop that writes the
    // faces below runs over this list and would otherwise pass the end of the mesh's face array.
    if (tf.size() != geomFaces.size())
      return where + "has " + std::to_string(tf.size() / 3) + " faces, the mesh " +
             std::to_string(geomFaces.size() / 3);
  } else {
    if (tv.size() != static_cast<size_t>(mesh.getNumVerts()))
      return where + "without \"faces\" it needs one vertex per mesh vertex (" + std::to_string(mesh.getNumVerts()) +
             ")";
    // These indices were checked against the mesh's vertex count, which equals the channel's here,
    // so they are in range for it too.
    tf = geomFaces;
  }
  // The channel array grows only when needed, and TRUE keeps the channels already filled. Channel
  // 4 on a mesh with two channels raises the count to 5, as channels are numbered from 0.
  if (mp >= mesh.getNumMaps()) mesh.setNumMaps(mp + 1, TRUE);
  mesh.setMapSupport(mp, TRUE);
  mesh.setNumMapVerts(mp, static_cast<int>(tv.size()));
  for (size_t i = 0; i < tv.size(); ++i) mesh.setMapVert(mp, static_cast<int>(i), tv[i]);
  TVFace* faces = mesh.mapFaces(mp);
  for (size_t f = 0; f < tf.size() / 3; ++f) faces[f].setTVerts(tf[f * 3], tf[f * 3 + 1], tf[f * 3 + 2]);
  return {};
}
}  // namespace

// Works in two stages. Vertices, faces and per-face lists are read into local vectors first, so an
// error in them returns with `mesh` as it was. Map channels are read after the mesh has been
// refilled, so an error there leaves it partly built.
std::string MeshFromJson(const json& m, Mesh& mesh) {
  if (!m.is_object() || !m.contains("verts") || !m.contains("faces")) return "a mesh needs \"verts\" and \"faces\"";
  std::vector<Point3> verts;
  std::string e = points(m["verts"], "verts", false, verts);
  if (!e.empty()) return e;
  std::vector<DWORD> faces;
  e = triples(m["faces"], "faces", static_cast<DWORD>(verts.size()), faces);
  if (!e.empty()) return e;
  const int nf = static_cast<int>(faces.size() / 3);
  std::vector<std::uint64_t> smoothing, matids;
  if (!(e = perFace(m, "smoothing", nf, smoothing, 0xFFFFFFFFu)).empty()) return e;
  // Bounded by the mask so that the id fits the bits a face keeps for it and the later cast to
  // MtlID cuts nothing off.
  if (!(e = perFace(m, "matids", nf, matids, FACE_MATID_MASK)).empty()) return e;
  std::vector<DWORD> edges;
  if (m.contains("edges")) {
    if (!m["edges"].is_array() || m["edges"].size() != static_cast<size_t>(nf))
      return "\"edges\" must list one triple per face (" + std::to_string(nf) + ")";
    for (size_t i = 0; i < m["edges"].size(); ++i) {
      const json& t = m["edges"][i];
      if (!t.is_array() || t.size() != 3) return at("edges", i) + ": three flags (0 or 1) are expected";
      for (const json& x : t) {
        DWORD flag = 0;
        // A limit of 2 lets through just 0 and 1; JSON true and false are not numbers and are
        // refused.
        if (!index(x, 2, flag)) return at("edges", i) + ": three flags (0 or 1) are expected";
        edges.push_back(flag);
      }
    }
  }

  mesh.FreeAll();
  mesh.setNumVerts(static_cast<int>(verts.size()));
  for (size_t i = 0; i < verts.size(); ++i) mesh.verts[i] = verts[i];
  mesh.setNumFaces(nf);
  for (int f = 0; f < nf; ++f) {
    Face& fc = mesh.faces[f];
    const size_t k = static_cast<size_t>(f) * 3;
    fc.setVerts(faces[k], faces[k + 1], faces[k + 2]);
    // Without the list each edge is visible. With it, the flags follow the face's edges a-b, b-c
    // and c-a, so [1, 1, 0] hides the edge from the third vertex back to the first, as for the
    // diagonal of a quad.
    if (edges.empty())
      fc.setEdgeVisFlags(EDGE_VIS, EDGE_VIS, EDGE_VIS);
    else
      fc.setEdgeVisFlags(static_cast<int>(edges[k]), static_cast<int>(edges[k + 1]), static_cast<int>(edges[k + 2]));
    if (!smoothing.empty()) fc.setSmGroup(static_cast<DWORD>(smoothing[static_cast<size_t>(f)]));
    if (!matids.empty()) fc.setMatID(static_cast<MtlID>(matids[static_cast<size_t>(f)]));
  }
  // "uvs" is another way to write map channel 1, which is why a "maps" entry for channel 1 is
  // refused below when both are present.
  if (m.contains("uvs") && !(e = channel(mesh, 1, m["uvs"], faces)).empty()) return e;
  if (m.contains("maps")) {
    if (!m["maps"].is_array()) return "\"maps\" must be an array";
    for (size_t i = 0; i < m["maps"].size(); ++i) {
      const json& c = m["maps"][i];
      DWORD mp = 0;
      if (!c.is_object() || !c.contains("channel") || !index(c["channel"], MAX_MESHMAPS, mp))
        return at("maps", i) + ": \"channel\" must be a map channel from 0 to " + std::to_string(MAX_MESHMAPS - 1);
      if (mp == 1 && m.contains("uvs")) return "map channel 1 is given twice (\"uvs\" and \"maps\")";
      if (!(e = channel(mesh, static_cast<int>(mp), c, faces)).empty()) return e;
    }
  }
  // Vertices and faces were written straight into the mesh's arrays, so whatever the mesh has
  // cached about its shape and its edges has to be dropped once they are final.
  mesh.InvalidateGeomCache();
  mesh.InvalidateTopologyCache();
  return {};
}

}  // namespace kalohost
