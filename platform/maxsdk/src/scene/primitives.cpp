// The host's geometric primitives: box, sphere, plane and cylinder, each a
// simple object whose mesh is built from its parameter block at a time and
// holds where every parameter read for it holds.
#include <cmath>
#include <map>
#include <tuple>
#include <vector>

#include "max/core/classdesc.h"
#include "max/params/iparamb2.h"
#include "max/scene/primitives.h"
#include "max/scene/simpleobject.h"

namespace {
constexpr float kPi = 3.14159265358979323846f;

// Faces, vertices and texture coordinates gathered before they are handed to
// the mesh in one go.
class MeshBuild {
 public:
  // The index returned stays correct because vertices are only appended and into() copies them in
  // the same order. Faces can therefore store it as soon as the point is added.
  DWORD vert(const Point3& p) {
    verts.push_back(p);
    return static_cast<DWORD>(verts.size() - 1);
  }
  DWORD tvert(float u, float v) {
    tv.emplace_back(u, v, 0.0f);
    return static_cast<DWORD>(tv.size() - 1);
  }
  // The face and its texture face are pushed together, so entry i of faces and entry i of tf
  // describe the same triangle. The flags e0, e1 and e2 belong to the edges v0-v1, v1-v2 and
  // v2-v0.
  void tri(const DWORD (&v)[3], const DWORD (&t)[3], DWORD smGroup, MtlID mat, int e0, int e1, int e2) {
    Face f;
    f.setVerts(v[0], v[1], v[2]);
    f.setSmGroup(smGroup);
    f.setMatID(mat);
    f.setEdgeVisFlags(e0, e1, e2);
    faces.push_back(f);
    tf.emplace_back(t[0], t[1], t[2]);
  }
  // a b c d counter-clockwise seen from outside; the diagonal a-c is hidden.
  void quad(DWORD a, DWORD b, DWORD c, DWORD d, DWORD ta, DWORD tb, DWORD tc, DWORD td, DWORD smGroup, MtlID mat) {
    tri({a, b, c}, {ta, tb, tc}, smGroup, mat, EDGE_VIS, EDGE_VIS, EDGE_INVIS);
    tri({a, c, d}, {ta, tc, td}, smGroup, mat, EDGE_INVIS, EDGE_VIS, EDGE_VIS);
  }
  // FreeAll comes first, so with mapCoords false the mesh keeps no texture faces from an earlier
  // build. Each array is sized before it is filled, because the copies write straight into the
  // mesh's own storage.
  void into(Mesh& m, bool mapCoords) const {
    m.FreeAll();
    m.setNumVerts(static_cast<int>(verts.size()));
    std::copy(verts.begin(), verts.end(), m.verts);
    m.setNumFaces(static_cast<int>(faces.size()));
    std::copy(faces.begin(), faces.end(), m.faces);
    if (mapCoords) {
      m.setNumTVerts(static_cast<int>(tv.size()));
      std::copy(tv.begin(), tv.end(), m.tVerts);
      m.setNumTVFaces(static_cast<int>(tf.size()));
      std::copy(tf.begin(), tf.end(), m.tvFace);
    }
    // The arrays were written directly, so whatever the mesh had cached from the old geometry and
    // topology, such as its bounding box, has to be dropped here.
    m.InvalidateGeomCache();
    m.InvalidateTopologyCache();
  }
  std::vector<Point3> verts;
  std::vector<Face> faces;
  std::vector<UVVert> tv;
  std::vector<TVFace> tf;
};

// One descriptor type serves all four primitives; they differ in the name, the class ID and the
// maker function that Create calls. The name pointer is stored and not copied, so the text must
// outlive the descriptor, as the literals below do.
class PrimitiveClassDesc : public ClassDesc2 {
 public:
  using Maker = Object* (*)(PrimitiveClassDesc*);
  PrimitiveClassDesc(const MCHAR* name, Class_ID id, Maker make) : name_(name), id_(id), make_(make) {}
  int IsPublic() override { return 1; }
  void* Create(BOOL) override { return make_(this); }
  const MCHAR* ClassName() override { return name_; }
  const MCHAR* InternalName() override { return name_; }
  SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
  Class_ID ClassID() override { return id_; }
  const MCHAR* Category() override { return u"Standard Primitives"; }

 private:
  const MCHAR* name_;
  Class_ID id_;
  Maker make_;
};

class HostPrimitive : public SimpleObject2 {
 public:
  // MakeAutoParamBlocks creates the block declared for this descriptor with P_AUTO_CONSTRUCT, so a
  // new primitive starts with its default parameters.
  explicit HostPrimitive(PrimitiveClassDesc* cd) : cd_(cd) { cd->MakeAutoParamBlocks(this); }
  Class_ID ClassID() override { return cd_->ClassID(); }
  void GetClassName(MSTR& s) override { s = cd_->ClassName(); }
  const MCHAR* GetObjectName() override { return cd_->ClassName(); }
  void InitNodeName(MSTR& s) override { s = cd_->ClassName(); }
  // Create gives the copy a default block of its own, which the clone of this object's block then
  // replaces in reference 0. The owner is set afterwards so that the cloned block belongs to the
  // copy and not to the object it came from.
  RefTargetHandle Clone(RemapDir& remap) override {
    auto* o = static_cast<HostPrimitive*>(cd_->Create(FALSE));
    o->ReplaceReference(0, pblock2 ? remap.CloneRef(pblock2) : nullptr);
    if (o->pblock2) o->pblock2->SetOwner(o);
    BaseClone(this, o, remap);
    remap.AddEntry(this, o);
    return o;
  }
  // Validity starts at FOREVER and each parameter read narrows it, so the mesh ends up valid for
  // the overlap of the intervals read. If only the radius is animated, that is the radius's
  // interval. t_ must be set before build(), whose reads use it. Without a block the mesh is empty
  // and valid for all time.
  void BuildMesh(TimeValue t) override {
    ivalid = FOREVER;
    MeshBuild b;
    bool mapCoords = false;
    if (pblock2) {
      t_ = t;
      build(b);
      mapCoords = flag(kMapCoords);
    }
    b.into(mesh, mapCoords);
  }

  // Parameter 0 of every primitive's block is the mapping switch.
  static constexpr ParamID kMapCoords = 0;

 protected:
  // Called from BuildMesh with pblock2 set. An implementation must read its parameters through
  // real(), count() or flag(); a value fetched without narrowing ivalid would leave a stale mesh
  // in use after that value changes.
  virtual void build(MeshBuild& b) = 0;
  // GetValue intersects ivalid with the interval over which this value holds, so the read itself
  // records the dependency.
  float real(ParamID id) {
    float v = 0.0f;
    pblock2->GetValue(id, t_, v, ivalid);
    return v;
  }
  int count(ParamID id) {
    int v = 0;
    pblock2->GetValue(id, t_, v, ivalid);
    return v;
  }
  bool flag(ParamID id) { return count(id) != 0; }

 private:
  PrimitiveClassDesc* cd_;
  // Time of the build in progress, kept here so that the parameter readers need only an ID.
  TimeValue t_ = 0;
};

// Box ------------------------------------------------------------------------
enum { box_mapcoords, box_length, box_width, box_height, box_lsegs, box_wsegs, box_hsegs };

// A box centred on the origin in x and y, standing on z = 0 and rising to its height. Sides share
// their vertices along common edges but not their texture vertices, so each side is mapped over
// the full 0 to 1 square.
class BoxObject : public HostPrimitive {
 public:
  using HostPrimitive::HostPrimitive;

 protected:
  // The segment counts are divisors below and must be at least 1, the low end of their range in
  // the block. With one segment each way the result is 8 vertices, 24 texture vertices and 12
  // faces.
  void build(MeshBuild& b) override {
    const float L = real(box_length), W = real(box_width), H = real(box_height);
    const int nl = count(box_lsegs), nw = count(box_wsegs), nh = count(box_hsegs);
    // Lattice points (i along x, j along y, k along z), shared by the sides
    // that meet there.
    std::map<std::tuple<int, int, int>, DWORD> lattice;
    // Returns the vertex for a lattice point, creating it on first use. Without the lookup each
    // side would have its own copies and the box would come apart along its edges. With W = 10 and
    // nw = 2, i = 0, 1, 2 gives x = -5, 0, 5.
    auto at = [&](int i, int j, int k) {
      const auto key = std::make_tuple(i, j, k);
      auto it = lattice.find(key);
      if (it != lattice.end()) return it->second;
      const DWORD v = b.vert(Point3(-W / 2 + W * i / nw, -L / 2 + L * j / nl, H * k / nh));
      lattice.emplace(key, v);
      return v;
    };
    // Each side: its origin and two lattice directions whose cross product
    // points out of the box.
    struct Side {
      // Origin and steps are in lattice units, not lengths. The quads run from a point along u,
      // then along v, so u x v decides which way they face.
      int o[3], u[3], v[3];
      char nu, nv;  // which count runs along u and v: 'w', 'l' or 'h'
    };
    // The position in this table is also the side's material ID and smoothing bit, so reordering
    // the rows changes both. The back, for example, starts at (nw, nl, 0) and walks towards -x:
    // (-1,0,0) x (0,0,1) = (0,1,0), which points outwards along +y.
    const Side sides[6] = {
        {{0, 0, nh}, {1, 0, 0}, {0, 1, 0}, 'w', 'l'},    // top, +z
        {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, 'l', 'w'},     // bottom, -z
        {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, 'w', 'h'},     // front, -y
        {{nw, 0, 0}, {0, 1, 0}, {0, 0, 1}, 'l', 'h'},    // right, +x
        {{nw, nl, 0}, {-1, 0, 0}, {0, 0, 1}, 'w', 'h'},  // back, +y
        {{0, nl, 0}, {0, -1, 0}, {0, 0, 1}, 'l', 'h'},   // left, -x
    };
    auto n = [&](char c) { return c == 'w' ? nw : c == 'l' ? nl : nh; };
    for (int s = 0; s < 6; ++s) {
      const Side& sd = sides[s];
      const int nu = n(sd.nu), nv = n(sd.nv);
      // Both lists are filled in step, one row of nu + 1 points after another; idx() below depends
      // on that order.
      std::vector<DWORD> vid, tid;
      for (int bv = 0; bv <= nv; ++bv)
        for (int au = 0; au <= nu; ++au) {
          vid.push_back(at(sd.o[0] + au * sd.u[0] + bv * sd.v[0], sd.o[1] + au * sd.u[1] + bv * sd.v[1],
                           sd.o[2] + au * sd.u[2] + bv * sd.v[2]));
          tid.push_back(b.tvert(static_cast<float>(au) / nu, static_cast<float>(bv) / nv));
        }
      const auto idx = [nu](int au, int bv) { return static_cast<size_t>(bv * (nu + 1) + au); };
      for (int bv = 0; bv < nv; ++bv)
        for (int au = 0; au < nu; ++au) {
          const size_t a = idx(au, bv), bb = idx(au + 1, bv), c = idx(au + 1, bv + 1), d = idx(au, bv + 1);
          // A smoothing bit per side (1, 2, 4 up to 32) keeps the box's edges sharp although the
          // sides share vertices.
          b.quad(vid[a], vid[bb], vid[c], vid[d], tid[a], tid[bb], tid[c], tid[d], 1u << s, static_cast<MtlID>(s));
        }
    }
  }
};

// Sphere ---------------------------------------------------------------------
enum { sph_mapcoords, sph_radius, sph_segs, sph_smooth };

// A sphere about the origin with its poles on the z axis, made of a triangle fan at each pole and
// bands of quads between the rings.
class SphereObject : public HostPrimitive {
 public:
  using HostPrimitive::HostPrimitive;

 protected:
  void build(MeshBuild& b) override {
    const float r = real(sph_radius);
    // R is the number of bands from pole to pole, rounded down, so S = 5 gives 2. It must be at
    // least 2, or there is no ring for the fans to use; the block's minimum of 4 segments ensures
    // that. The default S = 32 gives R = 16, 482 vertices and 960 faces.
    const int S = count(sph_segs), R = S / 2;
    // Group 0 means no smoothing, so the faces are shaded flat; group 1 on every face shades the
    // sphere as one surface.
    const DWORD sm = flag(sph_smooth) ? 1 : 0;
    // Vertices: the top pole, rings 1 .. R-1 of S each, the bottom pole.
    // Texture vertices: a grid of (S+1) x (R+1), the last column repeating
    // the first at u = 1.
    const DWORD top = b.vert(Point3(0.0f, 0.0f, r));
    std::vector<DWORD> ring;
    for (int k = 1; k < R; ++k) {
      // The angle is measured from +z, so ring 1 lies next to the top pole and ring R-1 next to
      // the bottom one.
      const float th = kPi * k / R;
      for (int s = 0; s < S; ++s) {
        const float ph = 2.0f * kPi * s / S;
        ring.push_back(
            b.vert(Point3(r * std::sin(th) * std::cos(ph), r * std::sin(th) * std::sin(ph), r * std::cos(th))));
      }
    }
    const DWORD bottom = b.vert(Point3(0.0f, 0.0f, -r));
    for (int k = 0; k <= R; ++k)
      for (int s = 0; s <= S; ++s) b.tvert(static_cast<float>(s) / S, 1.0f - static_cast<float>(k) / R);
    // The remainder makes column S the same vertex as column 0, which closes the sphere. t() does
    // not wrap: it uses the extra column at u = 1, or the last strip would run backwards from
    // (S-1)/S to 0 across the whole map.
    auto v = [&](int k, int s) { return ring[static_cast<size_t>((k - 1) * S + s % S)]; };
    // Computes the index instead of storing it, which holds only while the grid is the first thing
    // added with tvert() and is added row by row.
    auto t = [&](int k, int s) { return static_cast<DWORD>(k * (S + 1) + s); };
    for (int s = 0; s < S; ++s) {
      b.tri({top, v(1, s), v(1, s + 1)}, {t(0, s), t(1, s), t(1, s + 1)}, sm, 0, EDGE_VIS, EDGE_VIS, EDGE_VIS);
      // Quads fill the bands between rings. With S = 4 there is a single ring, so this loop does
      // not run and the two fans give 8 faces.
      for (int k = 1; k < R - 1; ++k)
        b.quad(v(k, s), v(k + 1, s), v(k + 1, s + 1), v(k, s + 1), t(k, s), t(k + 1, s), t(k + 1, s + 1), t(k, s + 1),
               sm, 0);
      b.tri({v(R - 1, s), bottom, v(R - 1, s + 1)}, {t(R - 1, s), t(R, s), t(R - 1, s + 1)}, sm, 0, EDGE_VIS, EDGE_VIS,
            EDGE_VIS);
    }
  }
};

// Plane ----------------------------------------------------------------------
enum { pl_mapcoords, pl_length, pl_width, pl_lsegs, pl_wsegs };

// A flat grid centred on the origin at z = 0, with its width along x and its length along y. The
// faces point along +z only.
class PlaneObject : public HostPrimitive {
 public:
  using HostPrimitive::HostPrimitive;

 protected:
  void build(MeshBuild& b) override {
    const float L = real(pl_length), W = real(pl_width);
    const int nl = count(pl_lsegs), nw = count(pl_wsegs);
    for (int j = 0; j <= nl; ++j)
      for (int i = 0; i <= nw; ++i) {
        // Each vertex is added together with its texture vertex, so one index from id() serves for
        // both.
        b.vert(Point3(-W / 2 + W * i / nw, -L / 2 + L * j / nl, 0.0f));
        b.tvert(static_cast<float>(i) / nw, static_cast<float>(j) / nl);
      }
    // Rows hold nw + 1 points: with nw = 4, point (1, 2) is 2 * 5 + 1 = 11.
    auto id = [nw](int i, int j) { return static_cast<DWORD>(j * (nw + 1) + i); };
    for (int j = 0; j < nl; ++j)
      for (int i = 0; i < nw; ++i)
        b.quad(id(i, j), id(i + 1, j), id(i + 1, j + 1), id(i, j + 1), id(i, j), id(i + 1, j), id(i + 1, j + 1),
               id(i, j + 1), 1, 0);
  }
};

// Cylinder -------------------------------------------------------------------
enum { cyl_mapcoords, cyl_radius, cyl_height, cyl_hsegs, cyl_sides, cyl_smooth };

// A closed cylinder standing on z = 0 around the z axis. The side and both caps share the rim
// vertices, but each has its own texture vertices.
class CylinderObject : public HostPrimitive {
 public:
  using HostPrimitive::HostPrimitive;

 protected:
  // Both counts are divisors and must not be 0. The defaults of 1 height segment and 18 sides give
  // 38 vertices and 72 faces.
  void build(MeshBuild& b) override {
    const float r = real(cyl_radius), h = real(cyl_height);
    const int H = count(cyl_hsegs), S = count(cyl_sides);
    // The caps use group 1, so group 2 smooths the side around without blending it into the caps
    // at the rim. Group 0 leaves the side faceted.
    const DWORD side = flag(cyl_smooth) ? 2 : 0;
    // Rings 0 .. H of S vertices, then the bottom and top centres.
    for (int k = 0; k <= H; ++k)
      for (int s = 0; s < S; ++s) {
        const float ph = 2.0f * kPi * s / S;
        b.vert(Point3(r * std::cos(ph), r * std::sin(ph), h * k / H));
      }
    const DWORD bottom = b.vert(Point3(0.0f, 0.0f, 0.0f));
    const DWORD top = b.vert(Point3(0.0f, 0.0f, h));
    // Relies on the rings being the first vertices added. The remainder joins the last side to the
    // first.
    auto v = [S](int k, int s) { return static_cast<DWORD>(k * S + s % S); };
    // Texture vertices: the side's (S+1) x (H+1) grid, then each cap's
    // centre and rim (S+1 each).
    for (int k = 0; k <= H; ++k)
      for (int s = 0; s <= S; ++s) b.tvert(static_cast<float>(s) / S, static_cast<float>(k) / H);
    auto ts = [S](int k, int s) { return static_cast<DWORD>(k * (S + 1) + s); };
    // The bottom cap is mapped as seen from below, so that both caps'
    // coordinates turn the way their faces do.
    DWORD capT[2];
    // Only the centre's index is kept, since tc() finds the rim right behind it. With H = 1 and S
    // = 18 the side grid takes 0 to 37, so the cap centres are 38 and 57.
    for (int cap = 0; cap < 2; ++cap) {
      capT[cap] = b.tvert(0.5f, 0.5f);
      const float flip = cap == 0 ? -1.0f : 1.0f;
      for (int s = 0; s < S; ++s) {
        const float ph = 2.0f * kPi * s / S;
        b.tvert(0.5f + 0.5f * std::cos(ph), 0.5f + flip * 0.5f * std::sin(ph));
      }
    }
    // Wraps, unlike ts(): a cap's rim closes on itself in the map, so it needs no second copy of
    // the first point.
    auto tc = [S](DWORD centre, int s) { return centre + 1 + static_cast<DWORD>(s % S); };
    for (int s = 0; s < S; ++s) {
      // The rim points are taken in reverse order here so that the bottom faces down. Only the rim
      // edge is visible, which hides the spokes of the cap. Material IDs are 1 for the bottom, 0
      // for the top and 2 for the side.
      b.tri({bottom, v(0, s + 1), v(0, s)}, {capT[0], tc(capT[0], s + 1), tc(capT[0], s)}, 1, 1, EDGE_INVIS, EDGE_VIS,
            EDGE_INVIS);
      for (int k = 0; k < H; ++k)
        b.quad(v(k, s), v(k, s + 1), v(k + 1, s + 1), v(k + 1, s), ts(k, s), ts(k, s + 1), ts(k + 1, s + 1),
               ts(k + 1, s), side, 2);
      b.tri({top, v(H, s), v(H, s + 1)}, {capT[1], tc(capT[1], s), tc(capT[1], s + 1)}, 1, 0, EDGE_INVIS, EDGE_VIS,
            EDGE_INVIS);
    }
  }
};

// Each instantiation is a plain function that fits Maker, so a descriptor can hold it as a simple
// pointer.
template <class T>
Object* make(PrimitiveClassDesc* cd) {
  return new T(cd);
}

// Objects at file scope are constructed in the order they are written. The descriptors must stay
// above the parameter blocks that take their addresses, and the registrar must stay last.
PrimitiveClassDesc boxDesc(u"Box", BOX_CLASS_ID, make<BoxObject>);
PrimitiveClassDesc sphereDesc(u"Sphere", SPHERE_CLASS_ID, make<SphereObject>);
PrimitiveClassDesc planeDesc(u"Plane", PLANE_CLASS_ID, make<PlaneObject>);
PrimitiveClassDesc cylinderDesc(u"Cylinder", CYLINDER_CLASS_ID, make<CylinderObject>);

// Sizes are not negative (a negative one would turn the faces inside out);
// segment counts keep meshes within a few million faces.
constexpr double kMaxSize = 1.0e7;

// The 0 after P_AUTO_CONSTRUCT is the reference slot of the block, the same slot that Clone
// replaces. At 200 segments each way the box reaches 480,000 faces.
ParamBlockDesc2 boxBlock(0, u"Box parameters", 0, &boxDesc, P_AUTO_CONSTRUCT, 0, [](ParamBlockDesc2& b) {
  b.param<TYPE_BOOL>(box_mapcoords, u"mapcoords", 0, 0)
      .def(TRUE)
      .param<TYPE_WORLD>(box_length, u"length", P_ANIMATABLE, 0)
      .def(10.0)
      .range(0.0, kMaxSize)
      .param<TYPE_WORLD>(box_width, u"width", P_ANIMATABLE, 0)
      .def(10.0)
      .range(0.0, kMaxSize)
      .param<TYPE_WORLD>(box_height, u"height", P_ANIMATABLE, 0)
      .def(10.0)
      .range(0.0, kMaxSize)
      .param<TYPE_INT>(box_lsegs, u"lengthsegs", P_ANIMATABLE, 0)
      .def(1)
      .range(1, 200)
      .param<TYPE_INT>(box_wsegs, u"widthsegs", P_ANIMATABLE, 0)
      .def(1)
      .range(1, 200)
      .param<TYPE_INT>(box_hsegs, u"heightsegs", P_ANIMATABLE, 0)
      .def(1)
      .range(1, 200);
});
// The minimum of 4 segments is what build() needs for one ring. At 400 segments the sphere has
// 159,200 faces.
ParamBlockDesc2 sphereBlock(0, u"Sphere parameters", 0, &sphereDesc, P_AUTO_CONSTRUCT, 0, [](ParamBlockDesc2& b) {
  b.param<TYPE_BOOL>(sph_mapcoords, u"mapcoords", 0, 0)
      .def(TRUE)
      .param<TYPE_WORLD>(sph_radius, u"radius", P_ANIMATABLE, 0)
      .def(10.0)
      .range(0.0, kMaxSize)
      .param<TYPE_INT>(sph_segs, u"segs", P_ANIMATABLE, 0)
      .def(32)
      .range(4, 400)
      .param<TYPE_BOOL>(sph_smooth, u"smooth", 0, 0)
      .def(TRUE);
});
// At 1000 by 1000 segments the plane has two million faces.
ParamBlockDesc2 planeBlock(0, u"Plane parameters", 0, &planeDesc, P_AUTO_CONSTRUCT, 0, [](ParamBlockDesc2& b) {
  b.param<TYPE_BOOL>(pl_mapcoords, u"mapcoords", 0, 0)
      .def(TRUE)
      .param<TYPE_WORLD>(pl_length, u"length", P_ANIMATABLE, 0)
      .def(10.0)
      .range(0.0, kMaxSize)
      .param<TYPE_WORLD>(pl_width, u"width", P_ANIMATABLE, 0)
      .def(10.0)
      .range(0.0, kMaxSize)
      .param<TYPE_INT>(pl_lsegs, u"lengthsegs", P_ANIMATABLE, 0)
      .def(4)
      .range(1, 1000)
      .param<TYPE_INT>(pl_wsegs, u"widthsegs", P_ANIMATABLE, 0)
      .def(4)
      .range(1, 1000);
});
// Three sides are the fewest that enclose a volume. At both maximums the cylinder has 2,002,000
// faces.
ParamBlockDesc2 cylinderBlock(0, u"Cylinder parameters", 0, &cylinderDesc, P_AUTO_CONSTRUCT, 0, [](ParamBlockDesc2& b) {
  b.param<TYPE_BOOL>(cyl_mapcoords, u"mapcoords", 0, 0)
      .def(TRUE)
      .param<TYPE_WORLD>(cyl_radius, u"radius", P_ANIMATABLE, 0)
      .def(5.0)
      .range(0.0, kMaxSize)
      .param<TYPE_WORLD>(cyl_height, u"height", P_ANIMATABLE, 0)
      .def(10.0)
      .range(0.0, kMaxSize)
      .param<TYPE_INT>(cyl_hsegs, u"heightsegs", P_ANIMATABLE, 0)
      .def(1)
      .range(1, 1000)
      .param<TYPE_INT>(cyl_sides, u"sides", P_ANIMATABLE, 0)
      .def(18)
      .range(3, 1000)
      .param<TYPE_BOOL>(cyl_smooth, u"smooth", 0, 0)
      .def(TRUE);
});

// Registration happens in the constructor, while the library's static objects are being set up. By
// then the descriptors and their blocks above are complete.
struct Registrar {
  Registrar() {
    ClassDirectory& dir = ClassDirectory::GetInstance();
    for (PrimitiveClassDesc* cd : {&boxDesc, &sphereDesc, &planeDesc, &cylinderDesc}) dir.AddClass(cd, MSTR(u"host"));
  }
} registrar;
}  // namespace
