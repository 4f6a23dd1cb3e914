/*
 * Gives render elements their on/off switch, kept as parameter 0 of a parameter block, and their
 * settings rollout, generated from the block at reference 0 and rebound when another element is
 * shown.
 */
#include "krender/renderelementhost.h"

#include "krender/pb2template.h"
#include "max/core/interface.h"
#include "max/params/iparamm2.h"

namespace KUtils {

void renderElementSetEnabled(IParamBlock2* pb, BOOL on) {
  if (pb && pb->IDtoIndex(0) >= 0) pb->SetValue(0, 0, on ? 1 : 0);
}

// An element without a block or without parameter 0 counts as enabled.
BOOL renderElementIsEnabled(IParamBlock2* pb) {
  if (!pb || pb->IDtoIndex(0) < 0) return TRUE;
  return pb->GetInt(0, 0) != 0;
}

namespace {

IParamBlock2* blockOf(ReferenceTarget* t) { return t ? dynamic_cast<IParamBlock2*>(t->GetReference(0)) : nullptr; }

class ElementParamDlg : public IRenderElementParamDlg {
 public:
  ElementParamDlg(IRenderElement* e, const MCHAR* title) : element(e) {
    IParamBlock2* pb = blockOf(e);
    // Without a block or a template, map stays null, and the other methods test for that.
    if (!pb) return;
    DLGTEMPLATE* t = Pb2TemplateGenerator::GenerateTemplateEx(pb, title, 217, nullptr, 0);
    if (!t) return;
    map = CreateCPParamMap2(0, pb, GetCOREInterface(), nullptr, t, title, 0);
    Pb2TemplateGenerator::ReleaseDlgTemplate(t);
  }
  ~ElementParamDlg() override {
    if (map) DestroyCPParamMap2(map);
  }
  Class_ID ClassID() override { return element ? element->ClassID() : Class_ID(0, 0); }
  void SetThing(ReferenceTarget* m) override {
    auto* e = dynamic_cast<IRenderElement*>(m);
    if (!e) return;
    element = e;
    if (map) map->SetParamBlock(blockOf(e));
  }
  ReferenceTarget* GetThing() override { return element; }
  // The dialog comes from new and frees itself here, so the caller of
  // renderElementCreateParamDialog must not use it afterwards.
  void DeleteThis() override { delete this; }

 private:
  IRenderElement* element = nullptr;
  IParamMap2* map = nullptr;
};

}  // namespace

IRenderElementParamDlg* renderElementCreateParamDialog(IRenderElement* element, const MCHAR* title) {
  if (!element) return nullptr;
  return new ElementParamDlg(element, title);
}

}  // namespace KUtils
