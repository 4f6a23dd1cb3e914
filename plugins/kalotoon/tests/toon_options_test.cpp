// The toon's options rendered: world-unit width, maps, include/exclude
// lists of objects and of layers, and the camera exposure it compensates.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "kalo/ids.h"
#include "kalo/lights.h"
#include "kalo/shade.h"
#include "krender/hostatmosphere.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "max/scene/layermanager.h"
#include "max/shading/imtl.h"
#include "render_setup.h"
#include "scene_builder.h"
#include "test_materials.h"
#include "toon.h"

namespace {

using namespace KaloToonFx;
using KUtils::testing::RenderSetup;

// Gives one colour at every point, so the effect of a map on the line can be worked out by hand.
// Alpha is kept as given, which the clear colour map case relies on.
class ConstMap final : public Texmap {
 public:
  explicit ConstMap(AColor c) : value(c) {}
  Class_ID ClassID() override { return Class_ID(0x7e570f0b, 1); }
  AColor EvalColor(ShadeContext&) override { return value; }
  void Update(TimeValue, Interval&) override {}
  void Reset() override {}
  Interval Validity(TimeValue) override { return FOREVER; }
  ParamDlg* CreateParamDlg(HWND, IMtlParams*) override { return nullptr; }
  RefTargetHandle Clone(RemapDir&) override { return new ConstMap(value); }
  AColor value;
};

class ExposedCamera final : public KUtils::KaloPinholeCamera {
 public:
  // The default of 1 leaves the image as it is; only the exposure test changes it.
  KUtils::Color exposure{1.0f};
  KUtils::Color getExposure() override { return exposure; }
};

// Even, so that countLines() splits the image into two halves of 32 columns.
constexpr int kSize = 64;

// White spheres in front of the black background, seen head on; red lines
// by default. Each sphere stands for a host node of its own render id.
struct ToonScene {
  RenderSetup f{1};
  KUtils::testing::TestLambertMtl white;
  KUtils::KaloPointLight light;
  SkeletonAtmospheric* toon = new SkeletonAtmospheric();
  // Built from toon, so it has to be declared after it: members are initialised in the order of
  // declaration.
  KUtils::KaloHostAtmosphere atmosphere{toon};
  ExposedCamera camera;
  std::vector<INode*> nodes;

  // Makes one sphere of radius 1 for each x, and a node for each in the same order, so nodes[i]
  // belongs to xs[i].
  explicit ToonScene(std::vector<double> xs = {0.0}) {
    white.color = KUtils::Color(1.0f);
    for (double x : xs) {
      INode* n = GetCOREInterface()->CreateObjectNode(nullptr);
      // Ids count up from 100, so two spheres get 100 and 101 and can be told apart by the toon.
      n->SetRenderID(USHORT(100 + nodes.size()));
      KUtils::KaloObjectDesc d;
      d.shadeable = f.shadeable(&white);
      d.renderId = n->GetRenderID();
      // Ties the sphere to its host node, through which the toon's object and layer lists can
      // refer to it.
      d.node = n;
      const double c[3] = {x, 0, 0};
      f.scene.addSphere(c, 1.0, d);
      nodes.push_back(n);
    }
    light.position = KUtils::Vector(0, 0, 50);
    light.intensity = 2000.0f;
    f.scene.addLight(&light);
    f.core.getSettings().giOn = 0;
    // From a distance of 5, a 30 degree view reaches about 1.34 to either side of the centre,
    // enough for one sphere but short of centres at 1.6. With 50 degrees it reaches about 2.33.
    const float fov = (xs.size() > 1 ? 50.0f : 30.0f) * 3.14159265f / 180.0f;
    camera.setup(KUtils::Vector(0, 0, 5), KUtils::Vector(0, 0, -1), KUtils::Vector(0, 1, 0), fov, kSize, kSize);
    // Red shows against both white and black: over the sphere the green falls, over the background
    // the red rises. countLines() looks at these two channels.
    toon->pblock->SetValue(color, 0, ::Color(1.0f, 0.0f, 0.0f));
  }
  ~ToonScene() { toon->DeleteMe(); }

  // Renders the scene once, with or without the toon, and returns RGBA floats, or an empty vector
  // if the session or the frame fails. It can be called repeatedly on one scene, so a plain image
  // and lined ones can be compared pixel by pixel.
  std::vector<float> render(bool withToon = true) {
    if (f.session.begin(f.scene, 0) != 1) return {};
    KUtils::KaloFrameData data;
    data.width = data.height = kSize;
    data.camera = &camera;
    Interval valid = FOREVER;
    // Runs before every frame so that values just written to the block take effect. It also drops
    // the hit cache, so no records from the previous frame are used.
    toon->Update(0, valid);
    if (withToon) data.atmospheres.push_back(&atmosphere);
    const int ok = f.session.frame(f.scene, data);
    // Ends the session even when the frame failed; the result is looked at only afterwards.
    f.session.end();
    return ok == 1 ? KUtils::testing::imageRGBA(f.core) : std::vector<float>{};
  }
};

// Two separate splits of the same pixels: each line pixel counts once by what lies behind it and
// once by image half, so left + right equals total().
struct LineCount {
  int overSurface = 0, overBackground = 0;
  int left = 0, right = 0;  // by image half
  int total() const { return overSurface + overBackground; }
};

// Line pixels: those the toon changed. Over the surface or the background
// by the plain image.
LineCount countLines(const std::vector<float>& plain, const std::vector<float>& toon) {
  // Both images must be kSize by kSize RGBA and come from the same view.
  LineCount n;
  for (int y = 0; y < kSize; y++)
    for (int x = 0; x < kSize; x++) {
      const size_t i = (size_t(y) * kSize + size_t(x)) * 4;
      // Ignores pixels with hardly any line. Over black, a red line covering 10 % of a pixel
      // changes red by 0.1 and counts; one covering 4 % does not.
      if (std::fabs(toon[i] - plain[i]) + std::fabs(toon[i + 1] - plain[i + 1]) < 0.05f) continue;
      (plain[i] > 0.0f ? n.overSurface : n.overBackground)++;
      (x < kSize / 2 ? n.left : n.right)++;
    }
  return n;
}

TEST(ToonOptions, WorldWidthDrawsOnlyOverSurfacesAndScalesWithTheWorld) {
  ToonScene s;
  // One plain image serves the whole test, since only the toon's values change after it.
  const std::vector<float> plain = s.render(false);
  ASSERT_FALSE(plain.empty());
  s.toon->pblock->SetValue(linePixels, 0, 3.0f);
  const LineCount pixels = countLines(plain, s.render());
  EXPECT_GT(pixels.overBackground, 0);  // half the ring lies over the background
  EXPECT_GT(pixels.overSurface, 0);
  // From here lineWorld sets the width; linePixels keeps its 3 but should no longer matter.
  s.toon->pblock->SetValue(widthType, 0, int(kWorld));
  LineCount world[2];
  for (int k = 0; k < 2; k++) {
    // Widths 0.08 and 0.16 in world units.
    s.toon->pblock->SetValue(lineWorld, 0, 0.08f * float(k + 1));
    world[k] = countLines(plain, s.render());
    EXPECT_EQ(world[k].overBackground, 0) << k;
    EXPECT_GT(world[k].overSurface, 0) << k;
  }
  // Twice the width should give about twice the pixels, with room for pixel rounding: if the thin
  // line covers 100, the thick one must cover more than 150 and fewer than 300.
  EXPECT_GT(world[1].overSurface, world[0].overSurface * 3 / 2);
  EXPECT_LT(world[1].overSurface, world[0].overSurface * 3);
}

TEST(ToonOptions, MapsBlendByTheirStrength) {
  struct Case {
    const char* what;
    ParamID map, on, strength;
    // A colour map is laid over the line colour by alpha times strength. Green at 50 % over red
    // gives (0.5, 0.5, 0). With alpha 0 the map adds its 0.5 of green but hides no red, hence (1,
    // 0.5, 0).
    AColor value;
    float percent;
    BOOL enabled;
    bool lines;
    Color line;  // the line's colour over the background
  } cases[] = {
      {"opacity map 0", texmap_opacity, texmap_opacity_on, texmap_opacity_multiplier, AColor(0.0f, 0.0f, 0.0f, 1.0f),
       100, TRUE, false, Color(0.0f, 0.0f, 0.0f)},
      {"opacity map 0 at strength 0", texmap_opacity, texmap_opacity_on, texmap_opacity_multiplier,
       AColor(0.0f, 0.0f, 0.0f, 1.0f), 0, TRUE, true, Color(1.0f, 0.0f, 0.0f)},
      {"opacity map 0 switched off", texmap_opacity, texmap_opacity_on, texmap_opacity_multiplier,
       AColor(0.0f, 0.0f, 0.0f, 1.0f), 100, FALSE, true, Color(1.0f, 0.0f, 0.0f)},
      {"opacity map 0.5 at half strength", texmap_opacity, texmap_opacity_on, texmap_opacity_multiplier,
       AColor(0.5f, 0.5f, 0.5f, 1.0f), 50, TRUE, true, Color(0.75f, 0.0f, 0.0f)},
      {"width map 0", texmap_width, texmap_width_on, texmap_width_multiplier, AColor(0.0f, 0.0f, 0.0f, 1.0f), 100, TRUE,
       false, Color(0.0f, 0.0f, 0.0f)},
      {"colour map green", texmap_color, texmap_color_on, texmap_color_multiplier, AColor(0.0f, 1.0f, 0.0f, 1.0f), 100,
       TRUE, true, Color(0.0f, 1.0f, 0.0f)},
      {"colour map green at half strength", texmap_color, texmap_color_on, texmap_color_multiplier,
       AColor(0.0f, 1.0f, 0.0f, 1.0f), 50, TRUE, true, Color(0.5f, 0.5f, 0.0f)},
      {"clear colour map at half strength", texmap_color, texmap_color_on, texmap_color_multiplier,
       AColor(0.0f, 1.0f, 0.0f, 0.0f), 50, TRUE, true, Color(1.0f, 0.5f, 0.0f)},
  };
  for (const Case& c : cases) {
    // A fresh scene for each case, so no map or strength carries over from the one before.
    ToonScene s;
    const std::vector<float> plain = s.render(false);
    s.toon->pblock->SetValue(linePixels, 0, 3.0f);
    s.toon->pblock->SetValue(c.map, 0, new ConstMap(c.value));
    s.toon->pblock->SetValue(c.on, 0, c.enabled);
    s.toon->pblock->SetValue(c.strength, 0, c.percent);
    const std::vector<float> img = s.render();
    ASSERT_FALSE(img.empty()) << c.what;
    const LineCount n = countLines(plain, img);
    // A line without opacity or width must leave the image as if there were no toon.
    if (!c.lines) {
      EXPECT_EQ(n.total(), 0) << c.what;
      continue;
    }
    ASSERT_GT(n.overBackground, 0) << c.what;
    // Every line pixel over the black background shows the line colour
    // times the pixel's share of line (the same share in every channel).
    for (size_t i = 0; i < img.size(); i += 4) {
      // Skips the sphere, where the line mixes with its shading, and pixels with too little line
      // to measure.
      if (plain[i] > 0.0f || img[i] + img[i + 1] + img[i + 2] < 0.05f) continue;
      // The share is worked out from the pixel itself, so the checks below compare the channels
      // with one another. For the line (1, 0.5, 0), a pixel (0.5, 0.25, 0) has share 0.5 in red
      // and in green. The 1e-6 avoids dividing by a zero channel.
      const float share = std::max({img[i] / std::max(c.line.r, 1e-6f), img[i + 1] / std::max(c.line.g, 1e-6f)});
      EXPECT_NEAR(img[i], c.line.r * share, 1e-4) << c.what;
      EXPECT_NEAR(img[i + 1], c.line.g * share, 1e-4) << c.what;
      EXPECT_NEAR(img[i + 2], c.line.b * share, 1e-4) << c.what;
    }
  }
}

TEST(ToonOptions, IncludeAndExcludeListsOfObjectsAndLayers) {
  // Two spheres side by side: which of them get outlines.
  enum Listed { kNone, kLeft, kRight, kLeftsGroup };
  struct Case {
    const char* what;
    int listType;  // 0 objects, 1 layers
    // Which node goes into the list; kLeftsGroup lists a group head in place of the left sphere's
    // own node.
    Listed listed;
    int include;
    bool left, right;
  } cases[] = {
      {"empty exclude list", 0, kNone, 0, true, true},
      {"empty include list", 0, kNone, 1, true, true},
      {"left excluded", 0, kLeft, 0, false, true},
      {"left included", 0, kLeft, 1, true, false},
      {"right excluded", 0, kRight, 0, true, false},
      {"left's layer excluded", 1, kLeft, 0, false, true},
      {"left's layer included", 1, kLeft, 1, true, false},
      {"left's group excluded", 0, kLeftsGroup, 0, false, true},
      {"left's group included", 0, kLeftsGroup, 1, true, false},
  };
  ILayerManager* layers = GetLayerManager();
  for (const Case& c : cases) {
    // The sphere at negative x falls in the left half of the image, so LineCount's left and right
    // tell the two apart.
    ToonScene s({-1.6, 1.6});
    const std::vector<float> plain = s.render(false);
    s.toon->pblock->SetValue(linePixels, 0, 2.0f);
    s.toon->pblock->SetValue(excludeType, 0, c.include);
    s.toon->pblock->SetValue(excludeListType, 0, c.listType);
    // With kNone nothing is appended. An empty include list is expected to outline everything, not
    // nothing.
    if (c.listed != kNone) {
      INode* n = s.nodes[c.listed == kRight ? 1 : 0];
      if (c.listed == kLeftsGroup) {
        // (A group head renders nothing: the list matches its members.)
        INode* head = GetCOREInterface()->CreateObjectNode(nullptr);
        head->SetGroupHead(TRUE);
        head->SetRenderID(USHORT(90));
        // The sphere's node becomes a child of the head and is flagged as a member; only the head
        // is then listed. Its render id differs from the sphere's, so matching by the listed
        // node's id alone would not find the sphere.
        head->AttachChild(n, TRUE);
        n->SetGroupMember(TRUE);
        n = head;
      }
      if (c.listType == 0) {
        const int k = s.toon->pblock->Append(excludeList, 1);
        s.toon->pblock->SetValue(excludeList, 0, n, k);
      } else {
        layers->CreateLayer(u"toon outlined")->AddToLayer(n);
        // Two slots: the first name matches no layer and must not keep the second from being
        // found.
        const int k = s.toon->pblock->Append(excludeLayers, 2);
        s.toon->pblock->SetValue(excludeLayers, 0, u"no such layer", k);
        s.toon->pblock->SetValue(excludeLayers, 0, u"toon outlined", k + 1);
      }
    }
    const LineCount n = countLines(plain, s.render());
    EXPECT_EQ(n.left > 0, c.left) << c.what << ": " << n.left;
    EXPECT_EQ(n.right > 0, c.right) << c.what << ": " << n.right;
    // Takes the nodes off their layer, as the layer manager is shared by all cases and outlives
    // each scene.
    for (INode* node : s.nodes) layers->RemoveNode(node);
  }
}

TEST(ToonOptions, ExposureCompensationDividesTheLineColour) {
  struct Case {
    BOOL compensate;
    KUtils::Color exposure;
    // Line (1, 0.2, 0.4) at exposure (0.5, 1, 0): uncompensated, the image shows (0.5, 0.2, 0).
    // Compensated, the line becomes (2, 0.2, 0) before the core multiplies it, which gives (1,
    // 0.2, 0).
    Color expected;
  } cases[] = {
      // The core multiplies the image by the exposure: the compensated line
      // is seen as given (a multiplier of 0 divides nothing: black).
      {FALSE, KUtils::Color(0.5f, 1.0f, 0.0f), Color(0.5f, 0.2f, 0.0f)},
      {TRUE, KUtils::Color(0.5f, 1.0f, 0.0f), Color(1.0f, 0.2f, 0.0f)},
      {TRUE, KUtils::Color(1.0f, 1.0f, 1.0f), Color(1.0f, 0.2f, 0.4f)},
  };
  for (const Case& c : cases) {
    ToonScene s;
    s.camera.exposure = c.exposure;
    s.toon->pblock->SetValue(color, 0, ::Color(1.0f, 0.2f, 0.4f));
    s.toon->pblock->SetValue(linePixels, 0, 3.0f);
    s.toon->pblock->SetValue(compensateCameraExposure, 0, c.compensate);
    const std::vector<float> img = s.render();
    ASSERT_FALSE(img.empty());
    // A pixel of full line on the ring over the background: the brightest red.
    size_t best = 0;
    // Steps by whole pixels, so best is the index of a red value and best + 1 and best + 2 are the
    // green and blue of the same pixel.
    for (size_t i = 0; i < img.size(); i += 4)
      if (img[i] > img[best]) best = i;
    EXPECT_NEAR(img[best], c.expected.r, 1e-4) << c.compensate;
    // Compared relative to red: the uncompensated case expects 0.2 / 0.5 = 0.4.
    EXPECT_NEAR(img[best + 1] / img[best], c.expected.g / c.expected.r, 1e-4);
    EXPECT_NEAR(img[best + 2] / img[best], c.expected.b / c.expected.r, 1e-4);
  }
}

}  // namespace

namespace {

class RampMap final : public Texmap {
 public:
  Class_ID ClassID() override { return Class_ID(0x7e570f0c, 1); }
  AColor EvalColor(ShadeContext& sc) override {
    // The slope is the same everywhere, 60 per unit of x, so the gradient does not depend on where
    // the map is read. The value itself is 30 at x = 0.5 and -30 at x = -0.5.
    const float v = 60.0f * sc.P().x;
    return AColor(v, v, v, 1.0f);
  }
  void Update(TimeValue, Interval&) override {}
  void Reset() override {}
  Interval Validity(TimeValue) override { return FOREVER; }
  ParamDlg* CreateParamDlg(HWND, IMtlParams*) override { return nullptr; }
  RefTargetHandle Clone(RemapDir&) override { return new RampMap(); }
};

TEST(ToonOptions, DistortionShiftsTheProbesByTheMapsGradient) {
  // A map rising along world x moves every probe the same way: the ring
  // grows on one side of the sphere and shrinks on the other. Without the
  // map, or at strength 0, it is symmetric.
  struct Case {
    float strength;
    bool lopsided;
  } cases[] = {{0.0f, false}, {100.0f, true}};
  for (const Case& c : cases) {
    ToonScene s;
    const std::vector<float> plain = s.render(false);
    s.toon->pblock->SetValue(linePixels, 0, 2.0f);
    s.toon->pblock->SetValue(texmap_distortion, 0, new RampMap());
    // The map is set in both cases; at strength 0 it has to have no effect.
    s.toon->pblock->SetValue(texmap_distortion_multiplier, 0, c.strength);
    const LineCount n = countLines(plain, s.render());
    // Without this, an image with no lines would pass as symmetric.
    ASSERT_GT(n.total(), 0);
    // With 200 line pixels the halves must differ by more than 40. The symmetric case allows 2
    // pixels for rounding.
    if (c.lopsided)
      EXPECT_GT(std::abs(n.left - n.right), n.total() / 5) << n.left << " " << n.right;
    else
      EXPECT_LE(std::abs(n.left - n.right), 2) << n.left << " " << n.right;
  }
}

}  // namespace

namespace {

// The shading of an object that answers the no-outline query: its own
// shading, and a query of 0.
class WithoutOutline final : public KUtils::Shadeable {
 public:
  // Keeps a plain pointer and owns nothing, so the wrapped shading must outlive this object.
  explicit WithoutOutline(KUtils::Shadeable* s) : inner(s) {}
  struct Query final : PluginInterface {
    InterfaceID getInterfaceID() override { return KUtils::ids::kNoOutlineQuery; }
    PluginBase* getPlugin() override { return nullptr; }
  } query0;
  // Answers the one id itself, which announces that the object takes part in the query; the answer
  // is query()'s 0. Other ids go to the inner shading, so the object otherwise behaves as before.
  // The pointer returned is to a member and is valid as long as this object.
  PluginInterface* getInterface(InterfaceID id) override {
    return id == KUtils::ids::kNoOutlineQuery ? &query0 : inner->getInterface(id);
  }
  void shade(KUtils::KaloInterface& ctx) override { inner->shade(ctx); }
  int query() override { return 0; }
  KUtils::Shadeable* inner;
};

TEST(ToonOptions, TheNoOutlineQueryHidesAnObjectsOutline) {
  // Two spheres; the right one answers the query with 0: no line over it
  // nor round it, the left one's lines as before.
  ToonScene both({-1.5, 1.5});
  const std::vector<float> plain = both.render(false), lined = both.render(true);
  const LineCount all = countLines(plain, lined);
  ASSERT_GT(all.left, 0);
  ASSERT_GT(all.right, 0);

  // Holds only the left sphere, placed as in both. The right one is added by hand below because it
  // needs the wrapped shading.
  ToonScene marked({-1.5});
  KUtils::KaloObjectDesc d;
  WithoutOutline quiet(marked.f.shadeable(&marked.white));
  d.shadeable = &quiet;
  // The id ToonScene would have given a second sphere, so the two scenes differ only in the
  // wrapper and the missing host node.
  d.renderId = 101;
  const double c[3] = {1.5, 0, 0};
  marked.f.scene.addSphere(c, 1.0, d);
  // (The view of two spheres.)
  marked.camera.setup(KUtils::Vector(0, 0, 5), KUtils::Vector(0, 0, -1), KUtils::Vector(0, 1, 0),
                      50.0f * 3.14159265f / 180.0f, kSize, kSize);
  const std::vector<float> plain2 = marked.render(false), lined2 = marked.render(true);
  // The plain images must be equal to the last bit. This shows that the wrapper leaves the shading
  // alone and the views agree, so the line counts can be compared exactly.
  ASSERT_EQ(plain2, plain);
  const LineCount some = countLines(plain2, lined2);
  // The right half includes the background round the sphere, so this covers the outer ring as well
  // as lines on the surface.
  EXPECT_EQ(some.right, 0);
  EXPECT_EQ(some.left, all.left);
}

}  // namespace
