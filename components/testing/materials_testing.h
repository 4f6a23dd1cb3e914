// Test doubles for the material deliverables' unit tests: a renderer
// context that is not part of a render (every field settable, spawning and
// tracing answer nothing), host materials and maps with fixed answers, and
// a render part that hands out stub BSDFs and checks that each one comes
// back to it.
#pragma once

#include <atomic>
#include <initializer_list>
#include <memory>
#include <utility>
#include <vector>

#include "kalo/brdf.h"
#include "kalo/channelsink.h"
#include "kalo/core.h"
#include "kalo/fragment.h"
#include "kalo/interface.h"
#include "kalo/lights.h"
#include "kalo/regionchannelcallback.h"
#include "kalo/scene.h"
#include "kalo/settings.h"
#include "krender/krendermtl.h"
#include "krender/session.h"
#include "max/shading/imtl.h"
#include "render_setup.h"

namespace KaloMaterialsTesting {

class TestThreadData : public KUtils::KaloThreadData {
 public:
  explicit TestThreadData(int index) { threadIndex = index; }
};

class TestContext : public KUtils::KaloInterface {
 public:
  explicit TestContext(int threadIndex = 0);
  ~TestContext() override;

  void releaseContext() override {}
  KUtils::KaloContext* newSameContext(int) override { return nullptr; }
  KUtils::KaloContext* newSpawnContext(int, const KUtils::Color&, std::uint32_t, const KUtils::Vector&) override {
    return nullptr;
  }
  KUtils::Color evalLight(KUtils::BRDFSampler&) override { return KUtils::Color(0.0f); }
  void evalBSDF(KUtils::BSDFSampler*, int) override {}
  int traceAndShade() override { return 0; }
  KUtils::Color traceShadow() override { return KUtils::Color(1.0f); }
  int findNearest(std::int64_t, KUtils::KaloHitRecord*) override { return 0; }
  KUtils::Color traceDir(const KUtils::Vector&, const KUtils::Color&, std::uint32_t, int, double) override {
    return KUtils::Color(0.0f);
  }
  void evalEnvironment() override {}
  float getDMCValue() override { return 0.0f; }

  // Host face: the core context's normal and point; spaces are all world.
  Point3 Normal() override { return Point3(normal.x, normal.y, normal.z); }
  void SetNormal(Point3 n) override { normal.set(n.x, n.y, n.z); }
  Point3 P() override { return Point3(hitPoint[0], hitPoint[1], hitPoint[2]); }
  Point3 VectorTo(const Point3& p, RefFrame) override { return p * vectorScale; }

  TestThreadData thread;
  KUtils::KaloRenderSettings ownSettings;
  float vectorScale = 1.0f;  // what VectorTo multiplies by (a non-world space)
};

// A host material with fixed answers and, when given, a render part.
class TestHostMtl : public Mtl {
 public:
  KUtils::KRenderMtl* renderPart = nullptr;  // not owned
  Color diffuse{0.5f, 0.5f, 0.5f};
  Color transparency{0.0f, 0.0f, 0.0f};
  ULONG requirements = 0;
  BOOL transparencyHint = FALSE;
  Interval updateValidity = FOREVER;  // narrows the interval Update is given
  int updates = 0;
  int shadeCalls = 0;
  Point3 lastShadeNormal;
  int lastShadeGBufId = -1;  // the output's G-buffer id when Shade began

  Class_ID ClassID() override { return Class_ID(0x7e570001, 0x00000001); }
  void GetClassName(MSTR& s) override { s = u"TestHostMtl"; }
  void* GetInterface(ULONG id) override;
  void Update(TimeValue, Interval& valid) override {
    updates++;
    valid &= updateValidity;
  }
  void Reset() override {}
  Interval Validity(TimeValue) override { return FOREVER; }
  ParamDlg* CreateParamDlg(HWND, IMtlParams*) override { return nullptr; }
  ULONG Requirements(int) override { return requirements; }
  BOOL GetTransparencyHint(TimeValue, Interval&) override { return transparencyHint; }
  Color GetDiffuse(int = 0, BOOL = FALSE) override { return diffuse; }
  // Lambert under a light along +z: the colour times the normal's z.
  void Shade(ShadeContext& sc) override;
  RefTargetHandle Clone(RemapDir&) override;
};

// A map with a fixed colour and bump perturbation.
class TestTexmap : public Texmap {
 public:
  AColor color{0.0f, 0.0f, 0.0f, 1.0f};
  Point3 perturb{0.0f, 0.0f, 0.0f};
  ULONG requirements = 0;
  // Render threads evaluate the map at once.
  std::atomic<int> evalCalls{0};
  int updates = 0;

  Class_ID ClassID() override { return Class_ID(0x7e570002, 0x00000001); }
  AColor EvalColor(ShadeContext&) override {
    evalCalls++;
    return color;
  }
  Point3 EvalNormalPerturb(ShadeContext&) override {
    evalCalls++;
    return perturb;
  }
  void Update(TimeValue, Interval&) override { updates++; }
  void Reset() override {}
  Interval Validity(TimeValue) override { return FOREVER; }
  ParamDlg* CreateParamDlg(HWND, IMtlParams*) override { return nullptr; }
  ULONG Requirements(int) override { return requirements; }
  RefTargetHandle Clone(RemapDir&) override;
};

class StubRenderMtl;

// A BSDF that does nothing and knows who made it.
class StubBSDF : public KUtils::BRDFSampler, public KUtils::BSDFSampler {
 public:
  KUtils::Color getDiffuseColor(KUtils::Color&) override { return KUtils::Color(0.0f); }
  KUtils::Color getLightMult(KUtils::Color&) override { return KUtils::Color(0.0f); }
  KUtils::Color eval(const KUtils::KaloContext&, const KUtils::Vector&, KUtils::Color&, KUtils::Color&, float,
                     int) override {
    return KUtils::Color(0.0f);
  }
  int getNumSamples(const KUtils::KaloContext&, int) override { return 0; }
  KUtils::Color getTransparency(const KUtils::KaloContext&) override { return KUtils::Color(0.0f); }
  KUtils::KaloContext* getNewContext(const KUtils::KaloContext&, int&, int) override { return nullptr; }
  float setupContext(const KUtils::KaloContext&, KUtils::KaloContext&, float, int) override { return 0.0f; }
  KUtils::BRDFSampler* getBRDF(KUtils::BSDFSide) override { return this; }

  StubRenderMtl* maker = nullptr;
  bool out = false;
};

// What a render part saw when asked for a BSDF.
struct BSDFRequest {
  int flags;
  KUtils::Vector normal;
  int normalFlipped;
  int backSide;
  double hitPoint[3];
};

class StubRenderMtl : public KUtils::KRenderMtl {
 public:
  bool returnNull = false;
  std::vector<BSDFRequest> requests;
  int released = 0;
  int foreignReleases = 0;  // BSDFs given back here that another part made, or twice
  int renderBegins = 0, renderEnds = 0;

  void renderBegin(TimeValue, KUtils::KaloCore*) override { renderBegins++; }
  void renderEnd(KUtils::KaloCore*) override { renderEnds++; }
  KUtils::BSDFSampler* getBSDF(KUtils::KaloContext& ctx, int flags) override;
  void releaseBSDF(KUtils::KaloContext& ctx, KUtils::BSDFSampler* bsdf) override;
  int outstanding() const;
  StubBSDF* last() const { return made.empty() ? nullptr : made.back().get(); }

 private:
  std::vector<std::unique_ptr<StubBSDF>> made;
};

// A fragment that holds only the channels it is made with, each as many
// floats as given (alias, floats), and remembers which were written: what a
// BSDF writes into a sample's channels, without a region.
class RecordingFragment : public KUtils::Fragment {
 public:
  RecordingFragment(std::initializer_list<std::pair<int, int>> channels);
  // The floats of a channel, or null when the fragment has no such channel.
  const float* values(int alias) const;
  bool written(int alias) const;
  int writtenCount() const;

  int getID() const override { return id; }
  void setID(int i) override { id = i; }
  void accumulate(const KUtils::Fragment&, const float[3], int) override {}
  void scale(const float[3], int) override {}
  void setColor(const float[3]) override {}
  void getValueByIndex(int, void*) const override {}
  void setValueByIndex(int, const void*) override {}
  void* getValuePtrByIndex(int) override { return nullptr; }
  void getValue(int alias, void* out) const override;
  void setValue(int alias, const void* value) override;
  void* getValuePtr(int alias) override;
  void clear(int) override;
  void applyColorMapping(KUtils::ColorMapper*, int, double, void*) override {}
  void getResult(float out[4]) const override;

 private:
  struct Channel {
    int alias;
    int floats;
    bool written = false;
    float v[16] = {};
  };
  Channel* find(int alias);
  const Channel* find(int alias) const;
  std::vector<Channel> channels;
};

// A light manager whose irradiance is fixed.
class FixedIrradiance : public KUtils::KaloGlobalLightManager {
 public:
  explicit FixedIrradiance(const KUtils::Color& e) : irradiance(e) {}
  KUtils::Color getIrradiance(KUtils::KaloContext&, int) override { return irradiance; }
  KUtils::Color irradiance;
};

// A small render through the renderer stand-in, of the materials' host
// classes: a point light, a dome to add, a camera looking along +y at the
// origin. Images are RGBA floats, row by row from the top.
class TestRender : public KUtils::testing::RenderSetup {
 public:
  explicit TestRender(int threads = 4);
  ~TestRender();
  // A host material and its render part take part in the render; leaves of
  // wrapper materials must be added too (they need their own pools).
  void add(Mtl* m);
  KUtils::Shadeable* shadeable(Mtl* m);
  void camera(const KUtils::Vector& position, const KUtils::Vector& target, float fovDegrees);
  // Renders one frame of width x height; empty when the frame failed.
  std::vector<float> render();
  KUtils::Color pixel(const std::vector<float>& rgba, int x, int y) const;
  // The mean colour over the rectangle [x0, x1) x [y0, y1), and the standard
  // error of that mean from the pixel spread.
  KUtils::Color mean(const std::vector<float>& rgba, int x0, int y0, int x1, int y1,
                     KUtils::Color* standardError = nullptr) const;

  int width = 48, height = 48;
  KUtils::KaloPointLight light;
  KUtils::KaloDomeLight dome;
};

}  // namespace KaloMaterialsTesting
