// The path tracer's library: the one helper class.
#include "bptracer.h"
#include "hostentry/module.h"

KALO_HOST_LIBRARY(u"Kalo Bidirectional Path Tracer", KaloBPTracer::helperClassDesc())
KALO_HOST_LIBRARY_NOTHING_TO_START
