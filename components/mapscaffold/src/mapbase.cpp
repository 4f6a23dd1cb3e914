/*
 * Wraps the host's base data in one chunk on save and walks the chunks on load.
 */
#include "mapscaffold/mapbase.h"

namespace KaloMaps {

IOResult saveBaseChunk(MtlBase& m, ISave* isave) {
  isave->BeginChunk(0x4000);
  // Qualified to bypass virtual dispatch: a plain Save on a MapBase would come back here and
  // recurse without end.
  const IOResult r = m.MtlBase::Save(isave);
  isave->EndChunk();
  return r;
}

IOResult loadBaseChunk(MtlBase& m, ILoad* iload) {
  IOResult r;
  while ((r = iload->OpenChunk()) == IO_OK) {
    IOResult c = IO_OK;
    if (iload->CurChunkID() == 0x4000) c = m.MtlBase::Load(iload);
    iload->CloseChunk();
    if (c != IO_OK) return c;
  }
  return r == IO_END ? IO_OK : r;
}

IOResult MapBase::Save(ISave* isave) { return saveBaseChunk(*this, isave); }

IOResult MapBase::Load(ILoad* iload) {
  ivalid.SetEmpty();
  return loadBaseChunk(*this, iload);
}

}  // namespace KaloMaps
