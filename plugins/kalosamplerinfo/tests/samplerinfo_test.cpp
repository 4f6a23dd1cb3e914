// Sampler information against a test shading context: points, normals,
// reflection, refraction and UVW in one table (coordinate systems, output
// mode, multiplier), the UVW modes and refraction's cases, the user
// attributes (never in the material editor), the element's channel by type
// (integer ids keep one sample, their display colours), the occlusion
// types' motion blur, and the texture's colour and mono.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>

#include "blank_context.h"
#include "kalo/channelsink.h"
#include "kalo/core.h"
#include "kalo/fragment.h"
#include "kutils/progress.h"
#include "max/max.h"
#include "render_setup.h"
#include "samplerinfo.h"
#include "samplerinfoelement.h"
#include "samplerinfotex.h"

namespace {

using namespace KaloSamplerInfo;

// A host shading context of fixed values, its camera space the world moved
// by (10, 0, 0).
struct TestShade : ShadeContext {
  // The camera matrix only translates, so a point gains 10 in x on its way to world space, (1, 2,
  // 3) becoming (11, 2, 3), while directions such as the normal and the view stay as they are.
  TestShade() {
    Matrix3 m;
    m.IdentityMatrix();
    m.SetTrans(Point3(10.0f, 0.0f, 0.0f));
    SetCamToWorld(m);
  }
  Point3 P() override { return p; }
  Point3 Normal() override { return n; }
  Point3 V() override { return v; }
  // Channel 2 lies partly outside 0..1, so tiling and clamping give results that differ from the
  // raw coordinates. Every other channel returns uvw.
  Point3 UVW(int channel) override { return channel == 2 ? uvw2 : uvw; }
  BOOL InMtlEditor() override { return editor; }
  // The view is a unit vector pointing down onto a surface that faces +z, a 3-4-5 triangle that
  // keeps reflected and refracted values easy to check by hand.
  Point3 p{1.0f, 2.0f, 3.0f}, n{0.0f, 0.0f, 1.0f}, v{0.0f, 0.6f, -0.8f};
  Point3 uvw{0.2f, 0.4f, 0.6f}, uvw2{2.25f, -0.25f, 1.0f};
  BOOL editor = FALSE;
};

void expectNear(const AColor& c, float r, float g, float b, const char* what) {
  EXPECT_NEAR(c.r, r, 1e-5f) << what;
  EXPECT_NEAR(c.g, g, 1e-5f) << what;
  EXPECT_NEAR(c.b, b, 1e-5f) << what;
  // Alpha is compared exactly, since it is expected to be a constant and not a computed value.
  EXPECT_EQ(c.a, 1.0f) << what;
}

TEST(SamplerInfo, TypesAgainstAShadeContext) {
  // The expected colours follow from TestShade. The first row is ((1 + 10) * 2, 2 * 2, 3 * 2) =
  // (22, 4, 6). A normal shown as colour is n * 0.5 + 0.5, so (0, 0, 1) becomes (0.5, 0.5, 1).
  // Reflection flips the view's z, and channel 2's (2.25, -0.25, 1) tiles to (0.25, 0.75, 1) and
  // clamps to (1, 0, 1).
  struct Case {
    const char* what;
    int type, cs, output, uvwChannel, uvwMode;
    float multiplier;
    float r, g, b;
  } cases[] = {
      {"point, world, times the multiplier", 0, 0, 0, 1, 0, 2.0f, 22.0f, 4.0f, 6.0f},
      {"point: the output mode does not apply", 0, 0, 1, 1, 0, 1.0f, 11.0f, 2.0f, 3.0f},
      {"point in camera space", 0, 2, 0, 1, 0, 1.0f, 1.0f, 2.0f, 3.0f},
      {"relative without a node is world", 0, 3, 0, 1, 0, 1.0f, 11.0f, 2.0f, 3.0f},
      {"normal", 1, 0, 0, 1, 0, 1.0f, 0.0f, 0.0f, 1.0f},
      {"normal as colour", 1, 0, 1, 1, 0, 1.0f, 0.5f, 0.5f, 1.0f},
      {"reflection", 2, 0, 0, 1, 0, 1.0f, 0.0f, 0.6f, 0.8f},
      {"uvw as is", 4, 0, 1, 1, 0, 1.0f, 0.2f, 0.4f, 0.6f},
      {"uvw tiled, channel 2", 4, 0, 0, 2, 2, 1.0f, 0.25f, 0.75f, 1.0f},
      {"uvw clamped, channel 2", 4, 0, 0, 2, 1, 1.0f, 1.0f, 0.0f, 1.0f},
      {"refraction at IOR 1 passes", 3, 2, 0, 1, 0, 1.0f, 0.0f, 0.6f, -0.8f},
      {"occlusion without a renderer", 6, 0, 0, 1, 0, 1.0f, 0.0f, 0.0f, 0.0f},
      {"forward occlusion without a renderer", 7, 0, 0, 1, 0, 1.0f, 0.0f, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SamplerInfoParams p;
    p.type = c.type;
    p.coordSystem = c.cs;
    p.output = c.output;
    p.uvwChannel = c.uvwChannel;
    p.uvwMode = c.uvwMode;
    p.pointMultiplier = c.multiplier;
    // An index of 1 leaves the view direction unbent, so the refraction row can expect the view
    // itself.
    p.refractIOR = 1.0f;
    TestShade sc;
    // The null last argument means no renderer is present, which is why both occlusion rows expect
    // black.
    expectNear(evalSamplerInfo(p, sc, Point3(0, 0, 0), nullptr), c.r, c.g, c.b, c.what);
  }
  // The bump normal comes in world space and goes out in the frame asked.
  SamplerInfoParams p;
  p.type = kBumpNormal;
  TestShade sc;
  // The camera offset is a pure translation, so the direction passed in comes back unchanged.
  expectNear(evalSamplerInfo(p, sc, Point3(0.0f, 1.0f, 0.0f), nullptr), 0.0f, 1.0f, 0.0f, "bump normal");
}

TEST(SamplerInfo, UvwModes) {
  // Pairs of input and expected output. Whole numbers other than zero tile to 1 and not to 0, so a
  // coordinate at the far edge of a tile stays at that edge; zero itself stays 0. Negative values
  // wrap upwards, -0.25 giving 0.75.
  const float tile[][2] = {{2.25f, 0.25f}, {-0.25f, 0.75f}, {1.0f, 1.0f}, {-1.0f, 1.0f}, {0.5f, 0.5f}, {0.0f, 0.0f}};
  for (const auto& t : tile) EXPECT_FLOAT_EQ(tileComponent(t[0]), t[1]) << t[0];
  const float clamp[][2] = {{-3.0f, 0.0f}, {7.0f, 1.0f}, {0.3f, 0.3f}};
  for (const auto& c : clamp) EXPECT_FLOAT_EQ(clampComponent(c[0]), c[1]) << c[0];
}

TEST(SamplerInfo, Refraction) {
  // The normal points to +z, so a view with negative z enters the surface and one with positive z
  // leaves it.
  const Point3 n(0.0f, 0.0f, 1.0f);
  // An IOR below 1e-6: the normalised view.
  Point3 r = refractDirection(Point3(0.0f, 3.0f, -4.0f), n, 1e-7f);
  EXPECT_NEAR(r.y, 0.6f, 1e-6f);
  EXPECT_NEAR(r.z, -0.8f, 1e-6f);
  // Entering glass bends towards the normal: sin t = sin i / eta.
  r = refractDirection(Point3(0.0f, 0.6f, -0.8f), n, 1.5f);
  // The sine of the incoming angle is 0.6, and 0.6 / 1.5 = 0.4. The z part follows from unit
  // length and stays negative because the ray carries on downwards.
  EXPECT_NEAR(r.y, 0.4f, 1e-5f);
  EXPECT_NEAR(r.z, -std::sqrt(1.0f - 0.16f), 1e-5f);
  // Leaving past the critical angle: the mirror direction.
  r = refractDirection(Point3(0.0f, 0.8f, 0.6f), n, 1.5f);
  // Here 0.8 * 1.5 = 1.2 is more than 1, so no refracted ray exists; the tangential part is kept
  // and z changes sign.
  EXPECT_NEAR(r.y, 0.8f, 1e-5f);
  EXPECT_NEAR(r.z, -0.6f, 1e-5f);
  // Leaving below it: away from the normal, sin t = sin i * eta.
  r = refractDirection(Point3(0.0f, 0.4f, std::sqrt(0.84f)), n, 1.5f);
  // The sine 0.4 * 1.5 = 0.6 is still below 1, which leaves a cosine of 0.8.
  EXPECT_NEAR(r.y, 0.6f, 1e-5f);
  EXPECT_NEAR(r.z, 0.8f, 1e-5f);
}

TEST(SamplerInfo, UserAttributesNeverInTheEditor) {
  INode node;
  // One property has spaces around the equals sign and the other has none, so both spellings are
  // read, as is a second line after the line break.
  node.SetUserPropBuffer(u"objid = 8\r\nweight=0.25");
  TestShade sc;
  sc.SetNode(&node);
  SamplerInfoParams p;
  p.attributes.init(u"objid");
  // The lookup depends on this flag as well as on the name, so a record filled by hand has to set
  // both.
  p.hasUserAttribute = 1;
  EXPECT_EQ(userAttributeId(p, sc), 8);
  p.attributes.init(u"weight");
  EXPECT_FLOAT_EQ(userAttribute(p, sc), 0.25f);
  sc.editor = TRUE;
  // Node and name are the same as in the check above; only the editor flag differs, so the zero
  // comes from that flag.
  EXPECT_EQ(userAttribute(p, sc), 0.0f);
  sc.editor = FALSE;
  p.hasUserAttribute = 0;
  EXPECT_EQ(userAttribute(p, sc), 0.0f) << "no name: not looked up";
}

TEST(SamplerInfo, EnableRules) {
  EXPECT_TRUE(controlEnabled(kRefractIOR, 3, 0));
  EXPECT_FALSE(controlEnabled(kRefractIOR, 2, 0));
  // The node control needs both a type that uses a coordinate system and coordinate system 3. Type
  // 4, the UVW, keeps it disabled even with system 3 chosen.
  EXPECT_TRUE(controlEnabled(kRelativeNode, 0, 3));
  EXPECT_FALSE(controlEnabled(kRelativeNode, 4, 3));
  EXPECT_FALSE(controlEnabled(kCoordSystem, 7, 0));
  EXPECT_TRUE(controlEnabled(kOcclusionBias, 6, 0));
  EXPECT_TRUE(controlEnabled(kUserAttribute, 9, 0));
  EXPECT_TRUE(controlEnabled(kOutput, 5, 0));
  // Points ignore the output mode, as the table test above shows, so the control is off for them.
  EXPECT_FALSE(controlEnabled(kOutput, 0, 0));
}

template <class T>
T* make(ClassDesc2* d) {
  // Create hands back an untyped pointer, and dynamic_cast cannot start from one, so it is first
  // cast to Animatable. The result is null if the descriptor creates some other class.
  return dynamic_cast<T*>(static_cast<Animatable*>(d->Create(FALSE)));
}

// Each test gets a fresh element, created through its class descriptor as the host would do it,
// and a core to register it with. The fixture owns the element and releases it with DeleteMe, not
// with delete.
struct Element : ::testing::Test {
  Element() : e(make<KaloSamplerInfoElement>(samplerInfoElementClassDesc())) {}
  ~Element() override { e->DeleteMe(); }
  IParamBlock2* pb() { return e->GetParamBlock(0); }
  KaloSamplerInfoElement* e;
  // Members are destroyed after the destructor's body, so the core is still alive while DeleteMe
  // runs on the element.
  KUtils::KaloCore core;
};

TEST_F(Element, IntegerIdsKeepOneSampleAndShowTheirBits) {
  pb()->SetValue(kType, 0, 8);
  EXPECT_EQ(pb()->GetInt(kType, 0), 8) << "type 8 by script";
  e->registerChannel(&core, 0);
  e->setFrame(KUtils::KaloFrameData());
  EXPECT_EQ(e->getType(), KUtils::kChannelTypeInt);
  std::int32_t px[3] = {0, 0, 0};
  // The clear value is -1 and not 0, so a pixel without samples can be told from one whose id is
  // 0.
  e->clear(px, 3);
  for (std::int32_t v : px) EXPECT_EQ(v, -1) << "no sample reached: -1";
  std::int32_t acc = 0;
  e->initData(&acc, 0);
  const float w[3] = {0.3f, 0.3f, 0.3f};
  // Each call overwrites the stored id and ignores the weight, so 5, 7, 2 ends at 2. Averaging ids
  // would produce the id of an unrelated object.
  for (std::int32_t id : {5, 7, 2}) e->accumulate(&acc, &id, w, 1, 0);
  // Scaling must leave the id alone as well; multiplying 2 by 0.3 would destroy it.
  e->scale(&acc, w, 0);
  EXPECT_EQ(acc, 2) << "the last sample's id, never an average";
  const std::int32_t other = 9;
  // The last argument selects composite mode, in which the id already stored wins over the new 9.
  e->accumulate(&acc, &other, w, 1, 1);
  EXPECT_EQ(acc, 2) << "composite mode keeps it";
  struct Shown {
    std::uint32_t id;
    float r, g, b;
  } shown[] = {{1, 0.5f, 0, 0}, {2, 0, 0.5f, 0}, {4, 0, 0, 0.5f}, {8, 0.25f, 0, 0}, {7, 0.5f, 0.5f, 0.5f}};
  // Bits 0, 1 and 2 add a half to red, green and blue, and bit 3 adds a quarter to red. So id 7
  // lights all three channels to 0.5, and id 8 gives (0.25, 0, 0). The alpha passed in comes out
  // unchanged.
  for (const Shown& s : shown) {
    float out[4];
    KaloSamplerInfoElement::displayColor(kIntegerAttribute, &s.id, 0.75f, out);
    EXPECT_EQ(out[0], s.r) << s.id;
    EXPECT_EQ(out[1], s.g) << s.id;
    EXPECT_EQ(out[2], s.b) << s.id;
    EXPECT_EQ(out[3], 0.75f);
  }
  float out[4];
  const float grey = 0.3f;
  // A float attribute is shown as its own value, and its alpha is 1 whatever is passed in, here
  // 0.5.
  KaloSamplerInfoElement::displayColor(kFloatAttribute, &grey, 0.5f, out);
  EXPECT_EQ(out[0], 0.3f);
  EXPECT_EQ(out[3], 1.0f);
}

TEST_F(Element, ValueTypesAndAliases) {
  // For the normal types 1 and 5, output 1 changes the channel's value type from 5 to 2, while the
  // integer attribute in the last row stays 4 whatever the output mode. The alias depends on the
  // type alone: 131 for the bump normal and 1000 for the other rows.
  struct Case {
    int type, output, valueType, alias;
  } cases[] = {{0, 0, 2, 1000}, {1, 0, 5, 1000}, {1, 1, 2, 1000}, {3, 0, 5, 1000}, {4, 0, 2, 1000},
               {5, 0, 5, 131},  {5, 1, 2, 131},  {6, 0, 2, 1000}, {9, 0, 1, 1000}, {8, 1, 4, 1000}};
  for (const Case& c : cases) {
    pb()->SetValue(kType, 0, c.type);
    pb()->SetValue(kOutput, 0, c.output);
    EXPECT_EQ(e->getType(), c.valueType) << c.type << "/" << c.output;
    EXPECT_EQ(e->getAlias(), c.alias) << c.type;
  }
  EXPECT_EQ(e->getFlags(), 4);
}

TEST_F(Element, FloatsAverageAndVectorsWeighPerComponent) {
  pb()->SetValue(kType, 0, 9);
  e->registerChannel(&core, 0);
  e->setFrame(KUtils::KaloFrameData());
  float acc = 0.0f;
  const float a = 2.0f, b = 4.0f, w[3] = {0.25f, 0.5f, 0.75f};
  e->accumulate(&acc, &a, w, 1, 0);
  e->accumulate(&acc, &b, w, 1, 0);
  // A single float cannot take three weights, so one factor is used: the mean of 0.25, 0.5 and
  // 0.75 is 0.5, and 2 * 0.5 + 4 * 0.5 = 3.
  EXPECT_NEAR(acc, 6.0f * 0.5f, 1e-6f);
  pb()->SetValue(kType, 0, 0);
  // The type has just changed, so the element gets a new frame before it accumulates vectors.
  e->setFrame(KUtils::KaloFrameData());
  float v[3] = {0, 0, 0};
  const float s[3] = {1, 1, 1};
  e->accumulate(v, s, w, 1, 0);
  // All samples are 1, so each component shows its own weight directly.
  EXPECT_EQ(v[0], 0.25f);
  EXPECT_EQ(v[2], 0.75f);
}

// A log that keeps its warnings.
struct Log : KUtils::ProgressCallback {
  int firstQuery() override { return 0; }
  int secondQuery() override { return 0; }
  void setTotal(int) override {}
  int getTotal() override { return 0; }
  void setProgress(int) override {}
  int getProgress() override { return 0; }
  void notify1() override {}
  void setText(const char*) override {}
  int getAbort() override { return 0; }
  int queryAbort() override { return 0; }
  void setAbort(int) override {}
  int needsUpdates() override { return 0; }
  void update() override {}
  int thirdQuery() override { return 0; }
  void notify2() override {}
  // The text is formatted before it is stored, so tests compare the final wording. vsnprintf cuts
  // anything past the buffer and still terminates it, and messages of other levels are dropped.
  void message(int, int level, const char* format, ...) override {
    char buf[512];
    va_list a;
    va_start(a, format);
    std::vsnprintf(buf, sizeof buf, format, a);
    va_end(a);
    if (level == KUtils::levelWarning) warnings.push_back(buf);
  }
  void notify3() override {}
  void notify4() override {}
  void threadsStarting() override {}
  void threadsFinished() override {}
  void notify5() override {}
  void notify6() override {}
  std::vector<std::string> warnings;
};

TEST_F(Element, OcclusionTurnsMotionBlurOn) {
  Log log;
  // A reference to the core's own data, so the settings changed by registerChannel can be read
  // back through it.
  KUtils::KaloSequenceData& seq = *core.getSequenceData();
  seq.log = &log;
  // Motion blur starts off so that the change, and the single warning that goes with it, can be
  // seen.
  seq.moblur.on = 0;
  pb()->SetValue(kType, 0, 6);
  e->registerChannel(&core, 0);
  EXPECT_EQ(seq.moblur.on, 1);
  EXPECT_EQ(seq.moblur.geometrySamples, 9);
  ASSERT_EQ(log.warnings.size(), 1u);
  EXPECT_EQ(log.warnings[0], "Forward/Backward occlusion requires motion blur.");
  // A second element finds motion blur on: no word, the setting still 9.
  KaloSamplerInfoElement* second = make<KaloSamplerInfoElement>(samplerInfoElementClassDesc());
  second->GetParamBlock(0)->SetValue(kType, 0, 7);
  // Moved away from 9 first, so the check below proves that registering sets it again even though
  // motion blur is already on.
  seq.moblur.geometrySamples = 2;
  second->registerChannel(&core, 0);
  EXPECT_EQ(log.warnings.size(), 1u);
  EXPECT_EQ(seq.moblur.geometrySamples, 9);
  // Unregister before deleting: the core's callback list holds plain pointers to registered
  // elements.
  second->unregister();
  second->DeleteMe();
  // Other types leave the renderer's settings alone.
  seq.moblur.on = 0;
  seq.moblur.geometrySamples = 2;
  pb()->SetValue(kType, 0, 5);
  e->registerChannel(&core, 0);
  // Both values were reset just above, so finding them unchanged shows that type 5 does not touch
  // them.
  EXPECT_EQ(seq.moblur.on, 0);
  EXPECT_EQ(seq.moblur.geometrySamples, 2);
  e->unregister();
  // The core belongs to the fixture and outlives the local log, so the pointer is cleared before
  // the log goes out of scope.
  seq.log = nullptr;
}

// A sample's fragment: channel values by index.
class IndexFragment : public KUtils::Fragment {
 public:
  int getID() const override { return 0; }
  void setID(int) override {}
  void accumulate(const KUtils::Fragment&, const float[3], int) override {}
  void scale(const float[3], int) override {}
  void setColor(const float[3]) override {}
  void getValueByIndex(int index, void* out) const override {
    // An index with no entry leaves the caller's buffer untouched.
    auto it = values.find(index);
    // As many bytes as the channel's type holds.
    if (it != values.end())
      std::memcpy(out, it->second.data(), std::size_t(KUtils::channelTypeSize(channel->getType())));
  }
  // What the region does: the channel's own setValue on the sample's data.
  void setValueByIndex(int index, const void* value) override { channel->setValue(values[index].data(), value); }
  // Creates a zeroed entry when the index is new. Pointers into a std::map stay valid while other
  // entries are added, until the entry itself is removed by clear.
  void* getValuePtrByIndex(int index) override { return values[index].data(); }
  void getValue(int, void*) const override {}
  void setValue(int, const void*) override {}
  void* getValuePtr(int) override { return nullptr; }
  void clear(int) override { values.clear(); }
  void applyColorMapping(KUtils::ColorMapper*, int, double, void*) override {}
  void getResult(float out[4]) const override { out[0] = out[1] = out[2] = out[3] = 0.0f; }
  // Not owned. It must be set before a value is read from an existing entry or written, because
  // both go through the channel.
  KUtils::RegionChannelCallback* channel = nullptr;
  // Twelve bytes per channel, enough for a vector. A single float or a 32-bit id uses only the
  // first four, the id as raw bits.
  std::map<int, std::array<float, 3>> values;
};

TEST_F(Element, AfterShadeWritesTheValueTimesTheOpacity) {
  IndexFragment frag;
  frag.channel = e;
  // The sink stands between the element and the fragment: afterShade writes through rc.channels,
  // and the values end up in frag.values.
  KUtils::RenderChannelSink sink(&frag);
  KUtils::testing::BlankInterface rc;
  rc.channels = &sink;
  rc.result.setOpaqueBlack();
  // Transparency is given per component, and the weight is one minus it: (0.5, 0, 1) leaves
  // opacities of (0.5, 1, 0).
  struct Case {
    int type;
    KUtils::Color t;
  } cases[] = {{0, KUtils::Color(0.0f)},
               {0, KUtils::Color(1.0f)},
               {1, KUtils::Color(0.5f, 0.0f, 1.0f)},
               {4, KUtils::Color(0.25f)}};
  for (const Case& c : cases) {
    pb()->SetValue(kType, 0, c.type);
    pb()->SetValue(kOutput, 0, 1);
    // Registered again on every pass without an unregister in between, which the callback count at
    // the end of the test relies on.
    e->registerChannel(&core, 0);
    e->setFrame(KUtils::KaloFrameData());
    const int index = e->getChannelIndex();
    frag.values.clear();
    // The entry is zeroed first, so a value found later can only come from this pass's afterShade.
    frag.values[index] = {0, 0, 0};
    rc.result.transparency = c.t;
    // The expected value comes from the same evaluation with the element's own params, so this
    // test checks the opacity weighting and the channel write; the values themselves are covered
    // by the table test.
    const AColor v = evalSamplerInfo(e->params, rc.getShadeContext(), Point3(0, 0, 0), &rc);
    e->afterShade(rc);
    const std::array<float, 3> got = frag.values[index];
    // Transparency above 1 would make the opacity negative, hence the floor at zero.
    EXPECT_FLOAT_EQ(got[0], v.r * std::max(0.0f, 1.0f - c.t.r)) << c.type;
    EXPECT_FLOAT_EQ(got[1], v.g * std::max(0.0f, 1.0f - c.t.g)) << c.type;
    EXPECT_FLOAT_EQ(got[2], v.b * std::max(0.0f, 1.0f - c.t.b)) << c.type;
  }
  // The bump normal: the sample's own value (the renderer's normal)
  // replaced in place by the converted one times the mean opacity.
  pb()->SetValue(kType, 0, 5);
  pb()->SetValue(kOutput, 0, 0);
  e->registerChannel(&core, 0);
  e->setFrame(KUtils::KaloFrameData());
  const int index = e->getChannelIndex();
  // Two vectors in one: setValue must skip the first three numbers and store the last three, the
  // world-space normal.
  const float six[6] = {9, 9, 9, 0.0f, 0.0f, 1.0f};
  frag.values[index] = {0, 0, 0};
  frag.setValueByIndex(index, six);
  EXPECT_EQ(frag.values[index], (std::array<float, 3>{0.0f, 0.0f, 1.0f})) << "the world normal of the six";
  // Written a second time to show that it replaces the value; adding would give 2 in z.
  frag.setValueByIndex(index, six);
  EXPECT_EQ(frag.values[index], (std::array<float, 3>{0.0f, 0.0f, 1.0f})) << "a bump's normal replaces";
  rc.result.transparency = KUtils::Color(0.5f, 0.5f, 0.5f);
  const AColor n = evalSamplerInfo(e->params, rc.getShadeContext(), Point3(0, 0, 1), &rc);
  e->afterShade(rc);
  // The transparency is 0.5 in all three components, so the mean opacity is 0.5 as well.
  EXPECT_FLOAT_EQ(frag.values[index][2], n.b * 0.5f);
  // Without a channel writer nothing happens.
  rc.channels = nullptr;
  frag.values.clear();
  e->afterShade(rc);
  EXPECT_TRUE(frag.values.empty());
  // Hooked once however often registered, and out at the render's end.
  auto& list = core.getSequenceData()->intersectionShaders.afterShade;
  // The element was registered five times by now, four times in the loop and once for the bump
  // normal. The cast picks the callback base, which is the pointer type the list is compared by.
  EXPECT_EQ(std::count(list.begin(), list.end(), static_cast<KUtils::KaloAfterShadeCallback*>(e)), 1);
  e->unregister();
  EXPECT_EQ(std::count(list.begin(), list.end(), static_cast<KUtils::KaloAfterShadeCallback*>(e)), 0);
}

TEST_F(Element, UserAttributeIdsAreWrittenAsIntegers) {
  INode node;
  node.SetUserPropBuffer(u"objid=12345678");
  IndexFragment frag;
  frag.channel = e;
  KUtils::RenderChannelSink sink(&frag);
  KUtils::testing::BlankInterface rc;
  rc.channels = &sink;
  rc.SetNode(&node);
  pb()->SetValue(kType, 0, 8);
  pb()->SetValue(kUserAttribute, 0, u"objid");
  e->registerChannel(&core, 0);
  e->setFrame(KUtils::KaloFrameData());
  e->afterShade(rc);
  std::int32_t id = 0;
  // The fragment keeps its data in floats, but the element wrote an integer, so the bytes are
  // copied out and not converted.
  std::memcpy(&id, frag.values[e->getChannelIndex()].data(), 4);
  EXPECT_EQ(id, 12345678) << "every digit, which a float would not keep";
  // The pixel shows one sample's id, not divided by the weight.
  std::int32_t pixel = 0;
  // The weight of 0.25 would scale an ordinary channel; for ids it must have no effect.
  e->storePixel(0, 0, &pixel, &frag, nullptr, 0.25f, e->getChannelIndex());
  EXPECT_EQ(pixel, 12345678);
  e->unregister();
}

TEST_F(Element, RolloutEnablesByTypeAndFrame) {
  // The dialog has to exist first, because the block has no parameter map to look at until it is
  // created.
  IRenderElementParamDlg* dlg = e->CreateParamDialog(nullptr);
  ASSERT_NE(dlg, nullptr);
  IParamMap2* map = pb()->GetMap(0);
  ASSERT_NE(map, nullptr);
  // Finds the parameter's window through its first control id and asks whether it is enabled. A
  // parameter without a control or window counts as disabled, so an expected false does not by
  // itself prove that the control exists.
  auto enabled = [&](ParamID id) {
    const ParamUIDef* ui = pb()->GetDesc()->GetParamDef(id).UIFor(0);
    HWND c = ui ? GetDlgItem(map->GetHWnd(), ui->ctrl_ids[0]) : nullptr;
    return c && IsWindowEnabled(c);
  };
  // Setting the parameter is enough: the change notice must update the controls without any
  // further call from the test.
  pb()->SetValue(kType, 0, 3);
  EXPECT_TRUE(enabled(kRefractIOR));
  EXPECT_FALSE(enabled(kPointMultiplier));
  EXPECT_FALSE(enabled(kOcclusionBias));
  pb()->SetValue(kType, 0, 7);
  EXPECT_FALSE(enabled(kRefractIOR));
  EXPECT_TRUE(enabled(kOcclusionBias));
  EXPECT_FALSE(enabled(kCoordSystem));
  pb()->SetValue(kType, 0, 0);
  pb()->SetValue(kCoordSystem, 0, 3);
  EXPECT_TRUE(enabled(kRelativeNode));
  EXPECT_TRUE(enabled(kPointMultiplier));
  // Only the coordinate system changes here and the type stays 0, so this shows that the frame
  // alone also triggers the rules.
  pb()->SetValue(kCoordSystem, 0, 1);
  EXPECT_FALSE(enabled(kRelativeNode));
  // Closed before the fixture deletes the element that the dialog belongs to.
  dlg->DeleteThis();
}

struct Texture : ::testing::Test {
  Texture() : t(make<KaloSamplerInfoTex>(samplerInfoTexClassDesc())) {}
  ~Texture() override { t->DeleteMe(); }
  IParamBlock2* pb() { return t->GetParamBlock(0); }
  // Evaluates as a renderer would: Update refreshes params from the block, and only then does
  // EvalColor read them. Calling EvalColor right after SetValue would use the old settings.
  AColor eval(ShadeContext& sc) {
    Interval v = FOREVER;
    t->Update(0, v);
    return t->EvalColor(sc);
  }
  KaloSamplerInfoTex* t;
};

TEST_F(Texture, EveryOfferedTypeWithAHostContext) {
  TestShade sc;
  // The bump normal (5) and the two occlusion types (6 and 7) are left out of this list.
  const int offered[] = {0, 1, 2, 3, 4, 8, 9};
  for (int type : offered) {
    pb()->SetValue(kType, 0, type);
    const AColor c = eval(sc);
    EXPECT_TRUE(std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b)) << type;
    EXPECT_EQ(c.a, 1.0f) << type;
  }
  pb()->SetValue(kType, 0, 4);
  Interval v = FOREVER;
  t->Update(0, v);
  // The mean of the default UVW (0.2, 0.4, 0.6).
  EXPECT_NEAR(t->EvalMono(sc), 0.4f, 1e-6f);
  // Point 0 in world space.
  pb()->SetValue(kType, 0, 0);
  expectNear(eval(sc), 11.0f, 2.0f, 3.0f, "texture point");
}

TEST_F(Texture, UserAttributesInAnEditorSlot) {
  INode node;
  node.SetUserPropBuffer(u"objid=3");
  TestShade sc;
  sc.SetNode(&node);
  sc.editor = TRUE;
  pb()->SetValue(kUserAttribute, 0, u"objid");
  for (int type : {8, 9}) {
    pb()->SetValue(kType, 0, type);
    // The node does carry the attribute, so black here is due to the editor flag and not to a
    // missing name.
    expectNear(eval(sc), 0.0f, 0.0f, 0.0f, "editor slot");
  }
  sc.editor = FALSE;
  pb()->SetValue(kType, 0, 8);
  // The same node and name now give the id, spread over the three colour channels as grey.
  expectNear(eval(sc), 3.0f, 3.0f, 3.0f, "render");
}

TEST_F(Texture, GBufferIdGoesToTheContext) {
  // The id must reach the context whichever evaluation runs, so colour, mono and bump each get a
  // fresh context, where an id left by an earlier call cannot hide a miss.
  t->SetGBufID(5);
  TestShade sc;
  eval(sc);
  EXPECT_EQ(sc.out.gbufId, 5);
  TestShade mono;
  t->EvalMono(mono);
  EXPECT_EQ(mono.out.gbufId, 5);
  TestShade bump;
  t->EvalNormalPerturb(bump);
  EXPECT_EQ(bump.out.gbufId, 5);
}

TEST_F(Texture, ValuesAtTimeZero) {
  pb()->SetValue(kType, 0, 4);
  TestShade sc;
  Interval v = FOREVER;
  t->Update(4800, v);
  EXPECT_EQ(t->params.type, 4);
  EXPECT_TRUE(v.InInterval(4800));
  // A change empties the cached record's interval.
  pb()->SetValue(kType, 0, 1);
  Interval again = FOREVER;
  // Both updates ask for time 4800, which the cached interval covers. Had SetValue's notice not
  // emptied it, the second call would skip the read and type would still be 4.
  t->Update(4800, again);
  EXPECT_EQ(t->params.type, 1);
}

// A sphere that moves by (1, 0, 0.5) while the shutter is open: backward
// occlusion gives the image position of the hit's point where the sphere
// was at the opening, forward occlusion where it is at the close, both
// found from the point on the sphere the camera ray met (its normal) and
// the camera's own projection.
TEST(SamplerInfoMotion, BackwardAndForwardPositionsFollowTheMovingObject) {
  KUtils::testing::RenderSetup f;
  KUtils::testing::TestLambertMtl mtl;
  const double centre[3] = {0.0, 0.0, 0.0};
  const int object = f.scene.addSphereObject(centre, 1.0);
  ASSERT_GE(object, 0);
  KUtils::KaloTransform open, close;
  // The fourth row of the matrix is the translation. The sphere goes from x = -0.5 to x = 0.5 and
  // rises by 0.5, which adds up to the (1, 0, 0.5) named above.
  open.m[3][0] = -0.5f;
  close.m[3][0] = 0.5f;
  close.m[3][2] = 0.5f;
  KUtils::KaloObjectDesc desc;
  desc.shadeable = f.shadeable(&mtl);
  ASSERT_GE(f.scene.addInstance(object, open, &close, desc), 0);
  const int size = 32;
  // The camera sits at y = -6 and looks along +y with z up, so motion in x shows across the image
  // and motion in z shows vertically.
  f.scene.camera.setup(KUtils::Vector(0, -6, 0), KUtils::Vector(0, 1, 0), KUtils::Vector(0, 0, 1), 0.6f, size, size);
  struct Seen {
    AColor backward, forward;
    KUtils::Vector normal;
  };
  // Three columns around the middle of the 32-pixel image hit the sphere at different normals, so
  // the result is not checked at one symmetric point alone.
  for (const int px : {14, 16, 18}) {
    SCOPED_TRACE(px);
    Seen s;
    // The callback runs while the hit's context exists. It only copies results into s, and the
    // comparisons are made after the render call returns.
    ASSERT_TRUE(f.renderAtCameraHit(mtl, px, 16, size, size, [&](KUtils::KaloContext& ctx) {
      KUtils::KaloInterface& rc = ctx.getInterface();
      SamplerInfoParams p;
      p.occlusionBias = 0.01f;
      p.type = kBackwardOcclusion;
      s.backward = evalSamplerInfo(p, rc.getShadeContext(), Point3(0, 0, 0), &rc);
      p.type = kForwardOcclusion;
      s.forward = evalSamplerInfo(p, rc.getShadeContext(), Point3(0, 0, 0), &rc);
      // The instance only translates, so the normal is the same throughout the shutter, and on a
      // unit sphere centred at its own origin it is also the hit point in object space.
      s.normal = ctx.gnormal;
    }));
    // The point on the unit sphere is its normal; where the sphere was and
    // where it went, through the camera.
    const KUtils::Vector atOpen = s.normal + KUtils::Vector(-0.5f, 0.0f, 0.0f);
    const KUtils::Vector atClose = s.normal + KUtils::Vector(0.5f, 0.0f, 0.5f);
    double x0, y0, x1, y1;
    ASSERT_TRUE(f.scene.camera.mapPointToScreen(atOpen, x0, y0));
    ASSERT_TRUE(f.scene.camera.mapPointToScreen(atClose, x1, y1));
    // mapPointToScreen gives pixels, and dividing by the image size gives the 0..1 position the
    // sampler reports. The tolerance of 2e-4 is less than a hundredth of a pixel at this size.
    EXPECT_NEAR(s.backward.r, x0 / size, 2e-4);
    EXPECT_NEAR(s.backward.g, y0 / size, 2e-4);
    EXPECT_NEAR(s.forward.r, x1 / size, 2e-4);
    EXPECT_NEAR(s.forward.g, y1 / size, 2e-4);
    // The motion shows: a unit to the right and half a unit up.
    EXPECT_GT(s.forward.r - s.backward.r, 0.05f);
    EXPECT_GT(std::fabs(s.forward.g - s.backward.g), 0.02f);
    // Nothing stands between the camera and the point at either time.
    EXPECT_NEAR(s.backward.b, 0.0f, 1e-6f);
    EXPECT_NEAR(s.forward.b, 0.0f, 1e-6f);
  }
}

}  // namespace
