// The IES light's rollout: generated from its parameter block with an
// Exclude button below, the control states that follow the parameters, the
// file button's text and the include/exclude dialog; the viewport proxy's
// replacement by a clone under the retained-mode viewport.
#include "iescreate.h"
#include "krender/pb2template.h"
#include "materialscaffold/module.h"
#include "max/params/iparamm2.h"
#include "max/scene/modifier.h"
#include "max/shading/viewportshading.h"

namespace KaloIESLight {
namespace {

// Finds the light that owns the map's block.
KaloIES* lightOf(IParamMap2* map) {
  IParamBlock2* pb = map ? map->GetParamBlock() : nullptr;
  return pb ? dynamic_cast<KaloIES*>(pb->GetOwner()) : nullptr;
}

class KaloIESDlgProc : public ParamMap2UserDlgProc {
 public:
  INT_PTR DlgProc(TimeValue, IParamMap2* map, HWND, UINT msg, WPARAM wParam, LPARAM) override {
    KaloIES* light = lightOf(map);
    if (!light) return 0;
    if (msg == WM_INITDIALOG) {
      light->updateFileButtonText(map);
      light->updateControlStates(map);
    } else if (msg == WM_COMMAND && LOWORD(wParam) == excludeButtonId()) {
      if (GetCOREInterface()->DoExclusionListDialog(&light->exclList, TRUE))
        light->NotifyDependents(FOREVER, 0x800037ff, REFMSG_CHANGE);
    }
    return 0;
  }
  void DeleteThis() override {}
};

KaloIESDlgProc theDlgProc;

// Every node whose object (or the object at the bottom of its modifiers)
// is `from` gets `to` in its place.
void replaceInNodes(INode* n, KaloIES* from, KaloIES* to) {
  for (int i = 0; i < n->NumberOfChildren(); i++) {
    INode* c = n->GetChildNode(i);
    Object* obj = c->GetObjectRef();
    if (obj == from) {
      // The light stays alive through its own call; see replaceWithClone.
      c->ReplaceReference(INode::OBJ_REF, to, FALSE);
      c->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    } else if (obj && obj->SuperClassID() == GEN_DERIVOB_CLASS_ID) {
      auto* d = dynamic_cast<IDerivedObject*>(obj);
      while (d) {
        Object* below = d->GetObjRef();
        if (below == from) {
          d->ReferenceObject(to);
          c->SetObjectRef(nullptr);
          c->SetObjectRef(obj);
          break;
        }
        d = below && below->SuperClassID() == GEN_DERIVOB_CLASS_ID ? dynamic_cast<IDerivedObject*>(below) : nullptr;
      }
    }
    replaceInNodes(c, from, to);
  }
}

}  // namespace

int excludeButtonId() {
  // The control ids of the block come first (46 from the deliverable's
  // first id); the button takes the next.
  static const int id = KaloMaterials::takeControlIds(1);
  return id;
}

ParamMap2UserDlgProc* iesDlgProc() { return &theDlgProc; }

void KaloIES::BeginEditParams(IObjParam* ip, ULONG, Animatable*) {
  if (!pblock) return;
  static KUtils::Pb2ButtonControl excludeButton(u"Exclude...", excludeButtonId());
  KUtils::Pb2ExtraControl* extra[1] = {&excludeButton};
  DLGTEMPLATE* tmpl = KUtils::Pb2TemplateGenerator::GenerateTemplateEx(pblock, u"KaloIES Parameters", 108, extra, 1);
  if (!tmpl) return;
  paramMap = CreateCPParamMap2(0, pblock, ip, KaloHostEntry::moduleHandle(), tmpl, u"KaloIES Parameters", 0,
                               &theDlgProc, nullptr, 4000);
  KUtils::Pb2TemplateGenerator::ReleaseDlgTemplate(tmpl);
  if (retainedViewport) shadingAtEditStart = pblock->GetInt(kEnableViewportShading, 0);
}

void KaloIES::EndEditParams(IObjParam*, ULONG, Animatable*) {
  if (paramMap) DestroyCPParamMap2(paramMap);
  paramMap = nullptr;
  if (retainedViewport && pblock && pblock->GetInt(kEnableViewportShading, 0) != shadingAtEditStart)
    updateViewportProxy(false);
}

CreateMouseCallBack* KaloIES::GetCreateMouseCallBack() {
  iesCreateCallback().light = this;
  return &iesCreateCallback();
}

void KaloIES::updateFileButtonText(IParamMap2* map) {
  if (map) map->SetText(kIesFile, fileButtonText().data());
}

void KaloIES::updateControlStates(IParamMap2* map) {
  if (!map || !pblock) return;
  const TimeValue t = GetCOREInterface()->GetTime();
  const int mode = pblock->GetInt(kColorMode, t);
  map->Enable(kColorTemperature, mode == 1);
  map->Enable(kColor, mode == 0);
  map->Enable(kShapeSubdivs, pblock->GetInt(kUseLightShape, t) != 0);
  map->Enable(kDiffuseContribution, pblock->GetInt(kAffectDiffuse, t) != 0);
  map->Enable(kSpecularContribution, pblock->GetInt(kAffectSpecular, t) != 0);
  const int shape = pblock->GetInt(kOverrideShape, t) ? pblock->GetInt(kShape, t) : 0;
  bool w = false, l = false, h = false, d = false;
  switch (shape) {
    case 1:
    case 7:
    case 8:
    case 9:
    case 10: w = l = h = true; break;
    case 2:
    case 3: d = true; break;
    case 4: h = d = true; break;
    case 5: l = d = true; break;
    case 6: w = d = true; break;
    default: break;
  }
  map->Enable(kWidth, w);
  map->Enable(kLength, l);
  map->Enable(kHeight, h);
  map->Enable(kDiameter, d);
}

bool retainedModeViewport() {
  MaxSDK::Graphics::IDisplayManager* dm = MaxSDK::Graphics::GetIDisplayManager();
  return dm && dm->IsRetainedModeEnabled();
}

void KaloIES::replaceWithClone() {
  RemapDir& remap = NewDefaultRemapDir();
  auto* clone = static_cast<KaloIES*>(Clone(remap));
  remap.DeleteThis();
  clone->updateViewportProxy(true);
  replaceInNodes(GetCOREInterface()->GetRootNode(), this, clone);
  // A clone no node took (the light is in no scene) is not kept. The light
  // itself is left to its caller: it may be inside a change of its own
  // block, which must not end under it.
  if (!clone->HasDependents()) clone->DeleteThis();
}

}  // namespace KaloIESLight
