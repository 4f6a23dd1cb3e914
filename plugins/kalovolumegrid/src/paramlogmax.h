// The parameter log over the host's parameter blocks: which parameters are
// logged and as what text, the node pseudo-block (transform and user
// properties), and how a read file lands on an object or on the scene's
// nodes. Render presets are its preset mode.
#pragma once

#include <climits>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "max/params/iparamb2.h"
#include "volumegrid/paramlog.h"

class Animatable;
class INode;
class Matrix3;

namespace KaloVolumeGridPlugin {

class BlockParamLogger : public BaseParamLogger {
 public:
  static constexpr int kNoOffset = INT_MIN;

  // Logs the object's blocks at t (-1: every block and, for a placed
  // geometric object, its node; t = 0x80000000: every frame of the
  // animation range before its end). Numbers with "." whatever the locale.
  void logParams(Animatable* object, int blockIndex, TimeValue t, const MCHAR* nodeName, const char* excludeList);
  // Reads a file and applies it: with a target, every section must be named
  // `expected` and goes to the target; without one each section goes to the
  // scene node of its name (absent nodes are skipped).
  bool loadLog(const std::string& path, Animatable* target, const std::string& expected);

  bool describeParam(int index, std::string& name, int& count) override;
  void formatValue(int index, std::string& text, int tabIndex) override;
  bool beginSection(const std::string& name, int frame) override;
  void applyValue(const std::string& name, const std::string& text, int tabIndex) override;

  INode* node = nullptr;
  IParamBlock2* block = nullptr;
  ParamBlockDesc2* desc = nullptr;
  TimeValue time = 0;
  int frameOffset = kNoOffset;
  bool presetMode = false;
  Animatable* target = nullptr;
  std::string expectedName;
  // The nodes a log's sections set and those it skipped (not in the
  // scene), each once, in the file's order.
  std::vector<std::string> seenSections;
  std::vector<std::string> skippedSections;

 private:
  void logAt(Animatable* object, int blockIndex, TimeValue t, const MCHAR* nodeName, const char* excludeList);
  // The parameters whose animation this read has replaced: only those the
  // file carries lose their keys.
  std::set<std::pair<IParamBlock2*, std::pair<ParamID, int>>> cleared_;
};

// Whether two transforms are within the tolerance: the axis rows compared
// relative to their size, the translations absolutely.
bool transformsClose(const Matrix3& a, const Matrix3& b, float tolerance);

}  // namespace KaloVolumeGridPlugin
