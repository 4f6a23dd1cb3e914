// The render-element scaffold: the host queries over the common block, what
// render begin and frame begin read (and what a block without parameters 1,
// 8 or 21 reads instead), registration with a render, the channel's value
// operations and pixel read (filtered, unfiltered, raw quotients, weight 0),
// the interfaces it answers, clone, save and load.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <thread>
#include <vector>

#include "hostentry/classdesc.h"
#include "kalo/fragment.h"
#include "max/io/isave.h"
#include "max/render/bitmapmanager.h"
#include "max/scene/control.h"
#include "renderelement/renderelement.h"

namespace {

using namespace KaloElements;

// An element with the full block: the common parameters, colour mapping
// and the multiplier.
class FullElement : public KaloRenderElement {
 public:
  // The descriptor of the class reports this name, and the element's constructor copies it into
  // the elementName parameter, so a new element is already named.
  static constexpr const MCHAR* kClassName = u"TestFullElement";
  static constexpr Class_ID kClassID{0x7e5e0001, 0x1};
  static constexpr SClass_ID kSuperClassID = RENDER_ELEMENT_CLASS_ID;
  // Defined below the descriptor and the block, because it passes the addresses of both to the
  // base class.
  FullElement();
  int getAlias() const override { return alias; }
  // Tests change this to choose a raw channel. readSettings turns the alias into the raw flag, so
  // a change counts only after the next readSettings.
  int alias = kColorElementAlias;
};

// An element whose block has only the enable switch and the name.
class BareElement : public KaloRenderElement {
 public:
  static constexpr const MCHAR* kClassName = u"TestBareElement";
  static constexpr Class_ID kClassID{0x7e5e0002, 0x1};
  static constexpr SClass_ID kSuperClassID = RENDER_ELEMENT_CLASS_ID;
  BareElement();
  // 110 is a raw alias (108 / 101), so readSettings has to set the raw flag for this class even
  // though its block lacks most parameters.
  int getAlias() const override { return 110; }
};

// The descriptors stand before the blocks because statics of one file are constructed in the order
// of their definition, and each block takes the address of its descriptor.
KaloHostEntry::SkeletonClassDesc<FullElement> fullDesc;
KaloHostEntry::SkeletonClassDesc<BareElement> bareDesc;

// P_AUTO_CONSTRUCT lets MakeAutoParamBlocks create the block inside the element's constructor, so
// a test can use GetParamBlock(0) as soon as the element is made.
ParamBlockDesc2 fullBlock(0, u"full", 0, &fullDesc, P_AUTO_CONSTRUCT, 0, [](ParamBlockDesc2& d) {
  declareCommonParams(d);
  d.param<TYPE_BOOL>(kColorMapping, u"color_mapping", 0, 0).def(TRUE);
  d.param<TYPE_FLOAT>(kMultiplier, u"multiplier", P_ANIMATABLE, 0).def(1.0).range(-1e9, 1e9);
});
// filterOn, color_mapping, multiplier and bitmap are left out on purpose: hasParam then answers
// false and the element takes its fallback values.
ParamBlockDesc2 bareBlock(0, u"bare", 0, &bareDesc, P_AUTO_CONSTRUCT, 0, [](ParamBlockDesc2& d) {
  d.param<TYPE_BOOL>(kEnabled, u"enabled", 0, 0).def(TRUE);
  d.param<TYPE_STRING>(kElementName, u"elementName", 0, 0).def(u"");
});

// The base prepares the block descriptor while it evaluates its constructor arguments, which is
// before the element's own block is created from it.
FullElement::FullElement() : KaloRenderElement(&fullDesc, &fullBlock, u"Full parameters") {}
BareElement::BareElement() : KaloRenderElement(&bareDesc, &bareBlock, u"Bare parameters") {}

template <class T>
T* make(ClassDesc2& cd) {
  return dynamic_cast<T*>(static_cast<Animatable*>(cd.Create(FALSE)));
}

// Takes the renderer's place in registration: it keeps the callbacks in order and hands out their
// positions as channel indices. It does not own them, so each test deletes its element itself.
class Registry : public KUtils::KaloRenderChannelRegistry {
 public:
  int registerChannel(KUtils::RegionChannelCallback* cb) override {
    list.push_back(cb);
    return static_cast<int>(list.size()) - 1;
  }
  int getChannelCount() const override { return static_cast<int>(list.size()); }
  // There is no range check; the index must be one that registerChannel returned or that lies
  // below getChannelCount.
  KUtils::RegionChannelCallback* getChannel(int i) const override { return list[static_cast<size_t>(i)]; }
  std::vector<KUtils::RegionChannelCallback*> list;
};

// A pixel record holding colours by channel index and by alias; what it
// does not hold reads as nothing (the output stays as it was).
class Record : public KUtils::Fragment {
 public:
  // The element's own value is looked up by channel index, while the numerator and denominator of
  // a raw channel are looked up by alias.
  std::map<int, std::vector<float>> byIndex, byAlias;
  int getID() const override { return 0; }
  void setID(int) override {}
  void accumulate(const Fragment&, const float*, int) override {}
  void scale(const float*, int) override {}
  void setColor(const float*) override {}
  void getValueByIndex(int index, void* out) const override { copy(byIndex, index, out); }
  void setValueByIndex(int, const void*) override {}
  void* getValuePtrByIndex(int) override { return nullptr; }
  void getValue(int alias, void* out) const override { copy(byAlias, alias, out); }
  void setValue(int, const void*) override {}
  void* getValuePtr(int) override { return nullptr; }
  void clear(int) override {}
  void applyColorMapping(KUtils::ColorMapper*, int, double, void*) override {}
  void getResult(float out[4]) const override { out[0] = out[1] = out[2] = out[3] = 0.0f; }

 private:
  static void copy(const std::map<int, std::vector<float>>& m, int key, void* out) {
    auto it = m.find(key);
    // Twelve bytes are three floats, so every stored vector needs at least three entries. A
    // missing key leaves the output alone, and readElementValue relies on this by zeroing its
    // buffers first.
    if (it != m.end()) std::memcpy(out, it->second.data(), 12);
  }
};

// Doubling makes the number of applications visible: 2 becomes 4 after one pass and would be 8
// after two.
struct Doubling : KUtils::ColorMapper {
  void map(float out[3], const float in[3], double, void*, int) override {
    for (int k = 0; k < 3; ++k) out[k] = 2.0f * in[k];
  }
  int affectsBackground() const override { return 0; }
};

KUtils::KaloFrameData frameAt(double ticks) {
  KUtils::KaloFrameData f;
  f.time = ticks;
  return f;
}

TEST(RenderElementSettings, RenderBeginAndFrameBeginReadTheBlock) {
  FullElement* e = make<FullElement>(fullDesc);
  IParamBlock2* pb = e->GetParamBlock(0);
  // A new element carries its class's name.
  EXPECT_EQ(e->getChannelName(), "<Unknown>");
  // The parameter holds the name from construction on, but the channel name is a separate copy
  // that stays "<Unknown>" until readSettings runs.
  EXPECT_EQ(MSTR(e->ElementName()), MSTR(u"TestFullElement"));
  // The default of filterOn is TRUE, so only a 0 here can prove that readSettings reads the block
  // and does not keep the field's initial 1.
  pb->SetValue(kFilterOn, 0, 0);
  pb->SetValue(kColorMapping, 0, 1);
  // With animation on, the two writes make keys at ticks 0 and 4800, so the multiplier depends on
  // the time that setFrame passes on.
  AnimateOn();
  pb->SetValue(kMultiplier, 0, 2.5f);
  pb->SetValue(kMultiplier, 4800, 4.5f);
  AnimateOff();
  // Switched on first, so that the later check of isActive shows readSettings clearing the state.
  e->stateOn();
  e->readSettings();
  EXPECT_EQ(e->isFiltered(), 0);
  EXPECT_EQ(e->getColorMapping(), 1);
  EXPECT_EQ(e->getFlags(), 8);
  EXPECT_EQ(e->isActive(), 0);
  EXPECT_EQ(e->getChannelName(), "TestFullElement");
  EXPECT_STREQ(e->getName(), "TestFullElement");
  // The multiplier is animatable and therefore read per frame by setFrame; readSettings does not
  // touch it.
  e->setFrame(frameAt(0.0));
  EXPECT_EQ(e->getMultiplier(), 2.5f);
  // The frame's time in ticks, truncated.
  e->setFrame(frameAt(4800.9));
  EXPECT_EQ(e->getMultiplier(), 4.5f);
  // Changing the parameter does not alter the flags by itself. The element works on the copy made
  // by readSettings, which must run again before getFlags drops from 8 to 4.
  pb->SetValue(kColorMapping, 0, 0);
  e->readSettings();
  EXPECT_EQ(e->getFlags(), 4);
  e->DeleteMe();
}

TEST(RenderElementSettings, MissingParametersReadTheirDefaults) {
  BareElement* e = make<BareElement>(bareDesc);
  e->readSettings();
  e->setFrame(frameAt(0.0));
  // A multiplier of 1 leaves samples unchanged, so an element without the parameter passes its
  // values through as they come.
  EXPECT_EQ(e->getMultiplier(), 1.0f);
  EXPECT_EQ(e->isFiltered(), 1);
  EXPECT_EQ(e->getColorMapping(), 0);
  EXPECT_EQ(e->getFlags(), 4);
  // Its alias is a raw one.
  EXPECT_EQ(e->isRaw(), 1);
  // Host queries on absent parameters answer their defaults.
  EXPECT_TRUE(e->IsFilterEnabled());
  EXPECT_TRUE(e->ShadowsApplied());
  // A pointer that is not null, and that nothing dereferences, shows that GetPBBitmap overwrites
  // its argument with null instead of leaving it alone when the parameter is absent.
  PBBitmap* bm = reinterpret_cast<PBBitmap*>(1);
  e->GetPBBitmap(bm);
  EXPECT_EQ(bm, nullptr);
  e->DeleteMe();
}

TEST(RenderElementSettings, EmptyNameIsUnknown) {
  FullElement* e = make<FullElement>(fullDesc);
  // An empty string is a valid parameter value, but readSettings replaces it in the channel name,
  // so that the channel does not go unnamed.
  e->SetElementName(u"");
  e->readSettings();
  EXPECT_EQ(e->getChannelName(), "<Unknown>");
  EXPECT_STREQ(e->getName(), "<Unknown>");
  e->SetElementName(u"Beauty\u00e9");
  e->readSettings();
  // The channel name is UTF-8: the single character U+00E9 becomes the two bytes C3 A9.
  EXPECT_EQ(e->getChannelName(), "Beauty\xc3\xa9");
  e->DeleteMe();
}

TEST(RenderElementHost, QueriesMapOntoTheBlock) {
  FullElement* e = make<FullElement>(fullDesc);
  IParamBlock2* pb = e->GetParamBlock(0);
  EXPECT_EQ(e->SuperClassID(), RENDER_ELEMENT_CLASS_ID);
  EXPECT_EQ(e->ClassID(), FullElement::kClassID);
  EXPECT_TRUE(e->IsEnabled());
  e->SetEnabled(FALSE);
  EXPECT_EQ(pb->GetInt(kEnabled, 0), 0);
  EXPECT_FALSE(e->IsEnabled());
  // The lower-case query is the renderer's and the upper-case one the host's; both have to follow
  // the same parameter.
  EXPECT_EQ(e->isEnabled(), 0);
  e->SetFilterEnabled(FALSE);
  EXPECT_EQ(pb->GetInt(kFilterOn, 0), 0);
  EXPECT_FALSE(e->IsFilterEnabled());
  // The colour element has no setter of its own for atmosphere and shadows, so the block is
  // written directly. Clearing one while the other still reads TRUE would expose swapped parameter
  // ids.
  pb->SetValue(kAtmosphereOn, 0, 0);
  EXPECT_FALSE(e->AtmosphereApplied());
  EXPECT_TRUE(e->ShadowsApplied());
  pb->SetValue(kShadowOn, 0, 0);
  EXPECT_FALSE(e->ShadowsApplied());
  EXPECT_TRUE(e->BlendOnMultipass());
  e->SetElementName(u"Sel");
  EXPECT_EQ(MSTR(pb->GetStr(kElementName, 0)), MSTR(u"Sel"));
  PBBitmap file(MSTR(u"out/sel.exr"));
  PBBitmap* given = &file;
  e->SetPBBitmap(given);
  PBBitmap* back = nullptr;
  e->GetPBBitmap(back);
  ASSERT_NE(back, nullptr);
  // The file names are compared and not the pointers, so the check holds whether the block keeps
  // the given object or a copy.
  EXPECT_EQ(back->fileName, MSTR(u"out/sel.exr"));
  EXPECT_EQ(e->SubAnimName(0), MSTR(u"Full parameters"));
  EXPECT_EQ(e->NumRefs(), 1);
  EXPECT_EQ(e->GetReference(0), pb);
  e->DeleteMe();
}

TEST(RenderElementRender, RecordsTheBitmapOfItsParameter) {
  // A loader that makes a 2 x 1 bitmap of any name.
  const BitmapFileLoader before = GetBitmapFileLoader();
  // The loader is a global setting, so the one found in place is kept in `before` and put back at
  // the end of the test.
  SetBitmapFileLoader([](const char*, int) -> Bitmap* {
    BitmapInfo info;
    info.SetType(BMM_FLOAT_RGBA_32);
    info.SetWidth(2);
    info.SetHeight(1);
    return TheManager->Create(&info);
  });
  FullElement* e = make<FullElement>(fullDesc);
  Registry reg;
  e->registerChannel(&reg, 0);
  EXPECT_EQ(e->getRecordedBitmap(), nullptr) << "no bitmap parameter set";
  PBBitmap file(MSTR(u"out/el.exr"));
  PBBitmap* given = &file;
  e->SetPBBitmap(given);
  PBBitmap* held = e->GetParamBlock(0)->GetBitmap(kBitmap, 0);
  ASSERT_NE(held, nullptr);
  // The element records the `bm` pointer and not the PBBitmap, so there is nothing to record until
  // the file has been loaded.
  ASSERT_TRUE(held->Load());
  // Registered: the setter refreshes what the render records.
  e->SetPBBitmap(given);
  // The setter may have changed which object the block holds, so the pointer is fetched again
  // rather than reused.
  held = e->GetParamBlock(0)->GetBitmap(kBitmap, 0);
  held->Load();
  // The recorded bitmap is a snapshot taken by registerChannel and, while registered, by
  // SetPBBitmap. One loaded after that is picked up here by registering again.
  e->registerChannel(&reg, 0);
  EXPECT_EQ(e->getRecordedBitmap(), held->bm);
  EXPECT_EQ(e->regionChannel().getRenderBitmap(), held->bm);
  SetBitmapFileLoader(before);
  e->DeleteMe();
}

TEST(RenderElementHost, InterfacesByID) {
  FullElement* e = make<FullElement>(fullDesc);
  // GetInterface returns an untyped pointer, so it has to be the address of exactly the base that
  // the caller will cast to. With several bases, that address can differ from the element's own.
  EXPECT_EQ(e->GetInterface(0x42DB2D43u), static_cast<KUtils::KaloRenderElementBase*>(e));
  EXPECT_EQ(e->GetInterface(0x66B073EAu), static_cast<void*>(e));
  EXPECT_EQ(e->GetInterface(0xEFFEEFFEu), static_cast<void*>(e));
  EXPECT_EQ(e->GetInterface(0x12345678u), nullptr);
  KUtils::RegionChannelCallback* ch = e;
  auto* region = static_cast<KUtils::KaloRegionChannelCallback*>(ch->getInterface(2006100601u));
  // Channel interface ids need 64 bits: this one does not fit into 32. The objects returned are
  // members of the element and live only as long as it does.
  auto* mapping = static_cast<KUtils::ColorMappingChannelSettings*>(ch->getInterface(201509031756ull));
  ASSERT_NE(region, nullptr);
  ASSERT_NE(mapping, nullptr);
  EXPECT_EQ(ch->getInterface(1), nullptr);
  EXPECT_EQ(region->getInterfaceID(), 2006100601u);
  EXPECT_EQ(region->getPlugin(), ch);
  EXPECT_EQ(region->getRenderBitmap(), nullptr);
  EXPECT_EQ(region->reserved(), nullptr);
  float rgba[4];
  const float c[3] = {0.1f, 0.2f, 0.3f};
  region->makeRGBA(c, 0.7f, rgba);
  EXPECT_EQ(rgba[0], 0.1f);
  EXPECT_EQ(rgba[2], 0.3f);
  EXPECT_EQ(rgba[3], 0.7f);
  EXPECT_EQ(mapping->getInterfaceID(), 201509031756ull);
  EXPECT_STREQ(mapping->getInterfaceName(), "ColorMappingChannelSettings");
  EXPECT_EQ(mapping->getPlugin(), ch);
  // This writes the element's field and not the parameter, so the flags change at once, without
  // readSettings. The next readSettings would replace the value with the block's.
  mapping->setColorMapping(1);
  EXPECT_EQ(mapping->getColorMapping(), 1);
  EXPECT_EQ(ch->getFlags(), 8);
  mapping->setColorMapping(0);
  EXPECT_EQ(ch->getFlags(), 4);
  e->DeleteMe();
}

TEST(RenderElementRender, RegistersItsChannelAndLeavesAtRenderEnd) {
  FullElement* e = make<FullElement>(fullDesc);
  Registry reg;
  // Three places are taken beforehand, so the expected index 3 can come only from the registry and
  // not from a 0 or the initial -1.
  reg.list.resize(3, nullptr);
  EXPECT_EQ(e->isRegistered(), 0);
  e->readSettings();
  EXPECT_EQ(e->registerChannel(&reg, 0), 3);
  EXPECT_EQ(e->getChannelIndex(), 3);
  EXPECT_EQ(e->isRegistered(), 1);
  ASSERT_EQ(reg.list.size(), 4u);
  EXPECT_EQ(reg.list[3], static_cast<KUtils::RegionChannelCallback*>(e));
  EXPECT_EQ(reg.list[3]->getType(), KUtils::kChannelTypeColor);
  EXPECT_EQ(reg.list[3]->getAlias(), 1000);
  e->stateOn();
  EXPECT_EQ(e->isActive(), 1);
  e->stateOff();
  EXPECT_EQ(e->isActive(), 0);
  e->stateOn();
  e->setFrame(frameAt(0.0));
  // setFrame clears the active state, so within a frame stateOn has to come after it.
  EXPECT_EQ(e->isActive(), 0);
  e->stateOn();
  // The element is active at this point, which lets the checks below show that unregister clears
  // both flags.
  e->unregister();
  EXPECT_EQ(e->isRegistered(), 0);
  EXPECT_EQ(e->isActive(), 0);
  // Without a registry there is no index to hand out; the method returns -1 before it marks the
  // element as registered.
  EXPECT_EQ(e->registerChannel(nullptr, 0), -1);
  e->DeleteMe();
}

TEST(RenderElementChannel, ValueOperations) {
  FullElement* e = make<FullElement>(fullDesc);
  e->GetParamBlock(0)->SetValue(kMultiplier, 0, 3.0f);
  e->setFrame(frameAt(0.0));
  // Values other than zero show that initData really writes all three components.
  float v[3] = {9, 9, 9};
  e->initData(v, 1);
  EXPECT_EQ(v[0], 0.0f);
  EXPECT_EQ(v[1], 0.0f);
  EXPECT_EQ(v[2], 0.0f);
  const float sample[4] = {1.0f, 2.0f, -0.5f, 1.0f};
  // The multiplier 3 turns 1, 2, -0.5 into 3, 6, -1.5. Only three floats are read; the fourth of
  // the sample is ignored.
  e->setValue(v, sample);
  EXPECT_EQ(v[0], 3.0f);
  EXPECT_EQ(v[1], 6.0f);
  EXPECT_EQ(v[2], -1.5f);
  float acc[3] = {1.0f, 1.0f, 1.0f};
  const float w[3] = {0.5f, 0.25f, 2.0f};
  // Each component has its own weight: 1 + 3 * 0.5 = 2.5, 1 + 6 * 0.25 = 2.5 and 1 - 1.5 * 2 = -2.
  // The numbers are exact in binary, so plain equality is enough.
  e->accumulate(acc, v, w, 1, 0);
  EXPECT_EQ(acc[0], 2.5f);
  EXPECT_EQ(acc[1], 2.5f);
  EXPECT_EQ(acc[2], -2.0f);
  // The same weights now multiply the sum itself: 2.5 * 0.5 = 1.25, 2.5 * 0.25 = 0.625 and -2 * 2
  // = -4.
  e->scale(acc, w, 0);
  EXPECT_EQ(acc[0], 1.25f);
  EXPECT_EQ(acc[1], 0.625f);
  EXPECT_EQ(acc[2], -4.0f);
  // Colour mapping applies only while it is on.
  Doubling mapper;
  float m[3] = {1.0f, 2.0f, 3.0f};
  e->GetParamBlock(0)->SetValue(kColorMapping, 0, 0);
  e->readSettings();
  e->applyColorMapping(m, nullptr, &mapper, 0, 0.0, nullptr);
  EXPECT_EQ(m[1], 2.0f);
  e->GetParamBlock(0)->SetValue(kColorMapping, 0, 1);
  e->readSettings();
  // Mapping is on but there is no mapper, so the pixel has to stay as it is.
  e->applyColorMapping(m, nullptr, nullptr, 0, 0.0, nullptr);
  EXPECT_EQ(m[1], 2.0f);
  e->applyColorMapping(m, nullptr, &mapper, 0, 0.0, nullptr);
  EXPECT_EQ(m[1], 4.0f);
  // The channel stays out of the renderer's antialiasing decisions.
  float alpha[3] = {1, 1, 1};
  e->getAlphaColor(alpha, v);
  EXPECT_EQ(alpha[0] + alpha[1] + alpha[2], 0.0f);
  e->DeleteMe();
}

struct PixelCase {
  const char* what;
  bool filtered;
  // 1000 is no raw alias, so such a case shows the plain channel value; 110 and 119 bring in the
  // quotient.
  int alias;
  bool hasFront, hasSum;
  float weight;
  std::vector<float> expect;  // empty: the pixel is not written
};

TEST(RenderElementChannel, PixelRead) {
  const int kIndex = 5;
  // Worked from the records below: unfiltered gives 1, 2, 3 over 0.25 = 4, 8, 12. Raw filtered
  // gives 6 / 2 = 3 for red and 1 / 2 = 0.5 for blue, while green keeps the sum's 1 because its
  // divisor is 0.
  const PixelCase cases[] = {
      {"filtered reads the sum", true, 1000, true, true, 0.25f, {0.5f, 1.0f, 1.5f}},
      {"unfiltered reads the record over its weight", false, 1000, true, true, 0.25f, {4.0f, 8.0f, 12.0f}},
      {"unfiltered of weight 0 reads 0", false, 1000, true, true, 0.0f, {0.0f, 0.0f, 0.0f}},
      {"filtered without a sum writes nothing", true, 1000, true, false, 1.0f, {}},
      {"unfiltered without a record writes nothing", false, 1000, false, true, 1.0f, {}},
      // 110 = 108 / 101 where 101 is not 0: the green divisor is 0.
      {"raw filtered", true, 110, true, true, 1.0f, {3.0f, 1.0f, 0.5f}},
      {"raw unfiltered over the weight", false, 110, true, true, 0.5f, {1.0f, 4.0f, 1.0f}},
      // 119 = 102 / 118: the record has no 118, so the value stays.
      {"raw without the channels", true, 119, true, true, 1.0f, {0.5f, 1.0f, 1.5f}},
  };
  Record front, sum;
  front.byIndex[kIndex] = {1.0f, 2.0f, 3.0f};
  sum.byIndex[kIndex] = {0.5f, 1.0f, 1.5f};
  for (Record* r : {&front, &sum}) {
    r->byAlias[108] = {6.0f, 4.0f, 1.0f};
    r->byAlias[101] = {2.0f, 0.0f, 2.0f};
  }
  // The front record gets a red divisor of its own: 6 / 12 = 0.5 here against 6 / 2 = 3 in the
  // sum, so a quotient taken from the wrong record shows.
  front.byAlias[101] = {12.0f, 0.0f, 2.0f};
  for (const PixelCase& c : cases) {
    SCOPED_TRACE(c.what);
    FullElement* e = make<FullElement>(fullDesc);
    // Set before readSettings, which works out from the alias whether the channel is raw.
    e->alias = c.alias;
    e->GetParamBlock(0)->SetValue(kFilterOn, 0, c.filtered ? 1 : 0);
    e->readSettings();
    // -7 is no expected result of any case, so finding it afterwards means that the pixel was not
    // written.
    float out[3] = {-7.0f, -7.0f, -7.0f};
    e->storePixel(0, 0, out, c.hasFront ? &front : nullptr, c.hasSum ? &sum : nullptr, c.weight, kIndex);
    if (c.expect.empty()) {
      EXPECT_EQ(out[0], -7.0f);
    } else {
      // Unfiltered raw: 108 / 101 of the front record, (0.5, -, 0.5), the
      // green component (divisor 0) keeps the plain 2; then over 0.5.
      for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(out[k], c.expect[static_cast<size_t>(k)]) << k;
    }
    // A null pixel has to return before anything is copied; getting past this call is the whole
    // check.
    e->storePixel(0, 0, nullptr, &front, &sum, 1.0f, kIndex);
    e->DeleteMe();
  }
}

TEST(RenderElementChannel, ConcurrentValueOperationsAgree) {
  FullElement* e = make<FullElement>(fullDesc);
  e->GetParamBlock(0)->SetValue(kMultiplier, 0, 0.5f);
  e->GetParamBlock(0)->SetValue(kFilterOn, 0, 0);
  // The settings and the frame are read before the threads start, because the value operations
  // read those fields without a lock.
  e->readSettings();
  e->setFrame(frameAt(0.0));
  const int kThreads = 16, kPixels = 2000;
  // Three floats for each pixel of each thread. Thread t writes only from pixel t * kPixels up to
  // the next thread's start, so the threads share no element and need no lock.
  std::vector<float> results(static_cast<size_t>(kThreads * kPixels * 3));
  std::vector<std::thread> pool;
  for (int t = 0; t < kThreads; ++t)
    pool.emplace_back([&, t] {
      for (int i = 0; i < kPixels; ++i) {
        const float s[3] = {float(i), float(t), 1.0f};
        float acc[3];
        e->initData(acc, 0);
        float one[3];
        e->setValue(one, s);
        const float w[3] = {0.25f, 0.25f, 0.25f};
        // For i = 100 the red sample 100 becomes 50 with the multiplier 0.5, and 12.5 with the
        // weight 0.25. storePixel divides by the same weight and gives 50 again, which is the 0.5
        // * i checked below.
        e->accumulate(acc, one, w, 0, 0);
        Record r;
        r.byIndex[0] = {acc[0], acc[1], acc[2]};
        // Filtering is off, so the sum may be null and the value comes from the thread's own
        // record.
        e->storePixel(i, t, &results[static_cast<size_t>((t * kPixels + i) * 3)], &r, nullptr, 0.25f, 0);
      }
    });
  // The results may be read only after every thread has been joined.
  for (auto& th : pool) th.join();
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kPixels; ++i) {
      const float* p = &results[static_cast<size_t>((t * kPixels + i) * 3)];
      ASSERT_EQ(p[0], 0.5f * float(i));
      ASSERT_EQ(p[1], 0.5f * float(t));
      ASSERT_EQ(p[2], 0.5f);
    }
  e->DeleteMe();
}

// The smallest remapping that Clone can work with: it remembers no pairs, so each reference is
// cloned afresh, and null stays null.
struct Remap : RemapDir {
  RefTargetHandle FindMapping(RefTargetHandle) override { return nullptr; }
  void AddEntry(RefTargetHandle, RefTargetHandle) override {}
  RefTargetHandle CloneRef(RefTargetHandle t) override { return t ? t->Clone(*this) : nullptr; }
};

TEST(RenderElementHost, CloneCopiesTheBlockOnly) {
  FullElement* e = make<FullElement>(fullDesc);
  e->GetParamBlock(0)->SetValue(kMultiplier, 0, 7.0f);
  e->SetElementName(u"Copied");
  e->SetFilterEnabled(FALSE);
  Registry reg;
  e->readSettings();
  e->registerChannel(&reg, 0);
  e->stateOn();
  // The alias is a plain member outside the block. Clone makes a new element through the class
  // descriptor and copies only the block, so the copy has to show the default again.
  e->alias = 121;
  Remap remap;
  auto* c = dynamic_cast<FullElement*>(e->Clone(remap));
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->GetParamBlock(0), nullptr);
  // Had the two elements shared one block, a write to the copy would change the original as well.
  EXPECT_NE(c->GetParamBlock(0), e->GetParamBlock(0));
  EXPECT_EQ(c->GetParamBlock(0)->GetFloat(kMultiplier, 0), 7.0f);
  EXPECT_EQ(MSTR(c->ElementName()), MSTR(u"Copied"));
  EXPECT_FALSE(c->IsFilterEnabled());
  // Render state stays behind.
  EXPECT_EQ(c->isRegistered(), 0);
  EXPECT_EQ(c->isActive(), 0);
  EXPECT_EQ(c->getChannelIndex(), -1);
  EXPECT_EQ(c->getChannelName(), "<Unknown>");
  EXPECT_EQ(c->alias, kColorElementAlias);
  // Writing the copy leaves the original alone.
  c->SetElementName(u"Other");
  EXPECT_EQ(MSTR(e->ElementName()), MSTR(u"Copied"));
  c->DeleteMe();
  e->DeleteMe();
}

TEST(RenderElementHost, SaveKeepsTheNameForMerging) {
  FullElement* e = make<FullElement>(fullDesc);
  e->SetElementName(u"Glow");
  MemorySave save;
  ASSERT_EQ(e->Save(&save), IO_OK);
  EXPECT_TRUE(save.Balanced());
  // Save first refreshes the host's name field from the elementName parameter and then writes that
  // field, so the field is current after saving too.
  EXPECT_EQ(e->SpecialFX::name, MSTR(u"Glow"));
  FullElement* back = make<FullElement>(fullDesc);
  MemoryLoad load(save.Bytes().data(), save.Bytes().size());
  ASSERT_EQ(back->Load(&load), IO_OK);
  // Load fills only the host's name field from the chunk; it does not write the elementName
  // parameter.
  EXPECT_EQ(back->SpecialFX::name, MSTR(u"Glow"));
  // A cut record is no crash.
  FullElement* cut = make<FullElement>(fullDesc);
  // Three bytes are missing at the end, so the chunk is incomplete. Load turns only IO_END into
  // IO_OK, and any other result that ends its loop has to reach the caller.
  MemoryLoad shortLoad(save.Bytes().data(), save.Bytes().size() - 3);
  EXPECT_NE(cut->Load(&shortLoad), IO_OK);
  cut->DeleteMe();
  back->DeleteMe();
  e->DeleteMe();
}

TEST(RenderElementHost, ParamDialogFollowsItsElement) {
  FullElement* e = make<FullElement>(fullDesc);
  FullElement* other = make<FullElement>(fullDesc);
  IRenderElementParamDlg* dlg = e->CreateParamDialog(nullptr);
  ASSERT_NE(dlg, nullptr);
  EXPECT_EQ(dlg->GetThing(), e);
  EXPECT_EQ(dlg->ClassID(), FullElement::kClassID);
  // The dialog can be pointed at another element of the class without being made again.
  dlg->SetThing(other);
  EXPECT_EQ(dlg->GetThing(), other);
  // The dialog goes before the elements, so it does not outlive the one it refers to.
  dlg->DeleteThis();
  other->DeleteMe();
  e->DeleteMe();
}

TEST(RenderElementParams, ControlIdsAreNotReused) {
  // The block descriptors have already drawn from the same counter, so the test compares distances
  // and not fixed ids: if a is 1010, b is 1013 and the next free id is 1015.
  const int a = takeControlIds(3);
  const int b = takeControlIds(2);
  EXPECT_EQ(b, a + 3);
  // A count of 0 reserves nothing and simply tells the next free id.
  EXPECT_EQ(takeControlIds(0), b + 2);
}

TEST(RenderElementParams, RawAliases) {
  // Each row holds the alias, its numerator and its denominator.
  const int raw[][3] = {{110, 108, 101}, {111, 107, 101}, {112, 105, 101},
                        {119, 102, 118}, {121, 103, 120}, {130, 129, 101}};
  for (const auto& r : raw) {
    int n = 0, d = 0;
    EXPECT_TRUE(rawChannels(r[0], n, d)) << r[0];
    EXPECT_EQ(n, r[1]);
    EXPECT_EQ(d, r[2]);
  }
  // These include direct neighbours of raw aliases, and 120, which serves as the denominator of
  // 121 but is not a raw channel itself.
  for (int alias : {1000, 109, 113, 120, 131, 0, -1}) EXPECT_FALSE(isRawAlias(alias)) << alias;
}

}  // namespace
