/*
 * Keeps triangle meshes with their map channels, selections and normals, and stores them in
 * chunks. The data lives in vectors; the public pointers and counts mirror them and are refreshed
 * by sync and syncAll after a change of size. Resizing only marks the normals stale, and the
 * normal getters have them rebuilt on demand. A used map channel needs one map face per mesh face,
 * which setNumFaces, setMapSupport and DeepCopy maintain. Save writes the records as they lie in
 * memory, and Load reads into a scratch mesh that must pass IsValid before it replaces this one.
 */
#include "max/scene/mesh.h"

#include "max/graphics/objectdisplay.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <unordered_map>

#include "max/core/tab.h"
#include "max/io/isave.h"

// Edge 0, 1 or 2 selects the bit EDGE_A shifted by that number; other edges are ignored. Any
// visFlag other than EDGE_VIS hides the edge.
void Face::setEdgeVis(int edge, int visFlag) {
  if (edge < 0 || edge > 2) return;
  if (visFlag == EDGE_VIS)
    flags |= (EDGE_A << edge);
  else
    flags &= ~(EDGE_A << edge);
}

void Face::setEdgeVisFlags(int va, int vb, int vc) {
  setEdgeVis(0, va);
  setEdgeVis(1, vb);
  setEdgeVis(2, vc);
}

// Must follow each change to the two vectors: a resize may move their storage and leave tv or tf
// dangling. Empty vectors give null pointers.
void MeshMap::sync() {
  tv = tvData_.empty() ? nullptr : tvData_.data();
  tf = tfData_.empty() ? nullptr : tfData_.data();
  vnum = static_cast<int>(tvData_.size());
  fnum = static_cast<int>(tfData_.size());
}

// A negative count is taken as 0. With keep, the entries below n survive; without it the old ones
// are dropped first, so all n are fresh.
void MeshMap::setNumVerts(int n, BOOL keep) {
  if (n < 0) n = 0;
  if (!keep) tvData_.clear();
  tvData_.resize(static_cast<size_t>(n));
  sync();
}

void MeshMap::setNumFaces(int n, BOOL keep) {
  if (n < 0) n = 0;
  if (!keep) tfData_.clear();
  tfData_.resize(static_cast<size_t>(n));
  sync();
}

void MeshMap::Clear() {
  tvData_.clear();
  tfData_.clear();
  sync();
}

// Compares the contents, not tv and tf, which differ between equal maps because each points into
// its own storage.
bool MeshMap::operator==(const MeshMap& o) const {
  return flags == o.flags && tvData_ == o.tvData_ && tfData_ == o.tfData_;
}

Mesh::Mesh() {
  // A new mesh has the vertex-colour and the default texture channel, both
  // without data.
  maps_.resize(2);
  syncAll();
}

Mesh::Mesh(const Mesh& from) { *this = from; }

// The display object is made at the first request and kept by the mesh, so later calls return the
// same one. The caller gets a plain pointer and does not own it.
BaseInterface* Mesh::GetInterface(Interface_ID id) {
  if (id != MaxSDK::Graphics::IMESH_DISPLAY2_INTERFACE_ID) return nullptr;
  if (!display_) display_ = std::make_shared<MaxSDK::Graphics::IMeshDisplay2>(*this);
  return display_.get();
}

// display_ is left out because it was built for the other mesh; this one keeps or later makes its
// own. The normals travel together with normalsBuilt_, so a copy of a mesh with current normals
// need not rebuild them.
Mesh& Mesh::operator=(const Mesh& from) {
  if (this == &from) return *this;
  vertData_ = from.vertData_;
  faceData_ = from.faceData_;
  maps_ = from.maps_;
  faceSel = from.faceSel;
  vertSel = from.vertSel;
  faceNormals_ = from.faceNormals_;
  rVerts_ = from.rVerts_;
  specified_ = from.specified_;
  specifiedSet_ = from.specifiedSet_;
  normalsBuilt_ = from.normalsBuilt_;
  edgeList_ = from.edgeList_;
  // Without this the public pointers would still refer to the storage held before the assignment.
  syncAll();
  return *this;
}

Mesh::~Mesh() = default;

// Has to run after each change that can resize or move the vectors. Channel 1 appears as tVerts
// and tvFace, channel 0 as vertCol and vcFace; a missing channel gives null and 0. It takes tv and
// tf from the maps as they stand, so a map must have synced itself before.
void Mesh::syncAll() {
  verts = vertData_.empty() ? nullptr : vertData_.data();
  faces = faceData_.empty() ? nullptr : faceData_.data();
  numVerts = static_cast<int>(vertData_.size());
  numFaces = static_cast<int>(faceData_.size());
  MeshMap* m1 = maps_.size() > 1 ? &maps_[1] : nullptr;
  MeshMap* m0 = !maps_.empty() ? &maps_[0] : nullptr;
  tVerts = m1 ? m1->tv : nullptr;
  tvFace = m1 ? m1->tf : nullptr;
  numTVerts = m1 ? m1->vnum : 0;
  vertCol = m0 ? m0->tv : nullptr;
  vcFace = m0 ? m0->tf : nullptr;
  numCVerts = m0 ? m0->vnum : 0;
}

// Refuses a negative count without changing anything. Faces are not looked at: after shrinking,
// some may name vertices that are gone, which buildNormals skips and IsValid reports.
BOOL Mesh::setNumVerts(int ct, BOOL keep, BOOL) {
  if (ct < 0) return FALSE;
  if (!keep) vertData_.clear();
  vertData_.resize(static_cast<size_t>(ct));
  vertSel.SetSize(ct, keep);
  InvalidateGeomCache();
  syncAll();
  return TRUE;
}

BOOL Mesh::setNumFaces(int ct, BOOL keep, BOOL) {
  if (ct < 0) return FALSE;
  if (!keep) faceData_.clear();
  faceData_.resize(static_cast<size_t>(ct));
  faceSel.SetSize(ct, keep);
  // Used channels follow the face count, so that face i of the mesh and face i of the map stay a
  // pair.
  for (MeshMap& m : maps_)
    if (m.IsUsed()) m.setNumFaces(ct, keep);
  // Specified normals are stored per corner, three to a face: 10 faces need 30 entries. An empty
  // array means the mesh has none and stays empty.
  if (!specified_.empty()) {
    specified_.resize(static_cast<size_t>(ct) * 3);
    specifiedSet_.resize(static_cast<size_t>(ct) * 3);
  }
  InvalidateTopologyCache();
  syncAll();
  return TRUE;
}

// The caller must have checked mp against MAX_MESHMAPS, because setNumMaps clamps the count and
// the index would then lie past the end. The reference lasts only until the number of channels
// changes again.
MeshMap& Mesh::ensureMap(int mp) {
  if (mp >= getNumMaps()) setNumMaps(mp + 1, TRUE);
  return maps_[static_cast<size_t>(mp)];
}

// This and the next three are shorthands for channel 1 (texture) and channel 0 (vertex colour).
// They test the count themselves because the general methods ignore a bad one without a result.
BOOL Mesh::setNumTVerts(int ct, BOOL keep) {
  if (ct < 0) return FALSE;
  setNumMapVerts(1, ct, keep);
  return TRUE;
}

BOOL Mesh::setNumTVFaces(int ct, BOOL keep, int) {
  if (ct < 0) return FALSE;
  setNumMapFaces(1, ct, keep);
  return TRUE;
}

BOOL Mesh::setNumVertCol(int ct, BOOL keep) {
  if (ct < 0) return FALSE;
  setNumMapVerts(0, ct, keep);
  return TRUE;
}

BOOL Mesh::setNumVCFaces(int ct, BOOL keep, int) {
  if (ct < 0) return FALSE;
  setNumMapFaces(0, ct, keep);
  return TRUE;
}

void Mesh::setNumMaps(int ct, BOOL keep) {
  ct = std::clamp(ct, 0, MAX_MESHMAPS);
  if (!keep) maps_.clear();
  maps_.resize(static_cast<size_t>(ct));
  syncAll();
}

BOOL Mesh::mapSupport(int mp) const { return mp >= 0 && mp < getNumMaps() && maps_[static_cast<size_t>(mp)].IsUsed(); }

// Switching a channel off empties it but leaves its slot, so the higher channels keep their
// numbers. Switching it on also makes the slot if needed and gives it one map face per mesh face;
// its vertices come from setNumMapVerts.
void Mesh::setMapSupport(int mp, BOOL support) {
  if (mp < 0 || mp >= MAX_MESHMAPS) return;
  if (!support) {
    if (mp < getNumMaps()) {
      maps_[static_cast<size_t>(mp)].Clear();
      maps_[static_cast<size_t>(mp)].flags &= ~MESHMAP_USED;
    }
    syncAll();
    return;
  }
  MeshMap& m = ensureMap(mp);
  m.flags |= MESHMAP_USED;
  if (m.fnum != numFaces) m.setNumFaces(numFaces, TRUE);
  syncAll();
}

void Mesh::setNumMapVerts(int mp, int ct, BOOL keep) {
  if (mp < 0 || mp >= MAX_MESHMAPS || ct < 0) return;
  // A positive count switches the channel on, which sizes its faces too. A count of 0 leaves the
  // used flag as it was. This comes before the reference is taken, since it may grow maps_.
  if (ct > 0) setMapSupport(mp, TRUE);
  MeshMap& m = ensureMap(mp);
  m.setNumVerts(ct, keep);
  syncAll();
}

int Mesh::getNumMapVerts(int mp) const {
  return mp >= 0 && mp < getNumMaps() ? maps_[static_cast<size_t>(mp)].vnum : 0;
}

// Takes ct as given and does not compare it with numFaces; IsValid fails until the two agree.
void Mesh::setNumMapFaces(int mp, int ct, BOOL keep, int) {
  if (mp < 0 || mp >= MAX_MESHMAPS || ct < 0) return;
  MeshMap& m = ensureMap(mp);
  m.flags |= MESHMAP_USED;
  m.setNumFaces(ct, keep);
  syncAll();
}

int Mesh::getNumMapFaces(int mp) const {
  return mp >= 0 && mp < getNumMaps() ? maps_[static_cast<size_t>(mp)].fnum : 0;
}

// Null for a channel that exists but is not marked as used, just as for a missing one.
UVVert* Mesh::mapVerts(int mp) { return mapSupport(mp) ? maps_[static_cast<size_t>(mp)].tv : nullptr; }

TVFace* Mesh::mapFaces(int mp) { return mapSupport(mp) ? maps_[static_cast<size_t>(mp)].tf : nullptr; }

void Mesh::setMapVert(int mp, int i, const UVVert& xyz) {
  if (!mapSupport(mp)) return;
  MeshMap& m = maps_[static_cast<size_t>(mp)];
  if (i >= 0 && i < m.vnum) m.tv[i] = xyz;
}

// Returns a reference, so a bad channel number has to throw. Unlike mapVerts it also accepts
// channels that are not in use.
MeshMap& Mesh::Map(int mp) {
  if (mp < 0 || mp >= getNumMaps()) throw MaxSDK::Util::OutOfRangeException(u"Map channel out of range in Mesh::Map");
  return maps_[static_cast<size_t>(mp)];
}

const MeshMap& Mesh::Map(int mp) const { return const_cast<Mesh*>(this)->Map(mp); }

// Needed by code that writes through verts or faces as well, because a change through the raw
// pointers leaves normalsBuilt_ set. Specified normals are not affected.
void Mesh::InvalidateGeomCache() { normalsBuilt_ = false; }

void Mesh::InvalidateTopologyCache() { normalsBuilt_ = false; }

// Works in three passes: a normal for each face, then the smoothed corners at each vertex with
// their angles, then one normal for each cluster of faces whose smoothing groups connect. Faces
// that name missing vertices are left out throughout.
void Mesh::buildNormals() {
  const size_t nf = faceData_.size(), nv = vertData_.size();
  faceNormals_.assign(nf, Point3());
  for (size_t f = 0; f < nf; ++f) {
    const Face& fc = faceData_[f];
    if (fc.v[0] >= nv || fc.v[1] >= nv || fc.v[2] >= nv) continue;
    const Point3& a = vertData_[fc.v[0]];
    // The corner order decides the side: (0,0,0), (1,0,0), (0,1,0) gives (0,0,1).
    faceNormals_[f] = Normalize(CrossProd(vertData_[fc.v[1]] - a, vertData_[fc.v[2]] - a));
  }
  // Corners of smoothed faces around each vertex, with the face's angle
  // there: weighting by it keeps a vertex normal independent of how the
  // surface around it is split into triangles.
  std::vector<std::vector<int>> around(nv);
  std::vector<std::vector<float>> weight(nv);
  for (size_t f = 0; f < nf; ++f) {
    const Face& fc = faceData_[f];
    if (!fc.smGroup || fc.v[0] >= nv || fc.v[1] >= nv || fc.v[2] >= nv) continue;
    for (int c = 0; c < 3; ++c) {
      const DWORD v = fc.v[c];
      // A face that names the same vertex twice is entered for it only once.
      if ((c > 0 && v == fc.v[c - 1]) || (c == 2 && v == fc.v[0])) continue;
      const Point3 e1 = Normalize(vertData_[fc.v[(c + 1) % 3]] - vertData_[v]);
      const Point3 e2 = Normalize(vertData_[fc.v[(c + 2) % 3]] - vertData_[v]);
      around[v].push_back(static_cast<int>(f));
      // Rounding can push the dot product of two unit vectors slightly past 1, where acos gives
      // NaN; the clamp prevents that.
      weight[v].push_back(std::acos(std::clamp(DotProd(e1, e2), -1.0f, 1.0f)));
    }
  }
  rVerts_.assign(nv, RVertex());
  std::vector<int> cluster;
  for (size_t v = 0; v < nv; ++v) {
    const std::vector<int>& fs = around[v];
    // No smoothed face touches this vertex, so its RVertex stays as constructed.
    if (fs.empty()) continue;
    // Faces around the vertex whose groups overlap, directly or through
    // others, form one cluster: one normal each.
    cluster.assign(fs.size(), -1);
    std::vector<DWORD> groups;
    std::vector<Point3> sums;
    for (size_t i = 0; i < fs.size(); ++i) {
      if (cluster[i] >= 0) continue;
      const int id = static_cast<int>(groups.size());
      cluster[i] = id;
      DWORD g = faceData_[static_cast<size_t>(fs[i])].smGroup;
      bool grew = true;
      // Repeats until a pass adds nothing, because each face taken in can widen g. With groups 1,
      // 2 and 3, the first pass starts from 1, skips 2 and takes 3, making g 3; the second pass
      // then takes 2. All three share one normal.
      while (grew) {
        grew = false;
        for (size_t j = 0; j < fs.size(); ++j)
          if (cluster[j] < 0 && (faceData_[static_cast<size_t>(fs[j])].smGroup & g)) {
            cluster[j] = id;
            g |= faceData_[static_cast<size_t>(fs[j])].smGroup;
            grew = true;
          }
      }
      groups.push_back(g);
      sums.emplace_back();
    }
    for (size_t i = 0; i < fs.size(); ++i)
      sums[static_cast<size_t>(cluster[i])] += faceNormals_[static_cast<size_t>(fs[i])] * weight[v][i];
    // The first cluster goes into rn, further ones into ern. Two clusters at a vertex have no
    // group bit in common, so a face's groups match just one of them.
    RVertex& rv = rVerts_[v];
    rv.rFlags = static_cast<DWORD>(groups.size());
    for (size_t k = 0; k < groups.size(); ++k) {
      RNormal n;
      n.smGroup = groups[k];
      n.normal = Normalize(sums[k]);
      if (k == 0)
        rv.rn = n;
      else
        rv.ern.push_back(n);
    }
  }
  normalsBuilt_ = true;
}

Point3 Mesh::getFaceNormal(int f) {
  checkNormals(TRUE);
  return f >= 0 && f < numFaces ? faceNormals_[static_cast<size_t>(f)] : Point3();
}

// Brings the normals up to date first; otherwise the next getter would rebuild them and overwrite
// n. The value lasts until the next rebuild, and the vertex normals are not adjusted to it.
void Mesh::setFaceNormal(int f, const Point3& n) {
  checkNormals(TRUE);
  if (f >= 0 && f < numFaces) faceNormals_[static_cast<size_t>(f)] = n;
}

// Gives the first cluster's normal only. At a vertex with several, getFaceVertexNormal finds the
// one belonging to a face.
Point3 Mesh::getNormal(int v) {
  checkNormals(TRUE);
  return v >= 0 && v < numVerts ? rVerts_[static_cast<size_t>(v)].rn.normal : Point3();
}

RVertex& Mesh::getRVert(int v) {
  checkNormals(TRUE);
  if (v < 0 || v >= numVerts) throw MaxSDK::Util::OutOfRangeException(u"Vertex out of range in Mesh::getRVert");
  return rVerts_[static_cast<size_t>(v)];
}

// A specified normal wins and needs no rebuild. Next come the normal of the cluster sharing a
// group with the face, and the flat face normal for faces without groups. Corner 1 of face 2 is
// entry 7.
Point3 Mesh::getFaceVertexNormal(int f, int corner) {
  if (f < 0 || f >= numFaces || corner < 0 || corner > 2) return Point3();
  const size_t k = static_cast<size_t>(f) * 3 + static_cast<size_t>(corner);
  if (k < specifiedSet_.size() && specifiedSet_[k]) return specified_[k];
  checkNormals(TRUE);
  const Face& fc = faceData_[static_cast<size_t>(f)];
  if (!fc.smGroup || fc.v[corner] >= static_cast<DWORD>(numVerts)) return faceNormals_[static_cast<size_t>(f)];
  const RVertex& rv = rVerts_[fc.v[corner]];
  for (int i = 0; i < rv.NumNormals(); ++i)
    if (rv.Normal(i).smGroup & fc.smGroup) return rv.Normal(i).normal;
  return faceNormals_[static_cast<size_t>(f)];
}

void Mesh::SetSpecifiedNormal(int f, int corner, const Point3& n) {
  if (f < 0 || f >= numFaces || corner < 0 || corner > 2) return;
  // The first specified normal allocates entries for all corners. specifiedSet_ marks those really
  // given, so the others still get computed normals.
  if (specified_.empty()) {
    specified_.assign(static_cast<size_t>(numFaces) * 3, Point3());
    specifiedSet_.assign(static_cast<size_t>(numFaces) * 3, false);
  }
  const size_t k = static_cast<size_t>(f) * 3 + static_cast<size_t>(corner);
  specified_[k] = n;
  specifiedSet_[k] = true;
}

// Transforms each vertex rather than the finished box, which keeps the result tight under
// rotation. Vertices no face uses count as well.
Box3 Mesh::getBoundingBox(Matrix3* tm) {
  Box3 b;
  for (const Point3& p : vertData_) b += tm ? tm->PointTransform(p) : p;
  return b;
}

// An edge is open when exactly one face uses it. Two triangles sharing an edge make 6 uses of 5
// edges, so 4 are reported. Each result is a face and its edge number, where edge e runs from
// corner e to the next.
int Mesh::FindOpenEdges(std::vector<std::pair<int, int>>& edges) const {
  edges.clear();
  std::unordered_map<std::uint64_t, int> uses;
  auto key = [](DWORD a, DWORD b) {
    // Neighbouring faces usually run along a shared edge in opposite directions; sorting the ends
    // gives 7-3 and 3-7 the same key.
    if (a > b) std::swap(a, b);
    return (static_cast<std::uint64_t>(a) << 32) | b;
  };
  for (const Face& f : faceData_)
    for (int e = 0; e < 3; ++e) ++uses[key(f.v[e], f.v[(e + 1) % 3])];
  // A second walk over the faces, rather than over the map, lists the edges in face order instead
  // of hash order.
  for (int fi = 0; fi < numFaces; ++fi)
    for (int e = 0; e < 3; ++e) {
      const Face& f = faceData_[static_cast<size_t>(fi)];
      if (uses[key(f.v[e], f.v[(e + 1) % 3])] == 1) edges.emplace_back(fi, e);
    }
  return static_cast<int>(edges.size());
}

void Mesh::DeepCopy(const Mesh* amesh, ChannelMask channels) {
  if (!amesh || amesh == this) return;
  if (channels & GEOM_CHANNEL) vertData_ = amesh->vertData_;
  if (channels & SELECT_CHANNEL) {
    faceSel = amesh->faceSel;
    vertSel = amesh->vertSel;
  }
  // Specified normals belong to face corners, so they are copied with the faces.
  if (channels & TOPO_CHANNEL) {
    faceData_ = amesh->faceData_;
    specified_ = amesh->specified_;
    specifiedSet_ = amesh->specifiedSet_;
  }
  const bool tex = (channels & TEXMAP_CHANNEL) != 0, col = (channels & VERTCOLOR_CHANNEL) != 0;
  if (tex || col) {
    // Channel 0 follows VERTCOLOR_CHANNEL and the rest TEXMAP_CHANNEL. Copying colours alone from
    // a mesh with 2 channels into one with 3 keeps 3: channel 0 from the source, 1 and 2 from this
    // mesh. The new set is built aside because maps_ may itself be a source.
    size_t n = tex ? amesh->maps_.size() : maps_.size();
    if (col && !amesh->maps_.empty()) n = std::max<size_t>(n, 1);
    std::vector<MeshMap> maps(n);
    for (size_t mp = 0; mp < n; ++mp) {
      const bool take = mp == 0 ? col : tex;
      const std::vector<MeshMap>& src = take ? amesh->maps_ : maps_;
      if (mp < src.size()) maps[mp] = src[mp];
    }
    maps_ = std::move(maps);
  }
  // Channels not copied keep one face per (possibly new) face.
  for (MeshMap& m : maps_)
    if (m.IsUsed() && m.fnum != static_cast<int>(faceData_.size()))
      m.setNumFaces(static_cast<int>(faceData_.size()), TRUE);
  // Selections follow the counts, whatever was copied.
  faceSel.SetSize(static_cast<int>(faceData_.size()), TRUE);
  vertSel.SetSize(static_cast<int>(vertData_.size()), TRUE);
  normalsBuilt_ = false;
  syncAll();
}

void Mesh::FreeAll() {
  vertData_.clear();
  faceData_.clear();
  faceSel.SetSize(0);
  vertSel.SetSize(0);
  // Back to the two unused channels a newly constructed mesh has.
  maps_.assign(2, MeshMap());
  faceNormals_.clear();
  rVerts_.clear();
  ClearSpecifiedNormals();
  normalsBuilt_ = false;
  syncAll();
}

// Checks that each index of the faces and of the used map channels exists, and that those channels
// match the face count. It relies on numVerts and numFaces, so syncAll must have run.
bool Mesh::IsValid() const {
  const DWORD nv = static_cast<DWORD>(numVerts);
  for (const Face& f : faceData_)
    if (f.v[0] >= nv || f.v[1] >= nv || f.v[2] >= nv) return false;
  for (const MeshMap& m : maps_) {
    if (!m.IsUsed()) continue;
    if (m.fnum != numFaces) return false;
    const DWORD mv = static_cast<DWORD>(m.vnum);
    for (int i = 0; i < m.fnum; ++i)
      if (m.tf[i].t[0] >= mv || m.tf[i].t[1] >= mv || m.tf[i].t[2] >= mv) return false;
  }
  return true;
}

// The computed normals are left out, so a mesh equals its copy whether or not either has built
// them.
bool Mesh::operator==(const Mesh& o) const {
  return vertData_ == o.vertData_ && faceData_ == o.faceData_ && maps_ == o.maps_ && specified_ == o.specified_ &&
         specifiedSet_ == o.specifiedSet_ && faceSel == o.faceSel && vertSel == o.vertSel;
}

namespace {
// Load steps over ids it does not know, so changing one of these would drop that data from
// existing files without an error.
constexpr USHORT MESH_VERTS_CHUNK = 0x2000;
constexpr USHORT MESH_FACES_CHUNK = 0x2010;
constexpr USHORT MESH_NUMMAPS_CHUNK = 0x2020;
constexpr USHORT MESH_MAP_CHUNK = 0x2030;
constexpr USHORT MESH_NORMALS_CHUNK = 0x2040;
constexpr USHORT MESH_FACESEL_CHUNK = 0x2050;
constexpr USHORT MESH_VERTSEL_CHUNK = 0x2051;

// One byte per bit, 0 or 1, so a selection can go through putArray.
std::vector<std::uint8_t> bitsOf(const BitArray& b) {
  std::vector<std::uint8_t> v(static_cast<size_t>(b.GetSize()));
  for (int i = 0; i < b.GetSize(); ++i) v[static_cast<size_t>(i)] = static_cast<std::uint8_t>(b[i]);
  return v;
}

template <class T>
IOResult put(ISave* s, const T& v) {
  ULONG n = 0;
  return s->Write(&v, sizeof v, &n);
}

template <class T>
IOResult putArray(ISave* s, const std::vector<T>& v) {
  ULONG n = 0;
  if (put(s, static_cast<std::uint32_t>(v.size())) != IO_OK) return IO_ERROR;
  return v.empty() ? IO_OK : s->Write(v.data(), static_cast<ULONG>(v.size() * sizeof(T)), &n);
}

template <class T>
bool get(ILoad* l, T& v) {
  ULONG n = 0;
  return l->Read(&v, sizeof v, &n) == IO_OK;
}

// A counted array; the count is checked against what the chunk holds before
// anything is allocated.
template <class T>
bool getArray(ILoad* l, std::vector<T>& v, size_t recordSize = sizeof(T)) {
  std::uint32_t n = 0;
  if (!get(l, n)) return false;
  // Dividing the length avoids the overflow that multiplying a huge count could cause. A chunk of
  // 100 bytes allows at most 8 records of 12 bytes.
  if (n > l->CurChunkLength() / recordSize) {
    MSTR msg;
    msg.printf(u"mesh chunk 0x%04x claims %u entries of %u bytes, it holds %u bytes",
               static_cast<unsigned>(l->CurChunkID()), static_cast<unsigned>(n), static_cast<unsigned>(recordSize),
               static_cast<unsigned>(l->CurChunkLength()));
    l->ReportError(msg);
    return false;
  }
  v.resize(n);
  ULONG got = 0;
  return n == 0 || l->Read(v.data(), static_cast<ULONG>(n * sizeof(T)), &got) == IO_OK;
}

// A NaN or infinite coordinate would spread into the normals and the bounding box.
bool finitePoint(const Point3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

IOResult refuse(ILoad* l, const MCHAR* why) {
  l->ReportError(MSTR(why));
  return IO_ERROR;
}
}  // namespace

// putArray and getArray move whole structs, so a changed size would change the file layout.
static_assert(sizeof(Point3) == 12 && sizeof(Face) == 20 && sizeof(TVFace) == 12,
              "mesh records are stored as they are");

IOResult Mesh::Save(ISave* isave) {
  IOResult r = IO_OK;
  isave->BeginChunk(MESH_VERTS_CHUNK);
  r = putArray(isave, vertData_);
  isave->EndChunk();
  if (r != IO_OK) return r;
  isave->BeginChunk(MESH_FACES_CHUNK);
  r = putArray(isave, faceData_);
  isave->EndChunk();
  if (r != IO_OK) return r;
  // The count includes unused channels, which are not written themselves, so that channel numbers
  // survive. It has to precede the map chunks, because Load refuses a map before it knows the
  // count.
  isave->BeginChunk(MESH_NUMMAPS_CHUNK);
  r = put(isave, static_cast<std::int32_t>(maps_.size()));
  isave->EndChunk();
  if (r != IO_OK) return r;
  for (size_t mp = 0; mp < maps_.size(); ++mp) {
    const MeshMap& m = maps_[mp];
    if (!m.IsUsed()) continue;
    isave->BeginChunk(MESH_MAP_CHUNK);
    r = put(isave, static_cast<std::int32_t>(mp));
    if (r == IO_OK) r = put(isave, static_cast<std::uint32_t>(m.flags));
    if (r == IO_OK) r = putArray(isave, std::vector<UVVert>(m.tv, m.tv + m.vnum));
    if (r == IO_OK) r = putArray(isave, std::vector<TVFace>(m.tf, m.tf + m.fnum));
    isave->EndChunk();
    if (r != IO_OK) return r;
  }
  for (const auto& [id, sel] :
       {std::make_pair(MESH_FACESEL_CHUNK, &faceSel), std::make_pair(MESH_VERTSEL_CHUNK, &vertSel)}) {
    // A selection with nothing set is not written; Load makes a cleared one of the right size. The
    // test of r keeps a failure in the first round from being overwritten by the second.
    if (r != IO_OK || sel->IsEmpty()) continue;
    isave->BeginChunk(id);
    r = putArray(isave, bitsOf(*sel));
    isave->EndChunk();
  }
  if (r != IO_OK) return r;
  if (!specified_.empty()) {
    isave->BeginChunk(MESH_NORMALS_CHUNK);
    // A vector of bool is packed and has no array to write from, so the marks are widened to
    // bytes.
    std::vector<std::uint8_t> set(specifiedSet_.begin(), specifiedSet_.end());
    r = putArray(isave, specified_);
    if (r == IO_OK) r = putArray(isave, set);
    isave->EndChunk();
  }
  return r;
}

// Everything goes into a scratch mesh, so a failed load leaves this one as it was.
IOResult Mesh::Load(ILoad* iload) {
  Mesh in;
  // Drops the two channels of the constructor, so that the count in the file decides.
  in.maps_.clear();
  bool haveMapCount = false;
  IOResult r;
  while ((r = iload->OpenChunk()) == IO_OK) {
    bool ok = true;
    switch (iload->CurChunkID()) {
      case MESH_VERTS_CHUNK:
        ok = getArray(iload, in.vertData_);
        if (ok && !std::all_of(in.vertData_.begin(), in.vertData_.end(), finitePoint))
          return refuse(iload, u"mesh vertex is not a finite point");
        break;
      case MESH_FACES_CHUNK: ok = getArray(iload, in.faceData_); break;
      case MESH_NUMMAPS_CHUNK: {
        std::int32_t n = 0;
        ok = get(iload, n);
        if (ok && (n < 0 || n > MAX_MESHMAPS)) return refuse(iload, u"mesh map channel count out of range");
        if (ok) in.maps_.resize(static_cast<size_t>(n));
        haveMapCount = ok;
        break;
      }
      case MESH_MAP_CHUNK: {
        std::int32_t mp = 0;
        std::uint32_t flags = 0;
        if (!get(iload, mp) || !get(iload, flags)) {
          ok = false;
          break;
        }
        if (!haveMapCount || mp < 0 || mp >= static_cast<std::int32_t>(in.maps_.size()))
          return refuse(iload, u"mesh map channel out of range");
        std::vector<UVVert> tv;
        std::vector<TVFace> tf;
        ok = getArray(iload, tv) && getArray(iload, tf);
        if (ok && !std::all_of(tv.begin(), tv.end(), finitePoint))
          return refuse(iload, u"mesh map vertex is not a finite point");
        if (ok) {
          MeshMap& m = in.maps_[static_cast<size_t>(mp)];
          // Save writes used channels only, so the mark is set whatever the stored flags say.
          m.flags = flags | MESHMAP_USED;
          m.setNumVerts(static_cast<int>(tv.size()));
          m.setNumFaces(static_cast<int>(tf.size()));
          std::copy(tv.begin(), tv.end(), m.tv);
          std::copy(tf.begin(), tf.end(), m.tf);
        }
        break;
      }
      case MESH_FACESEL_CHUNK:
      case MESH_VERTSEL_CHUNK: {
        std::vector<std::uint8_t> bits;
        ok = getArray(iload, bits);
        BitArray& sel = iload->CurChunkID() == MESH_FACESEL_CHUNK ? in.faceSel : in.vertSel;
        sel.SetSize(static_cast<int>(bits.size()));
        for (size_t i = 0; i < bits.size(); ++i) sel.Set(static_cast<int>(i), bits[i]);
        break;
      }
      case MESH_NORMALS_CHUNK: {
        std::vector<std::uint8_t> set;
        ok = getArray(iload, in.specified_) && getArray(iload, set);
        in.specifiedSet_.assign(set.begin(), set.end());
        break;
      }
      default: break;
    }
    // Also closes the chunk when its contents could not be read, and only then gives up.
    if (iload->CloseChunk() != IO_OK || !ok) return IO_ERROR;
  }
  // IO_END is the one regular way out of the loop.
  if (r != IO_END) return IO_ERROR;
  if (in.maps_.size() < 2) in.maps_.resize(2);
  // A selection saved for other counts than the mesh's is no selection of it.
  if (in.faceSel.GetSize() != static_cast<int>(in.faceData_.size()) ||
      in.vertSel.GetSize() != static_cast<int>(in.vertData_.size())) {
    // Size 0 means that no selection was saved, and it grows to a cleared one below. Any other
    // size that does not match is refused.
    if ((in.faceSel.GetSize() && in.faceSel.GetSize() != static_cast<int>(in.faceData_.size())) ||
        (in.vertSel.GetSize() && in.vertSel.GetSize() != static_cast<int>(in.vertData_.size())))
      return refuse(iload, u"mesh selection does not match its faces or vertices");
    in.faceSel.SetSize(static_cast<int>(in.faceData_.size()), TRUE);
    in.vertSel.SetSize(static_cast<int>(in.vertData_.size()), TRUE);
  }
  // IsValid below reads the mirrored counts, which are still those of the empty mesh until this
  // call.
  in.syncAll();
  if (!in.specified_.empty() &&
      (in.specified_.size() != in.faceData_.size() * 3 || in.specifiedSet_.size() != in.specified_.size()))
    return refuse(iload, u"mesh normals do not match its faces");
  if (!in.IsValid())
    return refuse(iload, u"mesh faces name vertices it does not have, or a map channel does not match its faces");
  *this = in;
  return IO_OK;
}
