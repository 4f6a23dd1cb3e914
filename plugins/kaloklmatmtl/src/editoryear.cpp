// Which host year the bridge follows, in every build: the newer hosts'
// builds have no bridge at all (noeditor.cpp stands in for it there), and
// the material asks here before it reaches for one.
#include "editorbridge.h"
#include "rendererlibs.h"

namespace KaloKLmat {

namespace {
int yearOverride = 0;
}

int bridgeHostYear() { return yearOverride ? yearOverride : buildHostYear(); }
void setBridgeHostYear(int year) { yearOverride = year; }
bool editorBridgeBuilt() { return bridgeHostYear() < 2017; }

}  // namespace KaloKLmat
