// The render effect: what its apply operation does to a host bitmap under
// the renderer and under another one, its defaults, weight 0 and black
// images, the channels it registers (reusing one of the same name), the
// masks' strict threshold, the aperture read from a physical camera, the
// frame-buffer refusal with its one warning, a missing obstacle image, and
// the pre-render notification of an inactive effect.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <string>
#include <vector>

#include "bitmapdata.h"
#include "kalo/channelsink.h"
#include "kalo/context.h"
#include "kalo/flags.h"
#include "krender/effectpass.h"
#include "kutils/progress.h"
#include "lenseffects.h"
#include "materials_testing.h"
#include "max/core/interface.h"
#include "max/render/bitmapmanager.h"
#include "max/render/renderer.h"

namespace {

using namespace KaloLensEffects;

// A renderer of the Kalo renderer's class id, with the output block 15 and
// the frame-buffer interface when asked.
class FakeRenderer : public Renderer {
 public:
  explicit FakeRenderer(Class_ID id) : id(id) {}
  Class_ID ClassID() override { return id; }
  int Open(INode*, INode*, ViewParams*, RendParams&, HWND, void*, int, RendProgressCallback*) override { return 1; }
  int Render(TimeValue, Bitmap*, FrameRendParams&, HWND, RendProgressCallback*, ViewParams*) override { return 1; }
  void Close(HWND, RendProgressCallback*) override {}
  BaseInterface* GetInterface(Interface_ID i) override {
    // The interface shows up only while frameBuffer is set; other ids, and this one while it is
    // clear, go to the base class.
    return frameBuffer && i == Interface_ID(0x08c17f84, 0x1747358c) ? &iface : Renderer::GetInterface(i);
  }
  // Block 10, the renderer's camera block, is not served here, so a test that needs it overrides
  // this method again.
  IParamBlock2* GetParamBlockByID(BlockID b) override { return b == 15 ? outputBlock : nullptr; }
  Class_ID id;
  bool frameBuffer = false;
  IParamBlock2* outputBlock = nullptr;
  struct Iface : BaseInterface {
    Interface_ID GetID() override { return Interface_ID(0x08c17f84, 0x1747358c); }
  } iface;
};

// Stands in for the renderer's progress log. The queries return 0, so no abort is ever reported,
// and message() alone keeps something: the lines that the tests count and search.
class Log : public KUtils::ProgressCallback {
 public:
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
  void message(int, int, const char* format, ...) override {
    char buf[512];
    va_list a;
    // The text is formatted before it is stored, so a test finds a warning whether it came as the
    // format or as an argument. vsnprintf cuts off what does not fit in the 512 bytes.
    va_start(a, format);
    std::vsnprintf(buf, sizeof buf, format, a);
    va_end(a);
    lines.push_back(buf);
  }
  void notify3() override {}
  void notify4() override {}
  void threadsStarting() override {}
  void threadsFinished() override {}
  void notify5() override {}
  void notify6() override {}
  std::vector<std::string> lines;
};

// A channel's index is its position in the list, which is what lets the tests look up
// list[effect->bloomIndex]. The pointers are not owned, and nothing is removed, so an index stays
// valid for the registry's life.
class Registry : public KUtils::KaloRenderChannelRegistry {
 public:
  int registerChannel(KUtils::RegionChannelCallback* cb) override {
    list.push_back(cb);
    return int(list.size()) - 1;
  }
  int getChannelCount() const override { return int(list.size()); }
  KUtils::RegionChannelCallback* getChannel(int i) const override { return list[std::size_t(i)]; }
  std::vector<KUtils::RegionChannelCallback*> list;
};

ManagedBitmap* makeBitmap(int w, int h) {
  BitmapInfo info;
  // Float pixels hold values above 1, which the tests need for a dot of brightness 4. The caller
  // releases the bitmap with DeleteThis.
  info.SetType(BMM_FLOAT_RGBA_32);
  info.SetWidth(w);
  info.SetHeight(h);
  info.SetFlags(MAP_HAS_ALPHA);
  return TheManager->Create(&info);
}

// Flattens the bitmap row by row into four floats a pixel, so that two images compare exactly with
// ==; the fixture's 48 by 32 bitmap gives 6144 values.
std::vector<float> pixels(ManagedBitmap* bm) {
  std::vector<float> out;
  std::vector<BMM_Color_fl> row(std::size_t(bm->PixelWidth()));
  for (int y = 0; y < bm->PixelHeight(); ++y) {
    bm->GetLinearPixels(0, y, bm->PixelWidth(), row.data());
    for (const auto& c : row) out.insert(out.end(), {c.r, c.g, c.b, c.a});
  }
  return out;
}

void dot(ManagedBitmap* bm, int x, int y, float v) {
  const BMM_Color_fl c{v, v, v, 1.0f};
  bm->PutPixels(x, y, 1, &c);
}

// Wires an effect to a fake renderer, channel registry and log, with one bright dot on a black
// bitmap as the light to spread. The effect is put in the host's list because setupSequence
// ignores one that is not there.
struct LensEffectFixture : ::testing::Test {
  LensEffectFixture() {
    // Create hands back an untyped pointer. The class has several bases, so the pointer goes
    // through Animatable first and only then down to the effect, which lets the compiler adjust
    // the address.
    effect = static_cast<KaloLensEffectsMax*>(static_cast<Animatable*>(lensEffectsClassDesc()->Create(FALSE)));
    GetCOREInterface()->AddEffect(effect);
    context.renderer = &kalo;
    context.sequence = &sequence;
    context.log = &log;
    sequence.channels = &registry;
    bm = makeBitmap(48, 32);
    dot(bm, 20, 16, 4.0f);
  }
  ~LensEffectFixture() override {
    Interface* ip = GetCOREInterface();
    // Counts down because deleting an entry shifts those after it. The effect has to leave the
    // host's list before it is deleted below.
    for (int i = ip->NumEffects() - 1; i >= 0; --i)
      if (ip->GetEffect(i) == effect) ip->DeleteEffect(i);
    effect->DeleteMe();
    bm->DeleteThis();
  }
  IParamBlock2* pb() { return effect->GetParamBlock(0); }
  // The render as the renderer runs it: setupSequence, then the apply.
  void render(RenderGlobalContext* gc) {
    // The order matters: setupSequence registers the channels that Apply works with, and RenderEnd
    // takes the mask hook off the sequence again, so that the next call starts without it.
    effect->setupSequence(sequence);
    effect->Apply(0, bm, gc, nullptr);
    effect->RenderEnd(0);
  }
  KaloLensEffectsMax* effect = nullptr;
  FakeRenderer kalo{kKaloRendererClassID};
  KUtils::KaloSequenceData sequence;
  Registry registry;
  KUtils::KaloEffectRenderContext context;
  Log log;
  ManagedBitmap* bm = nullptr;
};

TEST_F(LensEffectFixture, DefaultsWeightZeroAndBlackLeaveTheBitmap) {
  EXPECT_EQ(pb()->GetInt(kBloomOn, 0), 0);
  EXPECT_EQ(pb()->GetInt(kGlareOn, 0), 0);
  EXPECT_EQ(pb()->GetInt(kGlareType, 0), 1);
  EXPECT_EQ(pb()->GetFloat(kBloomWeight, 0), 20.0f);
  EXPECT_EQ(pb()->GetInt(kGlareCamNumSides, 0), 6);
  // Taken before the first render and used as the reference throughout: each step that must change
  // nothing is compared with the same untouched pixels.
  const std::vector<float> before = pixels(bm);
  render(&context);
  EXPECT_EQ(pixels(bm), before) << "both effects off";
  EXPECT_TRUE(registry.list.empty());
  pb()->SetValue(kBloomOn, 0, 1);
  // Bloom is now on, so an unchanged image can only come from the weight of 0.
  pb()->SetValue(kBloomWeight, 0, 0.0f);
  render(&context);
  EXPECT_EQ(pixels(bm), before) << "weight 0";
  ManagedBitmap* black = makeBitmap(16, 16);
  const std::vector<float> dark = pixels(black);
  pb()->SetValue(kBloomWeight, 0, 50.0f);
  // Called by hand because render() works on the fixture's bitmap. The weight is 50 by now, so the
  // image stays as it was for lack of light and not because the effect is off.
  effect->setupSequence(sequence);
  effect->Apply(0, black, &context, nullptr);
  EXPECT_EQ(pixels(black), dark);
  black->DeleteThis();
  // And now it blooms.
  render(&context);
  // The same settings that left the black image alone do change the one with the dot.
  EXPECT_NE(pixels(bm), before);
  EXPECT_EQ(effect->rendererIsKalo(), 1);
}

TEST_F(LensEffectFixture, AnotherRendererRegistersNothingAndChangesNothing) {
  pb()->SetValue(kBloomOn, 0, 1);
  pb()->SetValue(kGlareOn, 0, 1);
  // Any class id other than the Kalo renderer's will do.
  FakeRenderer other{Class_ID(0x1234, 0x5678)};
  RenderGlobalContext plain;
  // Unlike the fixture's context, this one is given no sequence and no log.
  plain.renderer = &other;
  const std::vector<float> before = pixels(bm);
  // The renderer never called setupSequence: no channels.
  effect->Apply(0, bm, &plain, nullptr);
  EXPECT_EQ(pixels(bm), before);
  EXPECT_EQ(effect->rendererIsKalo(), 0);
  // -1 is the index of a channel that was never registered.
  EXPECT_EQ(effect->sourceIndex, -1);
}

TEST_F(LensEffectFixture, ChannelsByModeAndNameReuse) {
  pb()->SetValue(kBloomOn, 0, 1);
  pb()->SetValue(kBloomBuffer, 0, 1);
  pb()->SetValue(kGlareOn, 0, 1);
  pb()->SetValue(kGlareMaskIntensityOn, 0, 1);
  // Someone registered the source channel already.
  NamedColorChannel earlier("LensEffectsSource", 122);
  // Takes index 0 before the effect registers anything, so finding the source channel there again
  // shows that it was matched by name.
  registry.registerChannel(&earlier);
  effect->setupSequence(sequence);
  // The earlier source channel, Bloom and GlareMask. The last two are looked up through the
  // effect's own indices, so their order in the list is left open.
  ASSERT_EQ(registry.list.size(), 3u);
  EXPECT_EQ(effect->sourceIndex, 0);
  EXPECT_EQ(registry.list[0], &earlier);
  EXPECT_STREQ(registry.list[std::size_t(effect->bloomIndex)]->getName(), "Bloom");
  EXPECT_EQ(effect->glareIndex, -1) << "glare buffer mode 0";
  // The glare mask has a condition switched on and the bloom mask has none, so only the first gets
  // a channel.
  EXPECT_EQ(effect->bloomMaskIndex, -1);
  EXPECT_STREQ(registry.list[std::size_t(effect->glareMaskIndex)]->getName(), "GlareMask");
  EXPECT_EQ(registry.list[std::size_t(effect->glareMaskIndex)]->getType(), KUtils::kChannelTypeFloat);
  // The mask hook joined the after-shade list, and leaves at render end.
  ASSERT_EQ(sequence.intersectionShaders.afterShade.size(), 1u);
  effect->RenderEnd(0);
  EXPECT_TRUE(sequence.intersectionShaders.afterShade.empty());
  // A second effect reuses every channel by name.
  auto* second = static_cast<KaloLensEffectsMax*>(static_cast<Animatable*>(lensEffectsClassDesc()->Create(FALSE)));
  GetCOREInterface()->AddEffect(second);
  IParamBlock2* p2 = second->GetParamBlock(0);
  p2->SetValue(kBloomOn, 0, 1);
  // Mode 2 needs the Bloom channel just as mode 1 did for the first effect.
  p2->SetValue(kBloomBuffer, 0, 2);
  second->setupSequence(sequence);
  EXPECT_EQ(registry.list.size(), 3u);
  EXPECT_EQ(second->sourceIndex, 0);
  // Compares with the index the first effect still holds after its RenderEnd.
  EXPECT_EQ(second->bloomIndex, effect->bloomIndex);
  second->RenderEnd(0);
  Interface* ip = GetCOREInterface();
  for (int i = ip->NumEffects() - 1; i >= 0; --i)
    if (ip->GetEffect(i) == second) ip->DeleteEffect(i);
  second->DeleteMe();
  // An effect outside the host's list takes no part.
  Registry fresh;
  // An empty registry shows at once whether anything is registered; the first one already holds
  // all the names and would hide it.
  sequence.channels = &fresh;
  for (int i = ip->NumEffects() - 1; i >= 0; --i)
    if (ip->GetEffect(i) == effect) ip->DeleteEffect(i);
  effect->setupSequence(sequence);
  EXPECT_TRUE(fresh.list.empty());
  // Back in the list, so that the empty registry below is due to the inactive state alone.
  ip->AddEffect(effect);
  // Inactive: nothing registered even with masks on.
  effect->SetActive(false);
  effect->setupSequence(sequence);
  EXPECT_TRUE(fresh.list.empty());
  effect->RenderEnd(0);
  effect->SetActive(true);
}

TEST_F(LensEffectFixture, MaskThresholdIsStrictAndIdsMatch) {
  pb()->SetValue(kBloomOn, 0, 1);
  pb()->SetValue(kBloomMaskIntensityOn, 0, 1);
  pb()->SetValue(kBloomMaskIntensity, 0, 2.0f);
  pb()->SetValue(kGlareOn, 0, 1);
  pb()->SetValue(kGlareMaskObjIDOn, 0, 1);
  pb()->SetValue(kGlareMaskObjID, 0, 0);
  // Fills the two masks straight from the block, without a sequence or a render.
  effect->readParameters(pb(), 0);
  // The arguments are brightness, object id and material id. The test is "greater than", so 2.0
  // against a threshold of 2.0 is outside and 2.0001 is inside.
  EXPECT_FALSE(effect->bloomMask.contains(2.0f, 5, 0)) << "at the threshold";
  EXPECT_TRUE(effect->bloomMask.contains(2.0001f, 5, 0));
  EXPECT_TRUE(effect->glareMask.contains(0.0f, 0, 0));
  // The mask asks for object 0, so -1 must not be mistaken for it.
  EXPECT_FALSE(effect->glareMask.contains(0.0f, -1, 0)) << "no render instance";
  MaskParams m;
  m.materialOn = 1;
  m.materialId = 7;
  // Only the material condition is on: the object id -1 does not matter here, nor does the
  // brightness of 100 in the next line.
  EXPECT_TRUE(m.contains(0.0f, -1, 7));
  EXPECT_FALSE(m.contains(100.0f, -1, 6));
  // Through the shading hook: a primary sample of brightness exactly 2 is
  // written 0, one above 1; a secondary sample is not written.
  effect->setupSequence(sequence);
  // An assertion and not an expectation, because the rest compares written indices with this one.
  ASSERT_GE(effect->bloomMaskIndex, 0);
  // A fragment that records each write by channel index as a float, the type of a mask channel,
  // and ignores everything else, so the test sees exactly what the hook wrote and in what order.
  struct Sample : KUtils::Fragment {
    std::vector<std::pair<int, float>> written;
    int getID() const override { return 0; }
    void setID(int) override {}
    void accumulate(const Fragment&, const float*, int) override {}
    void scale(const float*, int) override {}
    void setColor(const float*) override {}
    void getValueByIndex(int, void*) const override {}
    void setValueByIndex(int i, const void* v) override { written.push_back({i, *static_cast<const float*>(v)}); }
    void* getValuePtrByIndex(int) override { return nullptr; }
    void getValue(int, void*) const override {}
    void setValue(int, const void*) override {}
    void* getValuePtr(int) override { return nullptr; }
    void clear(int) override {}
    void applyColorMapping(KUtils::ColorMapper*, int, double, void*) override {}
    void getResult(float o[4]) const override { o[0] = o[1] = o[2] = o[3] = 0; }
  } sample;
  KUtils::RenderChannelSink sink(&sample);
  KaloMaterialsTesting::TestContext rc;
  rc.channels = &sink;
  // Together with the ray depth this marks a primary sample; raising the depth to 1 further down
  // is enough to make it a secondary one.
  rc.rayFlags = KUtils::rayflags::kCamera;
  rc.result.color = KUtils::Color(2.0f, 2.0f, 2.0f);
  effect->afterShade(rc);
  rc.result.color = KUtils::Color(3.0f, 3.0f, 3.0f);
  effect->afterShade(rc);
  rc.rayDepth = 1;
  effect->afterShade(rc);
  // Two primary samples times two masks make four writes; a fifth would mean that the secondary
  // sample got through.
  ASSERT_EQ(sample.written.size(), 4u);  // two samples, both masks
  // Each sample writes the bloom mask first and the glare mask second, so entries 0 and 2 are
  // bloom: 0 for brightness 2, at the threshold, and 1 for brightness 3.
  EXPECT_EQ(sample.written[0], std::make_pair(effect->bloomMaskIndex, 0.0f));
  EXPECT_EQ(sample.written[2], std::make_pair(effect->bloomMaskIndex, 1.0f));
  effect->RenderEnd(0);
}

TEST_F(LensEffectFixture, FrameBufferOnRefusesWithOneWarning) {
  pb()->SetValue(kBloomOn, 0, 1);
  // A minimal copy of the renderer's output block: id 15 with parameter 170, whose default of 1
  // means the frame buffer is on.
  ParamBlockDesc2 desc(15, u"output", 0, nullptr, 0, 0,
                       [](ParamBlockDesc2& d) { d.param<TYPE_INT>(170, u"ownFrameBuffer", 0, 0).def(1); });
  IParamBlock2* out = CreateParameterBlock2(&desc, nullptr);
  kalo.outputBlock = out;
  // Makes the fake renderer answer to the frame-buffer interface as well as serve the block.
  kalo.frameBuffer = true;
  const std::vector<float> before = pixels(bm);
  render(&context);
  EXPECT_EQ(pixels(bm), before);
  ASSERT_EQ(log.lines.size(), 1u);
  // Searches within the line, so text logged around the warning does not break the test.
  EXPECT_NE(log.lines[0].find(kFrameBufferWarning), std::string::npos);
  render(&context);
  EXPECT_EQ(log.lines.size(), 2u) << "one per application";
  // The interface is still there, so switching the parameter off is what lets the effect through.
  // The refused renders left the bitmap alone, which keeps "before" a valid reference.
  out->SetValue(170, 0, 0);
  render(&context);
  EXPECT_NE(pixels(bm), before);
  EXPECT_EQ(log.lines.size(), 2u);
  // Cleared before the block is deleted, so that the renderer is not left with a dangling pointer.
  kalo.outputBlock = nullptr;
  out->DeleteThis();
}

TEST_F(LensEffectFixture, MissingObstacleSkipsGlareButBlooms) {
  pb()->SetValue(kBloomOn, 0, 1);
  pb()->SetValue(kGlareOn, 0, 1);
  // Type 2 uses the effect's own camera values, so no camera is needed and the obstacle image,
  // switched on but never set, is the one thing missing.
  pb()->SetValue(kGlareType, 0, 2);
  pb()->SetValue(kGlareUseObstImage, 0, 1);
  const std::vector<float> before = pixels(bm);
  render(&context);
  EXPECT_NE(pixels(bm), before);
  ASSERT_FALSE(log.lines.empty());
  EXPECT_NE(log.lines.back().find("obstacle"), std::string::npos);
  // The same bloom alone gives the same image: no glare went in.
  ManagedBitmap* alone = makeBitmap(48, 32);
  // The same size and dot as the fixture's bitmap, which was rendered once, so bloom alone must
  // reproduce it float for float.
  dot(alone, 20, 16, 4.0f);
  pb()->SetValue(kGlareOn, 0, 0);
  effect->setupSequence(sequence);
  effect->Apply(0, alone, &context, nullptr);
  EXPECT_EQ(pixels(alone), pixels(bm));
  alone->DeleteThis();
}

TEST_F(LensEffectFixture, InactivePreRenderResetsTheRenderState) {
  pb()->SetValue(kBloomOn, 0, 1);
  // Leaves real state behind first; without it the reset below would have nothing to clear.
  effect->setupSequence(sequence);
  EXPECT_GE(effect->sourceIndex, 0);
  effect->SetActive(false);
  effect->preRender();
  EXPECT_EQ(effect->sourceIndex, -1);
  EXPECT_EQ(effect->settings.bloomOn, 0);
  // An exposure of 1 is the neutral factor.
  EXPECT_EQ(effect->settings.exposure[0], 1.0f);
  // The sequence belongs to the renderer, so an inactive effect must not keep a pointer to it.
  EXPECT_EQ(effect->sequence, nullptr);
  effect->SetActive(true);
}

// The host lists the effect among its render effects by its super class.
TEST(LensEffectsClass, ARenderEffectOfItsOwnClass) {
  ClassDesc* cd = lensEffectsClassDesc();
  // Literal ids instead of the header's constants: the host recognises a plug-in class by them,
  // also in saved scenes, so a changed constant has to fail here.
  EXPECT_EQ(cd->SuperClassID(), SClass_ID(0x1090));
  EXPECT_EQ(cd->ClassID(), Class_ID(0x744c782c, 0x57a120f4));
  EXPECT_EQ(MSTR(cd->ClassName()), MSTR(u"Kalo Lens Effects"));
}

TEST(LensAperture, PhysicalCameraRotationInRadians) {
  // The renderer's camera block: blades and rotation in degrees.
  ParamBlockDesc2 desc(10, u"camera", 0, nullptr, 0, 0, [](ParamBlockDesc2& d) {
    // Nothing sets these parameters later; the defaults are the values under test.
    d.param<TYPE_FLOAT>(13, u"aperture", 0, 0).def(0.5).range(0, 1e9);
    d.param<TYPE_FLOAT>(99, u"fov", 0, 0).def(45.0).range(0, 360);
    d.param<TYPE_FLOAT>(221, u"bias", 0, 0).def(0.25).range(-1e9, 1e9);
    d.param<TYPE_BOOL>(222, u"bladesOn", 0, 0).def(1);
    // 17 is more than the 12 sides the effect's own parameter allows, which shows that the
    // renderer's value is not held to that limit.
    d.param<TYPE_INT>(223, u"blades", 0, 0).def(17).range(0, 100);
    d.param<TYPE_FLOAT>(224, u"rotation", 0, 0).def(90.0).range(-1e9, 1e9);
    d.param<TYPE_FLOAT>(248, u"anisotropy", 0, 0).def(0.5).range(-1e9, 1e9);
  });
  IParamBlock2* block = CreateParameterBlock2(&desc, nullptr);
  // Answers for the camera block 10 in place of the output block 15.
  struct BlockRenderer : FakeRenderer {
    BlockRenderer() : FakeRenderer(kKaloRendererClassID) {}
    IParamBlock2* GetParamBlockByID(BlockID b) override { return b == 10 ? camera : nullptr; }
    IParamBlock2* camera = nullptr;
  } renderer;
  renderer.camera = block;
  KaloLens::ApertureDesc a;
  // With no camera node the renderer's block is the source, and the negative field of view makes
  // it use parameter 99.
  ASSERT_TRUE(apertureFromCamera(nullptr, &renderer, 0, 640, -1.0f, a));
  // 90 degrees times pi / 180.
  EXPECT_EQ(a.rotation, 1.5707964f);
  EXPECT_EQ(a.blades, 17) << "passed on unclamped";
  EXPECT_EQ(a.bladesOn, 1);
  EXPECT_EQ(a.centerBias, 0.25f);
  EXPECT_GT(a.fNumber, 0.0f);
  KaloLens::ApertureDesc none;
  // Neither a node nor a renderer: the call reports failure and the f-number is still at its
  // initial 0.
  EXPECT_FALSE(apertureFromCamera(nullptr, nullptr, 0, 640, 0.5f, none));
  EXPECT_EQ(none.fNumber, 0.0f);
  // The f-number from the focal length the view's field of view gives the
  // render width: the view's own, the block's 45 degrees only when the
  // view reports a negative one.
  const float s = GetCOREInterface()->GetMasterScaleMetres() * 1000.0f;
  struct Fov {
    float view, used;
  };
  // The first two cases must ignore the block's 45 degrees; the third must use them, converted to
  // about 0.785 radians.
  for (const Fov f : {Fov{0.5f, 0.5f}, Fov{1.2f, 1.2f}, Fov{-1.0f, 45.0f * 3.1415927f / 180.0f}}) {
    SCOPED_TRACE(f.view);
    KaloLens::ApertureDesc v;
    ASSERT_TRUE(apertureFromCamera(nullptr, &renderer, 0, 640, f.view, v));
    // Focal length over aperture diameter. For a view of 0.5 radians the focal length is 640 / (2
    // * tan(0.25)), about 1253, and the diameter is twice the block's aperture of 0.5 times the
    // scale s, so the f-number is about 1253 / s.
    EXPECT_FLOAT_EQ(v.fNumber, 640.0f / (2.0f * std::tan(f.used * 0.5f)) / (2.0f * 0.5f * s));
  }
  block->DeleteThis();
}

}  // namespace
