// The subsurface material's host side: its block's control identifiers,
// the presets, what Update hands to the render side, requirements and the
// post-load upgrade.
#include <gtest/gtest.h>

#include <cmath>

#include "hostentry/assetrecorder.h"
#include "kalo/ids.h"
#include "materials_testing.h"
#include "materialscaffold/module.h"
#include "max/core/constants.h"
#include "max/core/interface.h"
#include "max/io/isave.h"
#include "max/params/iparamm2.h"
#include "otherclasses.h"
#include "scattervolume.h"
#include "skinmtl.h"
#include "sssmtl.h"

namespace {

using namespace KaloFastSSS2;
using KaloMaterialsTesting::TestTexmap;

// Gives each test a newly created material and its parameter block. Tests write values through pb,
// call update() so that they reach the render side, then read cache() or params().
class SSS2 : public ::testing::Test {
 protected:
  void SetUp() override {
    mtl = static_cast<SkeletonTexmap*>(static_cast<Mtl*>(sssClassDesc().Create(FALSE)));
    pb = mtl->GetParamBlock(0);
  }
  void TearDown() override {
    // The master scale belongs to the core interface, not to the material, so a scale set by one
    // test would carry over into the next. 0.0254 metres is one inch, the scale the tests without
    // a setting of their own expect.
    GetCOREInterface()->SetMasterScaleMetres(0.0254f);
    mtl->DeleteMe();
  }
  // Runs the material's Update at time t and hands back the material's own cache, not a snapshot:
  // a reference kept over a second update() may show the newer state. The narrowed validity is
  // dropped here, so tests about validity call Update themselves.
  const SSSCache& update(TimeValue t = 0) {
    Interval valid = FOREVER;
    mtl->Update(t, valid);
    return mtl->cache();
  }
  SkeletonTexmap* mtl = nullptr;
  // Borrowed from mtl: TearDown deletes the material and leaves the block to it.
  IParamBlock2* pb = nullptr;
};

// Each range starts where the one before it ends, so adding a control to the material moves the
// element, the scatter volume and the skin material too. From the numbers, the material takes 213
// - 100 = 113 identifiers, the element 4, the scatter volume 32 and the skin material 179.
TEST(SSS2Library, ControlIdentifiersAreTakenInLoadOrder) {
  EXPECT_EQ(firstControlId(), 100);
  EXPECT_EQ(elementFirstControlId(), 213);
  EXPECT_EQ(scatterVolumeFirstControlId(), 217);
  EXPECT_EQ(skinFirstControlId(), 249);
  // Taking zero identifiers reads the next free one without using it up: 249 + 179 = 428 is the
  // first after the skin material's range.
  EXPECT_EQ(KaloMaterials::takeControlIds(0), 249 + 179);
  // Labels of generated rollouts and the short-cut buttons follow n.
  EXPECT_EQ(subTexSlots()[kSlotSSSColor].shortcutCtrl, 129);
  EXPECT_EQ(subTexSlots()[kSlotOverallColor].shortcutCtrl, 121);
  // 212 is the last identifier of the material's range, one below the element's first, 213.
  EXPECT_EQ(sssParamBlockDesc().GetParamDef(kTexDisplacementMult).ui[0].ctrl_ids[1], 212);
  EXPECT_EQ(sssParamBlockDesc().Count(), 97);
}

TEST_F(SSS2, NewIsRayTracedResetIsThePrepassMap) {
  EXPECT_EQ(pb->GetInt(kMultipleScattering, 0), 2);
  EXPECT_EQ(mtl->getFileVersion(), 1);
  // Moved off its default first, so the 1.3 read after Reset must have been written by Reset.
  pb->SetValue(kIOR, 0, 2.0f);
  mtl->Reset();
  EXPECT_EQ(pb->GetInt(kMultipleScattering, 0), 0);
  EXPECT_FLOAT_EQ(pb->GetFloat(kIOR, 0), 1.3f);
}

TEST_F(SSS2, PresetsWriteTheirRowAndCustomWritesNothing) {
  for (int k = 1; k <= kPresetCount; k++) {
    SCOPED_TRACE(k);
    // Presets also set the overall colour to white. Greying it before each round makes sure the
    // white found below comes from this preset and not from the previous one.
    pb->SetValue(kOverallColor, 0, ::Color(0.2f, 0.2f, 0.2f));
    pb->SetValue(kPreset, 0, k);
    // The parameter counts presets from 1 because 0 means Custom, so preset k lies in row k - 1:
    // Marble, value 6, is row 5.
    const SSSPreset& p = sssPresets()[k - 1];
    EXPECT_EQ(pb->GetInt(kColorMode, 0), p.colorMode);
    EXPECT_EQ(pb->GetFloat(kIOR, 0), p.ior);
    EXPECT_EQ(pb->GetColor(kSubSurfaceColor, 0), p.subSurfaceColor);
    EXPECT_EQ(pb->GetColor(kDiffuseColor, 0), p.subSurfaceColor);
    EXPECT_EQ(pb->GetColor(kScatterColor, 0), p.scatterColor);
    EXPECT_EQ(pb->GetFloat(kScatterRadius, 0), p.scatterRadius);
    EXPECT_EQ(pb->GetFloat(kSpecularAmount, 0), p.specularAmount);
    EXPECT_EQ(pb->GetFloat(kSpecularGlossiness, 0), p.glossiness);
    EXPECT_EQ(pb->GetFloat(kDiffuseAmount, 0), p.diffuseAmount);
    EXPECT_EQ(pb->GetFloat(kPhaseFunction, 0), p.phase);
    EXPECT_EQ(pb->GetColor(kOverallColor, 0), ::Color(1.0f, 1.0f, 1.0f));
    EXPECT_EQ(pb->GetColor(kSpecularColor, 0), ::Color(1.0f, 1.0f, 1.0f));
  }
  // Marble, then Custom: nothing changes, the preset keeps its value.
  pb->SetValue(kPreset, 0, 6);
  EXPECT_FLOAT_EQ(pb->GetFloat(kIOR, 0), 1.5f);
  EXPECT_FLOAT_EQ(pb->GetFloat(kPhaseFunction, 0), -0.25f);
  EXPECT_EQ(pb->GetColor(kDiffuseColor, 0), ::Color(0.87f, 0.83f, 0.8f));
  // A change by hand does not switch the preset to Custom, and choosing Custom afterwards keeps
  // the hand-set 1.1 instead of going back to the preset's 1.5.
  pb->SetValue(kIOR, 0, 1.1f);
  EXPECT_EQ(pb->GetInt(kPreset, 0), 6);
  pb->SetValue(kPreset, 0, 0);
  EXPECT_FLOAT_EQ(pb->GetFloat(kIOR, 0), 1.1f);
  EXPECT_EQ(std::u16string(sssPresets()[10].name), u"Water (clear)");
  EXPECT_EQ(sssPresets()[11].scatterRadius, 3.0f);
}

TEST_F(SSS2, UnitScaleAndMeanFreePath) {
  // The expected unit is the scene unit in centimetres divided by the scale: 0.0254 m at scale 2
  // gives 2.54 / 2 = 1.27. The last row takes this to a far end, 1000 * 100 / 0.0001 = 1e9.
  const struct {
    float metres, scale, unit;
  } cases[] = {{0.0254f, 1.0f, 2.54f}, {0.0254f, 2.0f, 1.27f}, {1.0f, 1.0f, 100.0f},
               {0.01f, 0.5f, 2.0f},    {0.001f, 4.0f, 0.025f}, {1000.0f, 0.0001f, 1e9f}};
  // The three channels differ, so the check on green below cannot pass with another channel's
  // value.
  pb->SetValue(kScatterColor, 0, ::Color(1.0f, 0.5f, 0.25f));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.metres);
    GetCOREInterface()->SetMasterScaleMetres(c.metres);
    pb->SetValue(kScale, 0, c.scale);
    pb->SetValue(kScatterRadius, 0, 2.54f);
    update();
    EXPECT_FLOAT_EQ(mtl->masterScale(), c.metres);
    EXPECT_FLOAT_EQ(mtl->unitScale(), c.metres * 100.0f / c.scale);
    EXPECT_FLOAT_EQ(mtl->unitScale(), c.unit);
    // The mean free path is the scatter colour times the radius, turned into scene units. In the
    // first row green is 0.5 * 2.54 / 2.54 = 0.5; in the second, where the unit is 1.27, it is
    // 1.0.
    EXPECT_FLOAT_EQ(mtl->params().meanFreePath.g, 0.5f * 2.54f / mtl->unitScale());
  }
  // Inches, scale 1: a radius of 2.54 cm with a white colour is one unit.
  GetCOREInterface()->SetMasterScaleMetres(0.0254f);
  pb->SetValue(kScale, 0, 1.0f);
  pb->SetValue(kScatterColor, 0, ::Color(1.0f, 1.0f, 1.0f));
  update();
  EXPECT_FLOAT_EQ(mtl->params().meanFreePath.r, 1.0f);
}

TEST_F(SSS2, UpdateFillsTheRenderRecord) {
  pb->SetValue(kSingleScatter, 0, 3);
  pb->SetValue(kPhaseFunction, 0, 0.5f);
  pb->SetValue(kIOR, 0, 1.5f);
  // The preview is asked for while multiple scattering still has its creation value 2, so the
  // record must hold 0. The block keeps the request: once the mode becomes 1 further down, the
  // same setting comes through as 1.
  pb->SetValue(kPreviewSamples, 0, 1);
  update();
  const KUtils::FastSSS2Params& r = mtl->params();
  EXPECT_EQ(r.singleScatterMode, 2) << "refractive is stored as ray traced";
  EXPECT_EQ(r.previewSamples, 0) << "only the object-based map previews";
  EXPECT_EQ(r.tableValid, 1);
  EXPECT_FLOAT_EQ(r.boundaryA, KUtils::boundaryTerm(1.5f));
  EXPECT_FLOAT_EQ(r.singleScatterCoefficient, KUtils::singleScatterCoefficient(1.5f, 0.5f));
  EXPECT_NE(mtl->LocalRequirements(0) & 0x8, 0u) << "refractive single scattering needs transparency";
  pb->SetValue(kSingleScatter, 0, 2);
  EXPECT_NE(mtl->LocalRequirements(0) & 0x8, 0u);
  pb->SetValue(kSingleScatter, 0, 1);
  update();
  EXPECT_EQ(mtl->LocalRequirements(0) & 0x8, 0u);
  EXPECT_NE(mtl->LocalRequirements(0) & 0x10000000, 0u);
  pb->SetValue(kMultipleScattering, 0, 1);
  update();
  EXPECT_EQ(mtl->params().previewSamples, 1);
}

TEST_F(SSS2, AutoDensityFollowsTheSmallestRadiusAndIsBounded) {
  GetCOREInterface()->SetMasterScaleMetres(0.01f);  // 1 cm units: u = 1
  pb->SetValue(kMultipleScattering, 0, 1);
  pb->SetValue(kAutoDensity, 0, 1);
  // The colour scales the radius per channel: 0.5 * 4 * (1, 0.5, 2) gives 2, 1 and 4 units, so
  // green, the smallest, decides the density.
  pb->SetValue(kScatterColor, 0, ::Color(1.0f, 0.5f, 2.0f));
  pb->SetValue(kScatterRadius, 0, 4.0f);
  update();
  // Smallest half radius 0.5 * 4 * 0.5 = 1 unit.
  EXPECT_FLOAT_EQ(mtl->params().samplesPerUnitArea, 2.0f / 1.7320508f);
  // A black channel has a radius of zero, for which no finite density would be fine enough; the
  // result stops at the maximum. A density typed in by hand meets the same limit below.
  pb->SetValue(kScatterColor, 0, ::Color(0.0f, 0.5f, 2.0f));
  update();
  EXPECT_EQ(mtl->params().samplesPerUnitArea, KUtils::kMaxSamplesPerUnitArea);
  pb->SetValue(kAutoDensity, 0, 0);
  pb->SetValue(kSamplesPerUnitArea, 0, 1e9f);
  update();
  EXPECT_EQ(mtl->params().samplesPerUnitArea, KUtils::kMaxSamplesPerUnitArea);
  // Material-editor renders sample sparsely.
  mtl->RenderBegin(0, 1);
  pb->SetValue(kSamplesPerUnitArea, 0, 16.0f);
  update();
  EXPECT_FLOAT_EQ(mtl->params().samplesPerUnitArea, 0.01f);
  // The material-editor flag holds until the next RenderBegin, and the density is worked out in
  // update(), so the call comes first. The 16 that returns shows that the sparse 0.01 was never
  // written into the block.
  mtl->RenderBegin(0, 0);
  update();
  EXPECT_FLOAT_EQ(mtl->params().samplesPerUnitArea, 16.0f);
}

TEST_F(SSS2, SlotsWithAZeroMultiplierAreOff) {
  auto* disp = new TestTexmap();
  auto* opacity = new TestTexmap();
  // The bit is set on the map alone, so finding it in Requirements shows that the map's needs are
  // passed up. LocalRequirements is asked about what the material itself needs because of its
  // maps.
  opacity->requirements = 0x400;
  mtl->SetSubTexmap(kSlotDisplacement, disp);
  mtl->SetSubTexmap(kSlotOpacity, opacity);
  const SSSCache& c = update();
  EXPECT_EQ(c.slotMap[kSlotDisplacement], disp);
  EXPECT_NE(mtl->LocalRequirements(0) & 0x100000, 0u);
  EXPECT_NE(mtl->LocalRequirements(0) & 0x8, 0u);
  EXPECT_NE(mtl->Requirements(0) & 0x400, 0u);
  // The maps stay assigned; the zero multiplier alone takes them out of the cache and drops the
  // requirements they caused.
  pb->SetValue(kTexDisplacementMult, 0, 0.0f);
  pb->SetValue(kTexOpacityMult, 0, 0.0f);
  update();
  EXPECT_EQ(mtl->cache().slotMap[kSlotDisplacement], nullptr);
  EXPECT_EQ(mtl->LocalRequirements(0) & (0x100000 | 0x8), 0u);
  pb->SetValue(kTexOpacityOn, 0, 0);
  EXPECT_EQ(mtl->Requirements(0) & 0x400, 0u);
  // Map slots run from 0 to 11, so 12 and -1 are just outside. Sub-animations are shifted by one
  // because the block comes first: sub 12 is the last map, while GetSubTexmap(12) is past the end,
  // and the total is 1 + 12 = 13.
  EXPECT_EQ(mtl->GetSubTexmapSlotName(12), MSTR(u"???"));
  EXPECT_EQ(mtl->GetSubTexmapSlotName(-1), MSTR(u"???"));
  EXPECT_EQ(mtl->SubAnimName(0), MSTR(u"Params"));
  EXPECT_EQ(mtl->SubAnimName(12), MSTR(u"opacity_texture"));
  EXPECT_EQ(mtl->GetSubTexmap(12), nullptr);
  EXPECT_EQ(mtl->NumSubs(), 13);
}

TEST_F(SSS2, FromFileModeLimitsValidityToTheInstant) {
  update(0);
  Interval v = FOREVER;
  mtl->Update(0, v);
  // 4800 ticks are one second, so in this mode the material stays valid well beyond the time it
  // was updated for.
  EXPECT_TRUE(v.InInterval(4800));
  pb->SetValue(kPrepassMode, 0, 2);
  v = FOREVER;
  mtl->Update(160, v);
  EXPECT_TRUE(v.InInterval(160));
  // One tick later is already outside, which makes the host update the material again for each new
  // time.
  EXPECT_FALSE(v.InInterval(161));
}

TEST_F(SSS2, DiffuseColourAndFileName) {
  pb->SetValue(kSubSurfaceColor, 0, ::Color(0.5f, 0.0f, 1.0f));
  pb->SetValue(kScatterColor, 0, ::Color(0.5f, 0.25f, 0.0f));
  const ::Color d = mtl->GetDiffuse();
  // The two colours combine as a + b - a * b, not as a sum or a mean: red is 0.5 + 0.5 - 0.25 =
  // 0.75, and blue stays at 1 with a black scatter colour.
  EXPECT_FLOAT_EQ(d.r, 0.75f);
  EXPECT_FLOAT_EQ(d.g, 0.25f);
  EXPECT_FLOAT_EQ(d.b, 1.0f);
  pb->SetValue(kPrepassFileName, 0, u"maps/\u00e9t\u00e9.klsssmap");
  // The block holds UTF-16 and the render side gets UTF-8, so each accented letter becomes two
  // bytes.
  EXPECT_EQ(update().prepassFileName, "maps/\xc3\xa9t\xc3\xa9.klsssmap");
}

TEST_F(SSS2, ThePrepassFileIsAnAssetWhileEveryFrameSavesIt) {
  pb->SetValue(kPrepassFileName, 0, u"/maps/skin.klsssmap");
  for (int mode = 0; mode <= 4; mode++) {
    pb->SetValue(kPrepassMode, 0, mode);
    // The same file is listed in two ways: without the flag the callback gets a plain path, with
    // it an accessor and no path, so a tracker does not count the file twice.
    KaloHostEntry::testing::AssetRecorder byPath, tracker;
    mtl->EnumAuxFiles(byPath, 0);
    mtl->EnumAuxFiles(tracker, FILE_ENUM_ACCESSOR_INTERFACE);
    const size_t want = mode == 1 ? 1 : 0;
    ASSERT_EQ(byPath.paths.size(), want) << mode;
    ASSERT_EQ(tracker.accessors.size(), want) << mode;
    EXPECT_TRUE(tracker.paths.empty()) << mode;
    if (!want) continue;
    EXPECT_EQ(byPath.paths[0].first, MSTR(u"/maps/skin.klsssmap"));
    EXPECT_EQ(byPath.paths[0].second, 7);
    EXPECT_EQ(tracker.accessors[0].type, 7);
    EXPECT_FALSE(tracker.accessors[0].input) << "written by the render, not read";
    EXPECT_EQ(tracker.accessors[0].desc, MSTR(u"KaloFastSSS2 irradiance map"));
  }
  // The tracker re-paths it.
  pb->SetValue(kPrepassMode, 0, 1);
  KaloHostEntry::testing::AssetRecorder tracker;
  // The recorder writes this path back through the accessor. The mode had to return to 1 first,
  // since the loop ended on 4, where no asset is listed.
  tracker.repathTo = MSTR(u"/archive/skin.klsssmap");
  mtl->EnumAuxFiles(tracker, FILE_ENUM_ACCESSOR_INTERFACE);
  EXPECT_EQ(MSTR(pb->GetStr(kPrepassFileName, 0)), MSTR(u"/archive/skin.klsssmap"));
}

// Older scenes have no version chunk: they open with legacy_mode set and
// are saved again as version 1; a cut version chunk fails the load.
TEST_F(SSS2, ScenesWithoutTheVersionChunkOpenInLegacyMode) {
  MemorySave withVersion;
  ASSERT_EQ(mtl->Save(&withVersion), IO_OK);
  MemorySave baseOnly;
  baseOnly.BeginChunk(KaloMaterials::kMtlBaseChunk);
  // The qualified name calls the base class's Save directly. A virtual call would run the
  // material's own Save, which adds the version chunk this stream must lack.
  static_cast<MtlBase*>(mtl)->MtlBase::Save(&baseOnly);
  baseOnly.EndChunk();
  const struct {
    const std::vector<unsigned char>* bytes;
    int legacy;
  } cases[] = {{&withVersion.Bytes(), 0}, {&baseOnly.Bytes(), 1}};
  for (const auto& c : cases) {
    auto* loaded = static_cast<SkeletonTexmap*>(static_cast<Mtl*>(sssClassDesc().Create(TRUE)));
    MemoryLoad in(c.bytes->data(), c.bytes->size());
    ASSERT_EQ(loaded->Load(&in), IO_OK);
    EXPECT_EQ(loaded->getFileVersion(), c.legacy ? 0 : 1);
    // Load only records the version it found, 0 without the chunk. The upgrade that sets
    // legacy_mode and raises the version to 1 waits for the post-load callbacks, so both are
    // checked after this call.
    in.RunPostLoadCallbacks();
    EXPECT_EQ(loaded->getFileVersion(), 1);
    EXPECT_EQ(loaded->paramBlock()->GetInt(kLegacyMode, 0), c.legacy);
    loaded->DeleteMe();
  }
  // The version chunk cut short.
  MemorySave shortChunk;
  shortChunk.BeginChunk(SkeletonTexmap::kVersionChunk);
  const unsigned char two[2] = {1, 0};
  ULONG n = 0;
  shortChunk.Write(two, 2, &n);
  shortChunk.EndChunk();
  auto* loaded = static_cast<SkeletonTexmap*>(static_cast<Mtl*>(sssClassDesc().Create(TRUE)));
  MemoryLoad in(shortChunk.Bytes().data(), shortChunk.Bytes().size());
  EXPECT_EQ(loaded->Load(&in), IO_ERROR);
  loaded->DeleteMe();
}

// A pixel's record as the region hands it over: one colour for the
// element's channel index, and nothing for any other.
class RecordOfOneChannel : public KUtils::Fragment {
 public:
  RecordOfOneChannel(int index, float r, float g, float b) : index(index), v{r, g, b} {}
  int getID() const override { return id; }
  void setID(int i) override { id = i; }
  void accumulate(const KUtils::Fragment&, const float[3], int) override {}
  void scale(const float[3], int) override {}
  void setColor(const float[3]) override {}
  void getValueByIndex(int i, void* out) const override {
    float* o = static_cast<float*>(out);
    // An index other than the record's own yields -100 rather than black, so a read of the wrong
    // channel shows up in the expected values.
    for (int k = 0; k < 3; k++) o[k] = i == index ? v[k] : -100.0f;
  }
  void setValueByIndex(int, const void*) override {}
  // The pointer getters return null and getValue writes nothing, so the colour can be had from
  // this record through getValueByIndex alone.
  void* getValuePtrByIndex(int) override { return nullptr; }
  void getValue(int, void*) const override {}
  void setValue(int, const void*) override {}
  void* getValuePtr(int) override { return nullptr; }
  void clear(int) override {}
  void applyColorMapping(KUtils::ColorMapper*, int, double, void*) override {}
  void getResult(float out[4]) const override { out[0] = out[1] = out[2] = out[3] = 0.0f; }

 private:
  int index;
  float v[3];
};

// The element's pixel from the renderer's two records of it: with
// "filterOn" on, the filtered sum; off, the pixel's own unfiltered sum
// divided by its sample weight (hand-computed: 0.3 / 0.75 = 0.4); either
// times the multiplier. A missing record leaves the pixel as it was; an
// unfiltered record of no weight shows nothing (no infinity).
TEST(SSS2Element, FilterOnPicksTheFilteredSumOrTheUnfilteredOneOverItsWeight) {
  auto* element = static_cast<KaloFastSSS2Element*>(elementClassDesc()->Create(FALSE));
  IParamBlock2* pb = element->GetParamBlock(0);
  auto* part = static_cast<KUtils::KaloRenderElementBase*>(element->GetInterface(ULONG(KUtils::ids::kIdRenderElement)));
  ASSERT_EQ(part, static_cast<KUtils::KaloRenderElementBase*>(element));
  const int index = 7;
  // Three samples of 1/4 each on the front surface: (0.3, 0.6, 0.15) summed.
  RecordOfOneChannel unfiltered(index, 0.3f, 0.6f, 0.15f), filtered(index, 0.2f, 0.5f, 0.1f);
  const float weight = 0.75f;
  // front and sum say which of the two records is passed; 9 is the pixel's starting value, so an
  // expected 9 means untouched. When the record that filterOn selects is missing, the other one
  // does not stand in for it. In the second row red is 0.3 / 0.75 * 2 = 0.8.
  const struct {
    int filterOn;
    bool front, sum;
    float w, multiplier;
    float expected[3];
  } cases[] = {
      {1, true, true, weight, 2.0f, {0.2f * 2.0f, 0.5f * 2.0f, 0.1f * 2.0f}},
      {0, true, true, weight, 2.0f, {0.4f * 2.0f, 0.8f * 2.0f, 0.2f * 2.0f}},
      {0, true, true, weight, -0.5f, {-0.2f, -0.4f, -0.1f}},
      {1, true, true, weight, 0.0f, {0.0f, 0.0f, 0.0f}},
      {1, true, false, weight, 2.0f, {9.0f, 9.0f, 9.0f}},
      {0, false, true, weight, 2.0f, {9.0f, 9.0f, 9.0f}},
      {0, true, true, 0.0f, 2.0f, {0.0f, 0.0f, 0.0f}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "filterOn " << c.filterOn << " front " << c.front << " sum " << c.sum
                                    << " multiplier " << c.multiplier);
    pb->SetValue(kElemFilterOn, 0, c.filterOn);
    pb->SetValue(kElemMultiplier, 0, c.multiplier);
    // The element works from settings read here, so this has to follow the SetValue calls and
    // precede storePixel.
    part->readSettings();
    KUtils::KaloCore core;
    ASSERT_GE(part->registerChannel(&core, 0), 0);
    part->setFrame(KUtils::KaloFrameData());
    float pixel[3] = {9.0f, 9.0f, 9.0f};
    KUtils::RegionChannelCallback* channel = element;
    // The index passed is the 7 the records answer to, not the one registerChannel returned, so
    // the element has to use its argument.
    channel->storePixel(3, 4, pixel, c.front ? &unfiltered : nullptr, c.sum ? &filtered : nullptr, c.w, index);
    for (int k = 0; k < 3; k++) EXPECT_FLOAT_EQ(pixel[k], c.expected[k]) << k;
    // The core lives for one row only, so the element lets go of it before it is destroyed.
    part->unregister();
  }
  element->DeleteMe();
}

// The element as the frame buffer sees its channel: channel 133 under the
// element's name ("KaloSSS2" when new, "<Unknown>" without one), the
// region-channel interface (2006100601) that packs a colour with its alpha
// and hands the element's bitmap, and the colour-mapping settings
// (201509031756) that switch the mapping and the value size with it.
TEST(SSS2Element, AnswersTheRegionChannelAndColourMappingInterfaces) {
  auto* element = static_cast<KaloFastSSS2Element*>(elementClassDesc()->Create(FALSE));
  IParamBlock2* pb = element->GetParamBlock(0);
  EXPECT_EQ(MSTR(element->ElementName()).ToUTF8(), "KaloSSS2");
  KUtils::RegionChannelCallback* channel = element;
  EXPECT_EQ(channel->getAlias(), 133);
  EXPECT_EQ(channel->getType(), KUtils::kChannelTypeColor);

  pb->SetValue(kElemColorMapping, 0, FALSE);
  element->readSettings();
  EXPECT_STREQ(channel->getName(), "KaloSSS2");
  EXPECT_EQ(channel->getFlags(), 4) << "colour mapping off";

  // getInterface returns a void pointer, so the cast does no adjustment: the element must return
  // the address of exactly the base class that the identifier names, or the virtual calls below
  // would go through the wrong table.
  auto* region = static_cast<KUtils::KaloRegionChannelCallback*>(channel->getInterface(2006100601u));
  auto* mapping = static_cast<KUtils::ColorMappingChannelSettings*>(channel->getInterface(201509031756ull));
  ASSERT_NE(region, nullptr);
  ASSERT_NE(mapping, nullptr);
  EXPECT_EQ(channel->getInterface(2006100602u), nullptr);
  EXPECT_EQ(region->getInterfaceID(), 2006100601u);
  EXPECT_EQ(region->getPlugin(), channel);
  EXPECT_EQ(region->getRenderBitmap(), nullptr) << "no bitmap parameter set";
  float rgba[4];
  const float c[3] = {0.25f, 0.5f, 0.75f};
  // The alpha is placed beside the colour without multiplying it: red stays 0.25 and does not
  // become 0.25 * 0.6 = 0.15.
  region->makeRGBA(c, 0.6f, rgba);
  EXPECT_EQ(rgba[0], 0.25f);
  EXPECT_EQ(rgba[1], 0.5f);
  EXPECT_EQ(rgba[2], 0.75f);
  EXPECT_EQ(rgba[3], 0.6f);

  EXPECT_EQ(mapping->getInterfaceID(), 201509031756ull);
  EXPECT_STREQ(mapping->getInterfaceName(), "ColorMappingChannelSettings");
  EXPECT_EQ(mapping->getColorMapping(), 0);
  // Takes effect at once, without readSettings: the flags go from 4 to 8 while the block still
  // says FALSE.
  mapping->setColorMapping(1);
  EXPECT_EQ(mapping->getColorMapping(), 1);
  EXPECT_EQ(channel->getFlags(), 8);
  pb->SetValue(kElemColorMapping, 0, TRUE);
  element->readSettings();
  EXPECT_EQ(mapping->getColorMapping(), 1) << "the block's color_mapping read at render begin";

  pb->SetValue(kElemName, 0, u"");
  element->readSettings();
  EXPECT_STREQ(channel->getName(), "<Unknown>");

  // Registered with a render: its channel is the element itself.
  KUtils::KaloCore core;
  const int at = element->registerChannel(&core, 0);
  ASSERT_GE(at, 0);
  EXPECT_EQ(element->isRegistered(), 1);
  element->unregister();
  EXPECT_EQ(element->isRegistered(), 0);
  element->DeleteMe();
}

}  // namespace
