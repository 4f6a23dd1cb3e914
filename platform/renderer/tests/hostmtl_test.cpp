// Host materials without a render part: shaded through their host Shade at
// the render context's host face, lit by the core's light loop.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

#include "kalo/core.h"
#include "kalo/interface.h"
#include "kalo/lights.h"
#include "kalo/scene.h"
#include "krender/krendermtl.h"
#include "krender/log.h"
#include "krender/session.h"
#include "max/shading/imtl.h"
#include "render_setup.h"
#include "scene_builder.h"
#include "test_materials.h"

namespace KUtils {
using namespace testing;

namespace {

constexpr float kPi = 3.14159265f;

// A Lambert host material: its diffuse colour times the diffuse light the
// render context reports; optionally half transparent.
class HostLambert : public Mtl {
 public:
  ::Color diffuse{0.6f, 0.4f, 0.2f};
  float xparency = 0.0f;
  int updates = 0;
  // Shadings that found another G-buffer id than `expectedId` in the output.
  int expectedId = 0;
  std::atomic<int> shadings{0}, wrongIds{0};

  SClass_ID SuperClassID() override { return MATERIAL_CLASS_ID; }
  Class_ID ClassID() override { return Class_ID(0x1234, 0x5678); }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
  void Update(TimeValue, Interval&) override { updates++; }
  void Reset() override {}
  Interval Validity(TimeValue) override { return FOREVER; }
  ParamDlg* CreateParamDlg(HWND, IMtlParams*) override { return nullptr; }
  void Shade(ShadeContext& sc) override {
    shadings++;
    if (sc.out.gbufId != expectedId) wrongIds++;
    ::Color e = sc.DiffuseIllum();
    sc.out.c = ::Color(diffuse.r * e.r, diffuse.g * e.g, diffuse.b * e.b) * (1.0f - xparency);
    sc.out.t = ::Color(xparency, xparency, xparency);
  }
};

}  // namespace

TEST(HostMaterial, HasNoRenderPartAndShadesLikeTheCoresLambert) {
  HostLambert host;
  EXPECT_EQ(getKRenderMtl(&host), nullptr);
  EXPECT_EQ(getKRenderMtl(nullptr), nullptr);

  auto render = [](KRenderMtl* renderMtl, Mtl* hostMtl) {
    RenderSetup r;
    r.core.getSettings().giOn = 0;
    r.addSphere(0, 0, 0, 1.0, renderMtl, hostMtl, 3);
    KaloPointLight light;
    light.position = Vector(2, 1, 3);
    light.intensity = 10.0f;
    r.scene.addLight(&light);
    r.scene.camera.setup(Vector(0, 0, 4), Vector(0, 0, -1), Vector(0, 1, 0), 35.0f * kPi / 180.0f, 12, 12);
    std::vector<float> img = r.render(12, 12);
    EXPECT_FALSE(img.empty());
    return img;
  };
  TestLambertMtl core;
  core.color = Color(0.6f, 0.4f, 0.2f);
  auto viaHost = render(nullptr, &host);
  auto viaCore = render(&core, nullptr);
  ASSERT_EQ(viaHost.size(), viaCore.size());
  for (std::size_t i = 0; i < viaHost.size(); i++) EXPECT_NEAR(viaHost[i], viaCore[i], 1e-5f + 1e-5f * viaCore[i]);
  // The driver updated the host material once per frame.
  EXPECT_EQ(host.updates, 1);
}

TEST(HostMaterial, KeepsTheGBufferIdSetBeforeItIsShaded) {
  HostLambert host;
  host.expectedId = 3;
  RenderSetup r;
  r.addMesh(makeQuad(Vector(-2, -2, 0), Vector(4, 0, 0), Vector(0, 4, 0)), nullptr, &host, 3);
  r.scene.camera.setup(Vector(0, 0, 5), Vector(0, 0, -1), Vector(0, 1, 0), 10.0f * kPi / 180.0f, 4, 4);
  ASSERT_FALSE(r.render(4, 4).empty());
  EXPECT_GT(host.shadings.load(), 0);
  EXPECT_EQ(host.wrongIds.load(), 0);
}

TEST(HostMaterial, HostTransparencyLetsTheRayGoOn) {
  HostLambert host;
  host.xparency = 0.5f;
  RenderSetup r;
  r.core.getSettings().giOn = 0;
  r.addMesh(makeQuad(Vector(-2, -2, 0), Vector(4, 0, 0), Vector(0, 4, 0)), nullptr, &host);
  r.scene.setBackground(Color(1.0f, 0.0f, 0.0f));
  r.scene.camera.setup(Vector(0, 0, 5), Vector(0, 0, -1), Vector(0, 1, 0), 10.0f * kPi / 180.0f, 4, 4);
  auto img = r.render(4, 4);
  ASSERT_FALSE(img.empty());
  // No light: the surface adds nothing and lets half the background through.
  Color c = pixelAt(img, 4, 2, 2);
  EXPECT_NEAR(c.r, 0.5f, 1e-6f);
  EXPECT_NEAR(c.g, 0.0f, 1e-6f);
  EXPECT_NEAR(img[(2 * 4 + 2) * 4 + 3], 0.5f, 1e-6f);
}

// Only a surface without any material is known to stop shadow rays: a
// host material or a render part may let light through.
TEST(HostMaterial, OnlyObjectsWithoutAMaterialAreKnownOpaqueForShadows) {
  HostLambert host;
  TestLambertMtl core;
  struct Row {
    KRenderMtl* renderMtl;
    Mtl* hostMtl;
    int opaque;
  } rows[] = {{nullptr, nullptr, 1}, {nullptr, &host, 0}, {&core, nullptr, 0}, {&core, &host, 0}};
  for (const Row& r : rows) {
    MtlShadeable s(r.renderMtl, r.hostMtl, 0);
    EXPECT_EQ(s.isOpaqueForShadows(), r.opaque) << (r.renderMtl ? "render part " : "") << (r.hostMtl ? "host" : "");
  }
}

}  // namespace KUtils
