#pragma once
// The string resources of the plug-in module that compiles this library in.
// Every module has its own copy of the library, and with it its own instance
// handle and its own result buffer.
#include "win32/types.h"

namespace KUtils {

// Wide characters of the buffer GetString fills, terminator included.
constexpr int kResourceStringChars = 512;

// Stores the module's instance handle; the module's entry point calls it when
// the module is loaded. Null forgets the handle again.
void setModuleInstance(HINSTANCE instance);
HINSTANCE getModuleInstance();

// The module's string resource id, cut to 511 characters, or null when the
// instance handle is not known or the module has no such (non-empty) string.
// Every call overwrites the same buffer, so a caller copies the text before
// the next call, and two threads must not call it at once.
WCHAR* GetString(int id);

}  // namespace KUtils
