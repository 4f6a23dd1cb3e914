#include <cstring>

#include "internal.h"

namespace KUtils {

using namespace glvm_detail;

namespace {

using ColorSlot = void (*)(const float*, glvmhost::CallRecord*);
using DepthSlot = void (*)(float, glvmhost::CallRecord*);
using RecordSlot = void (*)(void*);

void* variableData(GlvmValue& s) { return s.heap ? static_cast<void*>(s.heap) : static_cast<void*>(s.u); }

void fillHostVariable(GlvmMachine* m, int i) {
  const GlvmVariable& d = m->program->globals[i];
  GlvmValue& s = m->stack[i];
  if (auto init = reinterpret_cast<RecordSlot>(m->callbacks.slot[30])) {
    GlvmHostInitRecord r{variableData(s), &d, i, std::int32_t(d.arrayCount), -1, m->userData};
    init(&r);
    return;
  }
  // Without the host's initialiser: the descriptor's default, as far as
  // it goes (the rest of a longer heap variable keeps its contents).
  std::uint32_t n = s.heap ? s.view.length : inlineSize(d);
  if (n > d.byteSize) n = d.byteSize;
  if (n > sizeof d.defaultValue) n = sizeof d.defaultValue;
  std::memcpy(variableData(s), d.defaultValue, n);
}

void refreshHostVariables(GlvmMachine* m) {
  const GlvmProgram* p = m->program;
  for (int i = 0; i < m->liveGlobals; ++i)
    if (glvmIsHostSupplied(p->globals[i].flags)) fillHostVariable(m, i);
}

// Returns false (machine halted with 9) when a block cannot be made.
bool fullSetUp(GlvmMachine* m) {
  const GlvmProgram* p = m->program;
  std::int32_t* list = m->resetList;
  const std::int32_t capacity = list ? list[0] : 0;
  int entries = 0;
  for (int i = 0; i < m->liveGlobals; ++i) {
    const GlvmVariable& d = p->globals[i];
    GlvmValue& s = m->stack[i];
    if (glvmIsHeapVariable(d)) {
      glvmValueRelease(&s);
      if (!glvmValueCreate(&s, d.byteSize, d.initialData, m->pool)) {
        halt(m, glvmerr::NoMemory);
        m->globalsInitialised = 0;
        if (list) list[1 + entries] = -1;
        return false;
      }
    }
    if (glvmIsHostSupplied(d.flags)) {
      if (!glvmIsHeapVariable(d)) {
        s.heap = nullptr;
        std::memset(s.u, 0, sizeof s.u);
      }
      fillHostVariable(m, i);
      continue;
    }
    if (!glvmIsHeapVariable(d)) {
      s.heap = nullptr;
      std::memset(s.u, 0, sizeof s.u);
      if (d.initialData) std::memcpy(s.u, d.initialData, inlineSize(d));
    }
    if (glvmIsResettable(d.flags) && list && entries < capacity) list[1 + entries++] = i;
  }
  if (list) list[1 + entries] = -1;
  m->globalsInitialised = 1;
  return true;
}

void writeBack(GlvmMachine* m, bool onlyDiscardOutputs) {
  auto slot = reinterpret_cast<RecordSlot>(m->callbacks.slot[63]);
  if (!slot || !m->outputs) return;
  const GlvmProgram* p = m->program;
  for (int k = m->outputCount - 1; k >= 0; --k) {
    const GlvmVariable* d = outputAt(m, k);
    if (!d) continue;
    if (onlyDiscardOutputs && !(d->flags & glvmvarflag::WriteOnDiscard)) continue;
    const long index = d - p->globals;
    if (index < 0 || index >= m->liveGlobals) continue;
    GlvmWriteBackRecord r{d, &m->stack[index], m->userData};
    slot(&r);
  }
}

// Slots 0 and 1; `strict` makes a missing output global answer 14.
int callOutputs(GlvmMachine* m, bool strict) {
  const GlvmProgram* p = m->program;
  auto color = reinterpret_cast<ColorSlot>(m->callbacks.slot[0]);
  auto depth = reinterpret_cast<DepthSlot>(m->callbacks.slot[1]);
  const auto valid = [&](std::int32_t g) { return g >= 0 && g < m->liveGlobals; };
  if (color) {
    if (!valid(p->colorOutput)) return strict ? glvmerr::NoFragmentOutput : -1;
    color(static_cast<const float*>(variableData(m->stack[p->colorOutput])), glvmhost::callRecord(m->userData));
  }
  if (depth) {
    if (!valid(p->depthOutput)) return strict ? glvmerr::NoFragmentOutput : -1;
    float z;
    std::memcpy(&z, variableData(m->stack[p->depthOutput]), 4);
    depth(z, glvmhost::callRecord(m->userData));
  }
  return 0;
}

void sweep(GlvmMachine* m) {
  if (m->frame < 0) return;
  const GlvmFrame& f = current(m);
  GlvmValue* first = m->stack + m->liveGlobals;
  for (GlvmValue* v = f.base + f.top; v >= first; --v) glvmValueRelease(v);
}

}  // namespace

int glvmExecute(GlvmMachine* m) {
  if (!m) return glvmerr::InvalidHandle;
  if (m->state != GlvmRunning || !m->program || !m->startup || m->frame != 0) return glvmerr::ExecutionError;
  const bool keep = m->startup->flags & kGlvmKeepGlobals;
  if (!m->globalsInitialised || !m->sameProgram) {
    fullSetUp(m);
  } else if (keep || m->startup->uniformGeneration != m->lastGeneration) {
    refreshHostVariables(m);
    m->lastGeneration = m->startup->uniformGeneration;
  }
  if (m->state == GlvmRunning) {
    GlvmFrame& f = m->frames[0];
    const GlvmFunction* fn = f.function;
    if (fn->localCount && !fn->locals) halt(m, glvmerr::InvalidFunction);
    for (int k = 0; m->state == GlvmRunning && k < fn->localCount; ++k) {
      if (!initialiseSlot(m, f.base + k, fn->locals[k])) {
        halt(m, glvmerr::NoMemory);
        break;
      }
    }
  }
  instructionLoop(m);
  int code = m->error;
  m->state = GlvmIdle;
  if (code == glvmerr::None) {
    code = callOutputs(m, true);
    writeBack(m, false);
  } else if (code == glvmerr::Halted) {
    callOutputs(m, false);
    writeBack(m, false);
  } else if (code == glvmerr::Discarded) {
    writeBack(m, true);
  }
  sweep(m);
  m->frame = 0;
  return code;
}

int glvmWriteOutputs(GlvmMachine* m) {
  if (!m) return glvmerr::InvalidHandle;
  if (!m->program) return 0;
  return callOutputs(m, true);
}

void glvmUpdateHostVariables(GlvmMachine* m) {
  if (m && m->program && m->stack) refreshHostVariables(m);
}

namespace glvm_detail {

bool initialiseSlot(GlvmMachine* m, GlvmValue* slot, const GlvmVariable& d) {
  if (glvmIsHeapVariable(d)) return glvmValueCreate(slot, d.byteSize, d.initialData, m->pool) != 0;
  slot->heap = nullptr;
  std::memset(slot->u, 0, sizeof slot->u);
  if (d.initialData) std::memcpy(slot->u, d.initialData, inlineSize(d));
  return true;
}

void releaseLocals(GlvmMachine* m, int from) {
  GlvmFrame& f = current(m);
  const GlvmFunction* fn = f.function;
  for (int k = from; k < fn->localCount; ++k)
    if (glvmIsHeapVariable(fn->locals[k])) glvmValueRelease(f.base + k);
}

}  // namespace glvm_detail

}  // namespace KUtils
