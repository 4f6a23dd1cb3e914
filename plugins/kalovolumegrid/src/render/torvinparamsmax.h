// The render parameter set on the host's parameter blocks: every setting is
// found by its internal name through the blocks on each access (never
// cached), so a block that is replaced, reloaded or redeclared is always
// the one read. Reads take the nearest tick of the time, computed in single
// precision; writes truncate the time toward zero. A name no block declares
// reads as 0, 0.0, (0, 0, 0), "" or null and is not written (setters 0).
#pragma once

#include <string>

#include "max/core/maths.h"
#include "max/core/maxtypes.h"
#include "volumegrid/torvinparams.h"

class IParamBlock2;
class INode;
class Texmap;

namespace KaloVolumeGridPlugin {

// The id of the parameter called name in the block; -1 when its descriptor
// does not declare it (or for a null block or name).
int paramIdByName(IParamBlock2* block, const char* name);

// The tick a read uses: (float) time + 0.5, floored.
TimeValue readTick(double time);
// The tick a write uses: time truncated toward zero (saturated to the
// tick range; not a number gives 0).
TimeValue writeTick(double time);

class TorvinParamsMax : public TorvinParams {
 public:
  TorvinParamsMax() = default;

  // UTF-16 names: converted without touching the heap for any name that
  // fits a parameter name, then as the 8-bit operation.
  int getIntW(const char16_t* name, double time, int tabIndex = 0);
  float getFloatW(const char16_t* name, double time, int tabIndex = 0);
  Point3 getColorW(const char16_t* name, double time, int tabIndex = 0);
  Texmap* getTexmapW(const char16_t* name, double time, int tabIndex = 0);
  INode* getNodeW(const char16_t* name, double time, int tabIndex = 0);
  int getCountW(const char16_t* name);

  int getInt(const char* name, double time, int tabIndex = 0) override;
  float getFloat(const char* name, double time, int tabIndex = 0) override;
  virtual Point3 getColor(const char* name, double time, int tabIndex = 0);
  void getPoint3(const char* name, double time, float out[3], int tabIndex = 0) override;
  std::string getString(const char* name, double time, int tabIndex = 0) override;
  virtual Texmap* getTexmap(const char* name, double time, int tabIndex = 0);
  virtual INode* getNode(const char* name, double time, int tabIndex = 0);
  int getCount(const char* name) override;

  // 1 when the block took the value, else 0.
  virtual int setValue(const char* name, double time, INode* value, int tabIndex = 0);
  virtual int setValue(const char* name, double time, Texmap* value, int tabIndex = 0);
  virtual int setValue(const char* name, double time, const char* value, int tabIndex = 0);
  virtual int setValue(const char* name, double time, const Point3& value, int tabIndex = 0);
  virtual int setValue(const char* name, double time, float value, int tabIndex = 0);
  virtual int setValue(const char* name, double time, int value, int tabIndex = 0);
  // The engine-side setters, through the ones above.
  void setInt(const char* name, int v, double time = 0, int tabIndex = 0) override {
    setValue(name, time, v, tabIndex);
  }
  void setFloat(const char* name, float v, double time = 0, int tabIndex = 0) override {
    setValue(name, time, v, tabIndex);
  }
  void setPoint3(const char* name, const float* v, double time = 0, int tabIndex = 0) override {
    setValue(name, time, Point3(v[0], v[1], v[2]), tabIndex);
  }
  // 1 whenever the name is known.
  int setCount(const char* name, int count) override;
  int deleteElements(const char* name, int start, int count);
  // Appends `count` nodes or texture maps given as an array (the host's
  // own form of the trailing pointers), or one value (count must be 1).
  // The block's answer: 1 when appended, 0 otherwise.
  int append(const char* name, int count, INode* const* nodes);
  int append(const char* name, int count, Texmap* const* maps);
  int append(const char* name, int count, const char* value);
  int append(const char* name, int count, const Point3& value);
  int append(const char* name, int count, float value);
  int append(const char* name, int count, int value);
  // Back to the declared default: tabIndex -1 the whole parameter, another
  // value one element; the interface updates and the set handlers run.
  void resetParam(const char* name, int tabIndex);
  // Block 0 render, 2 preview; with presetParamsOnly only what presets
  // carry. Through the engine's reset.
  void resetToDefaults(int blockSelector, int presetParamsOnly) {
    resetRenderParameters(blockSelector, presetParamsOnly != 0);
  }
  virtual int isRenderPresetParam(const char* name) {
    (void)name;
    return 0;
  }
  // The first block that declares name and the parameter's id there; a
  // null block and 0 when none does.
  virtual ParamID lookupParam(const char* name, IParamBlock2*& block) = 0;

 protected:
  ~TorvinParamsMax() override = default;
};

}  // namespace KaloVolumeGridPlugin
