/*
 * Gives tests a context, host materials and maps that answer with stored values, and a render part
 * that tracks its BSDFs from request to release. StubRenderMtl keeps each BSDF it makes for its
 * own lifetime, so a release is judged by address and flag, and what is still lent can be counted.
 * RecordingFragment copies channel floats in and out by alias. TestRender builds a scene with one
 * light and a camera; materials are added first, then rendered, and the returned image is read by
 * pixel or by mean.
 */
#include "materials_testing.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "scene_builder.h"

namespace KaloMaterialsTesting {

TestContext::TestContext(int threadIndex) : thread(threadIndex) {
  // Both pointers aim at members of this object, so a member-wise copy would still use the
  // source's thread data and settings.
  threadData = &thread;
  settings = &ownSettings;
}

TestContext::~TestContext() = default;

void* TestHostMtl::GetInterface(ULONG id) {
  // While renderPart is unset the answer is null, and the base class is not asked.
  if (id == I_KALO_RENDER_MTL) return renderPart;
  return Mtl::GetInterface(id);
}

void TestHostMtl::Shade(ShadeContext& sc) {
  shadeCalls++;
  lastShadeNormal = sc.Normal();
  lastShadeGBufId = sc.out.gbufId;
  // A normal facing away from +z gives black instead of negative light; z = 0.8 with diffuse 0.5
  // gives 0.4.
  const float lit = std::max(0.0f, lastShadeNormal.z);
  sc.out.c = diffuse * lit;
  sc.out.t = transparency;
}

RefTargetHandle TestHostMtl::Clone(RemapDir&) {
  auto* m = new TestHostMtl();
  *static_cast<MtlBase*>(m) = *this;
  // The render part is shared, not cloned, so it must outlive both materials. The clone's call
  // counters start at zero.
  m->renderPart = renderPart;
  m->diffuse = diffuse;
  m->transparency = transparency;
  m->requirements = requirements;
  return m;
}

RefTargetHandle TestTexmap::Clone(RemapDir&) {
  // The atomic counter makes the map non-copyable, so its fields are carried over one by one.
  auto* m = new TestTexmap();
  m->color = color;
  m->perturb = perturb;
  return m;
}

KUtils::BSDFSampler* StubRenderMtl::getBSDF(KUtils::KaloContext& ctx, int flags) {
  BSDFRequest r{
      flags, ctx.normal, ctx.normalFlipped, ctx.backSide, {ctx.hitPoint[0], ctx.hitPoint[1], ctx.hitPoint[2]}};
  // Recorded before the returnNull check, so refused requests are listed too.
  requests.push_back(r);
  if (returnNull) return nullptr;
  // Held by pointer so that a lent BSDF keeps its address when the vector grows.
  made.push_back(std::make_unique<StubBSDF>());
  made.back()->maker = this;
  made.back()->out = true;
  return made.back().get();
}

void StubRenderMtl::releaseBSDF(KUtils::KaloContext&, KUtils::BSDFSampler* bsdf) {
  auto* stub = static_cast<StubBSDF*>(bsdf);
  // The pointer is looked up by address first; out is read only when it is one of ours. Null
  // matches nothing and counts as a foreign release.
  const bool ours = std::any_of(made.begin(), made.end(), [&](const auto& p) { return p.get() == stub; });
  if (!ours || !stub->out) {
    foreignReleases++;
    return;
  }
  // The stub stays in made, so a second release finds it with out false and is counted as foreign.
  stub->out = false;
  released++;
}

int StubRenderMtl::outstanding() const {
  return static_cast<int>(std::count_if(made.begin(), made.end(), [](const auto& p) { return p->out; }));
}

RecordingFragment::RecordingFragment(std::initializer_list<std::pair<int, int>> list) {
  for (const auto& c : list) {
    Channel ch;
    ch.alias = c.first;
    // Keeps the count within the array v: 0 becomes 1 and 20 becomes 16.
    ch.floats = std::min(16, std::max(1, c.second));
    channels.push_back(ch);
  }
}

// With duplicate aliases the first channel wins. Pointers into channels stay valid because the
// vector grows only in the constructor.
RecordingFragment::Channel* RecordingFragment::find(int alias) {
  for (Channel& c : channels)
    if (c.alias == alias) return &c;
  return nullptr;
}

const RecordingFragment::Channel* RecordingFragment::find(int alias) const {
  for (const Channel& c : channels)
    if (c.alias == alias) return &c;
  return nullptr;
}

const float* RecordingFragment::values(int alias) const {
  const Channel* c = find(alias);
  return c ? c->v : nullptr;
}

bool RecordingFragment::written(int alias) const {
  const Channel* c = find(alias);
  return c && c->written;
}

int RecordingFragment::writtenCount() const {
  return static_cast<int>(std::count_if(channels.begin(), channels.end(), [](const Channel& c) { return c.written; }));
}

void RecordingFragment::getValue(int alias, void* out) const {
  // An unknown alias leaves out untouched; otherwise out must have room for all the channel's
  // floats.
  if (const Channel* c = find(alias)) std::memcpy(out, c->v, sizeof(float) * std::size_t(c->floats));
}

// Reads as many floats as the channel holds, as a region's handler does.
void RecordingFragment::setValue(int alias, const void* value) {
  Channel* c = find(alias);
  if (!c || !value) return;
  std::memcpy(c->v, value, sizeof(float) * std::size_t(c->floats));
  c->written = true;
}

// Writing through this pointer does not mark the channel, so written() and writtenCount() see only
// setValue.
void* RecordingFragment::getValuePtr(int alias) {
  Channel* c = find(alias);
  return c ? c->v : nullptr;
}

void RecordingFragment::clear(int) {
  for (Channel& c : channels) {
    c.written = false;
    std::fill(std::begin(c.v), std::end(c.v), 0.0f);
  }
}

void RecordingFragment::getResult(float out[4]) const {
  for (int k = 0; k < 4; k++) out[k] = 0.0f;
}

TestRender::TestRender(int threads) : RenderSetup(4) {
  core.setNumThreads(threads);
  KUtils::KaloRenderSettings& s = core.getSettings();
  s.lightSubdivs = 4;
  s.giOn = 0;
  light.position = KUtils::Vector(0.0f, -3.0f, 6.0f);
  light.intensity = 40.0f;
  scene.addLight(&light);
  camera(KUtils::Vector(0.0f, -6.0f, 0.0f), KUtils::Vector(0.0f, 0.0f, 0.0f), 30.0f);
}

TestRender::~TestRender() = default;

void TestRender::add(Mtl* m) { session.addMaterial(KUtils::getKRenderMtl(m), m); }

KUtils::Shadeable* TestRender::shadeable(Mtl* m) { return RenderSetup::shadeable(KUtils::getKRenderMtl(m), m); }

void TestRender::camera(const KUtils::Vector& position, const KUtils::Vector& target, float fovDegrees) {
  // The default view direction is (0, 6, 0), and 30 degrees become about 0.524 radians. The image
  // size is handed over here, so call camera() again after changing width or height.
  scene.camera.setup(position, target - position, KUtils::Vector(0.0f, 0.0f, 1.0f), fovDegrees * 3.14159265f / 180.0f,
                     width, height);
}

std::vector<float> TestRender::render() { return RenderSetup::render(width, height); }

KUtils::Color TestRender::pixel(const std::vector<float>& rgba, int x, int y) const {
  return KUtils::testing::pixelAt(rgba, width, x, y);
}

KUtils::Color TestRender::mean(const std::vector<float>& rgba, int x0, int y0, int x1, int y1,
                               KUtils::Color* standardError) const {
  double sum[3] = {0, 0, 0}, sum2[3] = {0, 0, 0};
  int n = 0;
  for (int y = y0; y < y1; y++)
    for (int x = x0; x < x1; x++) {
      const KUtils::Color c = pixel(rgba, x, y);
      for (int k = 0; k < 3; k++) {
        sum[k] += c[k];
        sum2[k] += double(c[k]) * c[k];
      }
      n++;
    }
  KUtils::Color m(0.0f);
  // An empty rectangle gives black and leaves standardError as it was.
  if (n == 0) return m;
  for (int k = 0; k < 3; k++) {
    m[k] = float(sum[k] / n);
    // The variance over n, under a root. Values 1 and 3 have mean 2 and mean square 5, so variance
    // 1 and error sqrt(1 / 2) = 0.707. The clamp catches a slightly negative variance from
    // rounding.
    if (standardError) (*standardError)[k] = float(std::sqrt(std::max(0.0, sum2[k] / n - m[k] * double(m[k])) / n));
  }
  return m;
}

}  // namespace KaloMaterialsTesting
