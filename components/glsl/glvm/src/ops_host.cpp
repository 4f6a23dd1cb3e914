// Host built-in and texture instructions: they take their operands from
// the stack, call a slot of the machine's copy of the host callback table
// and leave the result where the compiled code expects it. An empty slot
// is skipped (the stack effects still happen). A struct operand passes
// its block; without a block the call is skipped, since the host would
// read through it.
#include <cstring>

#include "glvm/hostrequests.h"
#include "internal.h"

namespace KUtils::glvm_detail {

namespace {

using namespace glvmhost;

// Turns instructions into calls on the host. A routine checks the stack depth, gathers its
// operands into a request record or passes pointers directly, and gets the function from slotOf,
// which casts the untyped table entry to F, so F must match the signature stored in that slot.
// Requests point into stack slots, locals and struct blocks, so operands are popped and blocks
// released after the call. Where there is a result, it replaces the lowest operand. Texture and
// derivative instructions have opcodes of their own, while the others go through callHost and its
// 16-bit id.
template <typename F>
F slotOf(const GlvmMachine* m, int slot) {
  return reinterpret_cast<F>(m->callbacks.slot[slot]);
}

const float kZero3[3] = {0.0f, 0.0f, 0.0f};
const float kOnes3[3] = {1.0f, 1.0f, 1.0f};

template <int Slot>
void derivative(GlvmMachine* m) {
  std::uint8_t skipped;
  if (!fetch(m, skipped) || !have(m, 1)) return;
  GlvmValue* t = makeInline(top(m));
  // The host gets the operand's own words, so whatever it writes there is the result and the stack
  // depth stays the same.
  if (auto f = slotOf<VariableSlot>(m, Slot)) f(t->u, 1, -1, callRecord(m->userData));
}

enum class Lookup { Plain, Proj, Cube, Ext };

template <Lookup L, int Slot>
void texture(GlvmMachine* m) {
  std::uint8_t control;
  if (!fetch(m, control)) return;
  // Bits 5 and 6 give the number of operands: 0x40 means sampler and coordinates, 0x60 adds a bias
  // on top. Other forms return with the stack untouched, as does form 3 for Ext.
  const int form = (control >> 5) & 3;
  if (form != 2 && (form != 3 || L == Lookup::Ext)) return;
  const int operands = form;
  if (!have(m, operands)) return;
  GlvmValue* sampler = top(m, operands - 1);
  const GlvmValue* coords = top(m, operands - 2);
  void* samplerValue;
  // Read out before the call because r.result is this same slot and the host writes over it.
  std::memcpy(&samplerValue, sampler->u, sizeof samplerValue);
  TextureRequest r{};
  r.sampler = samplerValue;
  r.coords = coords->f;
  // Bits 2 to 4 hold the mode: control 0x4c gives form 2 and mode 3. Cube lookups ignore these
  // bits.
  r.mode = L == Lookup::Cube ? 3 : (control >> 2) & 7;
  r.aux = L == Lookup::Proj ? 0 : 16;
  r.bias = form == 3 ? top(m)->f[0] : 0.0f;
  r.biasFlag = form == 3 ? 1 : 0;
  r.context = m->userData;
  r.control = control;
  r.result = makeInline(sampler)->f;
  if (auto f = slotOf<RequestSlot>(m, Slot)) f(&r);
  pop(m, operands - 1);
}

// The struct operand of a closure or occlusion built-in: its block when it
// has one.
const void* structArgument(const GlvmValue* s) { return s->heap; }

// Leaves no result. The operand is popped and released even when the call is skipped, so the stack
// depth does not depend on the host.
void closure(GlvmMachine* m, int slot) {
  if (!have(m, 1)) return;
  GlvmValue* s = top(m);
  if (const void* args = structArgument(s))
    if (auto f = slotOf<ClosureSlot>(m, slot)) f(args, callRecord(m->userData));
  popRelease(m);
}

void evalLight(GlvmMachine* m) {
  if (!have(m, 4)) return;
  const GlvmValue* a = top(m, 3);
  const GlvmValue* b = top(m, 2);
  const GlvmValue* c = top(m, 1);
  GlvmValue* d = top(m);
  if (d->heap)
    if (auto f = slotOf<RequestSlot>(m, EvalLight)) {
      // The initialisers follow the field order of LightEvalRequest. The fourth operand is passed
      // as its block, which is why it is released after the call.
      LightEvalRequest r{b->f, c->f, a->i[0], d->heap, m->userData};
      f(&r);
    }
  glvmValueRelease(d);
  pop(m, 4);
}

// A trace built-in on A (the type, then the result) with the normal B.
void trace(GlvmMachine* m, bool withIor) {
  const int operands = withIor ? 3 : 2;
  if (!have(m, operands)) return;
  GlvmValue* a = top(m, operands - 1);
  const GlvmValue* b = top(m, operands - 2);
  TraceRequest r{};
  // Has to be read before the call, since the result goes into the same slot.
  r.type = a->i[0];
  r.kind = 22;
  r.normal = b->f;
  r.direction = kZero3;
  // Without a third operand a fixed 1.44 stands in for the value on the stack.
  r.ior = withIor ? top(m)->f[0] : 1.44f;
  r.weight = kOnes3;
  r.context = m->userData;
  r.result = makeInline(a)->f;
  if (auto f = slotOf<RequestSlot>(m, Trace)) f(&r);
  pop(m, operands - 1);
}

void irradiance(GlvmMachine* m) {
  if (!have(m, 2)) return;
  GlvmValue* a = makeInline(top(m, 1));
  float normal[3];
  // Copied because the result is written to a->f: otherwise the host could overwrite the normal
  // while still reading it.
  std::memcpy(normal, a->f, sizeof normal);
  IrradianceRequest r{normal, top(m)->f[0], a->f, m->userData};
  if (auto f = slotOf<RequestSlot>(m, Irradiance)) f(&r);
  pop(m);
}

void randomSample(GlvmMachine* m) {
  if (!have(m, 2)) return;
  GlvmValue* a = makeInline(top(m, 1));
  // The integer becomes the third coordinate, so 5 gives (0, 0, 5.0). The request goes to the
  // ordinary texture slot with a null sampler.
  const float coords[3] = {0.0f, 0.0f, float(a->i[0])};
  TextureRequest r{};
  r.result = a->f;
  r.sampler = nullptr;
  r.coords = coords;
  r.mode = 3;
  r.aux = top(m)->i[0];
  r.context = m->userData;
  r.control = 0;
  if (auto f = slotOf<RequestSlot>(m, Texture)) f(&r);
  pop(m);
}

void textureSize(GlvmMachine* m, int count) {
  if (!have(m, 1)) return;
  GlvmValue* a = top(m);
  void* sampler;
  // The pointer is saved first, as the size is written over it.
  std::memcpy(&sampler, a->u, sizeof sampler);
  TextureSizeRequest r{sampler, count, makeInline(a)->f, m->userData};
  if (auto f = slotOf<RequestSlot>(m, TextureSize)) f(&r);
}

void occlusion(GlvmMachine* m) {
  if (!have(m, 1)) return;
  GlvmValue* s = top(m);
  // This is the result when the struct has no block or the host slot is empty.
  float v = 0.0f;
  if (const void* args = structArgument(s))
    if (auto f = slotOf<OcclusionSlot>(m, Occlusion)) v = f(args, callRecord(m->userData));
  glvmValueRelease(s);
  s->f[0] = v;
}

// The trace record read from the struct's block: type at byte 8, kind at
// 12, weight at 16, ior at 36, direction at 40, normal at 52.
void traceNew(GlvmMachine* m) {
  if (!have(m, 1)) return;
  GlvmValue* s = top(m);
  float result[16];
  // The host writes to this copy because the block must stay reachable through s until it is
  // released. If the call is skipped, the slot's old words are put back.
  std::memcpy(result, s->u, sizeof result);
  // The furthest read is the normal, three floats from byte 52 to byte 63, hence at least 64
  // bytes.
  if (s->heap && s->view.length >= 64)
    if (auto f = slotOf<RequestSlot>(m, Trace)) {
      const std::uint8_t* b = s->heap;
      TraceRequest r{};
      std::memcpy(&r.type, b + 8, 4);
      std::memcpy(&r.kind, b + 12, 4);
      r.normal = reinterpret_cast<const float*>(b + 52);
      r.direction = reinterpret_cast<const float*>(b + 40);
      std::memcpy(&r.ior, b + 36, 4);
      r.weight = reinterpret_cast<const float*>(b + 16);
      r.result = result;
      r.context = m->userData;
      f(&r);
    }
  glvmValueRelease(s);
  std::memcpy(s->u, result, sizeof result);
}

void callHost(GlvmMachine* m) {
  std::int16_t id;
  if (!fetch(m, id)) return;
  // The closure cases differ just in the slot they pass on. An unknown id halts the run, whereas a
  // known id with an empty slot does not.
  switch (id) {
    case 267: evalLight(m); return;
    case 275: trace(m, false); return;
    case 276: irradiance(m); return;
    case 277: randomSample(m); return;
    case 278: trace(m, true); return;
    case 297: closure(m, Diffuse); return;
    case 298: closure(m, Phong); return;
    case 299: closure(m, Blinn); return;
    case 300: closure(m, Ward); return;
    case 301: closure(m, Glass); return;
    case 302: closure(m, Mirror); return;
    case 304: closure(m, Light); return;
    case 311: textureSize(m, 1); return;
    case 312: textureSize(m, 2); return;
    case 314: occlusion(m); return;
    case 317: traceNew(m); return;
    case 374: closure(m, Sss); return;
    case 376: closure(m, Hair); return;
    case 377: closure(m, CookTorrance); return;
    case 378: closure(m, Ggx); return;
    default: halt(m, glvmerr::NotImplemented);
  }
}

}  // namespace

void fillHostRoutines(Routine* r) {
  using namespace glvmop;
  r[CALL_HOST] = callHost;
  r[DFDX] = derivative<Dfdx>;
  r[DFDY] = derivative<Dfdy>;
  r[FWIDTH] = derivative<Fwidth>;
  r[TEXTURE] = texture<Lookup::Plain, glvmhost::Texture>;
  r[TEXTURE_PROJ] = texture<Lookup::Proj, TextureProj>;
  r[TEXTURE_CUBE] = texture<Lookup::Cube, TextureCube>;
  r[TEXTURE_EXT] = texture<Lookup::Ext, TextureExt>;
}

}  // namespace KUtils::glvm_detail
