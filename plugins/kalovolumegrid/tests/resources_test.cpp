// The module's dialog templates: every rollout a block declares (and the
// atmospheric's) is a resource holding each control its parameters bind, of
// the kind the binding drives, and the controls the rollouts' procedures
// reach by id; the command panel opens its rollouts from them.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "component.h"
#include "display.h"
#include "hostentry/module.h"
#include "max/core/interface.h"
#include "max/params/iparamm2.h"
#include "paramblocks.h"
#include "pathpanel.h"
#include "render/atmos.h"
#include "render/floatdlg.h"
#include "render/renderingpanel.h"
#include "volumegridobject.h"
#include "win32/dlgtemplate.h"
#include "win32/resources.h"
#include "win32/ui.h"

namespace KaloVolumeGridPlugin {
namespace {

// Finds the dialog resource by id in the module, measures it and parses it into t. A missing
// resource and a parse failure both come back as false, and the parser's error text is dropped, so
// callers add the template id to their own messages.
bool parseTemplate(int id, win32::DialogTemplate& t) {
  const win32::DialogResource* r = win32::FindDialogResource(KaloHostEntry::moduleHandle(), UINT(id));
  if (!r) return false;
  std::string error;
  // The length is worked out from the template's own bytes and handed to the parser as its limit.
  const size_t size = win32::DialogTemplateSize(reinterpret_cast<const ::DLGTEMPLATE*>(r->bytes));
  return win32::ParseDialogTemplate(r->bytes, size, t, error);
}

// The window class a binding drives, control by control.
std::u16string expectedClass(int ctrlType, size_t k) {
  switch (ctrlType) {
    // A spinner binding lists its controls in pairs, edit box first: k = 0 expects CustEdit, k = 1
    // SpinnerControl, k = 2 CustEdit again. The other kinds expect one class at every position.
    case TYPE_SPINNER: return k % 2 == 0 ? u"CustEdit" : u"SpinnerControl";
    case TYPE_SINGLECHEKBOX: return u"Button";
    case TYPE_COLORSWATCH: return u"ColorSwatch";
    case TYPE_INTCOMBOBOX: return u"ComboBox";
    case TYPE_TEXMAPBUTTON:
    case TYPE_PICKNODEBUTTON: return u"CustButton";
    case TYPE_EDITBOX: return u"CustEdit";
    // Equals no real window class, so a binding of a type not listed here fails the comparison
    // instead of passing unnoticed.
    default: return u"?";
  }
}

std::string utf8(const std::u16string& s) { return MSTR(s.c_str()).ToUTF8(); }

// One row of the table below: a block, one of its maps and the template that must serve it. Map
// ids count only within their block, which is why two rows can both use map 0.
struct Rollout {
  const char* name;
  ParamBlockDesc2* (*block)();
  MapID map;
  int tmpl;
  std::vector<int> procedureItems;  // reached by the rollout's procedure
};

TEST(VolumeGridResources, EveryRolloutTemplateHoldsTheControlsItsMapBinds) {
  const Rollout rollouts[] = {
      {"rendering", renderBlockDesc, 0, 108, {kPresetsButtonId, kVolumetricButtonId}},
      {"fire", renderBlockDesc, 1, 109, {1061, 1122, 1281, 1286}},
      {"smoke colour", renderBlockDesc, 2, 112, {1061, 1122}},
      {"smoke opacity", renderBlockDesc, 3, 111, {1061, 1122}},
      {"input", renderBlockDesc, 4, 119, {kPathButtonId}},
      {"frame information", previewBlockDesc, 16, 1273, {kContainerLabelId, kContainerSizeId, kContainerContentsId}},
      {"preview", previewBlockDesc, 5, 1274, {}},
      {"atmospheric", atmosBlockDesc, 0, kAtmosDialogTemplate, {1402, 1403, 1405, 1406, 1407, 1408, 1248, 1249}},
  };
  for (const Rollout& r : rollouts) {
    SCOPED_TRACE(r.name);
    win32::DialogTemplate t;
    ASSERT_TRUE(parseTemplate(r.tmpl, t)) << "template " << r.tmpl;
    EXPECT_TRUE(t.style & WS_CHILD) << "a rollout is a child of its rollup";
    std::map<DWORD, std::u16string> controls;
    for (const win32::DialogItem& i : t.items) {
      // Labels without an id of their own carry -1, which reads as 0xFFFF when the id is 16 bits
      // wide. Many can share it, so they would trip the duplicate check below.
      if (i.id == DWORD(-1) || i.id == 0xFFFF) continue;
      EXPECT_TRUE(controls.emplace(i.id, i.className).second) << "control " << i.id << " twice";
    }
    ParamBlockDesc2* d = r.block();
    int bound = 0;
    for (int k = 0; k < d->Count(); k++) {
      // The loop walks positions, while GetParamDef takes a parameter id, hence the conversion.
      const ParamDef& def = d->GetParamDef(d->IndextoID(k));
      for (const ParamUIDef& u : def.ui) {
        // A parameter can have bindings in several maps; those of other rollouts belong to other
        // templates.
        if (u.map_id != r.map) continue;
        for (size_t j = 0; j < u.ctrl_ids.size(); j++) {
          auto it = controls.find(DWORD(u.ctrl_ids[j]));
          // Stops the test here because the next check dereferences the iterator.
          ASSERT_NE(it, controls.end()) << def.int_name.ToUTF8() << " control " << u.ctrl_ids[j];
          EXPECT_EQ(utf8(it->second), utf8(expectedClass(u.ctrl_type, j)))
              << def.int_name.ToUTF8() << " control " << u.ctrl_ids[j];
          bound++;
        }
      }
    }
    // Without this count, a wrong map id would match no binding and the loop above would pass
    // having checked nothing. Template 1273 is exempt and rests on its procedure items.
    if (r.tmpl != 1273) {
      EXPECT_GT(bound, 0) << "the map binds parameters";
    }
    for (int item : r.procedureItems) EXPECT_TRUE(controls.count(DWORD(item))) << "item " << item;
  }
}

TEST(VolumeGridResources, TheBlocksDeclareTheirRolloutsWithTheModulesTemplates) {
  // Takes the template ids from the blocks' own rollout declarations, independently of the table
  // in the test above.
  for (ParamBlockDesc2* d : {renderBlockDesc(), previewBlockDesc()})
    for (const ParamRolloutDef& r : d->rollouts) {
      win32::DialogTemplate t;
      EXPECT_TRUE(parseTemplate(int(r.dlg_template), t)) << "map " << r.map_id << " template " << r.dlg_template;
    }
  win32::DialogTemplate none;
  // An id with no template must be refused, which shows that the successes above mean something.
  EXPECT_FALSE(parseTemplate(4242, none));
}

TEST(VolumeGridResources, TheCommandPanelOpensItsFourRolloutsFromTheTemplates) {
  Interface* ip = GetCOREInterface();
  auto* g = new KaloVolumeGrid(true);
  RendComponentMax* c = g->component;
  c->openRollouts(ip);
  for (int slot : {RendComponentMax::kMapFrameInfo, RendComponentMax::kMapInput, RendComponentMax::kMapPreview,
                   RendComponentMax::kMapRendering}) {
    IParamMap2* m = c->maps[slot];
    ASSERT_NE(m, nullptr) << "slot " << slot;
    EXPECT_TRUE(IsWindow(m->GetHWnd())) << "slot " << slot;
  }
  EXPECT_NE(c->inputPanel, nullptr);
  EXPECT_NE(c->renderingPanel, nullptr);
  // The input map must call the very panel object the component keeps, not merely some procedure.
  EXPECT_EQ(c->maps[RendComponentMax::kMapInput]->GetUserDlgProc(), c->inputPanel);
  // The bound controls show the block: the rendering rollout's step.
  HWND rendering = c->maps[RendComponentMax::kMapRendering]->GetHWnd();
  EXPECT_NE(GetDlgItem(rendering, kVolumetricButtonId), nullptr);
  EXPECT_NE(GetDlgItem(rendering, 1048), nullptr);
  EXPECT_NE(GetDlgItem(c->maps[RendComponentMax::kMapInput]->GetHWnd(), kPathButtonId), nullptr);
  c->closeRollouts();
  // Closing has to clear every slot, including any the loop above did not visit, so that no
  // pointer to a closed map remains.
  for (IParamMap2* m : c->maps) EXPECT_EQ(m, nullptr);
  g->DeleteMe();
}

}  // namespace
}  // namespace KaloVolumeGridPlugin
