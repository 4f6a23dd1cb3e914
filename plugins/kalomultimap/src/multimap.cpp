// The multi-sub texture's host object: its slot table and the operations
// that edit it, the scripting interface, sub-textures, saving, loading and
// the conversion of the older fixed slots.
#include "multimap.h"

#include <algorithm>
#include <cstdio>

#include "max/core/animatable.h"
#include "max/io/isave.h"
#include "max/params/iparamm2.h"

namespace KaloMultiSub {

FPInterfaceDesc* multiMapInterfaceDesc();

// A texture being loaded stops at once, with no block of its own, since the host supplies that
// from the file and proc() finishes the work. A new one numbers its slots from 1 and gives them a
// ramp of greys.
KaloMultiMap::KaloMultiMap(bool loading) {
  if (loading) return;
  multiMapClassDesc()->MakeAutoParamBlocks(this);
  if (!pblock) return;
  const int n = pblock->Count(kTexmapId);
  for (int i = 0; i < n; ++i) {
    pblock->SetValue(kTexmapId, 0, i + 1, i);
    // With 20 slots the first is 1.0, the eleventh 0.5 and the last 0.05. An empty table never
    // enters the loop, so n is not zero here.
    const float g = 1.0f - float(i) / float(n);
    pblock->SetValue(kTexmapColor, 0, Color(g, g, g), i);
  }
  // Scripting names for the first twenty entries of the tables.
  struct Alias {
    const char* prefix;
    ParamID id;
  } const aliases[] = {{"id_", kTexmapId},
                       {"color_", kTexmapColor},
                       {"texmap_", kTexmap},
                       {"texmap_on_", kTexmapMapOn},
                       {"texmap_mult_", kTexmapMult}};
  for (const Alias& a : aliases)
    for (int k = 1; k <= kNewSlots; ++k) {
      char name[32];
      std::snprintf(name, sizeof name, "%s%d", a.prefix, k);
      // Script names count from 1 and table indices from 0, so id_1 is row 0 and id_20 is row 19.
      pblock->DefineParamAlias(MSTR::FromUTF8(name).data(), a.id, k - 1);
    }
}

KaloMultiMap::~KaloMultiMap() = default;

// Index 0 is the block, 1 the default texture and 2 onward the slots, which is the sub-texture
// numbering moved up by one. A disabled slot gives null here as well.
Animatable* KaloMultiMap::SubAnim(int i) {
  if (i == 0) return pblock;
  return GetSubTexmap(i - 1);
}

MSTR KaloMultiMap::SubAnimName(int i) { return i == 0 ? MSTR(u"Parameters") : GetSubTexmapSlotName(i - 1); }

// Sub-texture 0 is the default, and sub-texture i is row i - 1 of the table.
Texmap* KaloMultiMap::GetSubTexmap(int i) {
  if (!pblock) return nullptr;
  if (i == 0) return pblock->GetTexmap(kDefaultTexmap, 0);
  if (i < 1 || i > rowCount()) return nullptr;
  // A disabled slot keeps its texture but shows none.
  return pblock->GetInt(kTexmapOn, 0, i - 1) ? pblock->GetTexmap(kTexmap, 0, i - 1) : nullptr;
}

// Writes to a disabled slot too, although GetSubTexmap then still returns null for it. An index
// out of range is ignored.
void KaloMultiMap::SetSubTexmap(int i, Texmap* m) {
  if (!pblock) return;
  if (i == 0)
    pblock->SetValue(kDefaultTexmap, 0, m);
  else if (i >= 1 && i <= rowCount())
    pblock->SetValue(kTexmap, 0, m, i - 1);
}

MSTR KaloMultiMap::GetSubTexmapSlotName(int i) {
  if (i == 0) return MSTR(u"Default");
  if (i < 1 || i > rowCount()) return MSTR(u"???");
  char name[32];
  std::snprintf(name, sizeof name, "Tex%i", i);
  return MSTR::FromUTF8(name);
}

// The interface is one of several base classes, so the cast is needed to give the address of that
// part of the object.
BaseInterface* KaloMultiMap::GetInterface(Interface_ID id) {
  if (id == kMultiMapInterfaceID) return static_cast<FPMixinInterface*>(this);
  return MapBase::GetInterface(id);
}

FPInterfaceDesc* KaloMultiMap::GetDesc() { return multiMapInterfaceDesc(); }

RefTargetHandle KaloMultiMap::Clone(RemapDir& remap) {
  // This constructor makes a default block, which is replaced below by the clone of this texture's
  // block.
  auto* fresh = new KaloMultiMap(false);
  *static_cast<MtlBase*>(fresh) = *static_cast<MtlBase*>(this);
  BaseClone(this, fresh, remap);
  fresh->ReplaceReference(0, remap.CloneRef(pblock));
  // The copy has no evaluation snapshot yet, so it must not count as valid.
  fresh->ivalid.SetEmpty();
  return fresh;
}

void KaloMultiMap::Reset() { resetFrom(*multiMapClassDesc()); }

RefResult KaloMultiMap::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message, BOOL) {
  if (message != REFMSG_CHANGE) return REF_SUCCEED;
  // Any change below, in the block or in a texture, makes the snapshot stale. Only changes to the
  // block concern the rollout.
  ivalid.SetEmpty();
  if (target == pblock && pblock) {
    const ParamID id = pblock->LastNotifyParamID();
    if (IParamMap2* map = pblock->GetMap()) map->Invalidate(id);
    // The range relies on the slot tables and the blend switch having consecutive ids, 105 to 111.
    if (id >= kTexmapOn && id <= kBlend) refreshSlotList();
  }
  return REF_SUCCEED;
}

// ---- the slot table ----

void KaloMultiMap::addSlots(int n) {
  if (!pblock || n <= 0) return;
  int largest = 0;
  for (int i = 0, c = rowCount(); i < c; ++i) largest = std::max(largest, pblock->GetInt(kTexmapId, 0, i));
  for (int k = 0; k < n; ++k) {
    // New ids carry on from the largest in use: after 1 to 20 come 21 and 22, and an empty table
    // starts at 1. At kMaxId the id stops growing and is repeated.
    if (largest < kMaxId) ++largest;
    const int at = pblock->Append(kTexmapId, 1);
    pblock->SetValue(kTexmapId, 0, largest, at);
    pblock->SetValue(kTexmapOn, 0, TRUE, pblock->Append(kTexmapOn, 1));
    pblock->SetValue(kTexmapColor, 0, Color(0.5f, 0.5f, 0.5f), pblock->Append(kTexmapColor, 1));
    pblock->SetValue(kTexmap, 0, static_cast<Texmap*>(nullptr), pblock->Append(kTexmap, 1));
    pblock->SetValue(kTexmapMult, 0, 100.0f, pblock->Append(kTexmapMult, 1));
    pblock->SetValue(kTexmapMapOn, 0, TRUE, pblock->Append(kTexmapMapOn, 1));
  }
}

// Removes the same row from all six tables. Each length is checked by itself, so a shorter table
// is left alone.
void KaloMultiMap::deleteSlot(int i) {
  if (!pblock || i < 0 || i >= rowCount()) return;
  for (ParamID id : {kTexmapOn, kTexmapId, kTexmapColor, kTexmap, kTexmapMapOn, kTexmapMult})
    if (i < pblock->Count(id)) pblock->Delete(id, i, 1);
}

void KaloMultiMap::deleteUnusedSlots() {
  if (!pblock) return;
  for (int i = 0; i < rowCount();) {
    if (!pblock->GetInt(kTexmapOn, 0, i))
      deleteSlot(i);
    else
      ++i;
  }
}

// Growing goes through addSlots, while shrinking cuts the tail of each table and keeps the first n
// rows.
void KaloMultiMap::setSlotCount(int n) {
  if (!pblock) return;
  n = std::clamp(n, 0, kMaxSlots);
  const int have = rowCount();
  if (n > have) {
    addSlots(n - have);
    return;
  }
  for (ParamID id : {kTexmapOn, kTexmapId, kTexmapColor, kTexmap, kTexmapMapOn, kTexmapMult}) {
    const int c = pblock->Count(id);
    if (c > n) pblock->Delete(id, n, c - n);
  }
}

// ---- scripting ----

void KaloMultiMap::addSubtex(int count) {
  if (count < 0) return;
  const int have = rowCount();
  // With 250 slots, a request for 10 adds 5.
  if (have + count > kMaxSlots) count = kMaxSlots - have;
  addSlots(count);
  refreshSlotList();
}

// Takes a slot number counted from 1 and an optional number of slots, 1 if left out. Arguments of
// another number or type, or a slot out of range, change nothing.
void KaloMultiMap::deleteSubtex(const FPParams& args) {
  const int n = args.Count();
  if (n < 1 || n > 2) return;
  for (const FPValue& v : args.params)
    if (v.type != TYPE_INT) return;
  const int index = args.params[0].i;
  const int count = n == 2 ? args.params[1].i : 1;
  const int rows = rowCount();
  if (index < 1 || index > rows) return;
  // With 20 rows, asking for 5 from slot 19 removes 2. A count of zero or less removes none.
  const int remove = std::min(count, rows - index + 1);
  // The index stays the same because the rows behind move down after each deletion.
  for (int k = 0; k < remove; ++k) deleteSlot(index - 1);
  refreshSlotList();
}

void KaloMultiMap::deleteUnused() {
  deleteUnusedSlots();
  refreshSlotList();
}

// Arguments that do not fit are ignored and still report success; only an unknown function id is
// an error.
FPStatus KaloMultiMap::_dispatch_fn(FunctionID fid, TimeValue, FPValue& result, FPParams* params) {
  switch (fid) {
    case 0: result = FPValue::Int(texmapNum()); return FPS_OK;
    case 1:
      if (params && params->Count() >= 1 && params->params[0].type == TYPE_INT) {
        const int count = params->params[0].i;
        // The limit on count also keeps the sum in addSubtex from overflowing.
        if (count >= 0 && count <= kMaxSlots) addSubtex(count);
      }
      return FPS_OK;
    case 2:
      if (params) deleteSubtex(*params);
      return FPS_OK;
    case 3: deleteUnused(); return FPS_OK;
    default: return FPS_NO_SUCH_FUNCTION;
  }
}

// ---- saving and loading ----

IOResult KaloMultiMap::Save(ISave* isave) {
  isave->BeginChunk(kChunkConverted);
  ULONG written = 0;
  const std::int32_t converted = slotsConverted;
  IOResult r = isave->Write(&converted, 4, &written);
  // The chunk is closed before the result is looked at, so a failed write does not leave it open.
  isave->EndChunk();
  if (r != IO_OK) return r;
  isave->BeginChunk(kChunkBase);
  r = MtlBase::Save(isave);
  isave->EndChunk();
  return r;
}

IOResult KaloMultiMap::Load(ILoad* iload) {
  ivalid.SetEmpty();
  // The conversion has to wait until the block and its references are loaded, so it runs from
  // proc() after the load.
  iload->RegisterPostLoadCallback(this);
  // A file without the marker chunk counts as not converted, and so does one whose marker is read
  // short.
  slotsConverted = 0;
  IOResult r;
  while ((r = iload->OpenChunk()) == IO_OK) {
    IOResult c = IO_OK;
    switch (iload->CurChunkID()) {
      case kChunkConverted: {
        std::int32_t v = 0;
        ULONG got = 0;
        c = iload->Read(&v, 4, &got);
        if (c == IO_OK && got == 4) slotsConverted = v;
        break;
      }
      case kChunkBase: c = MtlBase::Load(iload); break;
      default: break;
    }
    iload->CloseChunk();
    if (c != IO_OK) return c;
  }
  // IO_END is the normal end of the chunks, so it is reported as success.
  return r == IO_END ? IO_OK : r;
}

void KaloMultiMap::proc(ILoad*) {
  if (pblock && slotsConverted < 1) {
    // Scenes from before the tables keep their slots in the fixed twenty.
    const int n = std::min(kNewSlots, rowCount());
    for (int k = 0; k < n; ++k) {
      // Slot 3 starts at 5 + 15 = 20, so its id, colour, texture, texture switch and multiplier
      // are parameters 20 to 24.
      const ParamID base = ParamID(kOldSlots + 5 * k);
      pblock->SetValue(kTexmapId, 0, pblock->GetInt(base, 0), k);
      pblock->SetValue(kTexmapColor, 0, pblock->GetColor(ParamID(base + 1), 0), k);
      pblock->SetValue(kTexmap, 0, pblock->GetTexmap(ParamID(base + 2), 0), k);
      pblock->SetValue(kTexmapMapOn, 0, pblock->GetInt(ParamID(base + 3), 0), k);
      pblock->SetValue(kTexmapMult, 0, pblock->GetFloat(ParamID(base + 4), 0), k);
    }
  }
  // The next save then records the tables as converted, so a later load does not overwrite them
  // from the fixed slots.
  slotsConverted = 1;
}

int KaloMultiMap::RenderBegin(TimeValue, ULONG) {
  // No render thread evaluates the texture now.
  nameIdCacheLock.releaseAll();
  nameIdCache.clear();
  return 1;
}

int KaloMultiMap::RenderEnd(TimeValue) {
  // The cache refers to scene nodes, so it is emptied here and not kept beyond the render.
  nameIdCache.clear();
  return 1;
}

}  // namespace KaloMultiSub
