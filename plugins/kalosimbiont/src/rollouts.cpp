// The material editor's three rollouts: the main one generated from the
// main block, the "Tweaks" one generated anew for every shader (one row a
// slot, only the control of the slot's type in view) and the about page.
#include <cstdio>

#include "hostentry/module.h"
#include "krender/pb2template.h"
#include "max/params/iparamm2.h"
#include "simbiont.h"
#include "win32/dlgtemplate.h"
#include "win32/ui.h"

namespace KaloSimbiont {
namespace {

// Creates and refreshes the material editor's rollouts around one shared dialog object.
// CreateParamDlg binds that object to a material, makes the main and about pages and has the tweak
// page built. The tweak template is laid out from the slots last read, so buildTweakRollout
// reloads the shader first, and it runs again when the shader or the edited material changes. The
// width of 217 leaves 4 units to the right of the last spinner, which ends at 205 + 8 = 213.
constexpr int kRolloutWidth = 217;
constexpr int kAboutDialog = 1047;

// The height is always 10 here; the header box sets its own afterwards.
win32::DialogItem control(const char16_t* cls, const std::u16string& text, DWORD style, int x, int y, int cx, int id) {
  win32::DialogItem it;
  it.className = cls;
  it.title = text;
  it.style = style;
  it.x = short(x);
  it.y = short(y);
  it.cx = short(cx);
  it.cy = 10;
  it.id = DWORD(id);
  return it;
}

// Makes a label with a dotted leader: "Rust_Size" becomes "Rust Size" followed by 94 dots, more
// than the narrow label shows. The result is held to 511 characters.
std::u16string labelOf(const std::u16string& name) {
  std::u16string s = name;
  for (char16_t& c : s)
    if (c == u'_') c = u' ';
  s += std::u16string(94, u'.');
  if (s.size() > 511) s.resize(511);
  return s;
}

// Hidden controls do not count, since their negative lower edge never exceeds the starting 0. An
// empty template gives 0.
int lowestEdge(const win32::DialogTemplate& t) {
  int y = 0;
  for (const win32::DialogItem& it : t.items) y = std::max(y, it.y + it.cy);
  return y;
}

INT_PTR aboutProc(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG ? TRUE : FALSE; }

}  // namespace

// Returns null without a tweak block. Otherwise the caller owns the template and must hand it to
// ReleaseDlgTemplate.
DLGTEMPLATE* tweakRolloutTemplate(SkeletonMaterial& m) {
  if (!m.tweakBlock) return nullptr;
  win32::DialogTemplate t;
  t.style = 0x50000044;
  t.title = u"Tweaks";
  t.cx = kRolloutWidth;
  t.cy = 300;
  t.pointSize = 8;
  t.typeface = u"MS Sans Serif";
  char head[2048];
  std::snprintf(head, sizeof head, "Scale: %g %s; %s", double(m.shaderScale),
                MSTR(m.shaderUnit.c_str()).ToUTF8().c_str(), MSTR(m.shaderDescription.c_str()).ToUTF8().c_str());
  win32::DialogItem box = control(u"Edit", MSTR::FromUTF8(head).data(), 0x50A00844, 4, 4, 209, 1000);
  box.cy = 30;
  t.items.push_back(box);
  for (int i = 0; i < kSlots; i++) {
    // The header box ends at 34, so the first row starts at 38 and, if shown, ends at 48, where
    // the next one begins. An unused slot adds only hidden controls, so it takes up no space.
    const int y = lowestEdge(t) + (i == 0 ? 4 : 0);
    const bool used = i < m.tweakCount;
    const int type = used ? m.tweaks[i].type : kSlotNone;
    const std::u16string label = used ? labelOf(m.tweaks[i].name) : std::u16string();
    // A control that does not fit the slot's type is moved 1000 units up, out of view, instead of
    // being left out. The template thus has the controls of all the slots, as the tweak block's
    // descriptor refers to them by id.
    auto at = [&](bool shown) { return shown ? y : y - 1000; };
    const int yi = at(type == kSlotInt), yf = at(type == kSlotFloat), yc = at(type == kSlotColor);
    t.items.push_back(control(u"CustEdit", u"title", 0x50010000, 58, yi, 24, tweakControl(i, 0)));
    t.items.push_back(control(u"SpinnerControl", u"title", 0x50010000, 84, yi, 8, tweakControl(i, 1)));
    t.items.push_back(control(u"Static", label, 0x1000000C, 4, yi, 52, tweakControl(i, 10)));
    t.items.push_back(control(u"CustEdit", u"title", 0x50010000, 58, yf, 24, tweakControl(i, 2)));
    t.items.push_back(control(u"SpinnerControl", u"title", 0x50010000, 84, yf, 8, tweakControl(i, 3)));
    t.items.push_back(control(u"Static", label, 0x1000000C, 4, yf, 52, tweakControl(i, 11)));
    t.items.push_back(control(u"Static", label, 0x1000000C, 4, yc, 52, tweakControl(i, 12)));
    t.items.push_back(control(u"ColorSwatch", u"", 0x10000000, 58, yc, 34, tweakControl(i, 4)));
    // A map goes with float and colour slots only; integer slots show no map button or multiplier.
    const int ym = at(type == kSlotFloat || type == kSlotColor);
    t.items.push_back(
        control(u"CustButton", used ? m.tweaks[i].name : std::u16string(), 0x10000000, 96, ym, 79, tweakControl(i, 5)));
    t.items.push_back(control(u"CustEdit", u"title", 0x50010000, 179, ym, 24, tweakControl(i, 6)));
    t.items.push_back(control(u"SpinnerControl", u"title", 0x50010000, 205, ym, 8, tweakControl(i, 7)));
  }
  return const_cast<DLGTEMPLATE*>(win32::NewDialogTemplate(win32::BuildDialogTemplate(t)));
}

// Applies the caption and the enabling rule when the page opens, before any change notification
// has come. It works on the map passed in and so does not depend on the block's own GetMap.
INT_PTR SkelMtlDlgProc::DlgProc(TimeValue, IParamMap2* map, HWND, UINT msg, WPARAM, LPARAM) {
  if (msg != WM_INITDIALOG) return FALSE;
  IParamBlock2* pb = map ? map->GetParamBlock() : nullptr;
  if (pb) {
    const MCHAR* name = pb->GetStr(kShaderFile, 0);
    map->SetText(kShaderFile, fileStem(name ? name : u"").c_str());
    const BOOL on = pb->GetInt(kMappingType, 0) == 2 ? TRUE : FALSE;
    map->Enable(kMappingChannel, on);
    map->Enable(kSmoothDerivatives, on);
  }
  return TRUE;
}

ParamDlg* SkeletonMaterial::CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) {
  SkelMtlParamDlg& d = paramDlg();
  d.mtl = this;
  d.ip = imp;
  d.editor = hwMtlEdit;
  // The dialog object is reused, so the old pointers must go before buildTweakRollout: it would
  // destroy a non-null tweakMap.
  d.mainMap = d.tweakMap = nullptr;
  mainDlgProc().SetThing(this);
  if (DLGTEMPLATE* tmpl =
          KUtils::Pb2TemplateGenerator::GenerateTemplate(pblock, u"KaloSimbiontMtl Parameters", kRolloutWidth)) {
    d.mainMap = CreateMParamMap2(0, pblock, imp, KaloHostEntry::moduleHandle(), hwMtlEdit, nullptr, nullptr, tmpl,
                                 u"KaloSimbiontMtl Parameters", 0, &mainDlgProc(), nullptr, 4000);
    // The template is needed only while the map is being created, so it is released at once.
    KUtils::Pb2TemplateGenerator::ReleaseDlgTemplate(tmpl);
  }
  // Relies on mtl, ip and editor having been set above.
  d.buildTweakRollout();
  d.about = CreateDialogParamW(KaloHostEntry::moduleHandle(), MAKEINTRESOURCEW(kAboutDialog), hwMtlEdit, aboutProc, 0);
  if (imp && d.about) imp->AddRollupPage(KaloHostEntry::moduleHandle(), u"About DTE", d.about, 6000, 0);
  return &d;
}

void SkelMtlParamDlg::buildTweakRollout() {
  // The old page goes first, so even with no material or no template there is no page left showing
  // an earlier shader.
  if (tweakMap) {
    DestroyMParamMap2(tweakMap);
    tweakMap = nullptr;
  }
  if (!mtl) return;
  // Brings the slots in step with the file and, if the file is readable, creates a missing tweak
  // block. Mode 0 leaves the values of an existing block alone.
  mtl->reloadShader(0);
  DLGTEMPLATE* tmpl = tweakRolloutTemplate(*mtl);
  if (!tmpl) return;
  tweakMap = CreateMParamMap2(0, mtl->tweakBlock, ip, KaloHostEntry::moduleHandle(), editor, nullptr, nullptr, tmpl,
                              u"Tweaks", 0, nullptr, nullptr, 4000);
  KUtils::Pb2TemplateGenerator::ReleaseDlgTemplate(tmpl);
}

void SkelMtlParamDlg::SetThing(ReferenceTarget* m) {
  auto* next = dynamic_cast<SkeletonMaterial*>(m);
  // A thing of another class is ignored and the dialog stays with its present material.
  if (!next) return;
  mtl = next;
  mainDlgProc().SetThing(next);
  // The main page has the same layout for any material, so it only gets another block. The tweak
  // page depends on the shader and is built anew.
  if (mainMap) mainMap->SetParamBlock(next->GetParamBlock(0));
  buildTweakRollout();
}

// Nothing is deleted but the pages, as the object is static. Clearing the fields makes it ready
// for the next CreateParamDlg, and a null mtl keeps NotifyRefChanged from rebuilding a closed
// dialog. The about page is removed through ip, so ip is cleared last.
void SkelMtlParamDlg::DeleteThis() {
  if (mainMap) DestroyMParamMap2(mainMap);
  if (tweakMap) DestroyMParamMap2(tweakMap);
  if (about) {
    if (ip) ip->DeleteRollupPage(about);
    DestroyWindow(about);
  }
  mainMap = tweakMap = nullptr;
  about = editor = nullptr;
  mtl = nullptr;
  ip = nullptr;
}

}  // namespace KaloSimbiont
