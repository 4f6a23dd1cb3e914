/*
 * Carries the shared behaviour of the suite's materials, taking identity, block creation and reset
 * from the concrete class's descriptor. A change message empties the validity. Saving writes the
 * base data in one chunk, optionally followed by a marker chunk, and both load forms run through
 * loadChunks. For rendering, renderBegin makes the pools, Shade passes the work to the renderer's
 * interface, and renderEnd frees the pools and the channel list.
 */
#include "materialscaffold/skeletonmtl.h"

#include <cstdint>

#include "hostentry/guard.h"
#include "kalo/core.h"
#include "max/params/iparamm2.h"

namespace KaloMaterials {

SkeletonTexmap<Mtl, 0>::SkeletonTexmap() = default;

SkeletonTexmap<Mtl, 0>::~SkeletonTexmap() { renderChannels.freeMem(); }

void SkeletonTexmap<Mtl, 0>::makeParamBlocks() { classDesc()->MakeAutoParamBlocks(this); }

Class_ID SkeletonTexmap<Mtl, 0>::ClassID() { return classDesc()->ClassID(); }

void SkeletonTexmap<Mtl, 0>::GetClassName(MSTR& s) { s = classDesc()->ClassName(); }

void* SkeletonTexmap<Mtl, 0>::GetInterface(ULONG id) {
  // The cast has to happen before the pointer becomes void*: KRenderMtl is the second base, so its
  // address differs from that of the material, and the receiver cannot adjust it.
  if (id == I_KALO_RENDER_MTL) return static_cast<KUtils::KRenderMtl*>(this);
  return Mtl::GetInterface(id);
}

BaseInterface* SkeletonTexmap<Mtl, 0>::GetInterface(Interface_ID id) { return ReferenceTarget::GetInterface(id); }

IParamBlock2* SkeletonTexmap<Mtl, 0>::GetParamBlockByID(BlockID id) {
  return pblock && pblock->ID() == id ? pblock : nullptr;
}

RefTargetHandle SkeletonTexmap<Mtl, 0>::GetReference(int i) { return i == 0 ? pblock : nullptr; }

void SkeletonTexmap<Mtl, 0>::SetReference(int i, RefTargetHandle target) {
  // A target that is not a parameter block casts to null, so it clears pblock just as a null
  // target does.
  if (i == 0) pblock = dynamic_cast<IParamBlock2*>(target);
}

IOResult SkeletonTexmap<Mtl, 0>::Save(ISave* isave) {
  isave->BeginChunk(kMtlBaseChunk);
  const IOResult res = MtlBase::Save(isave);
  if (res != IO_OK) return res;
  isave->EndChunk();
  return IO_OK;
}

IOResult SkeletonTexmap<Mtl, 0>::Load(ILoad* iload) { return loadChunks(iload, 0, nullptr); }

IOResult SkeletonTexmap<Mtl, 0>::saveWithMarker(ISave* isave, USHORT chunk, int marker) {
  // The qualified name skips virtual dispatch. A material whose Save override calls saveWithMarker
  // would otherwise call itself without end.
  const IOResult res = SkeletonTexmap::Save(isave);
  if (res != IO_OK) return res;
  isave->BeginChunk(chunk);
  ULONG written = 0;
  const std::int32_t value = marker;
  const IOResult wres = isave->Write(&value, sizeof(value), &written);
  if (wres != IO_OK) return wres;
  isave->EndChunk();
  return IO_OK;
}

IOResult SkeletonTexmap<Mtl, 0>::loadWithMarker(ILoad* iload, USHORT chunk, int& marker) {
  marker = 0;
  return loadChunks(iload, chunk, &marker);
}

IOResult SkeletonTexmap<Mtl, 0>::loadChunks(ILoad* iload, USHORT markerChunk, int* marker) {
  // Registered before the first chunk is read, so the post-load part is in place whichever chunks
  // the file holds.
  if (PostLoadCallback* cb = postLoadPart()) iload->RegisterPostLoadCallback(cb, cb->Priority());
  IOResult res;
  while ((res = iload->OpenChunk()) == IO_OK) {
    IOResult chunkRes = IO_OK;
    if (iload->CurChunkID() == kMtlBaseChunk) {
      chunkRes = MtlBase::Load(iload);
    } else if (marker && iload->CurChunkID() == markerChunk) {
      std::int32_t value = 0;
      ULONG read = 0;
      chunkRes = iload->Read(&value, sizeof(value), &read);
      // A short read counts as an error and leaves the marker at 0.
      if (chunkRes == IO_OK && read == sizeof(value))
        *marker = value;
      else
        chunkRes = IO_ERROR;
    }
    // The chunk is closed before either result is checked. A chunk with an unknown id keeps IO_OK,
    // so its content is skipped and loading goes on.
    const IOResult closeRes = iload->CloseChunk();
    if (chunkRes != IO_OK) return chunkRes;
    if (closeRes != IO_OK) return closeRes;
  }
  // A damaged chunk header is a failed load, not the end of the data.
  return res == IO_ERROR ? IO_ERROR : IO_OK;
}

bool SkeletonTexmap<Mtl, 0>::isOwnReference(RefTargetHandle target) {
  // NumRefs and GetReference are virtual, so references added by a derived material count as its
  // own here.
  for (int i = 0; i < NumRefs(); i++)
    if (GetReference(i) == target) return true;
  return false;
}

RefResult SkeletonTexmap<Mtl, 0>::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID& partID,
                                                   RefMessage message, BOOL) {
  if (message != REFMSG_CHANGE) return REF_SUCCEED;
  // Emptied for a change from any target, the own block or another, and before onParamChanged
  // runs, so that hook already sees an empty validity.
  validity.SetEmpty();
  if (target && target == pblock) {
    const ParamID changed = pblock->LastNotifyParamID();
    classDesc()->InvalidateUI(pblock->GetDesc(), changed);
    onParamChanged(changed);
  } else if (marksForeignTargets() && !isOwnReference(target)) {
    partID |= PART_FOREIGN_TARGET;
  }
  return REF_SUCCEED;
}

void SkeletonTexmap<Mtl, 0>::cloneBaseInto(SkeletonTexmap& fresh, RemapDir& remap) {
  // The cast limits the assignment to the MtlBase data; assigning the whole skeleton is deleted,
  // and the block pointer must not be shared. The clone gets its own reference 0 below.
  static_cast<MtlBase&>(fresh) = *this;
  BaseClone(this, &fresh, remap);
  fresh.ReplaceReference(0, remap.CloneRef(pblock));
  fresh.validity.SetEmpty();
}

Interval SkeletonTexmap<Mtl, 0>::Validity(TimeValue t) {
  Interval scratch = FOREVER;
  // The scratch interval only satisfies Update's signature; the answer is the validity member as
  // it stands after the call.
  Update(t, scratch);
  return validity;
}

void SkeletonTexmap<Mtl, 0>::Reset() {
  validity.SetEmpty();
  classDesc()->Reset(this, TRUE, TRUE);
  clearCaches();
}

void SkeletonTexmap<Mtl, 0>::Shade(ShadeContext& sc) {
  // The interface is found only when the suite's renderer is shading. In that case shade does all
  // the work and the black output below is not reached.
  if (KUtils::KaloInterface* ki = KUtils::KaloInterface::fromShadeContext(&sc)) {
    shade(*ki, GetGBufID());
    return;
  }
  // Under any other renderer a suite material shades black.
  if (GetGBufID() != 0) sc.SetGBufferID(GetGBufID());
  sc.out.c.Black();
  sc.out.t.Black();
}

// The renderer calls this from the host's render start: a material that
// cannot set up its pools is logged and shades with none (every BSDF request
// answers null) rather than ending the render.
void SkeletonTexmap<Mtl, 0>::renderBegin(TimeValue, KUtils::KaloCore* core) {
  // Without a core, pools are made for one thread. If beginPools fails, endPools releases what was
  // already made, under a guard of its own, and the flag stays 0.
  const bool begun = KaloHostEntry::hostGuardVoid("renderBegin", [&] { beginPools(core ? core->getNumThreads() : 1); });
  if (!begun) KaloHostEntry::hostGuardVoid("renderBegin", [&] { endPools(); });
  renderBegunFlag = begun ? 1 : 0;
}

void SkeletonTexmap<Mtl, 0>::renderEnd(KUtils::KaloCore*) {
  endPools();
  // Channels are collected per render; freeing the list here makes the next render start with
  // none.
  renderChannels.freeMem();
  renderBegunFlag = 0;
}

void SkeletonTexmap<Mtl, 0>::addRenderChannel(int index) { renderChannels.append(index); }

}  // namespace KaloMaterials
