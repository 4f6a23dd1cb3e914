// The renderer as a class of the host: its descriptor, and the registration
// a host makes at start so the suite finds the renderer the way it would in
// the host, through the current renderer's class and the exports of the
// renderer's module (the progress-callback accessor among them).
#pragma once

#include "krender/api.h"

class ClassDesc;

namespace KUtils {

// The renderer's descriptor (super class RENDERER_CLASS_ID, class id
// KALO_RENDERER_CLASS_ID); Create makes a KaloHostRenderer.
KRENDER_API ClassDesc* GetKaloRendererClassDesc();

// Adds the renderer's class to the host's class directory under its module
// and makes it the current renderer; the module then answers the decorated
// name of getKaloProgressCallback. False when the module cannot be found or
// another class holds the renderer's id.
KRENDER_API bool RegisterKaloRenderer();

// Undoes RegisterKaloRenderer (the current renderer is cleared only when it
// is this one).
KRENDER_API void UnregisterKaloRenderer();

}  // namespace KUtils
