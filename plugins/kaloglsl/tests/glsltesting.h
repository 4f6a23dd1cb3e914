// What the GLSL object tests share: the scripted compiler of the execution
// tests, a shader file it compiles, and a backend whose "shader" is a
// function of the test.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "glsl_doubles.h"
#include "glslplugin.h"
#include "kalotest/tempfolder.h"
#include "krender/log.h"
#include "materials_testing.h"

namespace KaloGLSLTesting {

using GlslTesting::RecordingBackend;
using GlslTesting::ScriptedCore;
using GlslTesting::ScriptedCoreScope;

// The recording backend with a program of a given kind.
class KindBackend : public RecordingBackend {
 public:
  KindBackend(KUtils::GlslOwner* owner, int kind, Run r) : RecordingBackend(owner, std::move(r)) {
    static_cast<GlslTesting::ScriptedProgram*>(program)->script.kind = kind;
  }
  void frameBegin(KUtils::ValueIteratorInterface* s, KUtils::KaloRenderer* r) override {
    frameBegins++;
    if (onFrame) onFrame(s);
    RecordingBackend::frameBegin(s, r);
  }
  std::function<void(KUtils::ValueIteratorInterface*)> onFrame;
  std::atomic<int> frameBegins{0};
};

// A scripted shader file in a folder of its own, and the render log caught.
class ShaderFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    KUtils::setKaloProgressCallback(&renderLog);
    renderLog.setEchoLevel(-1);
  }
  void TearDown() override { KUtils::setKaloProgressCallback(nullptr); }
  // A file the scripted compiler compiles (or fails with `error`).
  std::string shader(const std::string& name, int kind = 0, const std::string& error = "") {
    const std::string path = folder.write(name, "void main() {}\n");
    GlslTesting::Script s;
    s.kind = kind;
    s.succeeds = error.empty();
    s.error = error;
    ScriptedCore::scripts()[path] = s;
    return path;
  }
  // Loads the file into the object and puts a backend running `run` in
  // place of the compiled one.
  template <class T>
  KindBackend* load(T* o, const std::string& path, int kind, RecordingBackend::Run run) {
    o->GetParamBlock(0)->SetValue(KaloGLSL::kShaderFile, 0, MSTR::FromUTF8(path).data());
    EXPECT_EQ(o->shaderIsLoaded, 1) << o->messageLog();
    auto b = std::make_unique<KindBackend>(o, kind, std::move(run));
    KindBackend* raw = b.get();
    o->setBackend(std::move(b));
    return raw;
  }
  bool logged(const std::string& text) const {
    for (const auto& m : renderLog.messages())
      if (m.text.find(text) != std::string::npos) return true;
    return false;
  }

  ScriptedCoreScope compiler;
  KUtils::KaloLog renderLog;
  KaloTest::TempFolder folder{"kaloglsl"};
};

// A shader that writes one colour on every thread.
inline RecordingBackend::Run writes(float r, float g, float b, float a) {
  return [=](int, KUtils::ShaderCallRecord& rec) { rec.material->writeFragColor(*rec.context, r, g, b, a); };
}

}  // namespace KaloGLSLTesting
