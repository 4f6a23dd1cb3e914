/*
 * Finds the matching target point by casting a ray in texture space. Update evaluates the target
 * node and lays its usable faces flat, at their texture coordinates, in a tree; Shade sends a ray
 * through the shaded point's coordinates, goes back from the hit face to the target's surface and
 * encodes the offset. Shade reads only what Update has cached, so Update has to run first. The
 * cache is governed by ivalid: construction, cloning, loading, a reset or a parameter change
 * empties it, and the next Update refills it.
 */
#include "vectorbake.h"

#include <cmath>

#include "kalo/channelsink.h"
#include "kalo/interface.h"
#include "mapscaffold/mapbase.h"
#include "materialscaffold/classdesc.h"
#include "materialscaffold/dlgprocs.h"
#include "materialscaffold/module.h"
#include "max/io/isave.h"
#include "max/scene/inode.h"
#include "max/scene/object.h"

namespace KaloVectorDispl {

namespace {

using KUtils::Vector;

// Defined ahead of theBlock, whose constructor takes its address: objects of one source file are
// constructed in the order of their definitions.
KaloHostEntry::SkeletonClassDesc<KaloVectorDisplBake> theClassDesc;

void declare(ParamBlockDesc2& d) {
  // One id for the pick button and an edit and spinner pair for each of the three numbers: 1 + 3 *
  // 2 = 7.
  const int n = KaloMaterials::takeControlIds(7);
  d.rollout(0, 0);
  d.param<TYPE_INODE>(kTargetGeometry, u"target_geometry", 0, 0).ui(TYPE_PICKNODEBUTTON, {n});
  d.param<TYPE_INT>(kBakeMapChannel, u"map_channel", 0, 0)
      .def(1)
      .range(0, 100)
      .ui(TYPE_SPINNER, {n + 1, n + 2})
      .spinner(EDITTYPE_INT, 1.0f);
  d.param<TYPE_WORLD>(kDisplacementAmount, u"displacement_amount", 0, 0)
      .def(1.0)
      .range(-1000000.0, 1000000.0)
      .ui(TYPE_SPINNER, {n + 3, n + 4})
      .spinner(EDITTYPE_UNIVERSE, 1.0f);
  d.param<TYPE_WORLD>(kDisplacementShift, u"displacement_shift", 0, 0)
      .def(-0.5)
      .range(-1000000.0, 1000000.0)
      .ui(TYPE_SPINNER, {n + 5, n + 6})
      .spinner(EDITTYPE_UNIVERSE, 1.0f);
}

// The bake's own counter starts at 100 as the normal map's does.
ParamBlockDesc2 theBlock(0, u"KaloVectorDisplBake Parameters", 0, &theClassDesc, P_AUTO_CONSTRUCT | P_AUTO_UI, 0,
                         declare);

Vector normalizeOrKeep(const Vector& v) {
  const float l = v.length();
  // Comparing by multiplication needs no special case for length 0: 0 >= 0 holds and v is returned
  // before any division.
  const float m = std::fmax(std::fabs(v.x), std::fmax(std::fabs(v.y), std::fabs(v.z)));
  return m >= 1e18f * l ? v : v * (1.0f / l);
}

Vector vec(const Point3& p) { return Vector(p.x, p.y, p.z); }

// The coordinates of d in the frame (a, b, c): (d.(b x c), d.(c x a),
// d.(a x b)) / det in double precision; the identity for a singular frame.
Vector inFrame(const Vector& d, const Vector& a, const Vector& b, const Vector& c) {
  // Cramer's rule, so the axes may be skewed, where plain dot products with them would give wrong
  // coordinates.
  const Vector bc = cross(b, c), ca = cross(c, a), ab = cross(a, b);
  const double det = double(ab.x) * c.x + double(ab.y) * c.y + double(ab.z) * c.z;
  if (det == 0.0) return d;
  auto dotd = [&](const Vector& v) { return double(d.x) * v.x + double(d.y) * v.y + double(d.z) * v.z; };
  return Vector(float(dotd(bc) / det), float(dotd(ca) / det), float(dotd(ab) / det));
}

}  // namespace

ClassDesc2* bakeClassDesc() { return &theClassDesc; }

KaloVectorDisplBake::KaloVectorDisplBake() {
  ivalid.SetEmpty();
  theClassDesc.MakeAutoParamBlocks(this);
}

KaloVectorDisplBake::~KaloVectorDisplBake() { DeleteAllRefs(); }

RefTargetHandle KaloVectorDisplBake::Clone(RemapDir& remap) {
  auto* m = new KaloVectorDisplBake();
  // The constructor has already made a default block; the cloned one takes its place. The tree is
  // not copied: the clone builds its own at its first Update.
  m->ReplaceReference(0, remap.CloneRef(pblock));
  m->ivalid.SetEmpty();
  BaseClone(this, m, remap);
  return m;
}

RefResult KaloVectorDisplBake::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message,
                                                BOOL) {
  if (message == REFMSG_CHANGE && target == pblock) {
    if (pblock->GetDesc()) pblock->GetDesc()->InvalidateUI(pblock->LastNotifyParamID(), -1);
    ivalid.SetEmpty();
  }
  return REF_SUCCEED;
}

void KaloVectorDisplBake::Reset() {
  ivalid.SetEmpty();
  theClassDesc.Reset(this, TRUE);
}

// Not a mere query: it runs Update, which may rebuild the tree. The answer is ivalid; v only fills
// the argument.
Interval KaloVectorDisplBake::Validity(TimeValue t) {
  Interval v = FOREVER;
  Update(t, v);
  return ivalid;
}

void KaloVectorDisplBake::Update(TimeValue t, Interval& valid) {
  if (!ivalid.InInterval(t)) {
    ivalid = FOREVER;
    pblock->GetValue(kBakeMapChannel, t, mapChannel, ivalid);
    pblock->GetValue(kDisplacementAmount, t, amount, ivalid);
    pblock->GetValue(kDisplacementShift, t, shift, ivalid);
    Interval scratch = FOREVER;
    pblock->GetValue(kTargetGeometry, t, targetNode, scratch);
    // Cleared before the target is looked at, so with no target, no mesh or no such map channel
    // the tree stays empty and Shade encodes a zero displacement.
    tree.clear();
    if (targetNode) {
      const ObjectState os = targetNode->EvalWorldState(t, TRUE);
      target.updateEx(targetNode, os.obj, t, nullptr, 1, 0);
      std::vector<Point3> uv;
      std::vector<DWORD> uvFaces;
      if (target.hasMesh() && target.mapChannel(mapChannel, uv, uvFaces)) {
        for (int f = target.numFaces() - 1; f >= 0; f--) {
          const Point3 t0 = uv[uvFaces[std::size_t(f) * 3]], t1 = uv[uvFaces[std::size_t(f) * 3 + 1]],
                       t2 = uv[uvFaces[std::size_t(f) * 3 + 2]];
          // Shade scales its ray origin by the same 1024; the two must change together.
          const float u0 = t0.x * 1024.0f, v0 = t0.y * 1024.0f, u1 = t1.x * 1024.0f, v1 = t1.y * 1024.0f,
                      u2 = t2.x * 1024.0f, v2 = t2.y * 1024.0f;
          // Twice the signed area in scaled texture space: corners (0,0), (1,0), (0,1) give 1024 *
          // 1024 = 1048576, and the mirrored triangle the negative of it. Near 0 the face covers
          // no texture area and is skipped.
          const double a = (double(u1) - u0) * (double(v2) - v0) - (double(u2) - u0) * (double(v1) - v0);
          if (std::fabs(a) < 1e-12) continue;
          const Vector g =
              cross(vec(target.vertex(f, 1) - target.vertex(f, 0)), vec(target.vertex(f, 2) - target.vertex(f, 0)));
          // The squared length of g is twice the object-space area, squared, so this drops faces
          // whose doubled area is below 1e-6.
          if (dot(g, g) < 1e-12f) continue;
          // A mirrored island lies below the others: the ray up from below
          // meets it first.
          const float w = a < 0.0 ? -1.28f : 0.0f;
          TexFace rec;
          rec.p0 = Vector(u0, v0, w);
          rec.e1 = Vector(u1 - u0, v1 - v0, 0.0f);
          rec.e2 = Vector(u2 - u0, v2 - v0, 0.0f);
          rec.n[0] = double(rec.e1.y) * rec.e2.z - double(rec.e1.z) * rec.e2.y;
          rec.n[1] = double(rec.e1.z) * rec.e2.x - double(rec.e1.x) * rec.e2.z;
          rec.n[2] = double(rec.e1.x) * rec.e2.y - double(rec.e1.y) * rec.e2.x;
          const double len = std::sqrt(rec.n[0] * rec.n[0] + rec.n[1] * rec.n[1] + rec.n[2] * rec.n[2]);
          // Also catches NaN coordinates, which pass the area test above because a comparison with
          // NaN is false.
          if (!std::isfinite(len) || len < 1e-12) continue;
          // The index leads Shade from a texture-space hit back to the face in target.
          rec.face = unsigned(f);
          *tree.newFace() = rec;
        }
        tree.threadedBuild = 0;
        tree.build(nullptr, nullptr, 1, 1);
      }
    }
  }
  // Outside the if, so that the caller's interval is narrowed on a cached call too.
  valid &= ivalid;
}

ParamDlg* KaloVectorDisplBake::CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) {
  return new KaloMaterials::SkelMtlParamDlg(this, hwMtlEdit, imp, u"KaloVectorDisplBake Parameters");
}

IOResult KaloVectorDisplBake::Save(ISave* isave) { return KaloMaps::saveBaseChunk(*this, isave); }

IOResult KaloVectorDisplBake::Load(ILoad* iload) {
  ivalid.SetEmpty();
  return KaloMaps::loadBaseChunk(*this, iload);
}

void KaloVectorDisplBake::Shade(ShadeContext& sc) {
  KUtils::KaloInterface* rc = KUtils::KaloInterface::fromShadeContext(&sc);
  // In another renderer's context sc.out is left untouched.
  if (!rc) return;
  if (GetGBufID()) sc.SetGBufferID(GetGBufID());
  const Point3 uvw = sc.UVW(mapChannel);
  Vector d(0.0f, 0.0f, 0.0f);
  if (tree.root) {
    // The ray starts at -102.4 and runs up 409.6, past both layers: mirrored faces at -1.28 are
    // met at t = 101.12, the others at 102.4.
    const double org[3] = {1024.0 * double(uvw.x), 1024.0 * double(uvw.y), -102.4};
    double t = 0.0;
    float w[3] = {0, 0, 0};
    if (const TexFace* hit = tree.intersect(org, Vector(0, 0, 1), 0.0, 409.6, t, w)) {
      const Point3 pt = target.getPoint(int(hit->face), w);
      const Point3 nt = target.getNormal(int(hit->face), w);
      Point3 dP[3];
      sc.DPdUVW(dP, mapChannel);
      // Only the directions are kept, so the offset is measured in scene units and not in texture
      // units.
      const Vector U = normalizeOrKeep(vec(dP[0])), V = normalizeOrKeep(vec(dP[1])), W = normalizeOrKeep(vec(dP[2]));
      const bool frame = dot(U, U) > 0.0f || dot(V, V) > 0.0f || dot(W, W) > 0.0f;
      const Vector off = vec(pt - sc.PObj());
      d = frame ? inFrame(off, U, V, W) : off;
      if (rc->channels && rc->channels->fragment() && sc.mode != SCMODE_SHADOW) {
        const Point3 nw = sc.VectorToNoScale(sc.VectorFromNoScale(nt, REF_OBJECT), REF_WORLD);
        // V is negated to follow the normal maps' convention x U - y V + z W: a normal leaning
        // towards +V gets a negative green.
        const Vector nn = frame ? inFrame(vec(nw), U, -V, W) : vec(nw);
        rc->channels->write(KUtils::channel::kBumpNormal, KUtils::Color(nn.x, nn.y, nn.z));
      }
    }
  }
  const float A = amount, S = shift;
  // Red and green map [-A, A] to [0, 1], blue maps [S, S + A] to [0, 1], with no clamping. With A
  // = 1 and S = -0.5 a zero displacement is (0.5, 0.5, 0.5), and 0.25 along W gives a blue of
  // 0.75.
  sc.out.c = Color(d.x / A * 0.5f + 0.5f, d.y / A * 0.5f + 0.5f, (d.z - S) / A);
  sc.out.t = Color(0.0f, 0.0f, 0.0f);
}

}  // namespace KaloVectorDispl
