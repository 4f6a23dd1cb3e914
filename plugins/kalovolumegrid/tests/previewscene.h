// What the preview tests share: grids and lights placed in the scene
// without the host's node notifications (the tests send those
// themselves), a frame loader that holds one frame the test fills, and the
// debug log, where every message the user is shown is written first.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "component.h"
#include "controls/debuglog.h"
#include "gtest/gtest.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "max/scene/object.h"
#include "render/frameloading.h"
#include "volumegrid/framedata.h"
#include "volumegridobject.h"

namespace KaloVolumeGridPlugin {
namespace testing_previews {

// A scene object of any super class and class (lights the upkeep must
// follow or leave alone, and others).
class StandInObject : public Object {
 public:
  StandInObject(SClass_ID super, Class_ID cls) : super_(super), cls_(cls) {}
  ObjectState Eval(TimeValue) override { return ObjectState(this); }
  SClass_ID SuperClassID() override { return super_; }
  Class_ID ClassID() override { return cls_; }

 private:
  SClass_ID super_;
  Class_ID cls_;
};

inline INode* placeObject(Object* object, const char* name) {
  auto* node = new INode();
  node->SetObjectRef(object);
  node->SetName(MSTR::FromUTF8(name));
  GetCOREInterface()->GetRootNode()->AttachChild(node, FALSE);
  return node;
}

// A grid in the scene, bound to its node.
inline INode* placeGrid(KaloVolumeGrid*& grid, const char* name) {
  grid = new KaloVolumeGrid(true);
  INode* node = placeObject(grid, name);
  grid->bindNode(node);
  return node;
}

inline void removeGrid(KaloVolumeGrid* grid, INode* node) {
  if (!node) return;
  grid->bindNode(nullptr);
  node->Delete(0, 0);
}

// Answers "loaded" with `frame` for every request.
class HeldFrameLoader : public RenderFrameLoader {
 public:
  void release() override { held = nullptr; }
  TorvinFrame::TorvinFrameData* current() override { return held; }
  void setLoopBlendFraction(float) override {}
  bool reloadIfOptionsChanged(const LoaderOptions&) override { return false; }
  int mapTimeToCacheFrame(int time, int, bool, const PlaybackSettings&) override { return time; }
  LoadFrameResult loadFrame(const FrameRequest&) override {
    loads++;
    LoadFrameResult r;
    r.code = empty ? kLoadFailed : held ? kLoadUnchanged : kLoadDone;
    held = empty ? nullptr : &frame;
    return r;
  }
  int failureCode() override { return empty ? 3 : 0; }
  TorvinFrame::TorvinFrameData frame;
  TorvinFrame::TorvinFrameData* held = nullptr;
  bool empty = false;
  int loads = 0;
};

// The debug log in a file of the test's own while it lives.
class LogCapture {
 public:
  LogCapture() {
    path_ = std::string(::testing::TempDir()) + "/kalo_previews" + std::to_string(getpid()) + ".log";
    previous_ = setDebugLogPath(nullptr, 0);
    setDebugLogPath(path_.c_str(), 1);
  }
  ~LogCapture() {
    setDebugLogPath(previous_.c_str(), 0);
    std::remove(path_.c_str());
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::string text() const {
    std::ifstream in(path_);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  bool says(const std::string& what) const { return text().find(what) != std::string::npos; }
  void clear() { setDebugLogPath(path_.c_str(), 1); }

 private:
  std::string path_, previous_;
};

}  // namespace testing_previews
}  // namespace KaloVolumeGridPlugin
