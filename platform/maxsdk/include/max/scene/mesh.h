#pragma once
#include <memory>
// Triangle meshes: vertices, faces with smoothing groups, material ids and
// edge visibility, and map channels (channel 0 vertex colours, 1 the default
// texture coordinates, up to MAX_MESHMAPS - 1). Normals are built from the
// smoothing groups: corners of faces that share a vertex and a smoothing
// group (directly or through other faces around the vertex) share one normal:
// the mean of their face normals weighted by each face's angle at the vertex.
//
// The public arrays (verts, faces, tVerts, ...) point into storage the mesh
// owns; their counts change only through the set* calls, which re-point them.
#include <vector>

#include "max/core/bitarray.h"
#include "max/core/constants.h"
#include "max/core/maths.h"

class ISave;
class BaseInterface;
class ILoad;
class GraphicsWindow;
class Material;
class HitRegion;

using MtlID = unsigned short;
using UVVert = Point3;
using VertColor = Point3;

constexpr int MAX_MESHMAPS = 100;
// Edge visibility in the face flags; the material id lives in the upper 16
// bits.
constexpr DWORD EDGE_A = 0x1;
constexpr DWORD EDGE_B = 0x2;
constexpr DWORD EDGE_C = 0x4;
constexpr DWORD EDGE_ALL = EDGE_A | EDGE_B | EDGE_C;
constexpr DWORD FACE_HIDDEN = 0x8;
constexpr int FACE_MATID_SHIFT = 16;
constexpr DWORD FACE_MATID_MASK = 0xFFFF;
constexpr int EDGE_INVIS = 0;
constexpr int EDGE_VIS = 1;
// Map channel flag: the channel holds data.
constexpr DWORD MESHMAP_USED = 0x1;

class KMAX_API Face {
 public:
  DWORD v[3] = {0, 0, 0};
  DWORD smGroup = 0;
  DWORD flags = 0;

  void setVerts(DWORD a, DWORD b, DWORD c) {
    v[0] = a;
    v[1] = b;
    v[2] = c;
  }
  void setVerts(const int* vv) {
    setVerts(static_cast<DWORD>(vv[0]), static_cast<DWORD>(vv[1]), static_cast<DWORD>(vv[2]));
  }
  DWORD getVert(int i) const { return v[i]; }
  DWORD* getAllVerts() { return v; }
  void setSmGroup(DWORD g) { smGroup = g; }
  DWORD getSmGroup() const { return smGroup; }
  void setMatID(MtlID id) {
    flags = (flags & ~(FACE_MATID_MASK << FACE_MATID_SHIFT)) | (DWORD(id) << FACE_MATID_SHIFT);
  }
  MtlID getMatID() const { return static_cast<MtlID>((flags >> FACE_MATID_SHIFT) & FACE_MATID_MASK); }
  // Edge e runs from corner e to corner (e + 1) mod 3.
  void setEdgeVis(int edge, int visFlag);
  void setEdgeVisFlags(int va, int vb, int vc);
  int getEdgeVis(int edge) const { return (flags & (EDGE_A << edge)) ? EDGE_VIS : EDGE_INVIS; }
  void Hide() { flags |= FACE_HIDDEN; }
  void Show() { flags &= ~FACE_HIDDEN; }
  BOOL Hidden() const { return (flags & FACE_HIDDEN) ? TRUE : FALSE; }
  bool operator==(const Face& o) const {
    return v[0] == o.v[0] && v[1] == o.v[1] && v[2] == o.v[2] && smGroup == o.smGroup && flags == o.flags;
  }
  bool operator!=(const Face& o) const { return !(*this == o); }
};

// The corners of a face in a map channel, as indices of the channel's
// vertices.
class KMAX_API TVFace {
 public:
  DWORD t[3] = {0, 0, 0};
  TVFace() = default;
  TVFace(DWORD a, DWORD b, DWORD c) : t{a, b, c} {}
  void setTVerts(DWORD a, DWORD b, DWORD c) {
    t[0] = a;
    t[1] = b;
    t[2] = c;
  }
  void setTVerts(const int* vv) {
    setTVerts(static_cast<DWORD>(vv[0]), static_cast<DWORD>(vv[1]), static_cast<DWORD>(vv[2]));
  }
  DWORD getTVert(int i) const { return t[i]; }
  DWORD* getAllTVerts() { return t; }
  bool operator==(const TVFace& o) const { return t[0] == o.t[0] && t[1] == o.t[1] && t[2] == o.t[2]; }
  bool operator!=(const TVFace& o) const { return !(*this == o); }
};

// One map channel: its vertices and one face per mesh face.
class KMAX_API MeshMap {
 public:
  MeshMap() = default;
  MeshMap(const MeshMap& o) : flags(o.flags), tvData_(o.tvData_), tfData_(o.tfData_) { sync(); }
  MeshMap& operator=(const MeshMap& o) {
    flags = o.flags;
    tvData_ = o.tvData_;
    tfData_ = o.tfData_;
    sync();
    return *this;
  }
  DWORD flags = 0;
  UVVert* tv = nullptr;
  TVFace* tf = nullptr;
  int vnum = 0, fnum = 0;

  BOOL IsUsed() const { return (flags & MESHMAP_USED) ? TRUE : FALSE; }
  int getNumVerts() const { return vnum; }
  int getNumFaces() const { return fnum; }
  void setNumVerts(int n, BOOL keep = FALSE);
  void setNumFaces(int n, BOOL keep = FALSE);
  void Clear();
  bool operator==(const MeshMap& o) const;

 private:
  void sync();
  std::vector<UVVert> tvData_;
  std::vector<TVFace> tfData_;
};

// One normal of a vertex: the smoothing groups it serves and the direction.
class KMAX_API RNormal {
 public:
  Point3 getNormal() const { return normal; }
  void setNormal(const Point3& n) { normal = n; }
  DWORD getSmGroup() const { return smGroup; }
  Point3 normal;
  DWORD smGroup = 0;
};

// The normals of a vertex: rn, then ern for each further smoothing cluster
// (rFlags holds their count).
class KMAX_API RVertex {
 public:
  DWORD rFlags = 0;
  RNormal rn;
  std::vector<RNormal> ern;
  int NumNormals() const { return static_cast<int>(rFlags); }
  RNormal& Normal(int i) { return i == 0 ? rn : ern[static_cast<size_t>(i - 1)]; }
  const RNormal& Normal(int i) const { return i == 0 ? rn : ern[static_cast<size_t>(i - 1)]; }
};

class KMAX_API Mesh : public MaxHeapOperators {
 public:
  Mesh();
  Mesh(const Mesh& from);
  Mesh& operator=(const Mesh& from);
  virtual ~Mesh();

  // Counts; a negative count is refused (FALSE). With keep, what fits is
  // kept and new entries are zero; without, everything is zero.
  BOOL setNumVerts(int ct, BOOL keep = FALSE, BOOL synchronous = FALSE);
  int getNumVerts() const { return numVerts; }
  // Resizes the faces of every used map channel along with the faces.
  BOOL setNumFaces(int ct, BOOL keep = FALSE, BOOL synchronous = FALSE);
  int getNumFaces() const { return numFaces; }
  // Channel 1 (the default texture coordinates).
  BOOL setNumTVerts(int ct, BOOL keep = FALSE);
  int getNumTVerts() const { return numTVerts; }
  BOOL setNumTVFaces(int ct, BOOL keep = FALSE, int oldCt = 0);
  // Channel 0 (vertex colours).
  BOOL setNumVertCol(int ct, BOOL keep = FALSE);
  int getNumVertCol() const { return numCVerts; }
  BOOL setNumVCFaces(int ct, BOOL keep = FALSE, int oldCt = 0);

  void setVert(int i, const Point3& p) {
    verts[i] = p;
    InvalidateGeomCache();
  }
  void setVert(int i, float x, float y, float z) { setVert(i, Point3(x, y, z)); }
  Point3& getVert(int i) { return verts[i]; }
  const Point3& getVert(int i) const { return verts[i]; }
  Point3* getVertPtr(int i) { return verts + i; }
  void setTVert(int i, const UVVert& p) { tVerts[i] = p; }
  void setTVert(int i, float x, float y, float z) { tVerts[i] = UVVert(x, y, z); }
  UVVert& getTVert(int i) { return tVerts[i]; }
  void setFaceMtlIndex(int i, MtlID id) { faces[i].setMatID(id); }
  MtlID getFaceMtlIndex(int i) const { return faces[i].getMatID(); }

  // Map channels. Channel `mp` exists when mp < getNumMaps(); it holds data
  // when mapSupport(mp).
  int getNumMaps() const { return static_cast<int>(maps_.size()); }
  // Out-of-range counts are clamped to 0..MAX_MESHMAPS.
  void setNumMaps(int ct, BOOL keep = FALSE);
  BOOL mapSupport(int mp) const;
  // Turning a channel on gives it one face per mesh face (corners at map
  // vertex 0) when it had none; turning it off frees its data.
  void setMapSupport(int mp, BOOL support = TRUE);
  void setNumMapVerts(int mp, int ct, BOOL keep = FALSE);
  int getNumMapVerts(int mp) const;
  void setNumMapFaces(int mp, int ct, BOOL keep = FALSE, int oldCt = 0);
  int getNumMapFaces(int mp) const;
  UVVert* mapVerts(int mp);
  TVFace* mapFaces(int mp);
  void setMapVert(int mp, int i, const UVVert& xyz);
  // The channel itself; MaxSDK::Util::OutOfRangeException for a channel the
  // mesh does not have.
  MeshMap& Map(int mp);
  const MeshMap& Map(int mp) const;
  void FreeAllMaps() {
    maps_.clear();
    syncAll();
  }

  // Normals. buildNormals computes face normals and, from the smoothing
  // groups, the normals of every vertex; the getters build them first when
  // the geometry or the topology changed since.
  void buildNormals();
  void buildRenderNormals() { buildNormals(); }
  void checkNormals(BOOL) {
    if (!normalsBuilt_) buildNormals();
  }
  Point3 getFaceNormal(int f);
  void setFaceNormal(int f, const Point3& n);
  // The vertex's first normal (its only one unless smoothing groups split it).
  Point3 getNormal(int v);
  RVertex& getRVert(int v);
  // The normal of corner `corner` of face `f`: the face normal when the face
  // has no smoothing group, otherwise the vertex's normal for its group.
  Point3 getFaceVertexNormal(int f, int corner);
  // Explicit per-corner normals (set by importers and tools) override the
  // smoothing groups until cleared.
  void SetSpecifiedNormal(int f, int corner, const Point3& n);
  bool HasSpecifiedNormals() const { return !specified_.empty(); }
  void ClearSpecifiedNormals() {
    specified_.clear();
    specifiedSet_.clear();
  }

  // Caches follow the vertices (geometry) and the faces (topology).
  void InvalidateGeomCache();
  void InvalidateTopologyCache();
  void EnableEdgeList(int flag) { edgeList_ = flag != 0; }

  // The box of the vertices, through tm when given; empty without vertices.
  Box3 getBoundingBox(Matrix3* tm = nullptr);
  // Draws the mesh through the window's transform: with GW_WIREFRAME in
  // the render limits its visible edges, else its faces (and, with
  // GW_POLY_EDGES, their visible edges); GW_BACKCULL leaves out the faces
  // turned away from the eye. Hidden faces are never drawn.
  void render(GraphicsWindow* gw, Material* ma, RECT* rp, int compFlags, int numMat = 1);
  // Whether what render draws touches the region; with abortOnHit the test
  // stops at the first hit. The window's limits and region come back as
  // they were; its hit code is left set on a hit.
  BOOL select(GraphicsWindow* gw, Material* ma, HitRegion* hr, int abortOnHit = FALSE, int numMat = 1);
  // Edges (face, edge) used by one face only.
  int FindOpenEdges(std::vector<std::pair<int, int>>& edges) const;

  // Copies what `channels` names from `amesh` (the whole mesh for
  // ALL_CHANNELS): TOPO faces, GEOM vertices, TEXMAP and VERTCOLOR the map
  // channels, SELECT the selections.
  void DeepCopy(const Mesh* amesh, ChannelMask channels);
  void FreeAll();
  // True when every face names vertices the mesh has and every used map
  // channel has one face per mesh face naming its own vertices.
  bool IsValid() const;
  bool operator==(const Mesh& o) const;
  bool operator!=(const Mesh& o) const { return !(*this == o); }

  // Chunked persistence. Load refuses (IO_ERROR) counts that exceed the data,
  // faces that name missing vertices and map channels out of range.
  IOResult Save(ISave* isave);
  IOResult Load(ILoad* iload);
  // The mesh's display interface (IMESH_DISPLAY2_INTERFACE_ID,
  // max/graphics/objectdisplay.h), made on first use and never copied.
  BaseInterface* GetInterface(Interface_ID id);

  // Selections, one bit per face and per vertex (sized with them).
  BitArray faceSel;
  BitArray vertSel;

  int numVerts = 0;
  int numFaces = 0;
  int numTVerts = 0;
  int numCVerts = 0;
  Point3* verts = nullptr;
  Face* faces = nullptr;
  UVVert* tVerts = nullptr;
  TVFace* tvFace = nullptr;
  VertColor* vertCol = nullptr;
  TVFace* vcFace = nullptr;

 private:
  void syncAll();
  MeshMap& ensureMap(int mp);
  std::vector<Point3> vertData_;
  std::vector<Face> faceData_;
  std::vector<MeshMap> maps_;
  std::vector<Point3> faceNormals_;
  std::vector<RVertex> rVerts_;
  std::vector<Point3> specified_;  // 3 per face when any is set
  std::vector<bool> specifiedSet_;
  bool normalsBuilt_ = false;
  bool edgeList_ = false;
  std::shared_ptr<BaseInterface> display_;
};
