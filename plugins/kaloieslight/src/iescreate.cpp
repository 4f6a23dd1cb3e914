// Creating IES lights in the viewports: the light the creation mode places
// and its wire colour (the mode itself is the suite's targeted lights' own,
// lightscaffold/createmode.h).
#include "iescreate.h"

#include <algorithm>
#include <cmath>

namespace KaloIESLight {

namespace {
KaloIESCreateMode theCreateMode;
KaloIESCreateMouseCallback theCreateCallback;
}  // namespace

KaloIESCreateMode& iesCreateMode() { return theCreateMode; }
KaloIESCreateMouseCallback& iesCreateCallback() { return theCreateCallback; }

void IESCreateTraits::prepare(KaloIES* light, IObjCreate* ip, BOOL& targeted) {
  light->updateViewportProxy(true);
  targeted = light->pblock ? light->pblock->GetInt(kTargeted, 0) : TRUE;
  light->BeginEditParams(ip, 1, nullptr);
}

DWORD IESCreateTraits::wireColour(KaloIES* light) {
  Point3 wire = GetUIColor(COLOR_LIGHT_OBJ);
  if (light->pblock && light->pblock->GetInt(kViewportWireColorOn, 0)) {
    const ::Color c = light->pblock->GetColor(kViewportWireColor, 0);
    wire = Point3(c.r, c.g, c.b);
  }
  auto byte = [](float v) { return DWORD(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
  return byte(wire.x) | byte(wire.y) << 8 | byte(wire.z) << 16;
}

}  // namespace KaloIESLight
