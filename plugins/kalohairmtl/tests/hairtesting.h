/*
 * A test writes the public fields of the data held inside the plugin, a caller reaches that data
 * through getInterface, and the getters read the fields afresh at each call, whatever the context.
 */
#pragma once
// What the hair material's and map's tests share: a shade data that answers
// the common hair shade data with set values.
#include "kalo/hairshadedata.h"
#include "kalo/ids.h"
#include "khair/strandrandom.h"
#include "kplugin/pluginbase.h"

namespace HairTesting {

class StubHairData : public KUtils::KaloHairCommonShadeData {
 public:
  PluginBase* getPlugin() override { return nullptr; }
  KUtils::Color getHairColor(const KUtils::KaloContext&) override { return color; }
  KUtils::Color getHairColor2(const KUtils::KaloContext&) override { return color2; }
  KUtils::Color getHairTransparency(const KUtils::KaloContext&) override { return transparency; }
  void getHairShadingRecord(const KUtils::KaloContext&, KUtils::HairShadingRecord& r) override {
    // Nothing else in the record is written, so the rest stays as the caller left it.
    r.direction = direction;
  }
  float getStrandCoordinate(const KUtils::KaloContext&) override { return coordinate; }
  float getStrandRandom(const KUtils::KaloContext&, int seed) override {
    // Widened before adding, so a large strand and seed cannot overflow int. Strand 3 with seed 2
    // and strand 2 with seed 3 both pass 5.
    return KUtils::strandRandom(std::int64_t(strand) + seed);
  }
  int getStrandIndex(const KUtils::KaloContext&) override { return strand; }
  int getSegmentIndex(const KUtils::KaloContext&) override { return 0; }
  void getGlobalKnotPosition(const KUtils::KaloContext&, int& knot, float& fraction) override {
    knot = 0;
    fraction = 0.0f;
  }

  KUtils::Color color{0.0f}, color2{0.0f}, transparency{0.0f};
  KUtils::Vector direction{0.0f, 0.0f, 1.0f};
  float coordinate = 0.0f;
  int strand = 0;
};

class StubHairShadeData : public PluginBase {
 public:
  PluginInterface* getInterface(InterfaceID id) override {
    // The pointer is to a member, so it is valid only while this plugin lives.
    return id == KUtils::ids::kHairCommonShadeData ? &hair : PluginBase::getInterface(id);
  }
  StubHairData hair;
};

}  // namespace HairTesting
