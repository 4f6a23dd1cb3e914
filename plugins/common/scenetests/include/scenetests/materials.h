#pragma once
// Checks every material deliverable's own scene test makes: its class as
// every host version lists it, its descriptor, its parameter block.
#include <cstdio>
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
    const std::string out = runCommand(host(year) + " list " + KALO_PLUGIN_DIR, status);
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
}  // namespace scenetests
