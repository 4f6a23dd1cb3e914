/*
 * Implements the multi-matte element: its parameters, script properties, saved chunks, dialog and
 * the value written for each sample. Before a render, registerChannel obtains the channel index
 * and installs the shading hook, and readSettings copies the parameter block into plain members
 * and builds a handle table from each list. afterShade then works from those copies and tables
 * alone, through matteOf. Scripts, the dialog, loading and cloning all change the same three
 * lists, so a change reaches the matte only when readSettings builds the tables again.
 */
#include <algorithm>

#include "chanmatte.h"
#include "hostentry/classdesc.h"
#include "hostentry/module.h"
#include "kalo/channelsink.h"
#include "kalo/context.h"
#include "kalo/core.h"
#include "kalo/fragment.h"
#include "krender/pb2template.h"
#include "max/core/interface.h"
#include "max/params/iparamm2.h"
#include "max/scene/inode.h"
#include "max/scene/nametab.h"
#include "win32/resources.h"

namespace KaloChanMatte {

namespace {

// Has to stay above the parameter blocks, which take its address: objects in one source file are
// constructed in the order of their definitions.
KaloHostEntry::SkeletonClassDesc<ChanMatte> theDesc;

// The About rollout's dialog resource.
constexpr UINT kAboutDialog = 117;

void declare(ParamBlockDesc2& d) {
  KaloElements::declareCommonParams(d);
  // Each colour takes three ids in a row: green (c = 1) has n + 3 for its checkbox and n + 4 and n
  // + 5 for its spinner. The two checkboxes at the end use n + 9 and n + 10.
  const int n = KaloElements::takeControlIds(14);
  const ParamID on[3] = {kRedIdOn, kGreenIdOn, kBlueIdOn};
  const ParamID id[3] = {kRedId, kGreenId, kBlueId};
  const MCHAR* onNames[3] = {u"R_gbufIDOn", u"G_gbufIDOn", u"B_gbufIDOn"};
  const MCHAR* idNames[3] = {u"R_gbufID", u"G_gbufID", u"B_gbufID"};
  for (int c = 0; c < 3; c++) {
    d.param<TYPE_BOOL>(on[c], onNames[c], 0, 0).def(TRUE).ui(TYPE_SINGLECHEKBOX, {n + 3 * c});
    // The defaults 1, 2 and 3 match the initial values of the ids member.
    d.param<TYPE_INT>(id[c], idNames[c], 0, 0)
        .def(c + 1)
        .range(0, 65535)
        .ui(TYPE_SPINNER, {n + 3 * c + 1, n + 3 * c + 2})
        .spinner(EDITTYPE_INT, 1.0f);
  }
  d.param<TYPE_BOOL>(kMatId, u"MatID", 0, 0).def(FALSE).ui(TYPE_SINGLECHEKBOX, {n + 9});
  d.param<TYPE_BOOL>(kMatteAffectMatteObjects, u"affect_matte_objects", 0, 0)
      .def(TRUE)
      .ui(TYPE_SINGLECHEKBOX, {n + 10});
}

ParamBlockDesc2 theBlock(0, u"Matte render element parameters", 0, &theDesc, P_AUTO_CONSTRUCT, 0, declare);
// The About rollout's block: no parameters.
ParamBlockDesc2 theAboutBlock(1, u"About Box", 0, &theDesc, P_CLASS_PARAMS, 0, [](ParamBlockDesc2&) {});

// Built on the first call and kept from then on. The function ids run four to a colour, getter and
// setter of the list and then of its type, and _dispatch_fn relies on exactly this numbering.
FPInterfaceDesc& interfaceDesc() {
  static FPInterfaceDesc* d = [] {
    auto* desc = new FPInterfaceDesc(kMultiMatteInterfaceID, u"KaloMultiMatte", 0, &theDesc, FP_MIXIN);
    desc->AppendProperty(u"redList", 0, 1, TYPE_INODE_TAB);
    desc->AppendProperty(u"redListType", 2, 3, TYPE_INT);
    desc->AppendProperty(u"greenList", 4, 5, TYPE_INODE_TAB);
    desc->AppendProperty(u"greenListType", 6, 7, TYPE_INT);
    desc->AppendProperty(u"blueList", 8, 9, TYPE_INODE_TAB);
    desc->AppendProperty(u"blueListType", 10, 11, TYPE_INT);
    return desc;
  }();
  return *d;
}

// In the order of the lists member, so one index serves both in Save and Load.
const USHORT kListChunks[3] = {kChunkRedList, kChunkGreenList, kChunkBlueList};

// Reads one colour's chunk, which may hold a table of node names or a saved list; Save writes the
// second form. Unknown chunks are skipped. A failed read still closes its chunk before the error
// is returned, and IO_END is the normal way out.
IOResult loadList(ILoad* iload, ExclList& list) {
  IOResult r;
  while ((r = iload->OpenChunk()) == IO_OK) {
    IOResult c = IO_OK;
    if (iload->CurChunkID() == kChunkNameTab) {
      NameTab names;
      c = names.Load(iload);
      if (c == IO_OK)
        if (Interface* ip = GetCOREInterface()) ip->ConvertNameTabToExclList(&names, &list);
    } else if (iload->CurChunkID() == kChunkExclList) {
      c = list.Load(iload);
    }
    iload->CloseChunk();
    if (c != IO_OK) return c;
  }
  return r == IO_END ? IO_OK : r;
}

// The buttons' ids: drawn from the module's counter once, when the library
// is loaded.
const int kButtonBase = KaloElements::takeControlIds(3);
const int kButtonIds[3] = {kButtonBase, kButtonBase + 1, kButtonBase + 2};

// Opens the host's include/exclude dialog (without the shadow options) on
// the list of the button pressed.
class MultiMatteElementParamDlgProc : public ParamMap2UserDlgProc {
 public:
  // Holds a reference to the dialog's own pointer, not a copy, so the buttons follow when SetThing
  // switches to another element.
  explicit MultiMatteElementParamDlgProc(ChanMatte*& e) : element(e) {}
  INT_PTR DlgProc(TimeValue, IParamMap2*, HWND, UINT msg, WPARAM wParam, LPARAM) override {
    if (msg == WM_INITDIALOG) return TRUE;
    if (msg == WM_COMMAND && element)
      for (int c = 0; c < 3; c++)
        if (LOWORD(wParam) == kButtonIds[c])
          if (Interface* ip = GetCOREInterface()) ip->DoExclusionListDialog(&element->lists[c].list, FALSE);
    return FALSE;
  }
  // Does nothing because the object is a member of the dialog and is destroyed with it.
  void DeleteThis() override {}
  ChanMatte*& element;
};

class MultiMatteElementParamDlg : public IRenderElementParamDlg {
 public:
  // Each early return leaves map null. shown() then reports false, and CreateParamDialog discards
  // the dialog and returns null.
  explicit MultiMatteElementParamDlg(ChanMatte* e) : element(e), proc(element) {
    IParamBlock2* pb = e ? e->GetParamBlock(0) : nullptr;
    if (!pb) return;
    KUtils::Pb2ButtonControl red(u"Red include/exclude...", kButtonIds[0]),
        green(u"Green include/exclude...", kButtonIds[1]), blue(u"Blue include/exclude...", kButtonIds[2]);
    KUtils::Pb2ExtraControl* extra[3] = {&red, &green, &blue};
    DLGTEMPLATE* t =
        KUtils::Pb2TemplateGenerator::GenerateTemplateEx(pb, u"MultiMatteElement parameters", 211, extra, 3);
    if (!t) return;
    map = CreateCPParamMap2(0, pb, GetCOREInterface(), KaloHostEntry::moduleHandle(), t,
                            u"MultiMatteElement parameters", 0, &proc, nullptr, ROLLUP_CAT_STANDARD);
    // The template is needed only while the parameter map is created, so it is given back at once.
    KUtils::Pb2TemplateGenerator::ReleaseDlgTemplate(t);
    // The About rollout: the element's title and credits, rolled up.
    if (const win32::DialogResource* r = win32::FindDialogResource(KaloHostEntry::moduleHandle(), kAboutDialog))
      about = CreateCPParamMap2(1, pb, GetCOREInterface(), KaloHostEntry::moduleHandle(),
                                reinterpret_cast<const DLGTEMPLATE*>(r->bytes), u"About", APPENDROLL_CLOSED, nullptr,
                                nullptr, ROLLUP_CAT_STANDARD);
  }
  ~MultiMatteElementParamDlg() override {
    if (about) DestroyCPParamMap2(about);
    if (map) DestroyCPParamMap2(map);
  }
  HWND aboutWindow() const { return about ? about->GetHWnd() : nullptr; }
  Class_ID ClassID() override { return Class_ID(0x2fbc1433, 0x275c59e3); }
  // Ignores anything that is not a ChanMatte, and does nothing without a map. Setting element also
  // redirects the include/exclude buttons.
  void SetThing(ReferenceTarget* m) override {
    auto* e = dynamic_cast<ChanMatte*>(m);
    if (!e || !map) return;
    element = e;
    map->SetParamBlock(e->GetParamBlock(0));
  }
  ReferenceTarget* GetThing() override { return element; }
  void DeleteThis() override { delete this; }
  bool shown() const { return map != nullptr; }

 private:
  ChanMatte* element;
  MultiMatteElementParamDlgProc proc;
  IParamMap2* map = nullptr;
  IParamMap2* about = nullptr;
};

}  // namespace

const int* listButtonIds() { return kButtonIds; }

IRenderElementParamDlg* ChanMatte::CreateParamDialog(IRendParams*) {
  auto* dlg = new MultiMatteElementParamDlg(this);
  if (dlg->shown()) return dlg;
  delete dlg;
  return nullptr;
}

ClassDesc2* multiMatteClassDesc() { return &theDesc; }

FPInterfaceDesc* MultiMatteInterface::GetDesc() { return &interfaceDesc(); }

// Answers for the script interface itself and leaves other ids to the base class.
BaseInterface* MultiMatteInterface::GetInterface(Interface_ID id) {
  if (id == kMultiMatteInterfaceID) return static_cast<FPMixinInterface*>(this);
  return KaloRenderElement::GetInterface(id);
}

// Function 7, for example, gives 7 / 4 = 1 and 7 % 4 = 3: set the type of the green list. The
// range check keeps the index within the three lists.
FPStatus MultiMatteInterface::_dispatch_fn(FunctionID fid, TimeValue, FPValue& result, FPParams* params) {
  if (fid < 0 || fid > 11) return FPS_NO_SUCH_FUNCTION;
  ExclList& list = lists[fid / 4].list;
  const int op = fid % 4;  // 0 list, 1 set list, 2 type, 3 set type
  if (op == 0) {
    FPValue tab;
    tab.type = TYPE_INODE_TAB;
    for (int i = 0; i < list.Count(); i++) tab.tab.push_back(FPValue::Pointer(TYPE_INODE, list[i]));
    result = tab;
    return FPS_OK;
  }
  if (op == 2) {
    result = FPValue::Int(list.TestFlag(NT_INCLUDE) ? 1 : 0);
    return FPS_OK;
  }
  // A setter called without its argument fails as the host's argument
  // array does when read past its end; the script runtime reports it.
  if (!params || params->Count() < 1) throw MaxSDK::Util::TabOutOfRangeException();
  // Only the two setters get this far, and they have at least one argument.
  const FPValue& arg = params->params[0];
  if (op == 1) {
    // Refused before the resize, so a missing table leaves the list as it was.
    if (arg.tabMissing) return FPS_FAIL;
    // The new table replaces the old content, and an empty one empties the list.
    list.SetSize(int(arg.tab.size()));
    for (std::size_t i = 0; i < arg.tab.size(); i++) list.Set(int(i), static_cast<INode*>(arg.tab[i].ptr));
  } else {
    // Any non-zero number means include; zero means exclude.
    list.SetFlag(NT_INCLUDE, arg.i != 0 ? TRUE : FALSE);
  }
  result = FPValue::Int(1);
  return FPS_OK;
}

ChanMatte::ChanMatte() : MultiMatteInterface(&theDesc, &theBlock, u"MultiMatteElement parameters") {
  for (ExclListHandles& l : lists) {
    // A new list: an empty include list, illumination and shadows.
    l.list.SetFlag(NT_AFFECT_ILLUM | NT_AFFECT_SHADOWCAST, TRUE);
    // With an empty include list a colour is 0 unless its id matches, so a new element selects by
    // id alone.
    l.list.SetFlag(NT_INCLUDE, TRUE);
  }
}

int ChanMatte::registerChannel(KUtils::KaloRenderChannelRegistry* registry, int time) {
  // Registered again for a later render: the channel keeps its place.
  int index = getChannelIndex();
  // The kept index counts only if this registry holds this very element there. With another
  // registry, or an index taken by another channel, the element registers afresh.
  if (!(registry && index >= 0 && registry->getChannel(index) == static_cast<KUtils::RegionChannelCallback*>(this)))
    index = KaloRenderElement::registerChannel(registry, time);
  else
    markRegistered();
  // Done on both paths, since a channel that kept its place still needs its shading hook.
  hook.hook(KaloElements::sequenceOf(registry), this, this);
  return index;
}

void ChanMatte::readSettings() {
  KaloRenderElement::readSettings();
  // Without a block the members keep their values and the tables are not rebuilt.
  if (!pblock) return;
  affectMatteObjects = pblock->GetInt(kMatteAffectMatteObjects, 0);
  const ParamID on[3] = {kRedIdOn, kGreenIdOn, kBlueIdOn};
  const ParamID id[3] = {kRedId, kGreenId, kBlueId};
  for (int c = 0; c < 3; c++) {
    ids[c] = pblock->GetInt(id[c], 0);
    idOn[c] = pblock->GetInt(on[c], 0);
  }
  useMaterialId = pblock->GetInt(kMatId, 0);
  // Must happen before shading starts, as the render threads read these tables without building
  // them.
  for (ExclListHandles& l : lists) l.build();
  // Covers an element that has a channel index but no active hook. It is marked as registered only
  // if hooking succeeded.
  if (!hook.isOn() && getChannelIndex() >= 0) {
    hook.again(this, this);
    if (hook.isOn()) markRegistered();
  }
}

int ChanMatte::unregister() {
  // The hook comes off first, so the element is out of the shading before the base gives up the
  // registration.
  hook.unhook(this, this);
  return KaloRenderElement::unregister();
}

// Decides each colour separately. An enabled id that matches wins over the list; a disabled or
// different id leaves the decision to the list.
void ChanMatte::matteOf(int id, std::int32_t handle, float out[3]) const {
  for (int c = 0; c < 3; c++) {
    if (idOn[c] && id == ids[c]) {
      out[c] = 1.0f;
      continue;
    }
    const std::vector<std::int32_t>& table = lists[c].handles();
    const bool include = lists[c].includes();
    // Gives the same answer as the search below would: nothing is found, so include yields 0 and
    // exclude yields 1.
    if (table.empty()) {
      out[c] = include ? 0.0f : 1.0f;
      continue;
    }
    // Needs a table in ascending order. With an exclude list of 5 and 9, handle 5 is found and
    // gives 0, while 7 is not found and gives 1.
    const bool found = std::binary_search(table.begin(), table.end(), handle);
    out[c] = found == include ? 1.0f : 0.0f;
  }
}

void ChanMatte::afterShade(KUtils::KaloContext& rc) {
  KUtils::Fragment* f = rc.channels ? rc.channels->fragment() : nullptr;
  const int index = getChannelIndex();
  if (!f || index < 0) return;
  // Returns without writing, so the sample's channel value stays as it was.
  if (!affectMatteObjects && isMatteSample(rc, false)) return;
  // Without an instance or node the handle is -1. If the table does not hold it, include lists
  // give 0 and exclude lists 1.
  const std::int32_t handle =
      rc.instance && rc.node ? std::int32_t(static_cast<INode*>(rc.node)->GetHandle()) : std::int32_t(-1);
  float m[3];
  matteOf(selectionId(rc, useMaterialId != 0), handle, m);
  const KUtils::Color& t = rc.result.transparency;
  // Opacity is taken per colour: a red transparency of 0.25 scales the red matte to 0.75. A
  // transparency above 1 would turn the matte negative, so it is held at 0.
  const float v[3] = {m[0] * std::max(0.0f, 1.0f - t.r), m[1] * std::max(0.0f, 1.0f - t.g),
                      m[2] * std::max(0.0f, 1.0f - t.b)};
  f->setValueByIndex(index, v);
}

void ChanMatte::shade(KUtils::KaloContext& rc) {
  // Has to come before afterShade, which reads the transparency from the shading result.
  hook.shadeBefore(rc);
  afterShade(rc);
}

RefTargetHandle ChanMatte::Clone(RemapDir& remap) {
  auto* fresh = dynamic_cast<ChanMatte*>(KaloRenderElement::Clone(remap));
  // Only the lists are copied; the clone's handle tables come from its own readSettings.
  if (fresh)
    for (int c = 0; c < 3; c++) fresh->lists[c].list = lists[c].list;
  return fresh;
}

IOResult ChanMatte::Save(ISave* isave) {
  IOResult r = KaloRenderElement::Save(isave);
  if (r != IO_OK) return r;
  for (int c = 0; c < 3; c++) {
    // One chunk names the colour and the one inside it the format, which is the nesting loadList
    // expects. Both are closed before the result is checked, so a failed write leaves them
    // balanced.
    isave->BeginChunk(kListChunks[c]);
    isave->BeginChunk(kChunkExclList);
    r = lists[c].list.Save(isave);
    isave->EndChunk();
    isave->EndChunk();
    if (r != IO_OK) return r;
  }
  return IO_OK;
}

// The chunks may come in any order, and unknown ones are closed and passed over. A list without a
// chunk keeps its current content.
IOResult ChanMatte::Load(ILoad* iload) {
  IOResult res;
  while ((res = iload->OpenChunk()) == IO_OK) {
    IOResult c = IO_OK;
    const USHORT chunk = iload->CurChunkID();
    if (chunk == KaloElements::kSpecialFXNameChunk) {
      MSTR name;
      c = iload->ReadWStringChunk(name);
      // The qualification is needed because the local variable hides the member of the same name.
      if (c == IO_OK) MaxRenderElement::name = name;
    } else {
      for (int k = 0; k < 3; k++)
        if (chunk == kListChunks[k]) c = loadList(iload, lists[k].list);
    }
    iload->CloseChunk();
    if (c != IO_OK) return c;
  }
  return res == IO_END ? IO_OK : res;
}

}  // namespace KaloChanMatte

// Offers both render elements to the host from a single library.
KALO_HOST_LIBRARY(u"ChanMatte", KaloChanMatte::multiMatteClassDesc(), KaloChanMatte::objectSelectClassDesc())
KALO_HOST_LIBRARY_NOTHING_TO_START
