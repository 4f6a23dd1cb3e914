/*
 * Shades a point in two phases. Update copies the parameters and maps into cache, turns the two
 * node lists into sorted render ids and drops old results, so it has to run before EvalColor,
 * which works from those copies while render threads share the object. EvalColor builds an axis
 * from the normal, looks for a stored result in its thread's table, and otherwise runs the
 * occlusion sampler and stores what it finds. The rest connects the texture to the host: the
 * rollout with its list buttons, scripted access to the lists, and chunked saving and loading,
 * where proc finishes older scenes once their nodes exist.
 */
#include "dirt.h"

#include <algorithm>
#include <cmath>

#include "kalo/channelsink.h"
#include "kalo/core.h"
#include "kalo/flags.h"
#include "kalo/interface.h"
#include "krender/pb2template.h"
#include "mapscaffold/generateddlg.h"
#include "materialscaffold/module.h"
#include "max/core/interface.h"
#include "max/io/isave.h"
#include "max/params/iparamm2.h"
#include "max/scene/inode.h"

namespace KaloDirt {

FPInterfaceDesc* dirtListsDesc();

namespace {

// These ids are part of the scene file format: a changed value would make Load skip the chunk as
// unknown in scenes already saved.
constexpr USHORT kChunkBase = 0x4000, kChunkExclude = 0x200, kChunkResultAffect = 0x400, kChunkVersion = 0x500;
// The rollout's buttons of the two node lists.
constexpr int kExcludeButton = 147, kResultAffectButton = 148;
// The lists as name tables, in scenes saved before the lists held nodes.
constexpr USHORT kChunkOldExcludeNames = 0x100, kChunkOldResultAffectNames = 0x300;

// Ties a map slot to its three parameters, so that the sub-texture methods and Update can share
// one table.
struct SlotRow {
  ParamID tex, on, mult;
  const MCHAR* name;
};
// The row order is the sub-texture index and must match the slots array in Update. SubAnim shifts
// it by one, because index 0 there is the parameter block: sub-anim 2 is row 1, Occluded.
const SlotRow kSlots[4] = {{kTexRadius, kTexRadiusOn, kTexRadiusMult, u"Radius"},
                           {kTexOccluded, kTexOccludedOn, kTexOccludedMult, u"Occluded"},
                           {kTexUnoccluded, kTexUnoccludedOn, kTexUnoccludedMult, u"Unoccluded"},
                           {kTexGlossiness, kTexGlossinessOn, kTexGlossinessMult, u"Glossiness"}};

// A hidden group head drops its whole group, since the test comes before the children are visited.
// A visible head adds its children but not its own id, and nested groups open by recursion.
// Children of a node that is not a group head are not followed.
void collect(INode* node, std::vector<std::int32_t>& ids) {
  if (!node || node->IsHidden(0, TRUE)) return;
  if (node->IsGroupHead()) {
    for (int i = 0; i < node->NumberOfChildren(); i++) collect(node->GetChildNode(i), ids);
    return;
  }
  ids.push_back(std::int32_t(node->GetRenderID()));
}

// A slot colour blended with its map by the map's alpha and multiplier.
Color blendedSlot(const Color& c, const KaloMaps::MapSlot& s, ShadeContext& sc) {
  if (!s.map) return c;
  const AColor t = s.map->EvalColor(sc);
  const float a = std::clamp(t.a, 0.0f, 1.0f);
  const float m = s.mult;
  // The map colour is scaled by the multiplier but not by its alpha, so it counts as already
  // premultiplied. With c = 1, map 0.25 at alpha 0.5 and m = 1, the result is 1 * 0.5 + 0.25 =
  // 0.75. fmax turns negative components into 0.
  return Color(c.r * (1.0f - a * m) + std::fmax(t.r, 0.0f) * m, c.g * (1.0f - a * m) + std::fmax(t.g, 0.0f) * m,
               c.b * (1.0f - a * m) + std::fmax(t.b, 0.0f) * m);
}

// The two list buttons open the host's include/exclude dialog on their
// list (no shadow options); a confirmed edit is a change of the texture.
class DirtDlgProc final : public ParamMap2UserDlgProc {
 public:
  INT_PTR DlgProc(TimeValue, IParamMap2* map, HWND, UINT msg, WPARAM wParam, LPARAM) override {
    if (msg != WM_COMMAND || !map || !map->GetParamBlock()) return FALSE;
    // One handler object serves each open rollout and keeps no state, so the texture is found
    // through the block the rollout currently shows.
    auto* tex = dynamic_cast<KaloDirtTex*>(map->GetParamBlock()->GetOwner());
    if (!tex) return FALSE;
    ExclList* list = LOWORD(wParam) == kExcludeButton        ? &tex->excludeList
                     : LOWORD(wParam) == kResultAffectButton ? &tex->resultAffectList
                                                             : nullptr;
    if (list && GetCOREInterface()->DoExclusionListDialog(list, FALSE))
      tex->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
    return FALSE;
  }
  // The handler is a static object, so a request to delete it must do nothing.
  void DeleteThis() override {}
};
DirtDlgProc theDirtDlgProc;

// Rollout of the texture. SetThing points the same rollout at another texture's block instead of
// building a new one.
class DirtParamDlg : public KaloMaps::GeneratedParamDlg {
 public:
  // extra: the two buttons after the parameters.
  DirtParamDlg(KaloDirtTex* t, HWND hwMtlEdit, IMtlParams* imp, KUtils::Pb2ExtraControl** extra)
      : GeneratedParamDlg(t->pblock, hwMtlEdit, imp, u"KaloDirt Parameters", extra, 2, &theDirtDlgProc), tex(t) {
    if (generated) t->applyEnableRules();
  }
  Class_ID ClassID() override { return KaloDirtTex::kClassID; }
  void SetThing(ReferenceTarget* m) override {
    tex = dynamic_cast<KaloDirtTex*>(m);
    if (map && tex) map->SetParamBlock(tex->pblock);
  }
  ReferenceTarget* GetThing() override { return tex; }

 private:
  KaloDirtTex* tex;
};

}  // namespace

// Glossiness 0.5 gives 1 / 0.25 - 1 = 3 in mode 3 and about 10.3 in the other reflection modes;
// glossiness 0 gives 0 in both. The early return of -1 also keeps g = 1 from dividing by zero.
float sharpnessOf(int mode, float g, float distribution) {
  if (mode == 0) return distribution;
  if (g > 0.999999f) return -1.0f;
  if (mode == 3) return 1.0f / std::pow(1.0f - g, 2.0f) - 1.0f;
  return 1.0f / std::pow(1.0f - g, 3.5f) - 1.0f;
}

bool NodeIdList::filtersOut(int id) const {
  // Without this test an include list with no ids would reject each object, because nothing is
  // ever found in it.
  if (ids.empty()) return false;
  // The binary search relies on the ascending order that buildNodeIdList leaves behind.
  const bool found = std::binary_search(ids.ids.begin(), ids.ids.end(), std::int32_t(id));
  return include ? !found : found;
}

// Rebuilds the list from scratch. Duplicate ids, such as a node listed both directly and through
// its group, may stay in it, as they do not change the answer of a membership search.
void buildNodeIdList(const ExclList& list, NodeIdList& out) {
  out.ids.ids.clear();
  out.include = list.TestFlag(NT_INCLUDE) != 0;
  // The sampler's lists answer membership with the include flag applied.
  out.ids.inverted = out.include ? 1 : 0;
  for (int i = 0; i < list.Count(); i++) collect(list[i], out.ids.ids);
  std::sort(out.ids.ids.begin(), out.ids.ids.end());
}

KaloDirtTex::KaloDirtTex() {
  dirtClassDesc()->MakeAutoParamBlocks(this);
  // A new texture carries the current marker, so that proc does not take it for an old scene.
  loadVersion = 1;
}

KaloDirtTex::~KaloDirtTex() { DeleteAllRefs(); }

Animatable* KaloDirtTex::SubAnim(int i) {
  if (i == 0) return pblock;
  return i >= 1 && i <= 4 ? GetSubTexmap(i - 1) : nullptr;
}

MSTR KaloDirtTex::SubAnimName(int i) {
  if (i == 0) return MSTR(u"KaloDirt Parameters");
  return i >= 1 && i <= 4 ? MSTR(kSlots[i - 1].name) : MSTR();
}

Texmap* KaloDirtTex::GetSubTexmap(int i) {
  return pblock && i >= 0 && i < 4 ? pblock->GetTexmap(kSlots[i].tex, 0) : nullptr;
}

void KaloDirtTex::SetSubTexmap(int i, Texmap* m) {
  if (pblock && i >= 0 && i < 4) pblock->SetValue(kSlots[i].tex, 0, m);
}

int KaloDirtTex::SubTexmapOn(int i) { return pblock && i >= 0 && i < 4 ? pblock->GetInt(kSlots[i].on, 0) : 0; }

MSTR KaloDirtTex::GetSubTexmapSlotName(int i) { return i >= 0 && i < 4 ? MSTR(kSlots[i].name) : MSTR(); }

void KaloDirtTex::Reset() { resetFrom(*dirtClassDesc()); }

// Does nothing while no rollout is open. It runs when a rollout is built and again when the mode
// parameter changes.
void KaloDirtTex::applyEnableRules() {
  IParamMap2* map = pblock ? pblock->GetMap() : nullptr;
  if (!map) return;
  const bool ambient = pblock->GetInt(kMode, 0) == 0;
  map->Enable(kDistribution, ambient);
  map->Enable(kReflectionGlossiness, !ambient);
  map->Enable(kAffectReflectionElements, !ambient);
}

RefResult KaloDirtTex::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message, BOOL) {
  if (message == REFMSG_CHANGE) {
    // An emptied interval makes the next Update read the parameters and maps again.
    ivalid.SetEmpty();
    if (target == pblock) {
      const ParamID id = pblock->LastNotifyParamID();
      if (id == kMode) applyEnableRules();
      if (IParamMap2* map = pblock->GetMap()) map->Invalidate(id);
    }
  }
  return REF_SUCCEED;
}

// Takes no lock, and EvalColor works with raw pointers into these tables, so this must not run
// while a thread is shading.
void KaloDirtTex::freeTables() {
  tables.clear();
  setupDone.store(false, std::memory_order_release);
}

void KaloDirtTex::Update(TimeValue t, Interval& valid) {
  if (!ivalid.InInterval(t)) {
    // Starts at FOREVER and is narrowed by each GetValue and by each map's Update, so it ends as
    // the span over which the whole cache holds.
    ivalid = FOREVER;
    IParamBlock2* b = pblock;
    Cached& c = cache;
    b->GetValue(kRadius, t, c.radius, ivalid);
    b->GetValue(kDistribution, t, c.distribution, ivalid);
    b->GetValue(kSubdivs, t, c.subdivs, ivalid);
    b->GetValue(kBias, t, c.bias, ivalid);
    b->GetValue(kIgnoreForGI, t, c.ignoreForGI, ivalid);
    b->GetValue(kSameObjectOnly, t, c.sameObjectOnly, ivalid);
    b->GetValue(kDoubleSided, t, c.doubleSided, ivalid);
    b->GetValue(kFalloff, t, c.falloff, ivalid);
    b->GetValue(kInvertNormal, t, c.invertNormal, ivalid);
    b->GetValue(kAffectAlpha, t, c.affectAlpha, ivalid);
    b->GetValue(kWorkWithTransparency, t, c.workWithTransparency, ivalid);
    b->GetValue(kMode, t, c.mode, ivalid);
    b->GetValue(kEnvironmentOcclusion, t, c.environment, ivalid);
    b->GetValue(kReflectionGlossiness, t, c.glossiness, ivalid);
    b->GetValue(kAffectReflectionElements, t, c.affectReflectionElements, ivalid);
    b->GetValue(kSubdivsAsSamples, t, c.subdivsAsSamples, ivalid);
    b->GetValue(kOccludedColor, t, c.occluded, ivalid);
    b->GetValue(kUnoccludedColor, t, c.unoccluded, ivalid);
    // Same order as kSlots, since k indexes both arrays.
    KaloMaps::MapSlot* slots[4] = {&c.radiusMap, &c.occludedMap, &c.unoccludedMap, &c.glossinessMap};
    for (int k = 0; k < 4; k++) {
      Texmap* m = nullptr;
      int on = 0;
      float mult = 100.0f;
      b->GetValue(kSlots[k].tex, t, m, ivalid);
      b->GetValue(kSlots[k].on, t, on, ivalid);
      b->GetValue(kSlots[k].mult, t, mult, ivalid);
      slots[k]->take(m, on, mult);
      if (slots[k]->map) slots[k]->map->Update(t, ivalid);
    }
  }
  valid &= ivalid;
  // Per-update work: results and filters are made anew.
  freeTables();
  samplings.store(0);
  // The lists are not parameters, so editing them does not empty ivalid. They are therefore
  // rebuilt on each call, outside the interval test, which also picks up nodes hidden or shown
  // since.
  buildNodeIdList(excludeList, receivers);
  buildNodeIdList(resultAffectList, occluders);
}

int KaloDirtTex::RenderBegin(TimeValue, ULONG) {
  // Clearing the flag makes the first tableOf call of the render allocate new tables for that
  // render's thread count.
  setupDone.store(false, std::memory_order_release);
  return 1;
}

int KaloDirtTex::RenderEnd(TimeValue) {
  setupDone.store(false, std::memory_order_release);
  return 1;
}

ParamDlg* KaloDirtTex::CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) {
  KUtils::Pb2ButtonControl exclude(u"Exclude...", kExcludeButton), affect(u"Result affect...", kResultAffectButton);
  KUtils::Pb2ExtraControl* extra[] = {&exclude, &affect};
  return new DirtParamDlg(this, hwMtlEdit, imp, extra);
}

// Each chunk is closed before its result is tested, so a failed write still leaves the chunks
// balanced.
IOResult KaloDirtTex::Save(ISave* isave) {
  isave->BeginChunk(kChunkBase);
  IOResult r = MtlBase::Save(isave);
  isave->EndChunk();
  if (r != IO_OK) return r;
  isave->BeginChunk(kChunkExclude);
  r = excludeList.Save(isave);
  isave->EndChunk();
  if (r != IO_OK) return r;
  isave->BeginChunk(kChunkResultAffect);
  r = resultAffectList.Save(isave);
  isave->EndChunk();
  if (r != IO_OK) return r;
  isave->BeginChunk(kChunkVersion);
  ULONG nb = 0;
  r = isave->Write(&loadVersion, 4, &nb);
  isave->EndChunk();
  return r;
}

IOResult KaloDirtTex::Load(ILoad* iload) {
  ivalid.SetEmpty();
  // The rest of the work waits for proc, since name tables can only become node lists when the
  // scene's nodes exist.
  iload->RegisterPostLoadCallback(this);
  // Zero stands for a scene without a marker; it stays if the chunk is absent or holds fewer than
  // 4 bytes.
  loadVersion = 0;
  oldExcludeRead = oldResultAffectRead = false;
  IOResult r;
  while ((r = iload->OpenChunk()) == IO_OK) {
    IOResult c = IO_OK;
    switch (iload->CurChunkID()) {
      case kChunkBase: c = MtlBase::Load(iload); break;
      case kChunkOldExcludeNames:
        c = oldExcludeNames.Load(iload);
        oldExcludeRead = c == IO_OK;
        break;
      case kChunkOldResultAffectNames:
        c = oldResultAffectNames.Load(iload);
        oldResultAffectRead = c == IO_OK;
        break;
      case kChunkExclude: c = excludeList.Load(iload); break;
      case kChunkResultAffect: c = resultAffectList.Load(iload); break;
      case kChunkVersion: {
        int v = 0;
        ULONG nb = 0;
        c = iload->Read(&v, 4, &nb);
        if (c == IO_OK && nb == 4) loadVersion = v;
        break;
      }
      default: break;  // unknown chunks
    }
    iload->CloseChunk();
    if (c != IO_OK) return c;
  }
  // IO_END only means that the chunks ran out, which is the normal end of a load.
  return r == IO_END ? IO_OK : r;
}

void KaloDirtTex::proc(ILoad*) {
  if (Interface* ip = GetCOREInterface()) {
    // Only a name table that was read is converted, so a list stored as nodes keeps what Load put
    // there.
    if (oldExcludeRead) ip->ConvertNameTabToExclList(&oldExcludeNames, &excludeList);
    if (oldResultAffectRead) ip->ConvertNameTabToExclList(&oldResultAffectNames, &resultAffectList);
  }
  oldExcludeNames.Clear();
  oldResultAffectNames.Clear();
  oldExcludeRead = oldResultAffectRead = false;
  // Scenes from before the marker counted subdivisions differently.
  if (loadVersion <= 0 && pblock) pblock->SetValue(kSubdivsAsSamples, 0, FALSE);
  // From here on the texture counts as current, and the next Save writes the marker 1.
  loadVersion = 1;
}

BaseInterface* KaloDirtTex::GetInterface(Interface_ID id) {
  if (id == kDirtInterfaceID) return static_cast<FPMixinInterface*>(this);
  return MapBase::GetInterface(id);
}

FPInterfaceDesc* KaloDirtTex::GetDesc() { return dirtListsDesc(); }

// Returns null when the list's include flag is not the one asked for, which differs from an empty
// list. The caller owns the returned table.
Tab<INode*>* KaloDirtTex::msGetList(ExclList& list, int include) {
  if ((list.TestFlag(NT_INCLUDE) != 0) != (include != 0)) return nullptr;
  auto* tab = new Tab<INode*>();
  for (int i = 0; i < list.Count(); i++) {
    INode* n = list[i];
    tab->Append(1, &n);
  }
  return tab;
}

// Replaces the whole list and its include flag. An empty table clears the list but still sets the
// flag; a null one changes nothing and returns 0.
int KaloDirtTex::msSetList(ExclList& list, Tab<INode*>* nodes, int include) {
  if (!nodes) return 0;
  list.SetSize(nodes->Count());
  list.SetFlag(NT_INCLUDE, include != 0);
  for (int i = 0; i < nodes->Count(); i++) list.Set(i, (*nodes)[i]);
  return 1;
}

FPStatus KaloDirtTex::_dispatch_fn(FunctionID fid, TimeValue, FPValue& result, FPParams* params) {
  // The id packs three choices: below 4 the exclude list, otherwise the result-affect list; (fid /
  // 2) % 2 the include flag; even reads, odd writes. So 5 writes the result-affect list as an
  // exclude list, and 6 reads it as an include list.
  if (fid < 0 || fid > 7) return FPS_NO_SUCH_FUNCTION;
  ExclList& list = fid < 4 ? excludeList : resultAffectList;
  const int include = (fid / 2) % 2;
  if (fid % 2 == 0) {
    result = FPValue();
    std::unique_ptr<Tab<INode*>> tab(msGetList(list, include));
    if (!tab) return FPS_OK;  // undefined
    result.type = TYPE_INODE_TAB;
    for (int i = 0; i < tab->Count(); i++) result.tab.push_back(FPValue::Pointer(TYPE_INODE, (*tab)[i]));
    return FPS_OK;
  }
  if (!params || params->Count() < 1) throw MaxSDK::Util::TabOutOfRangeException();
  const FPValue& v = params->params[0];
  Tab<INode*> nodes;
  for (const FPValue& e : v.tab) {
    INode* n = static_cast<INode*>(e.ptr);
    nodes.Append(1, &n);
  }
  msSetList(list, &nodes, include);
  return FPS_OK;
}

ResultTable* KaloDirtTex::tableOf(const KUtils::KaloContext& rc) {
  // Double-checked set-up: the acquire load pairs with the release store below, so a thread that
  // sees true also sees the finished tables. The second test, under the lock, stops threads that
  // waited from building them again.
  if (!setupDone.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> hold(setupLock);
    if (!setupDone.load(std::memory_order_relaxed)) {
      // One table per render thread of the frame.
      const int count = rc.getCore() ? std::max(1, rc.getCore()->getNumThreads()) : kMaxThreads;
      tables.clear();
      tables.resize(std::size_t(count));
      for (auto& t : tables) t = std::make_unique<ResultTable>();
      setupDone.store(true, std::memory_order_release);
    }
  }
  const int thread = rc.getThreadIndex();
  // A null result means no caching for this thread. Each thread gets its own table, so the entries
  // need no lock.
  return thread >= 0 && thread < int(tables.size()) ? tables[std::size_t(thread)].get() : nullptr;
}

AColor KaloDirtTex::EvalColor(ShadeContext& sc) {
  applyGBuffer(sc);
  KUtils::KaloInterface* rcp = KaloMaps::rendererContext(sc);
  if (!rcp) return AColor(0.0f, 0.0f, 0.0f, 0.0f);
  KUtils::KaloInterface& rc = *rcp;
  if (rc.rayDepth >= kMaxDepth) return AColor(0.0f, 0.0f, 0.0f, 0.0f);
  const Cached& c = cache;
  // GI rays: the unoccluded colour without sampling.
  if (c.ignoreForGI && (rc.rayClass == 3 || (rc.rayFlags & KUtils::rayflags::kWeightRecord))) {
    const Color u = blendedSlot(c.unoccluded, c.unoccludedMap, sc);
    return AColor(u.r, u.g, u.b, c.affectAlpha ? 0.0f : 1.0f);
  }
  KUtils::Vector n = rc.normal;
  const KUtils::Vector d = rc.rayDir;
  // When the shading and geometric normals lie on different sides of the ray, the part of n along
  // d is removed, leaving n at a right angle to a unit d. With d = (0, 0, -1), gnormal = (0, 0, 1)
  // and n = (0.995, 0, -0.1), n becomes (0.995, 0, 0).
  if (dot(rc.gnormal, d) * dot(n, d) < 0.0f) n = n - d * dot(n, d);
  // The two conditions do not cancel: with both true the normal is still flipped once. The bias is
  // added afterwards and keeps its direction.
  const bool invert = c.invertNormal || (c.doubleSided && rc.backSide);
  if (invert) n = -n;
  KUtils::Vector axis = n + KUtils::Vector(c.bias.x, c.bias.y, c.bias.z);
  const float len = axis.length();
  // The bias can cancel the normal, as (0, 0, -1) does for (0, 0, 1); no axis is left to normalise
  // then.
  if (len < 1e-6f) return AColor(0.0f, 0.0f, 0.0f, 0.0f);
  axis = axis * (1.0f / len);

  ResultTable* table = tableOf(rc);
  const bool cacheable = table && !(rc.rayFlags & KUtils::rayflags::kTextureLookupCopy);
  const int side = (rc.getSamplingMode() == 2) ? 0 : rc.backSide;
  // Depth 3 on the back side uses slot 7. In sampling mode 2 both sides share the even slot.
  const std::size_t slot = std::size_t(2 * rc.rayDepth + side);
  const auto writeElements = [&](const DirtResult& r) {
    if (!c.affectReflectionElements || c.mode == 0 || !rc.channels) return;
    rc.channels->write(KUtils::channel::kReflection, KUtils::Color(r.sampled[0], r.sampled[1], r.sampled[2]));
    rc.channels->write(KUtils::channel::kReflectionFilter,
                       KUtils::Color(r.unoccluded[0], r.unoccluded[1], r.unoccluded[2]));
    rc.channels->write(KUtils::channel::kRawReflection, KUtils::Color(r.ratio[0], r.ratio[1], r.ratio[2]));
  };
  if (cacheable && slot < table->entries.size()) {
    const ResultTable::Entry& e = table->entries[slot];
    // A slot outlives the sample that filled it, so the key must match before its result is
    // reused.
    if (e.used && e.key == rc.dmcKey) {
      // The elements are written on a reused result too; otherwise they would miss this
      // evaluation.
      writeElements(e.r);
      return AColor(e.r.final[0], e.r.final[1], e.r.final[2], e.r.final[3]);
    }
  }
  // Objects filtered out return before anything is stored. A negative render id is not filtered.
  if (rc.renderId >= 0 && receivers.filtersOut(rc.renderId)) return AColor(0.0f, 0.0f, 0.0f, 0.0f);
  const Color U = blendedSlot(c.unoccluded, c.unoccludedMap, sc);
  const Color O = blendedSlot(c.occluded, c.occludedMap, sc);
  // Unoccluded colour and zero occlusion stand as the result when the sampling below is skipped or
  // gets no context.
  KUtils::Color sampled(U.r, U.g, U.b);
  float occlusion = 0.0f;
  if (!(rc.surfaceFlags & 0x20)) {
    float r = c.radius;
    // The map scales the radius, with the multiplier fading that scale towards 1: radius 10, map
    // 0.2 and multiplier 0.5 give 10 * (0.1 + 0.5) = 6.
    if (c.radiusMap.map) r *= c.radiusMap.map->EvalMono(sc) * c.radiusMap.mult + (1.0f - c.radiusMap.mult);
    std::uint32_t flags = 8u | (c.mode == 0 ? 0x10u : 0x2u) | (c.subdivsAsSamples ? 0x80000u : 0u);
    // The ray count is the square of the subdivisions, so 3 asks for 9.
    const int count = (rc.rayFlags & KUtils::rayflags::kWeightRecord) ? 0 : c.subdivs * c.subdivs;
    float g = c.glossiness;
    // Unlike the radius map, this one blends towards its own value: glossiness 0.8, map 0.4 and
    // multiplier 0.25 give 0.1 + 0.6 = 0.7.
    if (c.mode != 0 && c.glossinessMap.map)
      g = c.glossinessMap.map->EvalMono(sc) * c.glossinessMap.mult + (1.0f - c.glossinessMap.mult) * g;
    const float sharpness = sharpnessOf(c.mode, g, c.distribution);
    KUtils::KaloContext* child = rc.newSpawnContext(KUtils::raykind::kSpawned, KUtils::Color(1.0f), flags, axis);
    if (child) {
      child->rayDiffs.dDdx = KUtils::Vector(0, 0, 0);
      child->rayDiffs.dDdy = KUtils::Vector(0, 0, 0);
      KUtils::DirtSampler sampler(&receivers.ids, &occluders.ids, 0);
      // Must be set because buildNodeIdList fills both lists from GetRenderID.
      sampler.listsHoldRenderIds = true;
      const KUtils::Vector origin = child->getRayOrigin();
      sampler.init(rc, axis, r, sharpness, c.sameObjectOnly, c.falloff, invert ? -1.0f : 1.0f, c.workWithTransparency,
                   origin, KUtils::Color(O.r, O.g, O.b), KUtils::Color(U.r, U.g, U.b), true, 0, c.mode, c.environment,
                   invert ? 1 : 0);
      samplings++;
      sampled = KUtils::integrateAdaptive(sampler, rc, *child, count, kSamplerId);
      child->releaseContext();
      occlusion = sampler.getOcclusion();
    }
  }
  DirtResult res;
  // With alpha affected, an open point is fully transparent, which agrees with the alpha 0 of the
  // GI shortcut above.
  const float alpha = c.affectAlpha ? occlusion : 1.0f;
  const float s3[3] = {sampled.r, sampled.g, sampled.b}, u3[3] = {U.r, U.g, U.b};
  for (int k = 0; k < 3; k++) {
    res.final[k] = s3[k];
    res.sampled[k] = s3[k];
    // A nearly black unoccluded colour gives ratio 1 instead of a division by almost zero.
    // Otherwise 0.2 sampled over 0.8 unoccluded gives 0.25.
    res.ratio[k] = u3[k] >= 1e-6f ? s3[k] / u3[k] : 1.0f;
    res.unoccluded[k] = u3[k];
  }
  res.final[3] = alpha;
  if (cacheable) {
    // Resizing moves the entries, so the reference is taken only afterwards. Slots added in
    // between stay unused and fail the look-up until they are filled.
    if (slot >= table->entries.size()) table->entries.resize(slot + 1);
    ResultTable::Entry& e = table->entries[slot];
    e.key = rc.dmcKey;
    e.used = true;
    e.r = res;
  }
  writeElements(res);
  return AColor(res.final[0], res.final[1], res.final[2], res.final[3]);
}

}  // namespace KaloDirt
