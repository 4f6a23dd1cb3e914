#pragma once
// Application data: small blocks of bytes that any plug-in hangs on any
// host object under an identity (class, super class and a sub-identifier),
// for other plug-ins to find. The host owns a chunk's bytes once added
// (they come from the host heap, MAX_malloc) and frees them when the chunk
// is removed or its object goes. Safe from several threads.
#include <cstddef>

#include "max/core/animatable.h"

KMAX_API void* MAX_malloc(std::size_t size);
KMAX_API void MAX_free(void* p);

struct AppDataChunk {
  Class_ID classID;
  SClass_ID superClassID = 0;
  DWORD subID = 0;
  DWORD length = 0;
  void* data = nullptr;
};

// Adds a chunk holding `data` (taken over; from MAX_malloc). A chunk of
// the same identity already there is replaced. Nothing for a null object.
KMAX_API void AddAppDataChunk(Animatable* anim, Class_ID cid, SClass_ID sid, DWORD sbid, DWORD len, void* data);
// The chunk of that identity, null when there is none. It stays valid until
// it is removed or replaced.
KMAX_API AppDataChunk* GetAppDataChunk(Animatable* anim, Class_ID cid, SClass_ID sid, DWORD sbid);
// TRUE when there was one to remove.
KMAX_API BOOL RemoveAppDataChunk(Animatable* anim, Class_ID cid, SClass_ID sid, DWORD sbid);
// Every chunk of the object (the object's destruction does it).
KMAX_API void ClearAllAppData(Animatable* anim);
