// Program images from outside: the loader accepts an image or refuses it
// with a code, never reading past the bytes; an accepted image that cannot
// loop runs to an end with the machine idle, and saves back to bytes that
// load to the same image.
#include <cstring>

#include "glvm/image.h"
#include "glvm/machine.h"
#include "glvm/opcodes.h"
#include "glvmtest/assembler.h"
#include "kalofuzz.h"

using namespace KUtils;

namespace {

// Only forward jumps and no calls: every run ends.
bool ends(const GlvmProgram* p) {
  for (int f = 0; f < p->functionCount; ++f) {
    const GlvmFunction* fn = p->functions[f];
    // Null entries and native functions have no bytecode here to scan.
    if (!fn || fn->nativeIndex != -1) continue;
    const std::uint8_t* code = p->code + fn->codeOffset;
    std::size_t at = 0;
    while (at < fn->codeLength) {
      const std::size_t n = glvmInstructionLength(code + at, fn->codeLength - at);
      // Zero marks a cut or unknown instruction; without this break the offset would stop
      // advancing and the scan would not end.
      if (n == 0) break;
      const std::uint8_t op = code[at];
      if (op == glvmop::CALL) return false;
      if (op == glvmop::JUMP || op == glvmop::JUMP_IF_FALSE) {
        // The jump distance follows the opcode byte unaligned, so it is copied out. The nonzero
        // length above guarantees that its four bytes lie within the code. A negative distance
        // goes backwards and could form a loop.
        std::int32_t d;
        std::memcpy(&d, code + at + 1, 4);
        if (d < 0) return false;
      }
      at += n;
    }
  }
  return true;
}

void noteColor(const float*, void*) {}
void noteDepth(float, void*) {}
void noteRecord(void*) {}

}  // namespace

// Starting images for the fuzzer: one that combines a struct type, globals, a jump, an initialised
// local and a native function, and one holding a lone HALT.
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
  // The pushed 1 counts as true, so the jump is not taken and the sum of the two vectors goes to
  // global 0, the colour output. Code after the label loads global 1, the struct, and drops it
  // with the releasing pop.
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
  ProgramBuilder tiny;
  tiny.addFunction(0, {}, Assembler().op(glvmop::HALT).bytes());
  out.push_back({"halt", tiny.image()});
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  GlvmImage* img = nullptr;
  // Refusal is a normal outcome for arbitrary bytes, so it ends the input without a failure.
  if (glvmLoadImage(data, size, &img) != 0) return 0;
  const GlvmProgram* p = glvmImageProgram(img);
  std::vector<std::uint8_t> saved;
  kalofuzz::check(glvmSaveImage(*p, saved), "a loaded image saves");
  GlvmImage* again = nullptr;
  kalofuzz::check(glvmLoadImage(saved.data(), saved.size(), &again) == 0, "a saved image loads");
  std::vector<std::uint8_t> twice;
  glvmSaveImage(*glvmImageProgram(again), twice);
  // Compares two saves rather than a save with the input, so an accepted input need not be laid
  // out byte for byte as the saver writes it.
  kalofuzz::check(twice == saved, "saving is stable");
  glvmFreeImage(again);
  if (ends(p)) {
    GlvmCallbacks table{};
    table.slot[0] = reinterpret_cast<void*>(&noteColor);
    table.slot[1] = reinterpret_cast<void*>(&noteDepth);
    table.slot[63] = reinterpret_cast<void*>(&noteRecord);
    const GlvmCallbacks* t = &table;
    GlvmMachine* m = glvmNewMachine(&t);
    GlvmStartupInfo s{};
    // The second run starts on whatever the first left in the machine. Return codes are ignored
    // because a run may properly end in an error; only the idle state afterwards is required.
    for (int run = 0; run < 2; ++run) glvmRun(m, p, &s);
    kalofuzz::check(m->state == GlvmIdle, "a run leaves the machine idle");
    glvmFreeMachine(m);
  }
  // p was obtained from img, so the image is freed only after the last run and save.
  glvmFreeImage(img);
  return 0;
}
