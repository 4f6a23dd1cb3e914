#pragma once
// What the tracer's user primitives of a scene share: their bounds and rays
// handed between the tracer's records and the ray server's.
#include "kalo/geometry.h"
#include "tracer/tracer.h"

namespace KUtils {

inline void toTracerBounds(const KaloBBox& b, double lo[3], double hi[3]) {
  for (int i = 0; i < 3; i++) {
    lo[i] = b.lo[i];
    hi[i] = b.hi[i];
  }
}

// The context whose ray the calling thread traces now (null outside a
// trace): user primitives find the ray's kind, depth and thread through it.
// (Set and restored around every ray: the initial-exec model reaches it
// at a fixed offset from the thread pointer instead of through a call to
// the loader's TLS lookup; the core's library is loaded with the
// program, or by a plug-in's, where the loader's spare static room holds
// one pointer.)
[[gnu::tls_model("initial-exec")]] inline thread_local KaloContext* tracingContext = nullptr;
struct TracingScope {
  KaloContext* saved;
  explicit TracingScope(KaloContext* c) : saved(tracingContext) { tracingContext = c; }
  ~TracingScope() { tracingContext = saved; }
  TracingScope(const TracingScope&) = delete;
  TracingScope& operator=(const TracingScope&) = delete;
};

// The ray server's record of a tracer ray, not yet hit (at its far end).
inline RayRecord rayRecordOf(const tracer::TraceRay& r) {
  RayRecord rr;
  rr.ctx = tracingContext;
  for (int i = 0; i < 3; i++) rr.origin[i] = r.org[i];
  rr.dir = Vector(r.dir[0], r.dir[1], r.dir[2]);
  rr.tmin = r.tmin;
  rr.tmax = r.tmax;
  rr.time = r.time;
  rr.hitDist = r.tmax;
  // The primitive's own surface the ray starts on, where it does.
  if (r.skipGeom >= 0) rr.skipId = r.skipPrim;
  return rr;
}

}  // namespace KUtils
