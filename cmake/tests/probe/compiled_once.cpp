// Built by the rules as code compiled once for every host version, on the
// host SDK: the build stops here if the rules hand such code a host year.
#include "max/core/plugapi.h"

#ifdef KALO_HOST_VERSION
#error "a module compiled once for every host version was given KALO_HOST_VERSION"
#endif

ULONG kaloRulesProbeWord(int year) { return maxsdk::libVersionWord(year); }
