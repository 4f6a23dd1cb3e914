// The plug-in loader: entry-point order, a class id provided twice, modules
// of another host version, and class-level data in the scene file.
#include "host_test_support.h"
#include <dlfcn.h>

#include "win32/module.h"

namespace {
using hosttest::HostFixture;

FPValue call(ClassDesc* cd, const MCHAR* iface, const MCHAR* fn, FPParams* p = nullptr) {
  FPValue r;
  FPInterface* fi = cd ? cd->GetInterface(iface) : nullptr;
  if (fi) fi->Invoke(fi->FindFn(fn), r, p);
  return r;
}

class Loader : public HostFixture {};

TEST_F(Loader, ASecondClassOfAKnownIdIsReportedAndSkipped) {
  std::vector<std::string> messages;
  const std::string clash = std::string(KALO_PLUGIN_DIR) + "/clash/kalotestdup" + std::to_string(KALO_TEST_HOST_YEAR) + ".dlt";
  ASSERT_TRUE(loader.LoadModule(clash, messages));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("KaloTestMtlAgain"), std::string::npos) << messages[0];
  EXPECT_NE(messages[0].find("already provided"), std::string::npos) << messages[0];
  ClassDirectory& dir = ClassDirectory::GetInstance();
  ClassDesc* first = dir.FindClass(MATERIAL_CLASS_ID, Class_ID(0x6b1e0001, 0x2c5a0001));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(MSTR(first->ClassName()), MSTR(u"KaloTestMtl"));  // the earlier one stays
  ClassDesc* own = dir.FindClass(MATERIAL_CLASS_ID, Class_ID(0x6b1e0003, 0x2c5a0003));
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(dir.ModuleOf(own), MSTR::FromUTF8("kalotestdup" + std::to_string(KALO_TEST_HOST_YEAR) + ".dlt"));
  // The module's entry point ran first, then its description, then
  // LibInitialize.
  EXPECT_EQ(call(own, u"KaloTestDupLog", u"calls").s, MSTR(u"attach describe initialize "));
  ASSERT_EQ(loader.Modules().size(), 2u);
  loader.UnloadAll();
  EXPECT_EQ(dir.FindClass(MATERIAL_CLASS_ID, Class_ID(0x6b1e0003, 0x2c5a0003)), nullptr);
  EXPECT_EQ(dir.FindClass(MATERIAL_CLASS_ID, Class_ID(0x6b1e0001, 0x2c5a0001)), nullptr);
}

TEST_F(Loader, ModulesOfAnotherHostVersionAreRefusedUnloaded) {
  for (int year : {KALO_TEST_HOST_YEARS}) {
    if (year == KALO_TEST_HOST_YEAR) continue;
    std::vector<std::string> messages;
    const std::string sdk = "libkalo_maxsdk" + std::to_string(year) + ".so";
    auto loaded = [&] {
      void* h = dlopen(sdk.c_str(), RTLD_NOW | RTLD_NOLOAD);
      if (h) dlclose(h);
      return h != nullptr;
    };
    const bool before = loaded();
    EXPECT_FALSE(loader.LoadModule(hosttest::pluginPath("kalotestmtl", year), messages));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("built for another host version"), std::string::npos) << messages[0];
    // The other version's host library was not brought into the process.
    if (!before) {
      EXPECT_FALSE(loaded()) << sdk;
    }
  }
  std::vector<std::string> messages;
  EXPECT_FALSE(loader.LoadModule(std::string(KALO_FIXTURE_DIR) + "/allparams.json", messages));
  EXPECT_EQ(loader.Modules().size(), 1u);
}

TEST_F(Loader, ClassLevelDataTravelsWithTheScene) {
  ClassDesc* cd = ClassDirectory::GetInstance().FindClassByName(u"KaloTestMtl");
  create("KaloTestMtl", "m");
  FPParams p;
  p.params = {FPValue::Int(5)};
  call(cd, u"KaloTestMtlScript", u"setClassSetting", &p);
  std::vector<unsigned char> bytes;
  ASSERT_EQ(kalohost::SaveSceneToBytes(scene, bytes), "");
  p.params = {FPValue::Int(0)};
  call(cd, u"KaloTestMtlScript", u"setClassSetting", &p);
  ASSERT_EQ(call(cd, u"KaloTestMtlScript", u"getClassSetting").i, 0);
  ASSERT_EQ(kalohost::LoadSceneFromBytes(scene, bytes), "");
  EXPECT_EQ(call(cd, u"KaloTestMtlScript", u"getClassSetting").i, 5);
  p.params = {FPValue::Int(0)};
  call(cd, u"KaloTestMtlScript", u"setClassSetting", &p);
}

TEST_F(Loader, MaterialsShadeWithATestContext) {
  ReferenceTarget* m = create("KaloTestMtl", "m");
  ReferenceTarget* t = create("KaloTestTex", "t");
  block(m)->SetValue(idOf(m, "colorParam"), 0, Color(0.25f, 0.5f, 1.0f));
  static_cast<MtlBase*>(m)->SetGBufID(3);
  TestShadeContext sc;
  static_cast<Mtl*>(static_cast<MtlBase*>(m))->Shade(sc);
  EXPECT_EQ(sc.out.c, Color(0.25f, 0.5f, 1.0f));
  EXPECT_EQ(sc.out.gbufId, 3);
  const AColor c = static_cast<Texmap*>(static_cast<MtlBase*>(t))->EvalColor(sc);
  EXPECT_EQ(c, AColor(1.0f, 0.5f, 0.25f, 1.0f));
  EXPECT_FLOAT_EQ(static_cast<Texmap*>(static_cast<MtlBase*>(t))->EvalMono(sc), (1.0f + 0.5f + 0.25f) / 3.0f);
  // The sub-map interface by its number.
  auto* sub = static_cast<ISubMap*>(static_cast<Animatable*>(m)->GetInterface(I_SUBMAP));
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->NumSubTexmaps(), 2);
}
}  // namespace
