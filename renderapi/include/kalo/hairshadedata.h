// What a hair hit tells the materials and maps that shade it, beside the
// shade data of the hit (asked of it by id 0x780CC575): where along its
// strand the hit lies, which strand and segment it is, a random number of
// the strand, the strand's direction and the colours its source gives it.
#pragma once

#include <cstdint>

#include "kalo/ids.h"
#include "kplugin/pluginbase.h"
#include "kutils/color.h"
#include "kutils/vector.h"

namespace KUtils {

class KaloContext;

// Filled by getHairShadingRecord: the strand's direction only, unless the
// source has colours of its own.
struct HairShadingRecord {
  Vector color{0, 0, 0};
  Vector transparency{0, 0, 0};
  Vector direction{0, 0, 0};
};

class KaloHairCommonShadeData : public PluginInterface {
 public:
  InterfaceID getInterfaceID() override { return ids::kHairCommonShadeData; }
  const char* getInterfaceName() override { return "EXT_KALO_COMMON_HAIR_SHADE_DATA"; }
  virtual Color getHairColor(const KaloContext& ctx) = 0;
  virtual Color getHairColor2(const KaloContext& ctx) = 0;
  virtual Color getHairTransparency(const KaloContext& ctx) = 0;
  virtual void getHairShadingRecord(const KaloContext& ctx, HairShadingRecord& record) = 0;
  // 0 at the root, 1 at the tip.
  virtual float getStrandCoordinate(const KaloContext& ctx) = 0;
  // In [0, 1), one per strand and seed.
  virtual float getStrandRandom(const KaloContext& ctx, int seed) = 0;
  virtual int getStrandIndex(const KaloContext& ctx) = 0;
  virtual int getSegmentIndex(const KaloContext& ctx) = 0;
  virtual void getGlobalKnotPosition(const KaloContext& ctx, int& knot, float& fraction) = 0;
};

}  // namespace KUtils
