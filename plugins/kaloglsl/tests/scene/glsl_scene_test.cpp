// The GLSL library in the host: a material with a compiled shader and a
// texture saved in a scene and loaded back with their tweak values, and a
// scene whose material state is damaged refused with a message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "kalohost/host.h"
#include "max/params/iparamb2.h"
#include "scenetests/scenetests.h"

namespace {
using namespace scenetests;

class GlslInHost : public InHost {
 protected:
  void SetUp() override {
    load({"kaloglsl"});
    char name[] = "/tmp/kaloglsl_sceneXXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
    shader = dir + "/tint.frag";
    std::ofstream(shader) << "#version 120\nuniform vec3 tint = vec3(0.5, 0.25, 1.0);\nuniform float gain = 2.0;\n"
                             "void main() { gl_FragColor = vec4(tint * gain, 1.0); }\n";
  }
  void TearDown() override {
    std::remove(shader.c_str());
    std::remove(dir.c_str());
    InHost::TearDown();
  }
  std::string dir, shader;
};

// The bytes of a 0x4001 state chunk of version 5 with `count` blocks.
std::vector<unsigned char> statePrefix(unsigned count) {
  return {5, 0, 0, 0, static_cast<unsigned char>(count), 0, 0, 0, 0, 0, 0, 0};
}

TEST_F(GlslInHost, ASceneKeepsTheTweakValuesAndTheStateChunk) {
  ReferenceTarget* m = create("KaloGLSLMtl");
  ReferenceTarget* t = create("KaloGLSLTex");
  ASSERT_TRUE(m && t);
  for (ReferenceTarget* o : {m, t}) o->GetParamBlock(0)->SetValue(0, 0, MSTR::FromUTF8(shader).data());
  ASSERT_EQ(m->NumRefs(), 2) << "one tweak block";
  IParamBlock2* tweaks = m->GetParamBlock(1);
  ASSERT_NE(tweaks, nullptr);
  // The shader's values: the vec3 in the float table of slot 0, the float
  // in slot 1.
  EXPECT_FLOAT_EQ(tweaks->GetFloat(503, 0, 1), 0.25f);
  EXPECT_FLOAT_EQ(tweaks->GetFloat(513, 0, 0), 2.0f);
  tweaks->SetValue(503, 0, 0.125f, 2);
  tweaks->SetValue(513, 0, 7.5f, 0);
  const std::string before = kalohost::DumpScene(scene);
  std::vector<unsigned char> bytes;
  ASSERT_EQ(kalohost::SaveSceneToBytes(scene, bytes), "");
  const auto prefix = statePrefix(1);
  EXPECT_NE(std::search(bytes.begin(), bytes.end(), prefix.begin(), prefix.end()), bytes.end());
  scene.Clear();
  ASSERT_EQ(kalohost::LoadSceneFromBytes(scene, bytes), "");
  EXPECT_EQ(kalohost::DumpScene(scene), before);
  ReferenceTarget* back = scene.Find(MSTR(u"KaloGLSLMtl"));
  ASSERT_NE(back, nullptr);
  ASSERT_EQ(back->NumRefs(), 2);
  // The same layout: the reloaded shader keeps the user's values.
  EXPECT_FLOAT_EQ(back->GetParamBlock(1)->GetFloat(503, 0, 2), 0.125f);
  EXPECT_FLOAT_EQ(back->GetParamBlock(1)->GetFloat(513, 0, 0), 7.5f);
  EXPECT_EQ(MSTR(back->GetParamBlock(0)->GetStr(13, 0)), MSTR(u"file 'tint.frag' loaded successfully"));
}

TEST_F(GlslInHost, ADamagedStateChunkIsRefusedWithAMessage) {
  ReferenceTarget* m = create("KaloGLSLMtl");
  ASSERT_NE(m, nullptr);
  m->GetParamBlock(0)->SetValue(0, 0, MSTR::FromUTF8(shader).data());
  std::vector<unsigned char> bytes;
  ASSERT_EQ(kalohost::SaveSceneToBytes(scene, bytes), "");
  const auto prefix = statePrefix(1);
  const auto at = std::search(bytes.begin(), bytes.end(), prefix.begin(), prefix.end());
  ASSERT_NE(at, bytes.end());
  std::vector<unsigned char> damaged = bytes;
  const std::size_t count = static_cast<std::size_t>(at - bytes.begin()) + 4;
  for (int i = 0; i < 4; i++) damaged[count + i] = 0xff;
  kalohost::Scene other;
  const std::string error = kalohost::LoadSceneFromBytes(other, damaged);
  EXPECT_NE(error, "");
  EXPECT_NE(error.find("KaloGLSLMtl"), std::string::npos) << error;
  EXPECT_EQ(other.Count(), 0);
  // The sound file still loads whole.
  kalohost::Scene again;
  EXPECT_EQ(kalohost::LoadSceneFromBytes(again, bytes), "");
  EXPECT_EQ(again.Count(), 1);
  again.Clear();
  other.Clear();
}

}  // namespace
