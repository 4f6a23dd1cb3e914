// Program images from outside: the loader accepts an image or refuses it
// with a code, never reading past the bytes; an accepted image saves back
// to bytes that load to the same image and, under a small instruction
// budget, runs to an end with the machine idle, whatever it loops or calls.
#include <cstring>

#include "glvm/hostrequests.h"
#include "glvm/image.h"
#include "glvm/machine.h"
#include "glvm/opcodes.h"
#include "glvmtest/assembler.h"
#include "glvmtest/foundimages.h"
#include "kalofuzz.h"

using namespace KUtils;

namespace {

// The output slots as the host declares them (the call record by its type).
void noteColor(const float*, KUtils::glvmhost::CallRecord*) {}
void noteDepth(float, KUtils::glvmhost::CallRecord*) {}
void noteRecord(void*) {}

// A program over the element-path, constructor, math, noise, texture and
// host groups, so that mutations start from their operand forms.
std::vector<std::uint8_t> groupsProgram() {
  using namespace glvmtest;
  using namespace glvmop;
  ProgramBuilder b;
  Var a, v;
  a.type = glvmtype::Float;
  v.type = glvmtype::Vec3;
  v.memberOffset = 4;
  const int t = b.addStruct(16, {a, v});
  Var color;
  color.type = glvmtype::Vec4;
  color.outputIndex = 0;
  b.colorOutput(b.addGlobal(color)).outputTableSize(1);
  Var s;
  s.type = std::int16_t(t);
  b.addGlobal(s);
  Var arr;
  arr.type = glvmtype::Vec4;
  arr.arrayCount = 3;
  b.addGlobal(arr);
  Assembler c;
  c.pushFloat(0.5f).op(PUSH_VEC4_ONE).op(SWIZZLE_A, {0, 2, 0x0e}).pushFloat(2).op(MAKE_VEC4_A, {3}, {1, 2, 1});
  c.op(NOISE3, {3}).op(SIN, {4}).op(STORE_GLOBAL, {0});
  c.pushFloat(1).op(STORE_GLOBAL_CPATH, {0, 1}, {-(2 << 8 | 3 | 1 << 2)});
  c.pushFloat(3).op(PUSH_VEC4_ZERO).op(MAKE_STRUCT, {t}).op(STORE_GLOBAL, {1});
  c.op(LOAD_GLOBAL, {1}).op(LOAD_MEMBER, {std::int64_t(t), 1}).op(LENGTH, {3}).op(PUSH_INT_1);
  c.op(STORE_GLOBAL_PATH, {2, 1});
  c.op(LOAD_GLOBAL, {2}).op(PUSH_INDEX_U8, {2}).op(ELEMENT_AT, {glvmtype::Vec4}).op(PUSH_INDEX_U8, {1});
  c.op(COMPONENT_AT_A, {4}).op(FLOAT_TO_INT, {1}).op(INT_TO_FLOAT, {1}).op(POP);
  c.op(PUSH_VEC4_ZERO).op(PUSH_VEC4_ONE).op(TEXTURE, {0x48}).op(DFDX, {0}).op(MAKE_MAT2, {1}, {4});
  c.op(INVERSE, {2}).op(DETERMINANT, {2}).op(POP);
  c.op(LOAD_GLOBAL, {1}).op(CALL_HOST, {297}).op(RETURN);
  b.addFunction(0, {}, c.bytes());
  return b.image();
}

}  // namespace

void kalofuzz::seeds(std::vector<Seed>& out) {
  using namespace glvmtest;
  ProgramBuilder b;
  Var m0;
  m0.type = glvmtype::Vec3;
  m0.name = "p";
  const int t = b.addStruct(16, {m0});
  Var color;
  color.type = glvmtype::Vec4;
  color.outputIndex = 0;
  b.colorOutput(b.addGlobal(color)).outputTableSize(1);
  Var s;
  s.type = std::int16_t(t);
  s.flags = 0x9;
  b.addGlobal(s);
  Assembler a;
  auto skip = a.label();
  a.op(glvmop::PUSH_INT_1).jump(glvmop::JUMP_IF_FALSE, skip).op(glvmop::PUSH_VEC4_ONE).op(glvmop::PUSH_VEC4_ZERO);
  a.op(glvmop::ADD_F, {4})
      .op(glvmop::STORE_GLOBAL, {0})
      .bind(skip)
      .op(glvmop::LOAD_GLOBAL, {1})
      .op(glvmop::POP_RELEASE);
  a.op(glvmop::RETURN);
  Var l;
  l.type = glvmtype::IVec2;
  l.initial = ints({1, 2});
  b.addFunction(0, {l}, a.bytes());
  b.addNative(0, 0, std::int16_t(t));
  out.push_back({"program", b.image()});
  out.push_back({"groups", groupsProgram()});
  ProgramBuilder tiny;
  tiny.addFunction(0, {}, Assembler().op(glvmop::HALT).bytes());
  out.push_back({"halt", tiny.image()});
  // What the target found before: a conversion of a view that freed a wild
  // pointer, a loop that never ended, a loop that made blocks without end.
  out.push_back({"found-wild-free", glvmtest::wildFreeImage()});
  out.push_back({"found-timeout", glvmtest::timeoutImage()});
  out.push_back({"found-growing", glvmtest::growingImage()});
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  GlvmImage* img = nullptr;
  if (glvmLoadImage(data, size, &img) != 0) return 0;
  const GlvmProgram* p = glvmImageProgram(img);
  std::vector<std::uint8_t> saved;
  kalofuzz::check(glvmSaveImage(*p, saved), "a loaded image saves");
  GlvmImage* again = nullptr;
  kalofuzz::check(glvmLoadImage(saved.data(), saved.size(), &again) == 0, "a saved image loads");
  std::vector<std::uint8_t> twice;
  glvmSaveImage(*glvmImageProgram(again), twice);
  kalofuzz::check(twice == saved, "saving is stable");
  glvmFreeImage(again);
  {
    GlvmCallbacks table{};
    table.slot[0] = reinterpret_cast<void*>(&noteColor);
    table.slot[1] = reinterpret_cast<void*>(&noteDepth);
    table.slot[63] = reinterpret_cast<void*>(&noteRecord);
    const GlvmCallbacks* t = &table;
    GlvmMachine* m = glvmNewMachine(&t);
    glvmSetInstructionBudget(m, 20000);
    // The machine's pool bound (256 MB) is what a shader may take; under the
    // fuzzer's 256 MB for the whole run a smaller one reaches the same
    // refusal: the allocation that would pass it fails and the run stops.
    if (m->pool) m->pool->growthLimit = std::uint64_t(32) << 20;
    GlvmStartupInfo s{};
    for (int run = 0; run < 2; ++run) glvmRun(m, p, &s);
    kalofuzz::check(m->state == GlvmIdle, "a run leaves the machine idle");
    glvmFreeMachine(m);
  }
  glvmFreeImage(img);
  return 0;
}
