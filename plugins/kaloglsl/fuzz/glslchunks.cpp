// The GLSL material's chunks (host base, state) as a scene file hands them
// to its Load: a load that succeeds saves again and loads back with the same
// state.
#include "glslplugin.h"
#include "kalofuzz.h"
#include "max/io/isave.h"

using KaloGLSL::KaloGLSLMtl;

void kalofuzz::seeds(std::vector<Seed>& out) {
  auto* m = new KaloGLSLMtl();
  m->setTweakBlockCount(2);
  m->tweakLayoutKey = 0x0123456789abcdefull;
  MemorySave now;
  if (m->Save(&now) != IO_OK) kalofuzz::fail("the GLSL material cannot be saved");
  out.push_back({"glslmtl_current", now.Bytes()});
  m->DeleteMe();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto* m = new KaloGLSLMtl();
  MemoryLoad in(data, size);
  if (m->Load(&in) == IO_OK) {
    kalofuzz::check(m->tweakBlockCount() <= static_cast<int>(KaloGLSL::kMaxTweakBlocks), "a count beyond the bound");
    in.RunPostLoadCallbacks();
    MemorySave again;
    kalofuzz::check(m->Save(&again) == IO_OK, "a loaded GLSL material cannot be saved");
    auto* back = new KaloGLSLMtl();
    MemoryLoad in2(again.Bytes().data(), again.Bytes().size());
    kalofuzz::check(back->Load(&in2) == IO_OK, "a saved GLSL material does not load");
    in2.RunPostLoadCallbacks();
    kalofuzz::check(back->tweakBlockCount() == m->tweakBlockCount(), "a saved GLSL material loads another count");
    kalofuzz::check(back->tweakLayoutKey == m->tweakLayoutKey, "a saved GLSL material loads another key");
    kalofuzz::check(back->dataVersion == 5, "a saved GLSL material loads an old version");
    back->DeleteMe();
  }
  m->DeleteMe();
  return 0;
}
