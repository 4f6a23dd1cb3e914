// Shadow generators: the host's class is made by class with its
// "shadow_Mode", a light holds its generator by reference (the generator
// goes when nothing references it), and a cloned light casts through a copy.
#include <gtest/gtest.h>

#include "max/max.h"

namespace {

// A generator that reports when it goes.
class Watched : public ShadowType {
 public:
  explicit Watched(bool* gone) : gone_(gone) {}
  ~Watched() override { *gone_ = true; }

 private:
  bool* gone_;
};

int shadowMode(ShadowType* s, TimeValue t = 0) {
  IParamBlock2* pb = s ? s->GetParamBlock(0) : nullptr;
  if (!pb || !pb->GetDesc()) return -100;
  const int index = pb->GetDesc()->NameToIndex(u"shadow_Mode");
  return index < 0 ? -100 : pb->GetInt(pb->GetDesc()->IndextoID(index), t);
}

ShadowType* hostGenerator() {
  void* made = GetCOREInterface()->CreateInstance(SHADOW_TYPE_CLASS_ID, HOST_SHADOW_GENERATOR_CLASS_ID);
  return made ? dynamic_cast<ShadowType*>(static_cast<Animatable*>(made)) : nullptr;
}

TEST(ShadowGenerators, TheHostsClassIsMadeByClassWithItsMode) {
  ShadowType* s = hostGenerator();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->SuperClassID(), SClass_ID(0x10D0));
  EXPECT_EQ(s->ClassID(), Class_ID(0x20016d4e, 0x58ab60f8));
  EXPECT_EQ(shadowMode(s), 1) << "not 0 until set";
  IParamBlock2* pb = s->GetParamBlock(0);
  pb->SetValue(pb->GetDesc()->IndextoID(pb->GetDesc()->NameToIndex(u"shadow_Mode")), 0, 0);
  EXPECT_EQ(shadowMode(s), 0);
  s->DeleteMe();
  // The class is known only as a shadow generator.
  EXPECT_EQ(GetCOREInterface()->CreateInstance(LIGHT_CLASS_ID, HOST_SHADOW_GENERATOR_CLASS_ID), nullptr);
  EXPECT_EQ(GetCOREInterface()->CreateInstance(SHADOW_TYPE_CLASS_ID, Class_ID(0x20016d4e, 0)), nullptr);
}

TEST(ShadowGenerators, ALightHoldsItsGeneratorByReference) {
  bool firstGone = false, secondGone = false;
  GenLight* light = NewDefaultLight(OMNI_LIGHT);
  ASSERT_NE(light, nullptr);
  EXPECT_EQ(light->GetShadowGenerator(), nullptr) << "a new light casts by its own type";
  auto* first = new Watched(&firstGone);
  light->SetShadowGenerator(first);
  EXPECT_EQ(light->GetShadowGenerator(), first);
  ASSERT_EQ(first->NumDependents(), 1);
  EXPECT_EQ(first->GetDependent(0), light);
  // Replacing lets go of the first: nothing else references it.
  auto* second = new Watched(&secondGone);
  light->SetShadowGenerator(second);
  EXPECT_TRUE(firstGone);
  EXPECT_EQ(light->GetShadowGenerator(), second);
  // One also held by another light stays when the first light goes.
  GenLight* other = NewDefaultLight(TSPOT_LIGHT);
  other->SetShadowGenerator(second);
  light->DeleteMe();
  EXPECT_FALSE(secondGone);
  EXPECT_EQ(other->GetShadowGenerator(), second);
  other->SetShadowGenerator(nullptr);
  EXPECT_TRUE(secondGone);
  EXPECT_EQ(other->GetShadowGenerator(), nullptr);
  other->DeleteMe();
}

TEST(ShadowGenerators, AClonedLightCastsThroughACopy) {
  GenLight* light = NewDefaultLight(OMNI_LIGHT);
  ShadowType* s = hostGenerator();
  ASSERT_NE(s, nullptr);
  IParamBlock2* pb = s->GetParamBlock(0);
  pb->SetValue(pb->GetDesc()->IndextoID(pb->GetDesc()->NameToIndex(u"shadow_Mode")), 0, 2);
  light->SetShadowGenerator(s);
  auto* copy = dynamic_cast<GenLight*>(CloneRefHierarchy(light));
  ASSERT_NE(copy, nullptr);
  ShadowType* c = copy->GetShadowGenerator();
  ASSERT_NE(c, nullptr);
  EXPECT_NE(c, s) << "its own";
  EXPECT_EQ(c->ClassID(), HOST_SHADOW_GENERATOR_CLASS_ID);
  EXPECT_EQ(shadowMode(c), 2);
  EXPECT_NE(c->GetParamBlock(0), pb);
  light->DeleteMe();
  EXPECT_EQ(shadowMode(c), 2) << "the copy outlives the original";
  copy->DeleteMe();
}

}  // namespace
