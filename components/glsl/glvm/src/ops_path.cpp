// Element paths and component access: path stores into variables, the
// index stack, swizzles and the reading of members, components, columns
// and elements. Every address a path reaches is checked against the
// storage the variable actually has (its block or its slot), since the
// image's types need not agree with the blocks a run made.
#include <cstring>

#include "internal.h"

namespace KUtils::glvm_detail {

namespace {

// Type codes: -97 to -95 float vectors, -94 to -92 int, -91 to -89 bool,
// -88 to -86 matrices.
bool isVector(int t) { return t >= glvmtype::Vec2 && t <= glvmtype::BVec4; }
bool isMatrix(int t) { return t >= glvmtype::Mat2 && t <= glvmtype::Mat4; }
int elementType(int t) {
  if (t <= glvmtype::Vec4) return glvmtype::Float;
  if (t <= glvmtype::IVec4) return glvmtype::Int;
  return glvmtype::Bool;
}
int columnType(int t) {
  return t == glvmtype::Mat2 ? glvmtype::Vec2 : t == glvmtype::Mat3 ? glvmtype::Vec3 : glvmtype::Vec4;
}
bool isScalarOrVector(int t) { return t >= glvmtype::Bool && t <= glvmtype::BVec4; }

// Byte size of a type for element strides: basic sizes, a struct's own.
std::uint64_t sizeOf(const GlvmProgram* p, int t) {
  if (t < 0) return std::uint64_t(glvmBasicTypeSize(t));
  if (!p->structTypes || std::uint32_t(t) >= p->structCount || !p->structTypes[t]) return 0;
  return p->structTypes[t]->byteSize;
}

// Step k of a path: code steps are read in order, stacked ones from the
// top down.
struct Steps {
  const std::uint8_t* code = nullptr;  // i16 steps in the code
  GlvmMachine* m = nullptr;            // stacked steps
  std::int32_t at(int k) const {
    if (code) {
      std::int16_t s;
      std::memcpy(&s, code + 2 * k, 2);
      return s;
    }
    return top(m, k)->i[0];
  }
};

// Walks the steps through variable d's storage and writes value there.
// Answers true when an inline value was written (the output mark).
bool storeAlong(GlvmMachine* m, const GlvmVariable& d, GlvmValue* var, const Steps& steps, int n,
                const GlvmValue* value) {
  const GlvmProgram* p = m->program;
  std::uint8_t* storage;
  std::uint64_t capacity;
  if (glvmIsHeapVariable(d)) {
    if (!var->heap) return false;
    storage = var->heap;
    capacity = var->view.length;
  } else {
    storage = reinterpret_cast<std::uint8_t*>(var->u);
    capacity = sizeof var->u;
  }
  int t = d.typeCode;
  std::uint64_t c = d.arrayCount;
  std::uint64_t a = 0, e = 0;
  int selector = -1;
  for (int k = 0; k < n; ++k) {
    const std::int32_t s = steps.at(k);
    if (s < 0) {
      selector = int((0u - std::uint32_t(s)) & 0xffffu);
    } else if (c != 0) {
      if (std::uint64_t(s) >= c) return false;
      e = sizeOf(p, t);
      a += std::uint64_t(s) * e;
      c = 0;
    } else if (isVector(t)) {
      t = elementType(t);
      std::uint64_t j = std::uint64_t(s);
      if (selector >= 0) {
        j = (std::uint32_t(selector) >> (2 * (j & 3))) & 3;
        selector = -1;
      }
      a += 4 * j;
      e = 4;
    } else if (isMatrix(t)) {
      t = columnType(t);
      e = std::uint64_t(glvmBasicTypeSize(t));
      a += std::uint64_t(s) * e;
    } else if (t < 0) {
      // A scalar or sampler: nothing further to select.
    } else {
      if (!p->structTypes || std::uint32_t(t) >= p->structCount || !p->structTypes[t]) return false;
      const GlvmStructType& st = *p->structTypes[t];
      if (std::uint32_t(s) >= st.memberCount || !st.members) return false;
      const GlvmVariable& mv = st.members[s];
      t = mv.typeCode;
      c = mv.arrayCount;
      a += mv.memberOffset;
      e = mv.byteSize;
    }
    if (a > capacity) return false;
  }
  if (t >= 0 || c != 0) {
    if (!value->heap || e > value->view.length || a + e > capacity) return false;
    std::memmove(storage + a, value->heap, e);
    return false;
  }
  if (selector < 0) {
    if (e > sizeof value->u || a + e > capacity) return false;
    std::memmove(storage + a, value->u, e);
    return e != 0;
  }
  if (!isScalarOrVector(t)) return false;
  int count = (selector >> 8) & 7;
  if (count > 4) count = 4;
  for (int j = 0; j < count; ++j) {
    const std::uint64_t at = a + 4 * ((std::uint32_t(selector) >> (2 * j)) & 3);
    if (at + 4 > capacity) return false;
    std::memcpy(storage + at, &value->u[j], 4);
  }
  return true;
}

void mark(GlvmMachine* m, const GlvmVariable& d) {
  if (!glvmIsHeapVariable(d) && m->outputs && d.outputIndex >= 0 && d.outputIndex < m->outputCount)
    setOutput(m, d.outputIndex, &d);
}

// The stored value's reference goes with its slot: its bytes are in the
// variable already, and a pool that lives across runs would otherwise keep
// the block until it is reset.
template <bool Global>
void storePath(GlvmMachine* m) {
  std::uint16_t k, n;
  if (!fetch(m, k) || !fetch(m, n)) return;
  GlvmValue* var = nullptr;
  const GlvmVariable* d = Global ? globalVariable(m, k, &var) : localVariable(m, k, &var);
  if (!d || !have(m, int(n) + 1)) return;
  Steps steps;
  steps.m = m;
  GlvmValue* value = top(m, n);
  if (value != var && storeAlong(m, *d, var, steps, n, value) && Global) mark(m, *d);
  pop(m, n);
  popRelease(m);
}

template <bool Global>
void storeCodePath(GlvmMachine* m) {
  std::uint16_t k, n;
  if (!fetch(m, k) || !fetch(m, n)) return;
  GlvmFrame& f = current(m);
  const std::uint8_t* code = f.code + f.pc;
  if (f.pc > f.codeLength || f.codeLength - f.pc < 2u * n) {
    f.pc = f.codeLength;
    halt(m, glvmerr::InvalidFunction);
    return;
  }
  f.pc += 2u * n;
  GlvmValue* var = nullptr;
  const GlvmVariable* d = Global ? globalVariable(m, k, &var) : localVariable(m, k, &var);
  if (!d || !have(m, 1)) return;
  Steps steps;
  steps.code = code;
  GlvmValue* value = top(m);
  if (value != var && storeAlong(m, *d, var, steps, n, value) && Global) mark(m, *d);
  popRelease(m);
}

bool pushIndexValue(GlvmMachine* m, std::int32_t i) {
  if (m->indexTop >= kGlvmIndexStack - 1) {
    halt(m, glvmerr::IndexStackOverflow);
    return false;
  }
  m->indexTop = m->indexTop < 0 ? 0 : m->indexTop + 1;
  m->indexStack[m->indexTop] = i;
  return true;
}

void pushIndex(GlvmMachine* m) {
  if (!have(m, 1)) return;
  if (pushIndexValue(m, top(m)->i[0])) pop(m);
}

void pushIndexU8(GlvmMachine* m) {
  std::uint8_t i;
  if (fetch(m, i)) pushIndexValue(m, i);
}

void swizzle(GlvmMachine* m) {
  std::uint8_t skipped, n, selector;
  if (!fetch(m, skipped) || !fetchCount(m, n) || !fetch(m, selector) || !have(m, 1)) return;
  GlvmValue* t = top(m);
  std::uint32_t out[16];
  for (int j = 0; j < n; ++j) out[j] = t->u[j < 4 ? (selector >> (2 * j)) & 3 : 0];
  makeInline(t);
  std::memcpy(t->u, out, 4u * n);
}

void loadMember(GlvmMachine* m) {
  std::uint16_t s;
  std::uint32_t j;
  if (!fetch(m, s) || !fetch(m, j) || !have(m, 1)) return;
  const GlvmStructType* st = structType(m, s);
  if (!st) return;
  if (j >= st->memberCount || !st->members) {
    halt(m, glvmerr::InvalidShader);
    return;
  }
  const GlvmVariable& mv = st->members[j];
  GlvmValue* t = top(m);
  const bool inside = t->heap && std::uint64_t(mv.memberOffset) + mv.byteSize <= t->view.length;
  if (glvmIsHeapVariable(mv)) {
    // A view of the member keeps the outer block alive; without a block
    // (or outside it) the member is an empty reference.
    GlvmValue view{};
    if (inside) glvmValueSlice(&view, t, mv.byteSize, mv.memberOffset);
    glvmValueRelease(t);
    *t = view;
    return;
  }
  std::uint32_t bytes[16] = {};
  if (inside) std::memcpy(bytes, t->heap + mv.memberOffset, mv.byteSize < 64 ? mv.byteSize : 64);
  glvmValueRelease(t);
  std::memcpy(t->u, bytes, sizeof bytes);
}

void componentAt(GlvmMachine* m) {
  std::uint8_t n;
  if (!fetchCount(m, n) || !have(m, 1)) return;
  const std::int32_t i = currentIndex(m);
  if (i < 0 || i >= n) {
    halt(m, glvmerr::IndexOutOfBounds);
    return;
  }
  GlvmValue* t = top(m);
  const std::uint32_t w = t->u[i];
  makeInline(t)->u[0] = w;
  popIndex(m);
}

void columnAt(GlvmMachine* m) {
  std::uint8_t d;
  if (!fetch(m, d) || !have(m, 1)) return;
  if (d > 4) {
    halt(m, glvmerr::InvalidFunction);
    return;
  }
  const std::int32_t i = currentIndex(m);
  if (i < 0 || i >= d) {
    halt(m, glvmerr::IndexOutOfBounds);
    return;
  }
  GlvmValue* t = makeInline(top(m));
  if (i > 0) std::memmove(t->u, t->u + i * d, 4u * d);
  popIndex(m);
}

void elementAt(GlvmMachine* m) {
  std::int16_t type;
  if (!fetch(m, type) || !have(m, 1)) return;
  std::uint64_t size;
  if (type < 0) {
    size = std::uint64_t(glvmBasicTypeSize(type));
    if (size == 0) {
      halt(m, glvmerr::UnknownType);
      return;
    }
  } else {
    const GlvmStructType* st = structType(m, type);
    if (!st) return;
    size = st->byteSize;
    if (size == 0) {
      halt(m, glvmerr::InvalidShader);
      return;
    }
  }
  GlvmValue* t = top(m);
  // An array without a block has no elements.
  const std::uint64_t count = t->heap ? t->view.length / size : 0;
  const std::int32_t i = currentIndex(m);
  if (i < 0 || std::uint64_t(i) >= count) {
    halt(m, glvmerr::IndexOutOfBounds);
    return;
  }
  if (type < 0) {
    std::uint32_t bytes[16] = {};
    std::memcpy(bytes, t->heap + std::uint64_t(i) * size, size);
    glvmValueRelease(t);
    std::memcpy(t->u, bytes, sizeof bytes);
  } else {
    GlvmValue view{};
    glvmValueSlice(&view, t, std::uint32_t(size), std::uint32_t(std::uint64_t(i) * size));
    glvmValueRelease(t);
    *t = view;
  }
  popIndex(m);
}

void loadLocalComponent(GlvmMachine* m) {
  std::uint8_t n, c;
  std::uint16_t k;
  if (!fetch(m, n) || !fetch(m, c) || !fetch(m, k)) return;
  GlvmValue* var = nullptr;
  const GlvmVariable* d = localVariable(m, k, &var);
  if (!d) return;
  if (glvmIsHeapVariable(*d)) {
    halt(m, glvmerr::InvalidFunction);
    return;
  }
  const std::uint32_t w = c < 16 ? var->u[c] : 0;
  GlvmValue* t = push(m);
  if (!t) return;
  if (c >= n || c >= 16) {
    halt(m, glvmerr::IndexOutOfBounds);
    return;
  }
  t->u[0] = w;
}

}  // namespace

void fillPathRoutines(Routine* r) {
  using namespace glvmop;
  r[STORE_LOCAL_PATH] = storePath<false>;
  r[STORE_LOCAL_CPATH] = storeCodePath<false>;
  r[STORE_GLOBAL_PATH] = storePath<true>;
  r[STORE_GLOBAL_CPATH] = storeCodePath<true>;
  r[PUSH_INDEX] = pushIndex;
  r[PUSH_INDEX_U8] = pushIndexU8;
  r[SWIZZLE_A] = swizzle;
  r[SWIZZLE_B] = swizzle;
  r[SWIZZLE_C] = swizzle;
  r[LOAD_MEMBER] = loadMember;
  r[COMPONENT_AT_A] = componentAt;
  r[COMPONENT_AT_B] = componentAt;
  r[COMPONENT_AT_C] = componentAt;
  r[COLUMN_AT] = columnAt;
  r[ELEMENT_AT] = elementAt;
  r[LOAD_LOCAL_COMPONENT] = loadLocalComponent;
}

}  // namespace KUtils::glvm_detail
