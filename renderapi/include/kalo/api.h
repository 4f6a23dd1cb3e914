// Visibility of the renderer core's interface. The core is a shared library
// per host version; everything it offers to deliverables and to the host
// plug-in carries KALO_API, everything else stays hidden inside it.
#pragma once

#define KALO_API __attribute__((visibility("default")))
