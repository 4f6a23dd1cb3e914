#pragma once
// A rendered frame saved whole, every channel in one file, from the
// raw-image settings: as a raw render image or as one EXR file. The first
// failing step ends the save with an entry under the saver's name (-3 to
// -6); the file is put in place only when every step succeeded.
#include "kimage/imagewriter.h"

namespace KImage {

KUtils::ErrorCode SaveKLIMGFile(const char* name, KUtils::RawImageSettingsInterface* settings,
                                KUtils::KaloInfoInterface* info);
// Scan-line EXR with the module's EXR compression and extra attributes.
KUtils::ErrorCode SaveEXRFile(const char* name, KUtils::RawImageSettingsInterface* settings,
                              KUtils::KaloInfoInterface* info);

}  // namespace KImage
