// What the DarkTree material's tests share: shader files written to a
// temporary folder, a material reading one, and an engine of the test's own
// that records what it is asked.
#pragma once

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kalotest/tempfolder.h"
#include "simbiont.h"

namespace SimbiontTesting {

inline void update(Mtl* m, TimeValue t = 0) {
  Interval valid = FOREVER;
  m->Update(t, valid);
}

// A material whose shader is `path` (set as the user sets it).
inline KaloSimbiont::SkeletonMaterial* materialReading(const std::string& path) {
  auto* m = new KaloSimbiont::SkeletonMaterial();
  m->GetParamBlock(0)->SetValue(KaloSimbiont::kShaderFile, 0, MSTR::FromUTF8(path));
  return m;
}

// An engine that answers fixed values per channel and records the
// channels it is asked for; its start can be made to fail.
struct FakeEngine {
  static FakeEngine*& current() {
    static FakeEngine* e = nullptr;
    return e;
  }
  float values[Dte::kChannelCount][3] = {};
  int type = Dte::kTypeMaterial;
  int unit = Dte::kInches;
  float scale = 1.0f;
  bool initializeFails = false;
  bool rebuildThrows = false;
  std::atomic<int> initializeCalls{0}, addCalls{0}, rebuildCalls{0}, creates{0}, destroys{0};
  std::mutex lock;
  std::vector<int> asked;
  std::vector<std::string> loaded;
  Dte::Input lastInput{};
  // The tweak list of the last call: tags and the first float of each value.
  std::vector<std::pair<int, float>> lastTweaks;
  std::vector<std::int32_t> lastInts;

  FakeEngine() {
    values[0][0] = 0.5f;
    values[0][1] = 0.5f;
    values[0][2] = 0.5f;
    values[3][0] = 1.0f;
    values[9][0] = 1.0f;
    values[16][0] = 1.5f;
    values[18][0] = 1.0f;
    values[22][0] = 1.0f;
    values[21][2] = 1.0f;
  }
  std::vector<int> takeAsked() {
    std::lock_guard<std::mutex> g(lock);
    std::vector<int> a;
    a.swap(asked);
    return a;
  }
  KaloSimbiont::DteApi api() const {
    KaloSimbiont::DteApi a;
    a.initialize = [] {
      FakeEngine& e = *current();
      e.initializeCalls++;
      return e.initializeFails ? 0 : 1;
    };
    a.componentLibsAdd = [](const char*) {
      current()->addCalls++;
      return 1;
    };
    a.componentLibsRebuild = [] {
      current()->rebuildCalls++;
      if (current()->rebuildThrows) throw std::runtime_error("damaged component");
    };
    a.create = [](std::int32_t, std::int32_t) -> Dte::Handle {
      current()->creates++;
      return current();
    };
    a.load = [](Dte::Handle, const char* path) { current()->loaded.push_back(path ? path : ""); };
    a.type = [](Dte::Handle) -> std::int32_t { return current()->type; };
    a.scaleUnit = [](Dte::Handle) -> std::int32_t { return current()->unit; };
    a.scale = [](Dte::Handle) { return current()->scale; };
    // Tags by name: "amount" 7, "count" 8 (an integer), "tint" 9 (a
    // colour), "unknown" -1; every other name 3 with a type outside the
    // table.
    a.tweakAccessTag = [](Dte::Handle, const char* name) -> std::int32_t {
      const std::string n = name;
      return n == "amount" ? 7 : n == "count" ? 8 : n == "tint" ? 9 : n == "unknown" ? -1 : 3;
    };
    a.tweakType = [](Dte::Handle, const char* name) -> std::int32_t {
      const std::string n = name;
      return n == "amount" || n == "unknown" ? Dte::kTweakPercent
             : n == "count"                  ? Dte::kTweakBool
             : n == "tint"                   ? Dte::kTweakColor
                                             : 4;
    };
    a.evaluate = [](float* out, Dte::Handle, const Dte::Input* in, const Dte::TweakValue* list, std::int32_t n) {
      FakeEngine& e = *current();
      {
        std::lock_guard<std::mutex> g(e.lock);
        e.asked.push_back(in->channel);
        e.lastInput = *in;
        e.lastTweaks.clear();
        e.lastInts.clear();
        for (int i = 0; i < n; i++) {
          float f = 0.0f;
          std::memcpy(&f, list[i].value, sizeof f);
          e.lastTweaks.push_back({list[i].tag, f});
          std::int32_t k = 0;
          std::memcpy(&k, list[i].value, sizeof k);
          e.lastInts.push_back(k);
        }
      }
      for (int i = 0; i < Dte::channelSize(in->channel); i++) out[i] = e.values[in->channel][i];
    };
    a.destroy = [](Dte::Handle) { current()->destroys++; };
    return a;
  }
};

// The fake engine as the process's engine for the test's life.
class FakeEngineScope {
 public:
  FakeEngineScope() : table(engine.api()) {
    FakeEngine::current() = &engine;
    KaloSimbiont::setEngineApi(&table);
  }
  ~FakeEngineScope() {
    KaloSimbiont::setEngineApi(nullptr);
    FakeEngine::current() = nullptr;
  }
  FakeEngine engine;
  KaloSimbiont::DteApi table;
};

}  // namespace SimbiontTesting
