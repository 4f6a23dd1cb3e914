// A context just built, with nothing set: the defaults of the core context
// and the host face. Its interface answers nothing, so what a test sees of
// it is what the code under test wrote.
#pragma once

#include <cstdint>

#include "kalo/interface.h"

namespace KUtils {
namespace testing {

struct BlankInterface : KaloInterface {
  void releaseContext() override {}
  KaloContext* newSameContext(int) override { return nullptr; }
  KaloContext* newSpawnContext(int, const Color&, std::uint32_t, const Vector&) override { return nullptr; }
  Color evalLight(BRDFSampler&) override { return Color(0.0f); }
  void evalBSDF(BSDFSampler*, int) override {}
  int traceAndShade() override { return 0; }
  Color traceShadow() override { return Color(0.0f); }
  int findNearest(std::int64_t, KaloHitRecord*) override { return 0; }
  Color traceDir(const Vector&, const Color&, std::uint32_t, int, double) override { return Color(0.0f); }
  void evalEnvironment() override {}
  float getDMCValue() override { return 0.0f; }
};

}  // namespace testing
}  // namespace KUtils
