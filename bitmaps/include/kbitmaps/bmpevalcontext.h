#pragma once
// The shading point as texture lookups of multi-file patterns see it: which
// tile its coordinates fall in, which object it belongs to (whose user
// tokens apply) and which frame is rendered.
#include "kplugin/pluginbase.h"

namespace KUtils {

class BmpEvalContext : public PluginBase {
 public:
  virtual void getUV(float uv[2]) = 0;
  virtual int getObjectIndex() = 0;
  // The value of a user token for this shading point, or null.
  virtual const char* getTokenValue(const char* name) = 0;
  // Told 0 when a lookup found no tile.
  virtual void setLookupValid(int valid) = 0;
  virtual int getWrapMode() = 0;
  // Nonzero when the frame is known; it is written into frame.
  virtual int getFrameNumber(int& frame) {
    (void)frame;
    return 0;
  }
};

// The context of queries that have no shading point (size queries).
class DefaultEvalContext final : public BmpEvalContext {
 public:
  DefaultEvalContext(int wrapMode, int frame) : wrapMode(wrapMode), frame(frame) {}
  void getUV(float uv[2]) override { uv[0] = uv[1] = 0.0f; }
  int getObjectIndex() override { return 0; }
  const char* getTokenValue(const char*) override { return nullptr; }
  void setLookupValid(int) override {}
  int getWrapMode() override { return wrapMode; }
  int getFrameNumber(int& f) override {
    f = frame;
    return 1;
  }

 private:
  int wrapMode;
  int frame;
};

}  // namespace KUtils
