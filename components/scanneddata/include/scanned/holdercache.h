// The process-wide cache of loaded data files: each file (by its exact path
// text) is loaded once and shared by every material that names it; a
// material's slot holds one counted reference, and the last release deletes
// the holder. The host binds and releases on its main thread; the cache
// also takes a lock so that binding from several threads at once stays
// sound (a second binder of a path waits for the first load and shares it).
#pragma once

#include "scanned/dataholder.h"

namespace MatScanned {

DataHolder* findHolder(const char* path);
// A holder of path with one more reference (loaded when new), or null.
DataHolder* acquireHolder(const char* path);
// Makes the slot refer to the holder of path; true when it ends up bound.
bool bindHolder(DataHolder*& slot, const char* path);
// Gives up the slot's reference and clears it.
void releaseHolder(DataHolder*& slot);
// Loads the holder again in place from its own file name (every material
// bound to it sees the new data); false when the load fails.
bool reloadHolder(DataHolder& holder);

// The bindings of a holder, read under the cache's lock.
int referencesOf(const DataHolder* holder);
// Holders in the cache, and holders alive in the process.
int cachedHolderCount();
int liveHolderCount();

}  // namespace MatScanned
