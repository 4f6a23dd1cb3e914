// The two parameter blocks: their shape, the invariants every parameter
// keeps, the defaults that matter, and what scripts may assign.
#include <cctype>
#include <set>
#include <string>

#include "gtest/gtest.h"
#include "max/core/classdesc.h"
#include "paramblocks.h"
#include "scriptaccess.h"
#include "volumegridobject.h"

namespace KaloVolumeGridPlugin {
namespace {

std::string name(const ParamDef& d) { return d.int_name.ToUTF8(); }

// Looks a parameter up by its script name and gives null when the block has no such name. The
// pointer goes into the block's own paramdefs, so it is borrowed and must not outlive a change to
// that vector.
const ParamDef* byName(ParamBlockDesc2* b, const char* n) {
  const int i = b->NameToIndex(MSTR::FromUTF8(n).data());
  return i < 0 ? nullptr : &b->paramdefs[size_t(i)];
}

TEST(VolumeGridBlocks, BothBlocksAreDescribedAsTheHostKeepsThem) {
  const struct {
    ParamBlockDesc2* block;
    BlockID id;
    const char* name;
    int ref;
    int count;
    // Pairs of map id and dialog template in rollout order. They are compared position by
    // position, so the render block's map 3 (template 111) has to stay behind map 2 (template
    // 112).
    std::vector<std::pair<int, int>> maps;
  } cases[] = {
      {renderBlockDesc(), 0x1234, "Rend PB", 0, 195, {{0, 108}, {1, 109}, {2, 112}, {3, 111}, {4, 119}}},
      {previewBlockDesc(), 0x1236, "preview PB", 2, 69, {{5, 1274}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.block->ID, c.id);
    EXPECT_EQ(c.block->int_name.ToUTF8(), c.name);
    EXPECT_EQ(c.block->flags, 0x26u) << c.name;
    EXPECT_EQ(c.block->ref_no, c.ref) << c.name;
    EXPECT_EQ(c.block->Count(), c.count) << c.name;
    EXPECT_EQ(c.block->cd, gridClassDesc()) << c.name;
    // The sizes must agree before the loop, which indexes rollouts by the length of the expected
    // list and would read past the end of a shorter one.
    ASSERT_EQ(c.block->rollouts.size(), c.maps.size()) << c.name;
    for (size_t i = 0; i < c.maps.size(); i++) {
      EXPECT_EQ(int(c.block->rollouts[i].map_id), c.maps[i].first) << c.name;
      EXPECT_EQ(int(c.block->rollouts[i].dlg_template), c.maps[i].second) << c.name;
      EXPECT_EQ(c.block->rollouts[i].dlgProc, nullptr);
    }
  }
}

TEST(VolumeGridBlocks, EveryParameterKeepsTheInvariants) {
  for (ParamBlockDesc2* b : {renderBlockDesc(), previewBlockDesc()}) {
    // Both sets start anew for each block, because an id has to be unique only within its own
    // block. Id 30, for one, is used in both.
    std::set<ParamID> ids;
    std::set<std::string> names;
    for (const ParamDef& d : b->paramdefs) {
      const std::string n = name(d);
      EXPECT_TRUE(ids.insert(d.ID).second) << "id " << d.ID << " twice in " << b->int_name.ToUTF8();
      EXPECT_TRUE(names.insert(n).second) << n << " twice";
      // Script-visible: a name scripts can write, found by the block.
      ASSERT_FALSE(n.empty());
      // The dot is allowed for the channel families, such as "ecolor_t.ecolor_tp". The cast
      // matters because isalnum is undefined for a negative char.
      for (char ch : n) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '.') << n;
      // The first character is held to a stricter rule: a digit, an underscore or a dot may follow
      // but not lead.
      EXPECT_TRUE(std::isalpha(static_cast<unsigned char>(n[0]))) << n;
      // Name and id must lead to the same position, or byName would hand back a different
      // parameter from the one the id addresses.
      EXPECT_EQ(b->NameToIndex(d.int_name.data()), b->IDtoIndex(d.ID)) << n;
      // Only the three flags of the tables.
      EXPECT_EQ(d.flags & ~(P_ANIMATABLE | P_VARIABLE_SIZE | P_READ_ONLY), 0u) << n;
      // Checked both ways: a table type without the flag fails, and so does the flag on a single
      // value.
      EXPECT_EQ((d.flags & P_VARIABLE_SIZE) != 0, is_tab(d.type)) << n;
      if (is_tab(d.type)) {
        EXPECT_EQ(d.tab_size, 0) << n;
      }
      // Limits are inclusive, so a default equal to its low or high end passes. The kind picks
      // which member of the value is compared, and a Point3 is checked on each axis separately.
      if (d.has_range) {
        const PBKind k = PBKindOf(d.type);
        if (k == PBKind::Float) {
          EXPECT_LE(d.range_low.f, d.def.f) << n;
          EXPECT_GE(d.range_high.f, d.def.f) << n;
        } else if (k == PBKind::Int) {
          EXPECT_LE(d.range_low.i, d.def.i) << n;
          EXPECT_GE(d.range_high.i, d.def.i) << n;
        } else if (k == PBKind::Point3) {
          for (int a = 0; a < 3; a++) {
            EXPECT_LE(d.range_low.p[a], d.def.p[a]) << n;
            EXPECT_GE(d.range_high.p[a], d.def.p[a]) << n;
          }
        }
      }
      // A drop-down list's default is one of its stored values.
      for (const ParamUIDef& u : d.ui)
        if (u.ctrl_type == TYPE_INTCOMBOBOX) {
          bool found = false;
          // The default is matched against the stored values, not the positions in the list: with
          // items storing 4 and 5, a default of 5 passes and a default of 1 fails.
          for (int v : u.item_values) found |= v == d.def.i;
          EXPECT_TRUE(found) << n;
        }
    }
  }
}

TEST(VolumeGridBlocks, TheDefaultsThatMatter) {
  ParamBlockDesc2* r = renderBlockDesc();
  ParamBlockDesc2* p = previewBlockDesc();
  ASSERT_TRUE(byName(r, "sarg") && byName(r, "surflevel") && byName(r, "rendMode") && byName(p, "version"));
  EXPECT_EQ(byName(r, "sarg")->def.i, 2);
  EXPECT_FLOAT_EQ(byName(r, "surflevel")->def.f, 0.1f);
  EXPECT_EQ(byName(r, "rendMode")->def.i, 0);
  EXPECT_EQ(byName(r, "earg")->def.i, 1);
  EXPECT_EQ(byName(r, "darg")->def.i, 5);
  EXPECT_EQ(byName(r, "rendinput")->def.s, MSTR());
  EXPECT_EQ(byName(p, "version")->def.i, 29);
  EXPECT_EQ(byName(p, "prv_t_color")->def.p, Point3(0, 0, 0));
  EXPECT_EQ(byName(p, "prv_t_color2")->def.p, Point3(1, 1, 0));
  EXPECT_FLOAT_EQ(byName(p, "prv_t_threshold")->def.f, 1000.0f);
  EXPECT_FLOAT_EQ(byName(p, "prv_t_threshold2")->def.f, 10000.0f);
  EXPECT_EQ(byName(p, "prv_plank_t")->def.i, 1);
  EXPECT_EQ(byName(p, "prv_particles")->def.i, 0);
  // The ids both blocks use, each block its own parameter.
  const struct {
    ParamID id;
    const char* render;
    const char* preview;
  } shared[] = {{30, "simple_color", "prv_smoke_color"}, {124, "mod_e", "prv_autoreduct"},
                {209, "usegizmo", "show_prt"},           {210, "gizmo", "prv_prt_color"},
                {406, "usrchmap", "prv_dwnsmp"},         {427, "transfown", "dontshow"},
                {432, "mbsmooth", "gpu_viewport"}};
  // An id means nothing without its block. Looking up 427 in the wrong one still succeeds, but
  // yields "dontshow" where "transfown" was wanted.
  for (const auto& s : shared) {
    ASSERT_NE(r->FindParamDef(s.id), nullptr);
    ASSERT_NE(p->FindParamDef(s.id), nullptr);
    EXPECT_EQ(name(*r->FindParamDef(s.id)), s.render);
    EXPECT_EQ(name(*p->FindParamDef(s.id)), s.preview);
  }
}

TEST(VolumeGridBlocks, TheChannelFamiliesHaveTheirIdsAndNames) {
  ParamBlockDesc2* r = renderBlockDesc();
  // The order of the letters fixes the ids, since k enters the arithmetic below. For 'v', k is 2,
  // so "ecolor_v.ecolor_vp" is 448 + 3 * 2 = 454, while "epower_v" is 301 + 2 = 303 and
  // "ecolorx_v" is 322 + 2 * 2 = 326.
  const char letters[4] = {'t', 's', 'v', 'f'};
  for (int k = 0; k < 4; k++) {
    const std::string L(1, letters[k]);
    const struct {
      std::string name;
      ParamID id;
      int type;
    } cases[] = {
        {"ecolor_" + L + ".ecolor_" + L + "p", ParamID(448 + 3 * k), TYPE_FLOAT_TAB},
        {"ecolor_" + L + ".ecolor_" + L + "c", ParamID(449 + 3 * k), TYPE_POINT3_TAB},
        {"ecolor_" + L + ".ecolor_" + L + "i", ParamID(450 + 3 * k), TYPE_INT_TAB},
        {"dcolor_" + L + ".dcolor_" + L + "c", ParamID(461 + 3 * k), TYPE_POINT3_TAB},
        {"epower_" + L + ".epower_" + L + "_p", ParamID(472 + 3 * k), TYPE_FLOAT_TAB},
        {"epower_" + L + ".epower_" + L + "_v", ParamID(473 + 3 * k), TYPE_FLOAT_TAB},
        {"tpower_" + L + ".tpower_" + L + "_i", ParamID(486 + 3 * k), TYPE_INT_TAB},
        {"epower_" + L, ParamID(301 + k), TYPE_POINT3_TAB},
        {"transp_" + L, ParamID(311 + k), TYPE_POINT3_TAB},
        {"ecolorx_" + L, ParamID(322 + 2 * k), TYPE_FLOAT_TAB},
        {"dcolory_" + L, ParamID(343 + 2 * k), TYPE_POINT3_TAB},
    };
    for (const auto& c : cases) {
      const ParamDef* d = byName(r, c.name.c_str());
      ASSERT_NE(d, nullptr) << c.name;
      EXPECT_EQ(d->ID, c.id) << c.name;
      EXPECT_EQ(d->type, c.type) << c.name;
      EXPECT_EQ(d->flags, P_ANIMATABLE | P_VARIABLE_SIZE) << c.name;
    }
  }
  // Added after "ty", before "mod_e".
  EXPECT_EQ(r->IDtoIndex(301), r->IDtoIndex(111) + 1);
  // 486 + 9 is 495, the "tpower" id of the last letter, 'f'. Position in the block therefore does
  // not follow the size of the id: 124 comes right after 495.
  EXPECT_EQ(r->IDtoIndex(124), r->IDtoIndex(486 + 9) + 1);
}

TEST(VolumeGridBlocks, ScriptsMayAssignExportasButNotTheReadOnlyFour) {
  auto* grid = new KaloVolumeGrid(true);
  for (const char* n : {"ex", "ey", "tx", "ty"}) {
    // The value is nonzero so that a write slipping through despite the false result would show up
    // in the read below.
    EXPECT_FALSE(assignByScript(grid, MSTR::FromUTF8(n).data(), 3.0f)) << n;
    EXPECT_EQ(grid->GetParamBlock(0)->GetFloat(byName(renderBlockDesc(), n)->ID), 0.0f) << n;
  }
  EXPECT_TRUE(assignByScript(grid, u"exportas", 2));
  EXPECT_EQ(grid->GetParamBlock(2)->GetInt(kExportAs), 2);
  // An unknown name gives the same false as a read-only parameter, so the result alone does not
  // tell the two apart.
  EXPECT_FALSE(assignByScript(grid, u"no_such_parameter", 1));
  // The grid is released through DeleteMe. The checks above are all EXPECT, which carry on after a
  // failure, so this line is still reached.
  grid->DeleteMe();
}

TEST(VolumeGridBlocks, IntegerSpinnersThatStepByOne) {
  for (const char* n : {"prv_sect_lvl", "gpu_save_from", "gpu_save_to"}) {
    const ParamDef* d = byName(previewBlockDesc(), n);
    ASSERT_NE(d, nullptr) << n;
    // Exactly one control is required, which also makes the ui[0] reads below valid.
    ASSERT_EQ(d->ui.size(), 1u) << n;
    EXPECT_EQ(d->ui[0].ctrl_type, TYPE_SPINNER) << n;
    EXPECT_EQ(d->ui[0].scale, 1.0f) << n;
    EXPECT_EQ(d->ui[0].edit_type, EDITTYPE_INT) << n;
  }
  // "exportas" lives in a map no rollout shows.
  EXPECT_EQ(byName(previewBlockDesc(), "exportas")->ui[0].map_id, 18);
}

}  // namespace
}  // namespace KaloVolumeGridPlugin
