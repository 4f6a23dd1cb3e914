// The material's three rollouts, generated from the block's maps; the
// advanced one opens rolled up. One procedure applies each map's enable
// rules when its rollout opens.
#include "krender/pb2template.h"
#include "materialscaffold/dlgprocs.h"
#include "materialscaffold/module.h"
#include "max/params/iparamm2.h"
#include "stochasticflakesmtl.h"

namespace KaloStochasticFlakes {

namespace {

// The number Windows gives to the message that announces a newly created dialog.
constexpr UINT kInitDialog = 0x110;

class FlakesDlgProc : public KaloMaterials::SkelMtlDlgProc {
 public:
  INT_PTR DlgProc(TimeValue, IParamMap2* map, HWND, UINT msg, WPARAM, LPARAM) override {
    // The material is found through the map: its parameter block names the owner, and the map's id
    // tells applyEnableRules which rollout has opened. A map without a block, or an owner of
    // another type, leaves the pointer null and nothing is done.
    if (msg == kInitDialog && map)
      if (auto* m =
              dynamic_cast<StochasticFlakesMtl*>(map->GetParamBlock() ? map->GetParamBlock()->GetOwner() : nullptr))
        m->applyEnableRules(int(map->GetMapID()));
    return 0;
  }
};

// All three rollouts share this one object by address, which works because it keeps no state of
// its own.
FlakesDlgProc theDlgProc;

const MCHAR* const kTitles[3] = {u"Basic parameters", u"Colored flakes parameters", u"Advanced parameters"};

class FlakesParamDlg : public KaloMaterials::SkelMtlParamDlg {
 public:
  FlakesParamDlg(StochasticFlakesMtl* mtl, HWND hwMtlEdit, IMtlParams* imp)
      : SkelMtlParamDlg(nullptr, hwMtlEdit, imp, u"KaloStochasticFlakesMtl Parameters") {
    thing = mtl;
    IParamBlock2* pb = mtl->GetParamBlock(0);
    for (MapID id = 0; id < 3; id++) {
      DLGTEMPLATE* tmpl =
          KUtils::Pb2TemplateGenerator::GenerateTemplate(id, pb, u"KaloStochasticFlakesMtl Parameters", kRolloutWidth);
      // A map that gets no template is passed over, so maps can end up with fewer than three
      // entries.
      if (!tmpl) continue;
      IParamMap2* m = CreateMParamMap2(id, pb, imp, KaloHostEntry::moduleHandle(), hwMtlEdit, nullptr, nullptr, tmpl,
                                       kTitles[id], id == 2 ? 1 : 0, &theDlgProc, nullptr, 4000);
      // Released whether or not the map was created, but only after the call that takes it.
      KUtils::Pb2TemplateGenerator::ReleaseDlgTemplate(tmpl);
      if (m) maps.push_back(m);
    }
  }
};

}  // namespace

ParamDlg* StochasticFlakesMtl::CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) {
  return new FlakesParamDlg(this, hwMtlEdit, imp);
}

}  // namespace KaloStochasticFlakes
