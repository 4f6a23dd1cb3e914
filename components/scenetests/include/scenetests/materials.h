#pragma once
// Checks every material deliverable's own scene test makes: its class as
// every host version lists it, its descriptor, its parameter block.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "max/core/plugapi.h"
#include "scenetests/scenetests.h"
#include "win32/driver.h"

namespace scenetests {

struct MaterialClass {
  const char* module;
  const char* description;
  const char* className;
  Class_ID id;
};

inline std::string hex8(ULONG v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08x", static_cast<unsigned>(v));
  return b;
}

// Every host version's build lists the module with its one material class.
inline void expectListedByEveryHost(const MaterialClass& d) {
  for (int year : hostYears()) {
    SCOPED_TRACE(year);
    int status = 0;
    const std::string out = runCommand(host(year) + " list " + kalotest::pluginDir(), status);
    ASSERT_EQ(status, 0) << out;
    char version[16];
    std::snprintf(version, sizeof version, "0x%08X", static_cast<unsigned>(maxsdk::libVersionWord(year)));
    const std::string module = std::string(d.module) + std::to_string(year) + ".dlt";
    const size_t at = out.find(module);
    ASSERT_NE(at, std::string::npos) << module << "\n" << out;
    const std::string line = out.substr(at, out.find('\n', at) - at);
    EXPECT_NE(line.find(std::string("\"") + d.description + "\", 1 class(es), version " + version), std::string::npos)
        << line;
    const size_t classLine = out.find('\n', at) + 1;
    const std::string cls = out.substr(classLine, out.find('\n', classLine) - classLine);
    EXPECT_NE(cls.find(d.className), std::string::npos) << cls;
    EXPECT_NE(cls.find("material"), std::string::npos) << cls;
    EXPECT_NE(cls.find("(" + hex8(d.id.PartA()) + ", " + hex8(d.id.PartB()) + ")"), std::string::npos) << cls;
  }
}

// The descriptor of a loaded material class.
inline void expectMaterialDescriptor(const MaterialClass& d) {
  ClassDesc* cd = ClassDirectory::GetInstance().FindClass(MATERIAL_CLASS_ID, d.id);
  ASSERT_NE(cd, nullptr) << d.className;
  EXPECT_EQ(cd->IsPublic(), 1);
  EXPECT_EQ(MSTR(cd->ClassName()), MSTR::FromUTF8(d.className));
  EXPECT_EQ(MSTR(cd->InternalName()), MSTR::FromUTF8(d.className));
  EXPECT_EQ(MSTR(cd->Category()), MSTR(u""));
  EXPECT_NE(cd->GetInterface(IMTLRENDER_COMPATIBILITY_MTLBASE_INTERFACEID), nullptr);
  EXPECT_NE(cd->GetInterface(IMATERIAL_BROWSER_ENTRY_INFO_INTERFACE), nullptr);
  EXPECT_TRUE(win32::CommonControlsInitialised());
}

struct ParamRow {
  ParamID id;
  const char16_t* name;
  int type;
  ULONG flags;  // the flags the block must carry (others may be set)
  int refNo;    // owner's reference, -1 for none
};

struct BlockCase {
  const char* className;
  const char16_t* blockName;
  ResID dialog;
  StringResID title;
  std::vector<ParamRow> rows;  // in declaration order, before any alias
};

// The one parameter block of a created object is the documented one.
inline void expectBlock(ReferenceTarget* obj, const BlockCase& c) {
  SCOPED_TRACE(c.className);
  ASSERT_NE(obj, nullptr);
  ASSERT_EQ(obj->NumParamBlocks(), 1);
  IParamBlock2* pb = obj->GetParamBlock(0);
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(obj->GetReference(0), pb);
  ParamBlockDesc2* d = pb->GetDesc();
  EXPECT_EQ(d->ID, 0);
  EXPECT_EQ(d->int_name, MSTR(c.blockName));
  EXPECT_EQ(d->flags & (P_AUTO_CONSTRUCT | P_AUTO_UI), P_AUTO_CONSTRUCT | P_AUTO_UI);
  ASSERT_EQ(d->rollouts.size(), 1u);
  EXPECT_EQ(d->rollouts[0].dlg_template, c.dialog);
  EXPECT_EQ(d->rollouts[0].title, c.title);
  ASSERT_GE(d->Count(), int(c.rows.size()));
  for (size_t i = 0; i < c.rows.size(); i++) {
    const ParamRow& r = c.rows[i];
    const ParamDef& def = d->paramdefs[i];
    EXPECT_EQ(def.ID, r.id) << i;
    EXPECT_EQ(def.int_name, MSTR(r.name)) << i;
    EXPECT_EQ(def.type, r.type) << i;
    EXPECT_EQ(def.flags & r.flags, r.flags) << i;
    if (r.refNo >= 0) {
      EXPECT_EQ(def.ref_no, r.refNo) << i;
    }
  }
}
// A material whose saved scene is damaged in its references, as bit flips
// do: `description` makes the material as its first scene object, named
// `name`, with a sub-material in reference 1. The root pointed at the
// material's parameter block, and the sub-material reference pointed at
// that block, each fail the load and leave the scene empty; then seeded
// random damage of the same file fails cleanly or loads sane values.
inline void expectDamagedReferencesRefused(kalohost::Scene& scene, const char* description, const char* name) {
  ASSERT_EQ(kalohost::BuildScene(scene, description), "");
  std::vector<unsigned char> good;
  ASSERT_EQ(kalohost::SaveSceneToBytes(scene, good), "");
  // The file's first object is the material, the second its block.
  const std::vector<ReferenceTarget*> objects = kalohost::CollectObjects(scene);
  ASSERT_EQ(objects[0], scene.Find(MSTR::FromUTF8(name)));
  auto* block = dynamic_cast<IParamBlock2*>(objects[1]);
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(block->GetOwner(), objects[0]);
  ASSERT_NE(objects[0]->GetReference(1), nullptr);
  scene.Clear();
  auto findChunk = [&](unsigned id, size_t from) {
    for (size_t i = from; i + 6 <= good.size(); ++i)
      if (good[i] == (id & 0xFF) && good[i + 1] == (id >> 8)) return i;
    return std::string::npos;
  };
  const size_t root = findChunk(0x0101, 8);
  const size_t refs = findChunk(0x0304, findChunk(0x0300, 8));
  ASSERT_NE(refs, std::string::npos);
  ASSERT_EQ(good[root + 6], 0);
  struct Row {
    const char* what;
    size_t at;
    std::string error;
  };
  const Row rows[] = {
      // Unchecked, the orphan pass deleted the material and left its block,
      // pointing back at it, in the scene.
      {"the root names the material's block (bit 0 flipped)", root + 6,
       "scene object \"" + std::string(name) + "\" names object #1, a parameter block"},
      {"the sub-material reference names the block", refs + 6 + 8, "reference 1 to object #1 (ParamBlock2"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    std::vector<unsigned char> bad = good;
    const std::int32_t one = 1;
    std::memcpy(&bad[r.at], &one, 4);
    const std::string err = kalohost::LoadSceneFromBytes(scene, bad);
    EXPECT_NE(err.find(r.error), std::string::npos) << err;
    EXPECT_EQ(scene.Count(), 0);
  }
  int loaded = 0;
  ASSERT_NO_FATAL_FAILURE(hosttest::loadRandomDamage(scene, good, 7, 300, loaded));
  EXPECT_GT(loaded, 0);
}

}  // namespace scenetests
