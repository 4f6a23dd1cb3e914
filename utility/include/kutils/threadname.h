#pragma once

namespace KUtils {

// Names the calling thread for debuggers and process listings. The kernel
// keeps at most 15 bytes of it; a longer name is cut. Never fails.
void setThreadName(const char* name);

}  // namespace KUtils
