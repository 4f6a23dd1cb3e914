// Creating suns in the viewports: the sun's part of the suite's targeted
// lights' creation mode (lightscaffold/createmode.h) and the callback the
// sun hands to the host.
#include "suncreate.h"

#include <algorithm>

#include "win32/ui.h"

namespace KaloSkyPlugin {

namespace {
KaloSunCreateMode theCreateMode;
KaloSunCreateMouseCallback theCreateCallback;
}  // namespace

KaloSunCreateMode& sunCreateMode() { return theCreateMode; }
KaloSunCreateMouseCallback& sunCreateCallback() { return theCreateCallback; }

DWORD SunCreateTraits::wireColour(KaloSun*) {
  const Point3 c = GetUIColor(COLOR_LIGHT_OBJ);
  auto byte = [](float v) { return DWORD(std::clamp(v, 0.0f, 1.0f) * 255.0f); };
  return byte(c.x) | byte(c.y) << 8 | byte(c.z) << 16;
}

void SunCreateTraits::placed(KaloSun*, IObjCreate* ip, INode* node) {
  ip->AddLightToScene(node);
  askAddSkyEnvironment();
}

void askAddSkyEnvironment() {
  Interface* ip = GetCOREInterface();
  if (MessageBoxW(ip->GetMAXHWnd(), u"Would you like to automatically add a KaloSky environment map?", u"Kalo Sun",
                  MB_YESNO) == IDYES)
    KaloSkyTex::addSkyEnvironmentMap();
}

CreateMouseCallBack* KaloSun::GetCreateMouseCallBack() {
  theCreateCallback.light = this;
  return &theCreateCallback;
}

}  // namespace KaloSkyPlugin
