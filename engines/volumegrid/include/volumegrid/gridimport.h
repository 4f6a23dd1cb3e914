// The two optional grid-import libraries (Field3D and OpenVDB readers),
// bound at run time with their five entry points each. A library binds only
// from a folder it is given: a bare name would let the system's search pick
// up whatever library of that name comes first.
#pragma once

#include <cstdint>
#include <string>

#include <vector>
#include "gridimport/gridimportabi.h"

namespace KUtils {
class ThreadManager;
}
namespace TorvinFrame {
class TorvinFrameData;
}

namespace CacheIO {

// What crosses to a library (gridimport/gridimportabi.h): the mapping
// entries, the sink of a file's grids, the frame being filled.
using GridMapping = KaloGridMapping;
using ChannelSink = KaloChannelSink;
static_assert(sizeof(GridMapping) == 24, "the libraries' mapping layout");

enum : int { kField3D = 1, kOpenVDB = 2 };

// The entry points a grid-import library exports, in the order they are
// resolved (the fourth is "ImportFrameF3D" or "ImportFrameVDB").
using InitializeFn = int (*)(int axisConvention);
// The pool crosses the library boundary as an opaque pointer.
using SetThreadManagerFn = int (*)(void* manager);
using ReleaseThreadManagerFn = void (*)();
// Fills the frame in place (resolution, grid transform, channel mask and,
// unless headerOnly, the decoded channels of the mapped ids); 0 success,
// else the library's code (5 read failure, 6 and 8 out of memory).
using ImportFrameFn = int (*)(const char* path, KaloGridFrame* frame, std::uint8_t headerOnly,
                              const GridMapping* mappings, int count);
using GetAvailableChannelsFn = void (*)(const char* path, ChannelSink* sink);

// The file a library is loaded from: "<base>_<suffix>.so" in the folder.
std::string gridImportFileName(int which, const char* suffix);

// Binds the requested libraries (`which`: kField3D | kOpenVDB) not bound
// yet from the first folder of `folders` (';'-separated, '\' read as '/')
// that holds the file. A library missing any entry point, or whose
// Initialize answers non-zero, keeps none of them (it stays loaded).
// Without a folder nothing is loaded. Answers kField3D when Field3D is
// bound, plus kOpenVDB when OpenVDB is.
int loadGridImportLibraries(int which, const char* folders, const char* suffix, int axisConvention);
// loadGridImportLibraries for each library when it is first asked for (its
// availability or an entry point), not now: a library and what it brings
// (OpenVDB is tens of megabytes resident) stay out of a process that reads
// no such file. A library that binds later gets the pool handed over last.
void deferGridImportLibraries(int which, const char* folders, const char* suffix, int axisConvention);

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

// The plug-in's side of a mapping: the text of "usrchmap" is entries
// "%d,%s;" (id, grid name) with neither scale nor flag.
struct Mapping {
  std::string name;
  int channel = -1;
  float scale = 1.0f;
  int flag = 0;
};
// A grid a library reported.
struct AvaiableChannels {
  std::string name;
  std::uint8_t kind = 0;
};

// Appends the entries of a mapping text; an entry without its ',' or its
// ';' at the end of the text is dropped. Answers 1.
int parseMappings(const char* text, std::vector<Mapping>& mappings);
int mappingsToText(const std::vector<Mapping>& mappings, std::string& text);
// By the two name tables; unmatched grids feed the smoke fallback.
std::string defaultVDBMapping(const std::vector<AvaiableChannels>& channels);
std::string defaultF3DMapping(const std::vector<AvaiableChannels>& channels);
// With no smoke (2) entry, the first unmatched grid of kind 0 becomes one.
void addSmokeFallback(const std::vector<AvaiableChannels>& unmatched, std::vector<Mapping>& mappings);
// The union of the grids of every file of the sequence `path` names, in
// order of first appearance.
void listAvailableChannels(const char* path, std::vector<AvaiableChannels>& channels);
std::string defaultChannelMapping(const char* path);

// 0 success, 2 library not ready, 9 empty mapping, else the library's code.
int importF3D(const char* path, TorvinFrame::TorvinFrameData* frame, const char* channelMapText, bool headerOnly);
int importVDB(const char* path, TorvinFrame::TorvinFrameData* frame, const char* channelMapText, bool headerOnly);
// Header only, by extension: 1 without a frame, 3 for another extension.
int loadFrameHeader(const char* path, TorvinFrame::TorvinFrameData* frame, const char* channelMapText);
// Velocity is all three components or none.
void dropIncompleteVelocity(TorvinFrame::TorvinFrameData& frame);

// Lets go of both libraries (their entry points cleared, the modules freed):
// for a deliverable's unload and for tests that bind again.
void unloadGridImportLibraries();

}  // namespace CacheIO
