// Measured-material data files (".klscan", ".mtsc"): the magic "MTSC", a
// version (0 or 1) and tagged records, read into a DataHolder. Every count
// and size from the file is held against the bytes the file still has
// before anything is allocated; a cut or damaged file is refused with a
// line in the plug-in's log naming the reason.
#pragma once

#include <cstdint>
#include <string>

#include "scanned/dataholder.h"

namespace MatScanned {

// Loads the file into the holder (reset first); true on success. A failed
// load leaves what was read and an empty fileName.
bool load(DataHolder& holder, const char* path);
// The reason the last load on this thread failed ("" after a success).
const char* lastLoadError();

// The per-image mean colours, the diffuse estimate and the per-view colours.
void computeShotColors(DataHolder& holder);

// The palette descrambler's step.
inline std::uint32_t keyStep(std::uint32_t& state) {
  state = state * 1103515245u + 12345u;
  return state >> 16;
}

}  // namespace MatScanned
