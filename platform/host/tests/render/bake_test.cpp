// kalo-test: threads
// Render to texture through the renderer's host plug-in: the total and
// direct light elements of a selected node with baking on, per texel of its
// texture coordinates; a point light gives I cos(theta) / d^2 at every
// texel, nothing bounces without a surface to bounce from, a lit ceiling
// adds indirect light; what is not asked for is not baked.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <string>
#include <vector>

#include "kalo/ids.h"
#include "kalo/imagefilters.h"
#include "kalo/lights.h"
#include "kalohost/host.h"
#include "krender/bakeelements.h"
#include "krender/log.h"
#include "krender/renderer.h"
#include "krender/rendererclass.h"
#include "max/core/interface.h"
#include "max/params/iparamb2.h"
#include "max/render/bake.h"
#include "max/scene/inode.h"

namespace {

using namespace KUtils;

// Width and height of the baked image. run() renders at this size and texelPoint() divides by it,
// so the two stay in step; the 8 in the comment below is this value.
constexpr int kTexels = 8;
// The patch: 4 x 4 units about the origin in z = 0, facing +z; texel
// (x, y) lies at ((x + 0.5) / 8 * 4 - 2, (1 - (y + 0.5) / 8) * 4 - 2, 0).
Vector texelPoint(int x, int y) {
  // The half puts the point at the texel's centre, and the flip in y is there because row 0 is the
  // top of the image, where y is largest. Texel (0, 0) gives (-1.75, 1.75, 0) and texel (7, 7)
  // gives (1.75, -1.75, 0).
  return Vector((float(x) + 0.5f) / kTexels * 4.0f - 2.0f, (1.0f - (float(y) + 0.5f) / kTexels) * 4.0f - 2.0f, 0.0f);
}

MaxBakeElement* makeElement(const KaloClassId& id) {
  // The outer cast yields null when the created object is not a bake element, and null passes
  // through both casts, so callers check the result before using it.
  return dynamic_cast<MaxBakeElement*>(
      static_cast<Animatable*>(GetCOREInterface()->CreateInstance(BAKE_ELEMENT_CLASS_ID, Class_ID(id.a, id.b))));
}

INodeBakeProperties* bakeOf(INode* node) {
  return static_cast<INodeBakeProperties*>(node->GetInterface(NODE_BAKE_PROPERTIES_INTERFACE));
}

// The element's image as RGBA rows, row 0 at the top; empty without one.
std::vector<BMM_Color_fl> pixelsOf(MaxBakeElement* e) {
  std::vector<BMM_Color_fl> px;
  // A null element and an element that was never baked end the same way, as an empty vector, so
  // tests assert the size before they index.
  ManagedBitmap* bm = e ? e->GetOutputBitmap() : nullptr;
  if (!bm) return px;
  px.resize(std::size_t(bm->PixelWidth()) * std::size_t(bm->PixelHeight()));
  for (int y = 0; y < bm->PixelHeight(); y++)
    EXPECT_EQ(bm->GetLinearPixels(0, y, bm->PixelWidth(), &px[std::size_t(y) * std::size_t(bm->PixelWidth())]), 1);
  return px;
}

// Sets up one bake: a selected patch with both elements attached and baking on. A test adds its
// lights, calls run() and then reads the elements' bitmaps. Global indirect light is on in every
// bake, so a test without a second surface also proves that indirect light adds nothing there.
struct Bake {
  // A deque because the renderer is given the address of each light: emplace_back() leaves
  // existing elements where they are, while a vector could move them. Declared ahead of the
  // renderer, the lights are also destroyed after it.
  std::deque<KaloPointLight> lights;
  kalohost::Scene scene;
  KaloHostRenderer renderer;
  KaloLog log;
  MaxBakeElement* total = nullptr;
  MaxBakeElement* direct = nullptr;
  INode* patch = nullptr;

  // The extra strings are pasted in right after the patch's own entry, so a non-empty one must
  // start with a comma. patchParams replaces the whole parameter list, size included.
  explicit Bake(const std::string& extraObjects = "", const std::string& extraNodes = "",
                const std::string& patchParams = R"("length": 4, "width": 4, "lengthsegs": 3, "widthsegs": 5)") {
    EXPECT_TRUE(RegisterKaloRenderer());
    const std::string description =
        R"({"objects": [{"name": "patch", "class": "Plane", "params": {)" + patchParams + "}}" + extraObjects +
        R"(], "nodes": [{"name": "patch", "object": "patch", "wireColor": [200, 200, 200]})" + extraNodes + "]}";
    EXPECT_EQ(kalohost::BuildScene(scene, description), "");
    log.setEchoLevel(-1);
    renderer.getCore().setProgressCallback(&log);
    renderer.getCore().setNumThreads(2);
    renderer.getSettings().pixelSubdivs = 2;
    renderer.getSettings().giOn = true;
    renderer.getSettings().giRays = 64;
    renderer.getSettings().giDepth = 2;
    patch = scene.FindNode(u"patch");
    EXPECT_NE(patch, nullptr);
    total = makeElement(ids::kBakeTotalClassId);
    direct = makeElement(ids::kBakeDirectClassId);
    EXPECT_NE(total, nullptr);
    EXPECT_NE(direct, nullptr);
    INodeBakeProperties* props = bakeOf(patch);
    props->SetBakeEnabled(TRUE);
    EXPECT_TRUE(props->AddBakeElement(total));
    EXPECT_TRUE(props->AddBakeElement(direct));
    // The setting starts at 1. It is turned off here so that each texel holds the light at its own
    // point and can be compared with the formula.
    for (MaxBakeElement* e : {total, direct}) e->GetParamBlock(0)->SetValue(kBakeElementFilterOn, 0, 0);
    GetCOREInterface()->SelectNode(patch, 1);
  }
  ~Bake() {
    // The selection belongs to the core interface, not to this object, so it is cleared before the
    // next test. The destructor body runs before the members go, so the scene's nodes still exist
    // here.
    GetCOREInterface()->ClearNodeSelection(FALSE);
    UnregisterKaloRenderer();
  }
  void addPointLight(const Vector& p, float intensity) {
    KaloPointLight& l = lights.emplace_back();
    l.position = p;
    l.intensity = intensity;
    renderer.addLight(&l);
  }
  // Renders at time 0 and reports whether both Open() and Render() succeeded. The view is left at
  // its defaults because a bake takes its points from the texture coordinates and not from a
  // camera.
  bool run(int rendType = RENDTYPE_BAKE_SEL) {
    RendParams rp;
    GetCOREInterface()->SetupRendParams(rp, nullptr, rendType);
    // Set after SetupRendParams(), which fills the same structure and could otherwise overwrite
    // the size.
    rp.width = kTexels;
    rp.height = kTexels;
    ViewParams view;
    if (!renderer.Open(scene.RootNode(), nullptr, &view, rp, nullptr)) return false;
    FrameRendParams frp;
    // The result is kept so that Close() runs even when the render fails; only a failed Open()
    // returns without it.
    const int ok = renderer.Render(0, nullptr, frp, nullptr);
    renderer.Close(nullptr);
    return ok != 0;
  }
};

TEST(Bake, APointLightGivesIntensityTimesCosineOverDistanceSquaredAndNothingBounces) {
  Bake b;
  // Off centre by different amounts in x and y, so a mirrored or transposed image would not match
  // the expected values.
  const Vector light(0.7f, -0.4f, 2.5f);
  const float intensity = 12.0f;
  b.addPointLight(light, intensity);
  ASSERT_TRUE(b.run());
  const std::vector<BMM_Color_fl> total = pixelsOf(b.total), direct = pixelsOf(b.direct);
  ASSERT_EQ(total.size(), std::size_t(kTexels * kTexels));
  ASSERT_EQ(direct.size(), total.size());
  ManagedBitmap* bm = b.total->GetOutputBitmap();
  // Float pixels are needed because the light is not limited to 1: right below the lamp it reaches
  // 12 / 2.5^2 = 1.92.
  EXPECT_EQ(bm->Info().Type(), BMM_FLOAT_RGBA_32);
  EXPECT_TRUE(bm->HasAlpha());
  for (int y = 0; y < kTexels; y++)
    for (int x = 0; x < kTexels; x++) {
      const Vector to = light - texelPoint(x, y);
      const float d2 = dot(to, to);
      // The patch faces +z, so the cosine is to.z over the distance. For texel (0, 0), to is
      // (2.45, -2.15, 2.5) and d2 is 16.875, which gives a cosine of about 0.609 and a value of
      // about 0.433. The patch's wire colour has no part in it: the elements hold arriving light,
      // not reflected light.
      const float expected = intensity * (to.z / std::sqrt(d2)) / d2;
      const BMM_Color_fl& d = direct[std::size_t(y * kTexels + x)];
      const BMM_Color_fl& t = total[std::size_t(y * kTexels + x)];
      EXPECT_NEAR(d.r, expected, 1e-3f * expected) << x << "," << y;
      EXPECT_NEAR(d.g, expected, 1e-3f * expected);
      EXPECT_NEAR(d.b, expected, 1e-3f * expected);
      // Nothing else in the scene: the total is the direct light.
      EXPECT_NEAR(t.r, d.r, 1e-5f * expected) << x << "," << y;
    }
  // The render's own image slots were left as they were: no image went to
  // the frame buffer's picture.
  EXPECT_EQ(b.renderer.getCore().contextsInUse(), 0);
}

TEST(Bake, ALitCeilingAddsIndirectLightAndLeavesTheDirectLight) {
  // The half turn makes the ceiling face down at the patch; unrotated, a plane faces +z.
  Bake b(R"(, {"name": "ceiling", "class": "Plane", "params": {"length": 40, "width": 40}})",
         R"(, {"name": "ceiling", "object": "ceiling", "position": [0, 0, 4], "rotation": [180, 0, 0],
              "wireColor": [230, 230, 230]})");
  // Halfway between the patch at z = 0 and the ceiling at z = 4, so it lights both and the ceiling
  // cannot shadow the patch.
  const Vector light(0.0f, 0.0f, 2.0f);
  b.addPointLight(light, 10.0f);
  ASSERT_TRUE(b.run());
  const std::vector<BMM_Color_fl> total = pixelsOf(b.total), direct = pixelsOf(b.direct);
  ASSERT_EQ(total.size(), std::size_t(kTexels * kTexels));
  for (int y = 0; y < kTexels; y++)
    for (int x = 0; x < kTexels; x++) {
      const Vector to = light - texelPoint(x, y);
      const float d2 = dot(to, to);
      const float expected = 10.0f * (to.z / std::sqrt(d2)) / d2;
      const std::size_t i = std::size_t(y * kTexels + x);
      EXPECT_NEAR(direct[i].r, expected, 1e-3f * expected);
      const float indirect = total[i].r - direct[i].r;
      // The lower bound rules out noise passing for a bounce. At texel (3, 3) the direct light is
      // about 2.39, so the indirect part must lie between about 0.024 and 2.39.
      EXPECT_GT(indirect, 0.01f * expected) << x << "," << y;
      // A grey ceiling returns less than it gets: under the light's own
      // direct light at the ceiling, spread over the hemisphere.
      EXPECT_LT(indirect, expected);
      EXPECT_TRUE(std::isfinite(total[i].r));
    }
}

TEST(Bake, OnlySelectedNodesWithBakingOnAreBaked) {
  // Each row after the first changes one setting of the row that bakes, so a failure points at
  // that setting.
  struct Case {
    const char* name;
    bool select, enable;
    int rendType;
    bool mapped;
    bool baked;
  } cases[] = {
      {"selected, baking on", true, true, RENDTYPE_BAKE_SEL, true, true},
      {"not selected", false, true, RENDTYPE_BAKE_SEL, true, false},
      {"baking off", true, false, RENDTYPE_BAKE_SEL, true, false},
      {"a normal render", true, true, RENDTYPE_NORMAL, true, false},
      // No texture coordinates to bake through: a warning, no images.
      {"no texture coordinates", true, true, RENDTYPE_BAKE_SEL, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each row, so a bitmap left by an earlier row cannot count as baked.
    Bake b("", "", c.mapped ? R"("length": 4, "width": 4)" : R"("length": 4, "width": 4, "mapcoords": false)");
    b.addPointLight(Vector(0, 0, 3), 5.0f);
    // The fixture has already selected the patch and enabled baking; these lines take back what
    // the row does not want.
    if (!c.select) GetCOREInterface()->ClearNodeSelection(FALSE);
    bakeOf(b.patch)->SetBakeEnabled(c.enable);
    if (c.rendType == RENDTYPE_NORMAL) {
      // A normal render needs a view to see from.
      ViewParams view;
      // The matrix goes from world to view space and the view looks along -z, so this puts the
      // patch ten units in front of the eye.
      view.affineTM.SetTrans(Point3(0, 0, -10));
      RendParams rp;
      rp.width = rp.height = kTexels;
      ASSERT_TRUE(b.renderer.Open(b.scene.RootNode(), nullptr, &view, rp, nullptr));
      FrameRendParams frp;
      EXPECT_TRUE(b.renderer.Render(0, nullptr, frp, nullptr));
      b.renderer.Close(nullptr);
    } else {
      ASSERT_TRUE(b.run(c.rendType));
    }
    // The render itself succeeded in every row: a node that is not baked is no error, it just
    // leaves its elements without a bitmap.
    EXPECT_EQ(b.total->GetOutputBitmap() != nullptr, c.baked);
    EXPECT_EQ(b.direct->GetOutputBitmap() != nullptr, c.baked);
    bool warned = false;
    for (const auto& m : b.log.messages())
      warned = warned || m.text.find("has no texture coordinates to bake") != std::string::npos;
    // Rows that skip the bake for other reasons must stay silent about texture coordinates.
    EXPECT_EQ(warned, !c.mapped);
  }
}

TEST(Bake, ElementsAreTheRenderersClassesWithTheirFilterSetting) {
  ASSERT_TRUE(RegisterKaloRenderer());
  {
    MaxBakeElement* total = makeElement(ids::kBakeTotalClassId);
    MaxBakeElement* direct = makeElement(ids::kBakeDirectClassId);
    ASSERT_NE(total, nullptr);
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(total->SuperClassID(), BAKE_ELEMENT_CLASS_ID);
    EXPECT_EQ(total->ClassID(), Class_ID(ids::kBakeTotalClassId.a, ids::kBakeTotalClassId.b));
    EXPECT_EQ(direct->ClassID(), Class_ID(ids::kBakeDirectClassId.a, ids::kBakeDirectClassId.b));
    EXPECT_EQ(dynamic_cast<KaloBakeElement*>(total)->light(), BakeLight::Total);
    EXPECT_EQ(dynamic_cast<KaloBakeElement*>(direct)->light(), BakeLight::Direct);
    IParamBlock2* pb = total->GetParamBlock(0);
    ASSERT_NE(pb, nullptr);
    EXPECT_EQ(pb->GetInt(kBakeElementFilterOn, 0), 1);
    pb->SetValue(kBakeElementFilterOn, 0, 0);
    EXPECT_FALSE(dynamic_cast<KaloBakeElement*>(total)->filterOn(0));
    // These elements were never added to a node, so the test deletes them itself, and does so
    // before their classes are unregistered.
    total->DeleteThis();
    direct->DeleteThis();
  }
  UnregisterKaloRenderer();
}

// With "filterOn" the render's image filter blends the neighbouring
// texels' points into each texel; off, every texel is its own point.
TEST(Bake, TheFilterSettingDecidesWhetherNeighbouringTexelsBlend) {
  for (int filterOn : {0, 1}) {
    SCOPED_TRACE(filterOn);
    Bake b;
    // Low over the patch, so the light falls off steeply and blending shows: from texel (5, 4) to
    // its neighbour (6, 4) it drops from about 11.6 to 7.9.
    const Vector light(0.7f, -0.4f, 1.0f);
    b.addPointLight(light, 12.0f);
    KaloTriangleFilter tent(2.0f);
    // The filter is set in both passes, so only the elements' own setting can make the difference.
    b.renderer.getCore().getSequenceData()->imageFilter = &tent;
    for (MaxBakeElement* e : {b.total, b.direct}) e->GetParamBlock(0)->SetValue(kBakeElementFilterOn, 0, filterOn);
    ASSERT_TRUE(b.run());
    // The renderer holds a bare pointer to the filter, which is destroyed before the fixture is,
    // so it is taken back here.
    b.renderer.getCore().getSequenceData()->imageFilter = nullptr;
    const std::vector<BMM_Color_fl> direct = pixelsOf(b.direct);
    ASSERT_EQ(direct.size(), std::size_t(kTexels * kTexels));
    float worst = 0.0f;
    for (int y = 0; y < kTexels; y++)
      for (int x = 0; x < kTexels; x++) {
        const Vector to = light - texelPoint(x, y);
        const float d2 = dot(to, to);
        const float expected = 12.0f * (to.z / std::sqrt(d2)) / d2;
        // Keeps the largest relative error: one texel off by over 1% proves blending, while
        // without it all 64 must be within 0.1%.
        worst = std::max(worst, std::fabs(direct[std::size_t(y * kTexels + x)].r - expected) / expected);
      }
    if (filterOn)
      EXPECT_GT(worst, 0.01f);
    else
      EXPECT_LT(worst, 1e-3f);
  }
}

}  // namespace
