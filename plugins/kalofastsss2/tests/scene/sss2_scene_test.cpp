// The subsurface library in the host: its four classes in their order, the
// material's block, and a scene of the material with every parameter away
// from its default saved and loaded back.
#include <gtest/gtest.h>

#include <cmath>

#include "kalohost/host.h"
#include "max/params/iparamb2.h"
#include "scenetests/materials.h"

namespace {
using namespace scenetests;

// Loads the subsurface plugin into the host and checks it from outside, through class ids, numeric
// parameter ids and scene bytes. One test looks up each class by its ids and creates and deletes
// an instance. Another fills a material's block, saves the scene, clears it, loads it back and
// compares text dumps. The last test does not use the fixture: it runs the host command once per
// year and reads the printed plugin list.
class SSS2InHost : public InHost {
 protected:
  void SetUp() override { load({"kalofastsss2"}); }
};

TEST_F(SSS2InHost, TheLibraryRegistersItsFourClassesInOrder) {
  const struct {
    SClass_ID super;
    Class_ID id;
    const char* name;
    bool browser;
  } classes[] = {
      {MATERIAL_CLASS_ID, Class_ID(0x3f2c5faa, 0x750008bc), "KaloFastSSS2", true},
      {RENDER_ELEMENT_CLASS_ID, Class_ID(0x627e5ae7, 0x6cc059e7), "KaloSSS2", false},
      {MATERIAL_CLASS_ID, Class_ID(0x453e7f82, 0x0aed43b8), "KaloScatterVolume", true},
      {MATERIAL_CLASS_ID, Class_ID(0x78d87de0, 0x525f3b8f), "KaloSkinMtl", true},
  };
  for (const auto& c : classes) {
    SCOPED_TRACE(c.name);
    ClassDesc* cd = ClassDirectory::GetInstance().FindClass(c.super, c.id);
    ASSERT_NE(cd, nullptr);
    EXPECT_EQ(MSTR(cd->ClassName()), MSTR::FromUTF8(c.name));
    EXPECT_EQ(cd->IsPublic(), 1);
    EXPECT_EQ(cd->InitialRollupPageState(), DWORD(0x7fffffff));
    EXPECT_EQ(cd->GetInterface(IMATERIAL_BROWSER_ENTRY_INFO_INTERFACE) != nullptr, c.browser);
    EXPECT_EQ(cd->GetInterface(IMTLRENDER_COMPATIBILITY_MTLBASE_INTERFACEID) != nullptr, c.browser);
    // Create returns an untyped pointer, so it is first named as an Animatable; the dynamic cast
    // then gives null, caught below, if the object is no ReferenceTarget.
    auto* obj = dynamic_cast<ReferenceTarget*>(static_cast<Animatable*>(cd->Create(FALSE)));
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj->ClassID(), c.id);
    obj->DeleteMe();
  }
}

// Values inside each parameter's range and away from its default.
void setAwayFromDefaults(IParamBlock2* pb) {
  ParamBlockDesc2* d = pb->GetDesc();
  for (int i = 0; i < d->Count(); i++) {
    const ParamID id = d->IndextoID(i);
    if (id == 61) continue;  // the preset writes other parameters
    const ParamDef& def = d->GetParamDef(id);
    // The fraction runs from 0.25 to 0.31 and repeats every seven parameters, so neighbours with
    // equal ranges get different values.
    const double k = 0.25 + 0.01 * (i % 7);
    switch (def.type) {
      case TYPE_FLOAT:
      case TYPE_WORLD: {
        const double lo = def.has_range ? def.range_low.f : 0.0, hi = def.has_range ? def.range_high.f : 1.0;
        // Only the first 50 units of a range are used: for 0 to 1000 and a fraction of 0.25 the
        // value is 12.5.
        pb->SetValue(id, 0, static_cast<float>(lo + (std::min(hi, lo + 50.0) - lo) * k));
        break;
      }
      case TYPE_INT: {
        const int lo = def.has_range ? def.range_low.i : 0, hi = def.has_range ? def.range_high.i : 10;
        int v = lo + static_cast<int>((std::min(hi, lo + 50) - lo) * k);
        // Truncation can land on the default, so step off it without leaving the range. With no
        // range, 0 to 10 at 0.25 gives 2, and a default of 2 makes it 3; at the upper end it wraps
        // to the lower.
        if (v == def.def.i) v = v == hi ? lo : v + 1;
        pb->SetValue(id, 0, v);
        break;
      }
      case TYPE_BOOL: pb->SetValue(id, 0, def.def.i ? 0 : 1); break;
      case TYPE_RGBA: pb->SetValue(id, 0, ::Color(0.1f + 0.01f * i, 0.7f, 0.05f * (i % 5))); break;
      case TYPE_FILENAME: pb->SetValue(id, 0, u"maps/a.klsssmap"); break;
      default: break;
    }
  }
}

TEST_F(SSS2InHost, ASavedSceneKeepsEveryParameter) {
  ReferenceTarget* m = create("KaloFastSSS2");
  ASSERT_NE(m, nullptr);
  IParamBlock2* pb = m->GetParamBlock(0);
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(pb->NumParams(), 97);
  EXPECT_EQ(pb->GetInt(75, 0), 2) << "a new material is ray traced";
  setAwayFromDefaults(pb);
  pb->SetValue(61, 0, 6);  // Marble (white): written last, changes others
  const std::string before = kalohost::DumpScene(scene);
  std::vector<unsigned char> bytes;
  ASSERT_EQ(kalohost::SaveSceneToBytes(scene, bytes), "");
  // Emptying the scene means the second dump can only come from the bytes. The earlier material
  // and block pointers are not used after this.
  scene.Clear();
  ASSERT_EQ(kalohost::LoadSceneFromBytes(scene, bytes), "");
  EXPECT_EQ(kalohost::DumpScene(scene), before);
  ReferenceTarget* loaded = scene.Find(MSTR(u"KaloFastSSS2"));
  ASSERT_NE(loaded, nullptr);
  IParamBlock2* lb = loaded->GetParamBlock(0);
  EXPECT_EQ(lb->GetInt(61, 0), 6);
  EXPECT_FLOAT_EQ(lb->GetFloat(31, 0), 1.5f);
  EXPECT_EQ(lb->GetInt(83, 0), 1) << "legacy_mode as set, not reset by the version chunk";
  EXPECT_EQ(MSTR(lb->GetStr(74, 0)), MSTR(u"maps/a.klsssmap"));
}

TEST(SSS2Scene, EveryHostVersionListsTheLibrary) {
  for (int year : hostYears()) {
    SCOPED_TRACE(year);
    int status = 0;
    const std::string out = runCommand(host(year) + " list " + kalotest::pluginDir(), status);
    ASSERT_EQ(status, 0) << out;
    // The year is appended directly to the name, so 2024 would give kalofastsss22024.dlt.
    const std::string module = "kalofastsss2" + std::to_string(year) + ".dlt";
    const size_t at = out.find(module);
    ASSERT_NE(at, std::string::npos) << out;
    // Cutting out the module's own line keeps another module's class count from matching. If no
    // newline follows, substr takes the rest of the output.
    const std::string line = out.substr(at, out.find('\n', at) - at);
    EXPECT_NE(line.find("\"KaloFastSSS2 plugin\", 4 class(es)"), std::string::npos) << line;
  }
}

}  // namespace
