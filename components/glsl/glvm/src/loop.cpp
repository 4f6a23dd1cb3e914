// The instruction loop. The frame's position, code and operand stack live in
// locals while the instructions most shaders spend their time in (variable
// loads and stores, constants, scalar and short-vector arithmetic,
// comparisons, jumps) are carried out here in place: their operands are read
// once, behind one check that the whole instruction lies within the frame's
// code, and their values are moved slot to slot without a detour through a
// copy. Each of them ends in a dispatch of its own, so that the processor
// predicts the next instruction from the one before. Whatever such an
// instruction finds out of the ordinary (a heap value, a slot it lacks, an
// operand past the code, a full stack) it leaves untouched to its routine in
// the table, which decides it exactly as every other instruction is decided;
// so are all the other instructions.
#include <cstring>

#include "internal.h"
#include "opbodies.h"

namespace KUtils::glvm_detail {

using namespace ops;

// Every instruction, calls and jumps alike, counts against the run's budget,
// so that no image, however it loops or recurses, runs without end.
void runUndecoded(GlvmMachine* m, std::uint64_t left) {
  if (m->state != GlvmRunning) return;
  // The label of each opcode byte, eight to a line.
  // clang-format off
  static const void* const dispatch[256] = {
      &&nop, &&loadLocal, &&loadGlobal, &&slow, &&storeLocal, &&slow, &&slow, &&storeGlobal,  // 0
      &&slow, &&slow, &&slow, &&storeLocalKeep, &&pop, &&slow, &&slow, &&slow,  // 8
      &&pushU8, &&pushWord, &&pushWord, &&slow, &&slow, &&pushSmall, &&pushSmall, &&pushSmall,  // 16
      &&pushSmall, &&pushSmall, &&pushSmall, &&pushSmall, &&pushSmall, &&pushSmall, &&pushSmall, &&pushSmall,  // 24
      &&pushFOne, &&dup, &&slow, &&slow, &&slow, &&slow, &&jumpIfFalse, &&jump,  // 32
      &&slow, &&slow, &&slow, &&slow, &&slow, &&nop, &&nop, &&slow,  // 40
      &&slow, &&nop, &&nop, &&nop, &&makeVec2, &&makeVec3, &&makeVec4, &&makeVec2,  // 48
      &&makeVec3, &&makeVec4, &&makeVec2, &&makeVec3, &&makeVec4, &&slow, &&slow, &&slow,  // 56
      &&slow, &&slow, &&slow, &&slow, &&slow, &&intToFloat, &&slow, &&slow,  // 64
      &&slow, &&slow, &&slow, &&addI, &&addF, &&addFVS, &&addFSV, &&subI,  // 72
      &&subF, &&subFVS, &&subFSV, &&slow, &&divF, &&slow, &&divFSV, &&mulI,  // 80
      &&mulF, &&slow, &&slow, &&slow, &&slow, &&slow, &&slow, &&slow,  // 88
      &&slow, &&slow, &&slow, &&slow, &&ltI, &&ltF, &&gtI, &&gtF,  // 96
      &&leI, &&leF, &&geI, &&geF, &&slow, &&slow, &&slow, &&slow,  // 104
      &&slow, &&slow, &&slow, &&slow, &&slow, &&slow, &&slow, &&negI,  // 112
      &&negF, &&incI, &&incF, &&decI, &&decF, &&slow, &&slow, &&slow,  // 120
      &&slow, &&slow, &&slow, &&slow, &&slow, &&slow, &&powF, &&slow,  // 128
      &&slow, &&slow, &&slow, &&slow, &&slow, &&slow, &&slow, &&slow,  // 136
      &&slow, &&slow, &&slow, &&slow, &&slow, &&minF, &&slow, &&maxF,  // 144
      &&slow, &&slow, &&mixVVS, &&slow, &&slow, &&slow, &&slow, &&slow,  // 152
      &&slow, &&slow, &&dot, &&slow, &&normalize, &&slow, &&slow, &&slow,  // 160
      &&mulF, &&slow, &&slow, &&slow, &&slow, &&slow, &&slow, &&slow,  // 168
      &&slow, &&slow, &&slow, &&slow, &&slow, &&slow, &&slow, &&slow,  // 176
      &&slow, &&slow, &&slow, &&slow, &&slow, &&slow, &&slow, &&slow,  // 184
      &&slow, &&slow, &&slow, &&slow, &&slow, &&slow, &&slow, &&slow,  // 192
      &&slow, &&slow, &&slow, &&slow, &&slow, &&slow, &&slow, &&slow,  // 200
      &&slow, &&slow, &&slow, &&slow, &&slow, &&slow, &&slow, &&slow,  // 208
      &&slow, &&slow, &&slow, &&slow, &&slow, &&slow, &&slow, &&slow,  // 216
      &&slow, &&slow, &&slow, &&slow, &&slow, &&slow, &&slow, &&slow,  // 224
      &&slow, &&slow, &&slow, &&slow, &&slow, &&slow, &&slow, &&slow,  // 232
      &&slow, &&slow, &&slow, &&slow, &&slow, &&slow, &&slow, &&slow,  // 240
      &&slow, &&slow, &&slow, &&slow, &&slow, &&slow, &&slow, &&slow,  // 248
  };
  // clang-format on

  GlvmFrame* f;
  const std::uint8_t* code;
  std::uint32_t pc, end;
  GlvmValue* base;
  GlvmValue* sp;      // the top slot
  GlvmValue* lowest;  // the last local: the operand slots lie above it
  GlvmValue* limit;   // one past the value stack
  std::int32_t locals, liveGlobals;
  const GlvmVariable* localTable;
  const GlvmVariable* globalTable;
  GlvmValue* globals;
  std::uint8_t op;
  // A pushed constant: its word and its instruction's length.
  std::uint32_t word, length;

  const auto enter = [&] {
    f = &m->frames[m->frame];
    code = f->code;
    pc = f->pc;
    end = f->codeLength;
    base = f->base;
    sp = base + f->top;
    locals = localCount(*f);
    lowest = base + locals - 1;
    // Without a table no local is there to load or store.
    localTable = f->function ? f->function->locals : nullptr;
    if (!localTable) locals = 0;
    limit = m->stack + m->stackCapacity;
    liveGlobals = m->liveGlobals;
    globalTable = m->program->globals;
    globals = m->stack;
  };
  const auto leave = [&] {
    f->pc = pc;
    f->top = std::int32_t(sp - base);
  };
  enter();

// Budget, position, then the instruction's own code.
#define NEXT                                              \
  do {                                                    \
    if (__builtin_expect(left-- == 0, 0)) goto timedOut;  \
    if (__builtin_expect(pc >= end, 0)) goto outsideCode; \
    op = code[pc];                                        \
    goto* dispatch[op];                                   \
  } while (0)
// The instruction's operands lie within the code.
#define NEED_BYTES(n) \
  if (end - pc <= (n)) goto slow
// Its operand bytes.
#define operand (code + pc + 1)
// The k top slots lie above the locals.
#define NEED_SLOTS(k) \
  if (sp - (k) < lowest) goto slow
// The value stack has a slot to push onto.
#define NEED_ROOM \
  if (sp + 1 >= limit) goto slow
// A component count of at most the 16 words of a slot, read into n.
#define NEED_COUNT        \
  NEED_BYTES(1);          \
  const int n = *operand; \
  if (n > 16) goto slow
// A vector constructor's arguments, each of at most 16 words, on as many
// slots above the locals; the first becomes the vector.
#define MAKE_VECTOR                                               \
  NEED_BYTES(2);                                                  \
  const int args = readU16(operand);                              \
  if (args == 0 || end - pc - 3 < std::uint32_t(args)) goto slow; \
  const std::uint8_t* counts = operand + 2;                       \
  for (int k = 0; k < args; ++k)                                  \
    if (counts[k] > 16) goto slow;                                \
  GLVM_MAKE_VECTOR_STEP(args, counts, w);                         \
  pc += 3 + args;                                                 \
  NEXT

  NEXT;

nop:
  pc += 1;
  NEXT;

loadLocal : {
  NEED_BYTES(2);
  const std::uint16_t k = readU16(operand);
  if (k >= locals) goto slow;
  const GlvmVariable& d = localTable[k];
  if (glvmIsHeapVariable(d)) goto slow;
  NEED_ROOM;
  GlvmValue* var = base + k;
  // A counter's step, `LOAD_LOCAL k, INC_I 1 (or DEC_I 1), STORE_LOCAL k`,
  // at once when all three lie within the code and the budget has room for
  // the two after this one; the pushed slot is left as the store's pop
  // leaves it.
  if (d.byteSize == 4 && end - pc > 7 && operand[3] == 1 && operand[4] == glvmop::STORE_LOCAL &&
      readU16(operand + 5) == k && left >= 2 && sp >= lowest && sp + 1 != var) {
    const std::uint8_t step = operand[2];
    if (step == glvmop::INC_I || step == glvmop::DEC_I) {
      counterStepWords(var, sp, step == glvmop::INC_I);
      left -= 2;
      pc += 8;
      NEXT;
    }
  }
  sp += 1;
  sp->heap = nullptr;
  copyInline(sp, var, d.byteSize);
  pc += 3;
  NEXT;
}

loadGlobal : {
  NEED_BYTES(2);
  const std::uint16_t k = readU16(operand);
  if (k >= liveGlobals) goto slow;
  const GlvmVariable& d = globalTable[k];
  if (glvmIsHeapVariable(d)) goto slow;
  NEED_ROOM;
  sp += 1;
  sp->heap = nullptr;
  copyInline(sp, globals + k, d.byteSize);
  pc += 3;
  NEXT;
}

storeLocal:
storeLocalKeep : {
  NEED_BYTES(2);
  const std::uint16_t k = readU16(operand);
  if (k >= locals) goto slow;
  const GlvmVariable& d = localTable[k];
  if (glvmIsHeapVariable(d)) goto slow;
  NEED_SLOTS(1);
  GlvmValue* var = base + k;
  if (sp == var) goto slow;
  copyInline(var, sp, d.byteSize);
  if (op == glvmop::STORE_LOCAL) {
    sp->heap = nullptr;
    sp -= 1;
  }
  pc += 3;
  NEXT;
}

storeGlobal : {
  NEED_BYTES(2);
  const std::uint16_t k = readU16(operand);
  if (k >= liveGlobals) goto slow;
  const GlvmVariable& d = globalTable[k];
  if (glvmIsHeapVariable(d)) goto slow;
  NEED_SLOTS(1);
  GlvmValue* var = globals + k;
  if (sp == var) goto slow;
  storeGlobalValue(m, var, sp, d, d.byteSize);
  sp->heap = nullptr;
  sp -= 1;
  pc += 3;
  NEXT;
}

pop : {
  GLVM_POP_STEP;
  pc += 1;
  NEXT;
}

pushU8:
  NEED_BYTES(1);
  NEED_ROOM;
  word = *operand;
  length = 2;
  goto pushed;

pushWord:
  NEED_BYTES(4);
  NEED_ROOM;
  word = readU32(operand);
  length = 5;
  goto pushed;

pushSmall:  // PUSH_INT_0 to PUSH_INT_9, PUSH_FZERO (the word 0)
  NEED_ROOM;
  word = op == glvmop::PUSH_FZERO ? 0u : std::uint32_t(op - glvmop::PUSH_INT_0);
  length = 1;
  goto pushed;

pushFOne:
  NEED_ROOM;
  word = 0x3f800000u;  // 1.0f
  length = 1;
  goto pushed;

pushed:
  sp[1].heap = nullptr;
  sp[1].u[0] = word;
  // A constant is most often the right operand of a scalar operation: that
  // one is carried out at once, from the word, when both instructions lie
  // within the code, the budget has room for the second and its left
  // operand is an inline slot above the locals. The constant's slot is
  // left as the operation's pop leaves it.
  if (end - pc > length + 1 && code[pc + length + 1] == 1 && left != 0 && sp - 1 >= lowest && !sp->heap) {
    if (!pushedOperation(code[pc + length], sp->f[0], word)) goto notFused;
    left -= 1;
    pc += length + 2;
    NEXT;
  }
notFused:
  sp += 1;
  pc += length;
  NEXT;

dup : {
  GLVM_DUP_STEP;
  pc += 1;
  NEXT;
}

jump:
  NEED_BYTES(4);
  pc += 5 + readU32(operand);
  NEXT;

jumpIfFalse : {
  NEED_BYTES(4);
  const std::uint32_t d = readU32(operand);
  GLVM_POP_CONDITION_STEP;
  pc += 5;
  if (c == 0) pc += d;
  NEXT;
}

#define BINARY(label, body) \
  label : {                 \
    NEED_COUNT;             \
    GLVM_BINARY_STEP(body); \
    pc += 2;                \
    NEXT;                   \
  }
  GLVM_BINARY_OPS(BINARY)
#undef BINARY

// Scalar comparisons: no operand, the answer a word in the left slot.
// A comparison is most often a loop's or a branch's condition: a
// JUMP_IF_FALSE right after it is taken at once when it lies within the
// code and the budget has room for it.
#define COMPARE(label, field, relation)                                       \
  label : {                                                                   \
    GLVM_COMPARE_STEP(field, relation);                                       \
    if (end - pc > 5 && code[pc + 1] == glvmop::JUMP_IF_FALSE && left != 0) { \
      left -= 1;                                                              \
      sp -= 2;                                                                \
      pc += holds ? 6 : 6 + readU32(code + pc + 2);                           \
      NEXT;                                                                   \
    }                                                                         \
    sp -= 1;                                                                  \
    pc += 1;                                                                  \
    NEXT;                                                                     \
  }
  GLVM_COMPARE_OPS(COMPARE)
#undef COMPARE

#define UNARY(label, body) \
  label : {                \
    NEED_COUNT;            \
    GLVM_UNARY_STEP(body); \
    pc += 2;               \
    NEXT;                  \
  }
  GLVM_UNARY_OPS(UNARY)
#undef UNARY

// Constructors of vectors: a u16 argument count, a component count each.
makeVec2 : {
  constexpr int w = 2;
  MAKE_VECTOR;
}
makeVec3 : {
  constexpr int w = 3;
  MAKE_VECTOR;
}
makeVec4 : {
  constexpr int w = 4;
  MAKE_VECTOR;
}

mixVVS : {
  NEED_COUNT;
  GLVM_MIX_STEP(n);
  pc += 2;
  NEXT;
}

slow:
  // The routine reads its operands itself, from just past the opcode.
  pc += 1;
  leave();
  {
    const std::int32_t frame = m->frame;
    const GlvmFrame* frames = m->frames;
    kRoutineTable[op](m);
    if (m->state != GlvmRunning) return;
    // Within the same frame only the position and the top can have moved;
    // a call or a return enters the frame now current.
    if (m->frame == frame && m->frames == frames) {
      pc = f->pc;
      sp = base + f->top;
    } else {
      enter();
    }
  }
  NEXT;

timedOut:
  leave();
  halt(m, glvmerr::TimedOut);
  return;

outsideCode:
  leave();
  halt(m, glvmerr::InvalidFunction);
  return;

#undef NEXT
#undef operand
#undef NEED_BYTES
#undef NEED_SLOTS
#undef NEED_ROOM
#undef NEED_COUNT
#undef MAKE_VECTOR
}

void runInstructionsByRoutines(GlvmMachine* m) {
  std::uint64_t left = m->instructionBudget;
  while (m->state == GlvmRunning) {
    if (left-- == 0) {
      halt(m, glvmerr::TimedOut);
      break;
    }
    GlvmFrame& f = m->frames[m->frame];
    if (f.pc >= f.codeLength) {
      halt(m, glvmerr::InvalidFunction);
      break;
    }
    const std::uint8_t op = f.code[f.pc++];
    kRoutineTable[op](m);
  }
}

void runUndecodedInstructions(GlvmMachine* m) { runUndecoded(m, m->instructionBudget); }

void (*instructionLoop)(GlvmMachine* m) = runInstructions;

}  // namespace KUtils::glvm_detail
