// The two optional grid-import libraries (Field3D and OpenVDB readers),
// bound at run time with their five entry points each. A library binds only
// from a folder it is given: a bare name would let the system's search pick
// up whatever library of that name comes first.
#pragma once

#include <string>

namespace KUtils {
class ThreadManager;
}

namespace CacheIO {

enum : int { kField3D = 1, kOpenVDB = 2 };

// The entry points a grid-import library exports, in the order they are
// resolved (the fourth is "ImportFrameF3D" or "ImportFrameVDB").
using InitializeFn = int (*)(int axisConvention);
using SetThreadManagerFn = int (*)(KUtils::ThreadManager* manager);
using ReleaseThreadManagerFn = void (*)();
using ImportFrameFn = int (*)(const char* path, void* frame);
using GetAvailableChannelsFn = int (*)(const char* path, char* out, int capacity);

// The file a library is loaded from: "<base>_<suffix>.so" in the folder.
std::string gridImportFileName(int which, const char* suffix);

// Binds the requested libraries (`which`: kField3D | kOpenVDB) not bound
// yet from the first folder of `folders` (';'-separated, '\' read as '/')
// that holds the file. A library missing any entry point, or whose
// Initialize answers non-zero, keeps none of them (it stays loaded).
// Without a folder nothing is loaded. Answers kField3D when Field3D is
// bound, plus kOpenVDB when OpenVDB is.
int loadGridImportLibraries(int which, const char* folders, const char* suffix, int axisConvention);

// Hands the pool to every bound library; true only when one is bound and
// every bound library answered 0.
bool setGridImportThreadManager(KUtils::ThreadManager* manager);
void releaseGridImportThreadManager();

bool isField3DAvailable();
bool isOpenVDBAvailable();
// The axis convention the last load stored.
int gridImportAxisConvention();

// The bound entry points of a library (null when it is not bound).
ImportFrameFn importFrameEntry(int which);
GetAvailableChannelsFn availableChannelsEntry(int which);

// Lets go of both libraries (their entry points cleared, the modules freed):
// for a deliverable's unload and for tests that bind again.
void unloadGridImportLibraries();

}  // namespace CacheIO
