#pragma once
// The image library's one-time set-up of OpenEXR and the report of the
// outside image libraries it is built on.
#include "kutils/charstring.h"
#include "kutils/table.h"

namespace KImage {

// Asks OpenEXR for its global thread count once per module (which creates
// its thread pool), double-checked under a lock.
void initEXRLibrary();

struct ImageLibraryVersion {
  KUtils::CharString name;
  KUtils::CharString version;
};
// Empties the table, then appends libjpeg, libpng, libtiff (when its version
// text names one) and OpenEXR with the versions this module runs with.
void getImageLibraryVersions(KUtils::Table<ImageLibraryVersion>& out);

}  // namespace KImage
