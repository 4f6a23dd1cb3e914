// Camera rays and their shading per second through the renderer's host
// plug-in (the host Renderer converting a host scene and rendering it
// through the core's seams: frame data, camera interface, region-done chain,
// frame buffer), beside the same scene in the core's own flat scene (the
// first slice's path) and beside Embree called directly with the same rays
// and the same shading (what a user would write instead). One thread, one
// sample a pixel.
#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <cmath>
#include <limits>
#include <vector>

#include "embreeray.h"
#include "kalo/camera.h"
#include "kalo/core.h"
#include "kalo/interface.h"
#include "kalo/scene.h"
#include "krender/krendermtl.h"
#include "krender/primitives.h"
#include "krender/renderer.h"
#include "max/scene/inode.h"
#include "max/scene/triobject.h"
#include "max/shading/imtl.h"
#include "tracer/tracer.h"

namespace {

using namespace KUtils;

constexpr int W = 256;
const Vector kLight = normalize(Vector(0.3f, -1.0f, 0.5f));

// 2 * 224 * 223 = 99 904 triangles.
KaloMeshDesc benchMesh() { return makeSphereMesh(Vector(0, 0, 0), 1.0f, 224, 224); }

// The shading of every path: cosine to a fixed direction.
inline float lit(const Vector& n) { return std::fmax(0.0f, dot(n, kLight)); }

struct LitMtl : KRenderMtl {
  BSDFSampler* getBSDF(KaloContext&, int) override { return nullptr; }
  void releaseBSDF(KaloContext&, BSDFSampler*) override {}
  void shade(KaloInterface& ctx, int) override {
    ctx.result.setOpaqueBlack();
    ctx.result.color = KUtils::Color(lit(ctx.getFacingNormal()));
  }
};

// A host material whose render part is the lit material.
struct HostLit : Mtl {
  LitMtl render;
  void* GetInterface(ULONG id) override { return id == 0x13072005u ? static_cast<KRenderMtl*>(&render) : nullptr; }
  void Shade(ShadeContext&) override {}
  void Update(TimeValue, Interval&) override {}
  void Reset() override {}
  Interval Validity(TimeValue) override { return FOREVER; }
  ParamDlg* CreateParamDlg(HWND, IMtlParams*) override { return nullptr; }
  Class_ID ClassID() override { return Class_ID(0x6b50ffff, 1); }
};

void setCamera(KaloCamera& c) { c.setFrame(Vector(0, -3, 0), Vector(0, 1, 0), Vector(0, 0, 1)); }

void BM_EmbreeDirectCameraRaysAndShading(benchmark::State& state) {
  RTCDevice device = rtcNewDevice(nullptr);
  RTCScene scene = rtcNewScene(device);
  KaloMeshDesc m = benchMesh();
  RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
  std::size_t nv = m.positions.size() / 3, nt = m.faces.size() / 3;
  auto* v = static_cast<float*>(rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 12, nv));
  auto* t = static_cast<unsigned*>(rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 12, nt));
  std::copy(m.positions.begin(), m.positions.end(), v);
  std::copy(m.faces.begin(), m.faces.end(), t);
  rtcCommitGeometry(g);
  rtcAttachGeometry(scene, g);
  rtcReleaseGeometry(g);
  rtcCommitScene(scene);
  KaloPinholeCamera cam;
  setCamera(cam);
  cam.fov = 0.8f;
  cam.width = cam.height = W;
  std::vector<float> image(std::size_t(W) * W);
  RTCIntersectContext ctx;
  rtcInitIntersectContext(&ctx);
  for (auto _ : state) {
    for (int y = 0; y < W; y++)
      for (int x = 0; x < W; x++) {
        KaloScreenRay r;
        cam.getScreenRay(float(x) + 0.5f, float(y) + 0.5f, r);
        RTCRayHit rh = KaloEmbreeTesting::embreeRayHit(r, std::numeric_limits<float>::infinity());
        rtcIntersect1(scene, &ctx, &rh);
        float c = 0.0f;
        if (rh.hit.geomID != RTC_INVALID_GEOMETRY_ID) {
          Vector n = normalize(Vector(rh.hit.Ng_x, rh.hit.Ng_y, rh.hit.Ng_z));
          if (dot(n, r.dir) > 0.0f) n = -n;
          c = lit(n);
        }
        image[std::size_t(y) * W + std::size_t(x)] = c;
      }
    benchmark::DoNotOptimize(image.data());
  }
  rtcReleaseScene(scene);
  rtcReleaseDevice(device);
  state.SetItemsProcessed(state.iterations() * std::int64_t(W) * W);
}
BENCHMARK(BM_EmbreeDirectCameraRaysAndShading)->Unit(benchmark::kMillisecond);

void BM_CoreFlatSceneCameraRaysAndShading(benchmark::State& state) {
  KaloCore core;
  core.setNumThreads(1);
  core.getSettings().pixelSubdivs = 1;
  LitMtl mtl;
  KaloRenderSession session(core);
  KaloScene scene;
  KaloMeshDesc m = benchMesh();
  m.shadeable = session.shadeableFor(&mtl, nullptr, 0);
  scene.addMesh(m);
  scene.camera.setup(Vector(0, -3, 0), Vector(0, 1, 0), Vector(0, 0, 1), 0.8f, W, W);
  // The scene's acceleration structure is built by the first frame, before
  // the timing: what is measured is a frame of a scene that is ready.
  core.renderFrame(scene, W, W);
  for (auto _ : state) core.renderFrame(scene, W, W);
  state.SetItemsProcessed(state.iterations() * std::int64_t(W) * W);
}
BENCHMARK(BM_CoreFlatSceneCameraRaysAndShading)->Unit(benchmark::kMillisecond);

// The host scene: the mesh as a host object on a node, rendered frame after
// frame by one renderer opened once.
void BM_HostDriverCameraRaysAndShading(benchmark::State& state) {
  INode* root = new INode;
  root->SetIsRootNode(TRUE);
  TriObject* tri = CreateNewTriObject();
  KaloMeshDesc m = benchMesh();
  Mesh& mesh = tri->GetMesh();
  int nv = int(m.positions.size() / 3), nf = int(m.faces.size() / 3);
  mesh.setNumVerts(nv);
  mesh.setNumFaces(nf);
  for (int i = 0; i < nv; i++) mesh.setVert(i, m.positions[3 * i], m.positions[3 * i + 1], m.positions[3 * i + 2]);
  for (int f = 0; f < nf; f++) {
    mesh.faces[f].setVerts(m.faces[3 * f], m.faces[3 * f + 1], m.faces[3 * f + 2]);
    mesh.faces[f].setSmGroup(1);
  }
  INode* node = new INode;
  node->SetObjectRef(tri);
  auto* host = new HostLit;
  node->SetMtl(host);
  root->AttachChild(node, 0);
  KaloHostRenderer renderer;
  renderer.getCore().setNumThreads(1);
  renderer.getSettings().pixelSubdivs = 1;
  KaloPinholeCamera cam;
  cam.setup(Vector(0, -3, 0), Vector(0, 1, 0), Vector(0, 0, 1), 0.8f, W, W);
  renderer.setCamera(&cam);
  RendParams rp;
  rp.width = rp.height = W;
  renderer.Open(root, nullptr, nullptr, rp, nullptr);
  FrameRendParams frp;
  // The first frame converts the host mesh and builds the scene; the later
  // frames of the same time find both unchanged (what each frame of a still
  // scene costs the driver is what is measured: the nodes' evaluation, the
  // frame data, the camera and the region-done chain).
  renderer.Render(0, nullptr, frp, nullptr);
  for (auto _ : state) renderer.Render(0, nullptr, frp, nullptr);
  renderer.Close(nullptr);
  state.SetItemsProcessed(state.iterations() * std::int64_t(W) * W);
  root->DeleteMe();
}

BENCHMARK(BM_HostDriverCameraRaysAndShading)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
