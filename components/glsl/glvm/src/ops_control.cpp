// Control flow, calls and returns.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "internal.h"

namespace KUtils::glvm_detail {

namespace {

// Moves execution within the code and between frames. Jumps add to the current frame's pc; a call
// either runs a native function on the caller's slots or adds a frame whose first locals are the
// arguments already on the caller's stack. Frames therefore overlap on one value stack, and a
// returned value goes into the slot just below the arguments, which the caller has to set aside
// before pushing them. The caller's top still counts the arguments after the return. A run ends
// through halt, both on errors and on a return from the outermost frame.
void nop(GlvmMachine*) {}

void unimplementedU16(GlvmMachine* m) {
  std::uint16_t skipped;
  // Halts just when the operand could be read, so a failed fetch is not given a second reason.
  if (fetch(m, skipped)) halt(m, glvmerr::NotImplemented);
}

void unimplementedU8(GlvmMachine* m) {
  std::uint8_t skipped;
  if (fetch(m, skipped)) halt(m, glvmerr::NotImplemented);
}

void unimplemented(GlvmMachine* m) { halt(m, glvmerr::NotImplemented); }

void jump(GlvmMachine* m) {
  std::int32_t d;
  if (!fetch(m, d)) return;
  // The offset counts from the end of the operand, since fetch has already moved pc. Unsigned
  // addition wraps, so a negative d goes back: 20 + 0xfffffff8 is 12.
  current(m).pc += std::uint32_t(d);
}

void jumpIfFalse(GlvmMachine* m) {
  std::int32_t d;
  if (!fetch(m, d) || !have(m, 1)) return;
  const std::int32_t c = top(m)->i[0];
  // Popped on both paths, so the stack depth is the same whether or not the jump is taken.
  pop(m);
  if (c == 0) current(m).pc += std::uint32_t(d);
}

void callNative(GlvmMachine* m, const GlvmFunction& fn) {
  const GlvmNativeTable& t = m->startup->natives;
  if (fn.nativeIndex < 0 || fn.nativeIndex >= t.count || !t.entries || !t.entries[fn.nativeIndex]) {
    halt(m, glvmerr::NoNative);
    return;
  }
  const GlvmNativeEntry& e = *t.entries[fn.nativeIndex];
  if (!e.function) {
    halt(m, glvmerr::UnresolvedNative);
    return;
  }
  // The arguments, and below them the result slot, are the caller's.
  const int wantResult = fn.nativeResultType != -1 ? 1 : 0;
  if (!have(m, fn.paramCount + wantResult)) return;
  // With two parameters args is the slot one below the top and the result lies below that. With
  // none, args points one above the top, so args - 1 is the top itself.
  GlvmValue* args = top(m, int(fn.paramCount) - 1);
  GlvmValue* result = args - 1;
  // A result type of 0 or more is a struct index, and its block must exist before the native
  // function runs. Other negative types than -1 use the slot's own words.
  if (fn.nativeResultType >= 0) {
    const GlvmProgram* p = m->program;
    if (!p->structTypes || std::uint32_t(fn.nativeResultType) >= p->structCount ||
        !p->structTypes[fn.nativeResultType]) {
      halt(m, glvmerr::UnknownType);
      return;
    }
    if (!glvmValueCreate(result, p->structTypes[fn.nativeResultType]->byteSize, nullptr, m->pool)) {
      halt(m, glvmerr::NoMemory);
      return;
    }
  }
  GlvmNativeCall call{
      wantResult ? result : nullptr, fn.paramCount ? args : nullptr, fn.paramCount, t.context, e.user, 0};
  e.function(&call);
}

void call(GlvmMachine* m) {
  std::uint16_t index;
  if (!fetch(m, index)) return;
  const GlvmProgram* p = m->program;
  const GlvmFunction* fn = index < p->functionCount && p->functions ? p->functions[index] : nullptr;
  if (!fn) {
    halt(m, glvmerr::InvalidFunction);
    return;
  }
  if (fn->nativeIndex != -1) {
    callNative(m, *fn);
    return;
  }
  // The sum is taken in 64 bits, since offset 0xfffffff0 plus length 0x20 would wrap to 0x10 and
  // pass. Parameters are the first locals, so they cannot outnumber them.
  if (fn->codeLength == 0 || std::uint64_t(fn->codeOffset) + fn->codeLength > p->codeSize ||
      (fn->localCount && !fn->locals) || fn->paramCount > fn->localCount) {
    halt(m, glvmerr::InvalidFunction);
    return;
  }
  if (!have(m, fn->paramCount)) return;
  GlvmFrame& caller = current(m);
  // With the caller's top at 5 and two parameters, the base is slot 4, so the arguments become
  // locals 0 and 1 without a copy.
  GlvmValue* base = caller.base + caller.top - int(fn->paramCount) + 1;
  const long last = long(base - m->stack) + long(fn->localCount) - 1;
  if (last >= m->stackCapacity) {
    halt(m, glvmerr::StackOverflow);
    return;
  }
  // Calls nest at most kGlvmMaxFrames deep: a function without locals
  // takes no value slots, and an image that calls itself would otherwise
  // grow the frames until its budget is spent.
  if (m->frame + 1 >= kGlvmMaxFrames) {
    halt(m, glvmerr::StackOverflow);
    return;
  }
  if (m->frame + 1 >= m->frameCapacity) {
    const std::size_t grown = std::size_t(m->frameCapacity) + kGlvmFrameBlock;
    // May move the frames, so the caller reference must not be used afterwards; base points into
    // the value stack and stays valid. The old array is kept if this fails.
    auto* frames = static_cast<GlvmFrame*>(std::realloc(m->frames, grown * sizeof(GlvmFrame)));
    if (!frames) {
      halt(m, glvmerr::NoMemory);
      return;
    }
    m->frames = frames;
    m->frameCapacity = int(grown);
  }
  m->frame += 1;
  GlvmFrame& f = m->frames[m->frame];
  f.function = fn;
  f.code = p->code + fn->codeOffset;
  f.codeLength = fn->codeLength;
  f.base = base;
  f.pc = 0;
  f.top = int(fn->localCount) - 1;
  // Starts after the parameters, which already hold the arguments.
  for (int k = fn->paramCount; k < fn->localCount; ++k) {
    if (!initialiseSlot(m, base + k, fn->locals[k])) {
      halt(m, glvmerr::NoMemory);
      return;
    }
  }
}

void ret(GlvmMachine* m) {
  // Locals from paramCount on are released; the arguments stay in the caller's slots. This must
  // precede the frame change because it works on the current frame.
  releaseLocals(m, current(m).function->paramCount);
  if (m->frame > 0)
    m->frame -= 1;
  else
    halt(m, glvmerr::None);
}

void retValue(GlvmMachine* m) {
  if (m->frame == 0) {
    releaseLocals(m, 0);
    halt(m, glvmerr::None);
    return;
  }
  if (!have(m, 1)) return;
  GlvmFrame& f = current(m);
  const GlvmFrame& caller = m->frames[m->frame - 1];
  GlvmValue* result = f.base - 1;
  // The result slot must be an operand slot of the caller.
  if (result < caller.base + localCount(caller)) {
    halt(m, glvmerr::ExecutionError);
    return;
  }
  GlvmValue* t = top(m);
  if (t != result) {
    *result = *t;
    // The block now belongs to the result slot; without this, two slots would hold the same
    // pointer and it could be released twice.
    t->heap = nullptr;
  }
  releaseLocals(m, f.function->paramCount);
  m->frame -= 1;
}

void discard(GlvmMachine* m) { halt(m, glvmerr::Discarded); }
void haltRun(GlvmMachine* m) { halt(m, glvmerr::Halted); }

}  // namespace

void fillControlRoutines(Routine* r) {
  using namespace glvmop;
  for (int op : {NOP, NOP_45, NOP_46, NOP_49, NOP_50, NOP_51}) r[op] = nop;
  r[UNIMPLEMENTED_10] = unimplementedU16;
  r[CALL] = call;
  r[JUMP_IF_FALSE] = jumpIfFalse;
  r[JUMP] = jump;
  r[RETURN] = ret;
  r[RETURN_VALUE] = retValue;
  r[RETURN_VALUE_B] = retValue;
  r[DISCARD] = discard;
  r[HALT] = haltRun;
  for (int op : {UNIMPLEMENTED_196, UNIMPLEMENTED_200, UNIMPLEMENTED_201}) r[op] = unimplemented;
  for (int op : {UNIMPLEMENTED_197, UNIMPLEMENTED_198, UNIMPLEMENTED_199}) r[op] = unimplementedU8;
}

}  // namespace KUtils::glvm_detail
