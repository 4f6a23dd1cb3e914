// The include/exclude base of the renderer's lights.
#include "krender/krenderlightinterface.h"

#include <mutex>

#include "max/core/interface.h"
#include "max/scene/nametab.h"

namespace KUtils {

namespace {
// Keeps a light's include/exclude list, stores it in the scene file and offers it to scripts. One
// ExclList serves both kinds, and its NT_INCLUDE flag says which kind it is at the moment.
// saveLightChunks writes the list itself; loadLightChunks also takes the older form, a list of
// names, which OldExclusionList turns into nodes only after the load. Script calls arrive in
// _dispatch_fn, whose function ids must agree with those registered in GetDesc.
constexpr USHORT kOldExclusionChunk = 0x100;
constexpr USHORT kExclusionChunk = 0x200;
constexpr USHORT kSceneValueChunk = 0x300;

const MCHAR* const kNoArgument = u"Argument index out of bounds, passed into a MaxSDK::Array::operator[]";

const FPValue& argument(FPParams* p, int i) {
  if (!p || i < 0 || i >= p->Count()) throw MaxSDK::Util::OutOfRangeException(kNoArgument);
  return p->params[std::size_t(i)];
}

// Takes a list as well as a lone node, which becomes a list of one; null entries are dropped.
Tab<INode*> nodesOf(const FPValue& v) {
  Tab<INode*> t;
  for (const FPValue& e : v.tab)
    if (auto* n = static_cast<INode*>(e.ptr)) t.Append(1, &n);
  if (v.type == TYPE_INODE && v.ptr) {
    auto* n = static_cast<INode*>(v.ptr);
    t.Append(1, &n);
  }
  return t;
}

FPValue listValue(const Tab<INode*>& nodes) {
  FPValue v;
  if (nodes.Count() == 0) {
    v.type = TYPE_VALUE;  // undefined
    return v;
  }
  v.type = TYPE_INODE_TAB;
  for (INode* n : nodes) v.tab.push_back(FPValue::Pointer(TYPE_INODE, n));
  return v;
}
}  // namespace

// The names of an older scene's list, turned into its nodes when the whole
// scene is loaded (the nodes come after the lights in the file).
class KRenderLightInterface::OldExclusionList : public PostLoadCallback {
 public:
  explicit OldExclusionList(ExclList& list) : list(list) {}
  NameTab names;
  bool pending = false;
  void proc(ILoad*) override {
    if (!pending) return;
    pending = false;
    GetCOREInterface()->ConvertNameTabToExclList(&names, &list);
    names.Clear();
  }

 private:
  ExclList& list;
};

KRenderLightInterface::KRenderLightInterface(ClassDesc* cd) : classDesc(cd) {}
// Defined here, where OldExclusionList is complete, because its owning pointer must be able to
// delete it.
KRenderLightInterface::~KRenderLightInterface() = default;

BaseInterface* KRenderLightInterface::GetInterface(Interface_ID id) {
  if (id == KRENDER_LIGHT_INCLUDE_EXCLUDE_ID) return &includeExclude;
  return GenLight::GetInterface(id);
}

IOResult KRenderLightInterface::saveLightChunks(ISave* isave, int sceneValue) {
  isave->BeginChunk(kExclusionChunk);
  IOResult r = exclList.Save(isave);
  isave->EndChunk();
  // The list's chunk is closed even after a failed write; the scene value is then not written.
  if (r != IO_OK) return r;
  isave->BeginChunk(kSceneValueChunk);
  ULONG nb = 0;
  r = isave->Write(&sceneValue, 4, &nb);
  isave->EndChunk();
  return r;
}

IOResult KRenderLightInterface::loadLightChunks(ILoad* iload, int& sceneValue, bool strictValue) {
  IOResult r;
  while ((r = iload->OpenChunk()) == IO_OK) {
    IOResult lr = IO_OK;
    switch (iload->CurChunkID()) {
      case kOldExclusionChunk: {
        // One loader may hold the step until it ends: one per light.
        if (!oldExclusionList) oldExclusionList = std::make_unique<OldExclusionList>(exclList);
        OldExclusionList& old = *oldExclusionList;
        if (old.names.Load(iload) == IO_OK) {
          // Two older chunks in one light register the step once: the second finds pending already
          // set.
          if (!old.pending) iload->RegisterPostLoadCallback(&old, 5);
          old.pending = true;
        } else {
          iload->ReportError(u"the light's include/exclude list of an older scene is damaged; the light keeps no list");
        }
        break;
      }
      case kExclusionChunk:
        // A newer list wins over names read before it: the step stays registered, but proc finds
        // pending false and leaves this list alone.
        if (oldExclusionList) oldExclusionList->pending = false;
        lr = exclList.Load(iload);
        break;
      case kSceneValueChunk: {
        ULONG nb = 0;
        int v = 0;
        // Read into v first, so a short or failed chunk leaves the caller's value as it was; only
        // strictValue makes that an error.
        if (iload->CurChunkLength() >= 4 && iload->Read(&v, 4, &nb) == IO_OK && nb == 4)
          sceneValue = v;
        else if (strictValue)
          lr = IO_ERROR;
        break;
      }
      default: break;
    }
    // Closing skips whatever was not read, unknown chunks included, and comes before an error is
    // returned.
    iload->CloseChunk();
    if (lr != IO_OK) return lr;
  }
  return r == IO_END ? IO_OK : IO_ERROR;
}

// Sets the cone, attenuation and shape fields only; type, colour, intensity and transform stay as
// the caller left them.
void KRenderLightInterface::setUnattenuatedState(LightState& ls) {
  ls.hotsize = ls.fallsize = 0.0f;
  ls.useNearAtten = FALSE;
  ls.nearAttenStart = 1.0f;
  ls.nearAttenEnd = 1e20f;
  ls.useAtten = FALSE;
  ls.attenStart = 1.0f;
  ls.attenEnd = 1e20f;
  ls.shape = 1;
  ls.aspect = 1.0f;
  ls.overshoot = FALSE;
}

FPInterfaceDesc* KRenderLightIncludeExclude::GetDesc() {
  static FPInterfaceDesc desc;
  static std::once_flag once;
  // Filled once even when several threads ask first at the same time; a second run would append
  // the functions again.
  std::call_once(once, [] {
    desc.ID = KRENDER_LIGHT_INCLUDE_EXCLUDE_ID;
    desc.internal_name = u"includeExclude";
    desc.AppendFunction(0, u"getExcludeList", TYPE_INODE_TAB);
    desc.AppendFunction(1, u"setExcludeList", TYPE_VOID).params.push_back({u"nodes", TYPE_INODE_TAB, false, {}});
    desc.AppendFunction(2, u"getIncludeList", TYPE_INODE_TAB);
    desc.AppendFunction(3, u"setIncludeList", TYPE_VOID).params.push_back({u"nodes", TYPE_INODE_TAB, false, {}});
    desc.AppendFunction(4, u"getIncludeExcludeType", TYPE_INT);
    desc.AppendFunction(5, u"setIncludeExcludeType", TYPE_VOID).params.push_back({u"type", TYPE_INT, false, {}});
  });
  return &desc;
}

Tab<INode*> KRenderLightIncludeExclude::msGetExcludeList(bool include) {
  Tab<INode*> t;
  // A list of the other kind reads as empty: while an include list is set, asking for the exclude
  // list gives no nodes.
  if ((exclList.TestFlag(NT_INCLUDE) != 0) != include) return t;
  for (int i = 0; i < exclList.Count(); i++)
    if (INode* n = exclList[i]) t.Append(1, &n);
  return t;
}

void KRenderLightIncludeExclude::msSetExcludeList(const Tab<INode*>& nodes, bool include) {
  // There is a single list, so setting one kind discards the other.
  exclList.Clear();
  for (INode* n : nodes) exclList.AddNode(n);
  exclList.SetFlag(NT_INCLUDE, include ? TRUE : FALSE);
}

int KRenderLightIncludeExclude::msGetIncludeExcludeType() {
  return (exclList.TestFlag(NT_AFFECT_ILLUM) ? kIncludeExcludeIllumination : 0) |
         (exclList.TestFlag(NT_AFFECT_SHADOWCAST) ? kIncludeExcludeShadows : 0);
}

void KRenderLightIncludeExclude::msSetIncludeExcludeType(int type) {
  // A value out of range is ignored without a report, and both flags stay as they were.
  if (type < kIncludeExcludeIllumination || type > kIncludeExcludeBoth) return;
  exclList.SetFlag(NT_AFFECT_ILLUM, (type & kIncludeExcludeIllumination) ? TRUE : FALSE);
  exclList.SetFlag(NT_AFFECT_SHADOWCAST, (type & kIncludeExcludeShadows) ? TRUE : FALSE);
}

FPStatus KRenderLightIncludeExclude::_dispatch_fn(FunctionID fid, TimeValue, FPValue& result, FPParams* p) {
  switch (fid) {
    case 0:
    // Ids 2 and 3 are the include forms of 0 and 1, so the comparison yields the include argument.
    // An empty list reaches the script as undefined.
    case 2: result = listValue(msGetExcludeList(fid == 2)); return FPS_OK;
    case 1:
    case 3: msSetExcludeList(nodesOf(argument(p, 0)), fid == 3); return FPS_OK;
    case 4: result = FPValue::Int(msGetIncludeExcludeType()); return FPS_OK;
    case 5: msSetIncludeExcludeType(argument(p, 0).i); return FPS_OK;
    default: return FPS_NO_SUCH_FUNCTION;
  }
}

}  // namespace KUtils
