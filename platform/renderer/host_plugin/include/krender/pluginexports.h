// What the renderer's host plug-in offers by plain C names to deliverables
// that forward to it or look it up at run time. Linux has no export
// ordinals: the deliverable and this plug-in share these names instead.
#pragma once

#include "krender/api.h"
#include "win32/types.h"

namespace KUtils {
class KaloRenderGlobalContext;
}

// Whether the host may defer loading the deliverables that forward their
// own CanAutoDefer here: 0, since the renderer's effects register their
// render notifications when they load.
extern "C" KRENDER_API ULONG krenderCanAutoDefer();

// The render's global context (null outside a render), by a name a module
// that does not link this plug-in finds with GetProcAddress.
extern "C" KRENDER_API KUtils::KaloRenderGlobalContext* krenderGetRenderGlobalContext2();

// The name under which the context's export is looked up.
inline constexpr const char* kKrenderExportGlobalContext = "krenderGetRenderGlobalContext2";
