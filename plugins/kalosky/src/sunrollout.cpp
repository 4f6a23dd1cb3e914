// The sun's rollout: generated from its parameter block with an Exclude
// button below, and the enable rules that follow "sky_model" and the two
// affect switches.
#include "krender/pb2template.h"
#include "materialscaffold/module.h"
#include "max/core/interface.h"
#include "max/params/iparamm2.h"
#include "skyplugin.h"
#include "sunicon.h"

namespace KaloSkyPlugin {
namespace {

// Null for a missing map or block, and for a block whose owner isn't a KaloSun, so callers need
// just one check.
KaloSun* sunOf(IParamMap2* map) {
  IParamBlock2* pb = map ? map->GetParamBlock() : nullptr;
  return pb ? dynamic_cast<KaloSun*>(pb->GetOwner()) : nullptr;
}

// Holds no state: the sun is looked up from the map on each message, which lets one instance serve
// every rollout.
class KaloSunDlgProc : public ParamMap2UserDlgProc {
 public:
  INT_PTR DlgProc(TimeValue, IParamMap2* map, HWND, UINT msg, WPARAM wParam, LPARAM) override {
    KaloSun* sun = sunOf(map);
    if (!sun) return FALSE;
    if (msg == WM_INITDIALOG) {
      sun->updateControlStates();
    } else if (msg == WM_COMMAND && LOWORD(wParam) == sunExcludeButtonId()) {
      // Dependents are told only when the dialog reports success, as the list is edited in place
      // and nothing else here announces the change.
      if (GetCOREInterface()->DoExclusionListDialog(&sun->exclList, TRUE))
        sun->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    }
    return FALSE;
  }
  // Empty because theDlgProc is a static object; deleting it would free memory that never came
  // from the heap.
  void DeleteThis() override {}
};

KaloSunDlgProc theDlgProc;

}  // namespace

int sunExcludeButtonId() {
  // The block's control ids come first; the button takes the next.
  static const int id = KaloMaterials::takeControlIds(1);
  return id;
}

// Order matters: the template is generated from the block, the map is created from it, and only
// then is the template released. Without a template no map is made.
void KaloSun::BeginEditParams(IObjParam* ip, ULONG, Animatable*) {
  if (!pblock) return;
  static KUtils::Pb2ButtonControl excludeButton(u"Exclude...", sunExcludeButtonId());
  KUtils::Pb2ExtraControl* extra[1] = {&excludeButton};
  DLGTEMPLATE* tmpl = KUtils::Pb2TemplateGenerator::GenerateTemplateEx(pblock, u"KaloSun Parameters", 108, extra, 1);
  if (!tmpl) return;
  paramMap = CreateCPParamMap2(0, pblock, ip, KaloHostEntry::moduleHandle(), tmpl, u"KaloSun Parameters", 0,
                               &theDlgProc, nullptr, 4000);
  KUtils::Pb2TemplateGenerator::ReleaseDlgTemplate(tmpl);
}

void KaloSun::EndEditParams(IObjParam*, ULONG, Animatable*) {
  if (paramMap) DestroyCPParamMap2(paramMap);
  // Cleared so that a later updateControlStates returns early instead of using a destroyed map.
  paramMap = nullptr;
}

// Does nothing while no rollout is open. The three parameters are read at time 0, and just the
// controls are switched; the values in the block stay as they are.
void KaloSun::updateControlStates() {
  if (!paramMap || !pblock) return;
  const SunControlStates s = sunControlStates(pblock->GetInt(kSunSkyModel, 0), pblock->GetInt(kSunAffectDiffuse, 0),
                                              pblock->GetInt(kSunAffectSpecular, 0));
  paramMap->Enable(kSunHorizIllum, s.horizIllum);
  paramMap->Enable(kSunDiffuseContribution, s.diffuseContribution);
  paramMap->Enable(kSunSpecularContribution, s.specularContribution);
}

}  // namespace KaloSkyPlugin
