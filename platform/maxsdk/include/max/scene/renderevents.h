#pragma once
// The render's begin and end as an object hears them. The host calls an
// object's RenderBegin before the first frame of a production render and
// its RenderEnd after the last; this host's objects have no such virtual
// of their own, so an object that wants to hear them answers this
// interface (Animatable::GetInterface(I_OBJECT_RENDER_EVENTS)).
#include "max/core/maxtypes.h"

// Interface id routed by number.
constexpr ULONG I_OBJECT_RENDER_EVENTS = 0x52454e44;

// RenderBegin's flags: 0 for a production render, 1 for one of the
// material editor (RENDERBEGIN_IN_MEDIT).
class ObjectRenderEvents {
 public:
  virtual int RenderBegin(TimeValue t, ULONG flags) = 0;
  virtual int RenderEnd(TimeValue t) = 0;

 protected:
  ~ObjectRenderEvents() = default;
};
