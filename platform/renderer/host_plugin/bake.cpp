// Render to texture: each texel of a baked node's element image is the
// light at the surface point its centre maps to through the node's texture
// coordinates. A camera of the bake's own sends, for every texel, one ray
// down the surface normal onto that point, and the bake's intersection
// shader answers the light arriving there (kalo/bakelight.h); the frame's
// samples per pixel are so many estimates of the same point.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "kalo/bakelight.h"
#include "kalo/camera.h"
#include "kalo/channels/imagechannels.h"
#include "krender/bakeelements.h"
#include "krender/log.h"
#include "krender/renderer.h"
#include "kutils/klregiondata.h"
#include "max/core/interface.h"
#include "max/params/iparamb2.h"
#include "max/render/bitmapmanager.h"
#include "max/scene/inode.h"
#include "max/scene/mesh.h"
#include "max/scene/object.h"

namespace KUtils {

// ------------------------------------------------------------ the elements

namespace {

class BakeElementClassDesc : public ClassDesc2 {
 public:
  BakeElementClassDesc(BakeLight w, const MCHAR* n, Class_ID id) : which(w), name(n), classId(id) {}
  int IsPublic() override { return TRUE; }
  void* Create(BOOL) override { return static_cast<Animatable*>(new KaloBakeElement(which)); }
  const MCHAR* ClassName() override { return name; }
  const MCHAR* InternalName() override { return name; }
  SClass_ID SuperClassID() override { return BAKE_ELEMENT_CLASS_ID; }
  Class_ID ClassID() override { return classId; }
  const MCHAR* Category() override { return u"Kalo"; }

  BakeLight which;
  const MCHAR* name;
  Class_ID classId;
};

void declareElement(ParamBlockDesc2& d) {
  d.param<TYPE_INT>(kBakeElementFilterOn, u"filterOn", 0, 0).def(1).range(0, 1);
}

BakeElementClassDesc& totalDesc() {
  static BakeElementClassDesc d(BakeLight::Total, u"KaloBakeTotalLight",
                                Class_ID(ids::kBakeTotalClassId.a, ids::kBakeTotalClassId.b));
  return d;
}
BakeElementClassDesc& directDesc() {
  static BakeElementClassDesc d(BakeLight::Direct, u"KaloBakeDirectLight",
                                Class_ID(ids::kBakeDirectClassId.a, ids::kBakeDirectClassId.b));
  return d;
}

}  // namespace

ClassDesc2* GetKaloBakeTotalClassDesc() {
  static ClassDesc2* const desc = [] {
    static ParamBlockDesc2 block(0, u"Kalo bake total", 0, &totalDesc(), P_AUTO_CONSTRUCT, 0, declareElement);
    return &totalDesc();
  }();
  return desc;
}

ClassDesc2* GetKaloBakeDirectClassDesc() {
  static ClassDesc2* const desc = [] {
    static ParamBlockDesc2 block(0, u"Kalo bake direct", 0, &directDesc(), P_AUTO_CONSTRUCT, 0, declareElement);
    return &directDesc();
  }();
  return desc;
}

KaloBakeElement::KaloBakeElement(BakeLight which) : which_(which) {
  (which == BakeLight::Total ? GetKaloBakeTotalClassDesc() : GetKaloBakeDirectClassDesc())->MakeAutoParamBlocks(this);
}

KaloBakeElement::~KaloBakeElement() { DeleteAllRefs(); }

Class_ID KaloBakeElement::ClassID() { return which_ == BakeLight::Total ? totalDesc().classId : directDesc().classId; }

void KaloBakeElement::GetClassName(MSTR& s) { s = which_ == BakeLight::Total ? totalDesc().name : directDesc().name; }

bool KaloBakeElement::filterOn(TimeValue t) { return !pblock_ || pblock_->GetInt(kBakeElementFilterOn, t) != 0; }

// ---------------------------------------------------------------- the bake

namespace {

// Where each texel's ray starts and goes; `hit` false for a texel the
// surface does not cover.
struct BakeTexels {
  int width = 0, height = 0;
  std::vector<Vector> point, normal;
  std::vector<unsigned char> hit;
};

Vector toVector(const Point3& p) { return Vector(p.x, p.y, p.z); }

// The texels of the node's render mesh at t: each face's texture triangle
// is walked over the texel centres it covers (the first face to cover a
// centre keeps it), its point and normal interpolated and placed in world
// space.
bool texelsOf(INode* node, TimeValue t, int width, int height, BakeTexels& out) {
  ObjectState os = node->EvalWorldState(t);
  if (!os.obj) return false;
  View view;
  BOOL needDelete = FALSE;
  Mesh* m = os.obj->GetRenderMesh(t, node, view, needDelete);
  if (!m) return false;
  struct Release {
    Mesh* m;
    BOOL del;
    ~Release() {
      if (del) delete m;
    }
  } release{m, needDelete};
  const int nf = m->getNumFaces(), nv = m->getNumVerts(), nt = m->getNumTVerts();
  if (nf <= 0 || nt <= 0 || !m->tvFace) return false;
  m->checkNormals(TRUE);
  const Matrix3 tm = node->GetObjectTM(t);
  const Matrix3 inv = Inverse(tm);
  const std::size_t n = std::size_t(width) * std::size_t(height);
  out.width = width;
  out.height = height;
  out.point.assign(n, Vector(0, 0, 0));
  out.normal.assign(n, Vector(0, 0, 1));
  out.hit.assign(n, 0);
  for (int f = 0; f < nf; f++) {
    const DWORD* vi = m->faces[f].v;
    const DWORD* ti = m->tvFace[f].t;
    bool inRange = true;
    for (int k = 0; k < 3; k++) inRange = inRange && vi[k] < DWORD(nv) && ti[k] < DWORD(nt);
    if (!inRange) continue;
    // Texel space: x = u * width, y = (1 - v) * height; centres at + 0.5.
    double tx[3], ty[3];
    for (int k = 0; k < 3; k++) {
      tx[k] = double(m->tVerts[ti[k]].x) * width;
      ty[k] = (1.0 - double(m->tVerts[ti[k]].y)) * height;
    }
    const double det = (tx[1] - tx[0]) * (ty[2] - ty[0]) - (tx[2] - tx[0]) * (ty[1] - ty[0]);
    if (!(std::fabs(det) > 0.0) || !std::isfinite(det)) continue;
    const double x0 = std::min({tx[0], tx[1], tx[2]}), x1 = std::max({tx[0], tx[1], tx[2]});
    const double y0 = std::min({ty[0], ty[1], ty[2]}), y1 = std::max({ty[0], ty[1], ty[2]});
    const int cx0 = std::max(0, int(std::ceil(x0 - 0.5 - 1e-9))),
              cx1 = std::min(width - 1, int(std::floor(x1 - 0.5 + 1e-9)));
    const int cy0 = std::max(0, int(std::ceil(y0 - 0.5 - 1e-9))),
              cy1 = std::min(height - 1, int(std::floor(y1 - 0.5 + 1e-9)));
    for (int y = cy0; y <= cy1; y++)
      for (int x = cx0; x <= cx1; x++) {
        const std::size_t at = std::size_t(y) * std::size_t(width) + std::size_t(x);
        if (out.hit[at]) continue;
        const double px = x + 0.5, py = y + 0.5;
        const double b1 = ((px - tx[0]) * (ty[2] - ty[0]) - (tx[2] - tx[0]) * (py - ty[0])) / det;
        const double b2 = ((tx[1] - tx[0]) * (py - ty[0]) - (px - tx[0]) * (ty[1] - ty[0])) / det;
        double b0 = 1.0 - b1 - b2;
        const double tol = -1e-7;
        if (b0 < tol || b1 < tol || b2 < tol) continue;
        // A centre on an edge or a corner is taken a hair inside this face,
        // so that its ray, tilted or not, meets the face and not the crack
        // between two.
        constexpr double inside = 1e-4;
        double c1 = (std::max(b1, 0.0) + inside) / (1.0 + 3.0 * inside),
               c2 = (std::max(b2, 0.0) + inside) / (1.0 + 3.0 * inside);
        b0 = 1.0 - c1 - c2;
        const double bb1 = c1, bb2 = c2;
        const Point3 p = m->verts[vi[0]] * float(b0) + m->verts[vi[1]] * float(bb1) + m->verts[vi[2]] * float(bb2);
        const Point3 nrm = m->getFaceVertexNormal(f, 0) * float(b0) + m->getFaceVertexNormal(f, 1) * float(bb1) +
                           m->getFaceVertexNormal(f, 2) * float(bb2);
        // Normals by the inverse transpose (row vectors: n inv^T), right
        // under a scale that differs by axis too.
        const Point3 nw(DotProd(inv.GetRow(0), nrm), DotProd(inv.GetRow(1), nrm), DotProd(inv.GetRow(2), nrm));
        const float len = Length(nw);
        if (!(len > 0.0f) || !std::isfinite(len)) continue;
        out.point[at] = toVector(tm.PointTransform(p));
        out.normal[at] = toVector(nw / len);
        out.hit[at] = 1;
      }
  }
  return true;
}

// One ray a texel: from just above the point along its normal, back down
// onto it.
class BakeCamera final : public KaloCamera3 {
 public:
  explicit BakeCamera(const BakeTexels& t) : texels(t) {
    width = t.width;
    height = t.height;
  }
  int getScreenRay(double x, double y, double, float, float, KaloScreenRay& ray) override {
    const double fx = std::floor(x), fy = std::floor(y);
    if (!(fx >= 0.0 && fy >= 0.0 && fx < texels.width && fy < texels.height)) return 0;
    const std::size_t at = std::size_t(fy) * std::size_t(texels.width) + std::size_t(fx);
    if (!texels.hit[at]) return 0;
    const Vector& p = texels.point[at];
    const Vector& n = texels.normal[at];
    const double reach = 1e-3 * (1.0 + std::max({std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)}));
    ray.origin[0] = double(p.x) + double(n.x) * reach;
    ray.origin[1] = double(p.y) + double(n.y) * reach;
    ray.origin[2] = double(p.z) + double(n.z) * reach;
    ray.dir = -n;
    ray.tmin = 0.0;
    ray.tmax = 2.0 * reach;
    ray.dPdx = ray.dPdy = ray.dDdx = ray.dDdy = Vector(0, 0, 0);
    return 1;
  }
  int mapToScreen(const Vector&, float&, float&) override { return 0; }
  int mapPointToScreen(const Vector&, double&, double&) override { return 0; }

 private:
  const BakeTexels& texels;
};

// The colour of the core's last image as a bitmap of the manager.
ManagedBitmap* imageOf(KaloCore& core, int width, int height) {
  KLRegionData* img = core.getImage();
  if (!img || img->getWidth() != width || img->getHeight() != height) return nullptr;
  const int channel = img->findChannelByAlias(126);
  if (channel < 0) return nullptr;
  std::vector<float> rgba(std::size_t(width) * std::size_t(height) * 4, 0.0f);
  RegionRect r{0, 0, width, height, width, height};
  if (img->getPixels2(channel, -1, &r, 303, int(rgba.size() * 4), rgba.data(), 0, 0, nullptr, 1) != 1) return nullptr;
  BitmapInfo info;
  info.SetType(BMM_FLOAT_RGBA_32);
  info.SetWidth(width);
  info.SetHeight(height);
  info.SetFlags(MAP_HAS_ALPHA);
  ManagedBitmap* bm = TheManager->Create(&info);
  if (!bm) return nullptr;
  std::vector<BMM_Color_fl> row(static_cast<std::size_t>(width));
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      const float* p = &rgba[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4];
      row[std::size_t(x)] = BMM_Color_fl{p[0], p[1], p[2], p[3]};
    }
    bm->PutPixels(0, y, width, row.data());
  }
  return bm;
}

}  // namespace

int KaloHostRenderer::bakeSelected(TimeValue t) {
  Interface* ip = GetCOREInterface();
  ProgressCallback* log = core.getProgressCallback();
  KaloSequenceData& seq = *core.getSequenceData();
  int ok = 1;
  std::vector<INode*> selected;
  for (int s = 0; s < ip->GetSelNodeCount(); s++) selected.push_back(ip->GetSelNode(s));
  for (INode* node : selected) {
    auto* props =
        node ? static_cast<INodeBakeProperties*>(node->GetInterface(NODE_BAKE_PROPERTIES_INTERFACE)) : nullptr;
    if (!props || !props->GetBakeEnabled()) continue;
    std::vector<KaloBakeElement*> mine;
    for (int i = 0; i < props->GetNBakeElements(); i++)
      if (auto* e = dynamic_cast<KaloBakeElement*>(props->GetBakeElement(i))) mine.push_back(e);
    if (mine.empty()) continue;
    for (KaloBakeElement* e : mine) e->SetOutputBitmap(nullptr);
    BakeTexels texels;
    if (!texelsOf(node, t, params.width, params.height, texels)) {
      if (log) log->warning("The node \"%s\" has no texture coordinates to bake", ToUTF8(node->GetName()).c_str());
      continue;
    }
    BakeCamera camera(texels);
    // A bake image is often a handful of texels, each of many samples:
    // buckets small enough that every thread gets some.
    const int keptBucket = core.bucketSize;
    const int threads = std::max(1, core.getNumThreads());
    auto buckets = [&](int b) { return ((params.width + b - 1) / b) * ((params.height + b - 1) / b); };
    while (core.bucketSize > 1 && buckets(core.bucketSize) < 4 * threads) core.bucketSize /= 2;
    core.bucketSize = std::max(1, core.bucketSize);
    KaloCamera3* const keptCamera = seq.camera;
    KaloImageFilter* const keptFilter = seq.imageFilter;
    KaloIntersectionShader* const keptShader = seq.intersectionShader;
    KaloCamera3* const keptFrameCamera = frame.camera;
    const float keptNear = frame.nearClip, keptFar = frame.farClip;
    for (KaloBakeElement* e : mine) {
      seq.camera = &camera;
      frame.camera = &camera;
      frame.nearClip = 0.0f;
      frame.farClip = 1e30f;
      seq.imageFilter = e->filterOn(t) ? keptFilter : nullptr;
      seq.intersectionShader = bakeLightShader(e->light());
      seq.frameBuffer = nullptr;
      const int done = session.frame(scene, frame);
      seq.camera = keptCamera;
      seq.imageFilter = keptFilter;
      seq.intersectionShader = keptShader;
      frame.camera = keptFrameCamera;
      frame.nearClip = keptNear;
      frame.farClip = keptFar;
      if (!done) {
        ok = 0;
        break;
      }
      e->SetOutputBitmap(imageOf(core, params.width, params.height));
    }
    core.bucketSize = keptBucket;
    if (!ok) break;
  }
  return ok;
}

}  // namespace KUtils
