#include "mapscaffold/mapbase.h"

namespace KaloMaps {

IOResult MapBase::Save(ISave* isave) {
  isave->BeginChunk(0x4000);
  const IOResult r = MtlBase::Save(isave);
  isave->EndChunk();
  return r;
}

// Chunks until the end; the first failing chunk ends the load with its
// result, unknown chunks are skipped.
IOResult MapBase::Load(ILoad* iload) {
  ivalid.SetEmpty();
  IOResult r;
  while ((r = iload->OpenChunk()) == IO_OK) {
    IOResult c = IO_OK;
    if (iload->CurChunkID() == 0x4000) c = MtlBase::Load(iload);
    iload->CloseChunk();
    if (c != IO_OK) return c;
  }
  return r == IO_END ? IO_OK : r;
}

}  // namespace KaloMaps
