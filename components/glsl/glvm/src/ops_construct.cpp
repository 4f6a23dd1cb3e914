// Constructors (vectors, matrices, structs, arrays) and the conversions
// between bool, int and float. Constructors leave their value in the
// slot of the first argument.
#include <cmath>
#include <cstring>

#include "internal.h"

namespace KUtils::glvm_detail {

namespace {

// The argument list: a u16 count and one u8 component count each (at
// most the 16 words of a slot), read in place from the code.
bool fetchArguments(GlvmMachine* m, std::uint16_t& n, const std::uint8_t*& counts) {
  if (!fetch(m, n)) return false;
  counts = current(m).code + current(m).pc;
  for (std::uint32_t k = 0; k < n; ++k) {
    std::uint8_t c;
    if (!fetchCount(m, c)) return false;
  }
  return true;
}

template <int W>
void makeVector(GlvmMachine* m) {
  std::uint16_t n;
  const std::uint8_t* counts = nullptr;
  if (!fetchArguments(m, n, counts) || n == 0 || !have(m, n)) return;
  GlvmValue* first = top(m, n - 1);
  std::uint32_t out[16];
  vectorWords(first, n, counts, W, out);
  if (n >= 2) pop(m, n - 1);
  std::memcpy(makeInline(first)->u, out, sizeof out);
}

template <int D>
void makeMatrix(GlvmMachine* m) {
  std::uint16_t n;
  const std::uint8_t* counts = nullptr;
  if (!fetchArguments(m, n, counts) || n == 0 || !have(m, n)) return;
  GlvmValue* first = top(m, n - 1);
  std::uint32_t out[16];
  std::memcpy(out, first->u, sizeof out);
  if (n == 1 && counts[0] == 1) {
    const float s = first->f[0];
    for (int c = 0; c < D; ++c)
      for (int r = 0; r < D; ++r) {
        const float v = c == r ? s : 0.0f;
        std::memcpy(&out[c * D + r], &v, 4);
      }
  } else if (n == 1 && counts[0] > D * D - 1) {
    const int k = int(std::sqrt(double(counts[0])));
    std::uint32_t in[16];
    std::memcpy(in, first->u, sizeof in);
    for (int c = 0; c < D; ++c)
      for (int r = 0; r < D; ++r) out[c * D + r] = in[c * k + r];
  } else {
    gatherWords(first, n, counts, out, D * D);
  }
  if (n >= 2) pop(m, n - 1);
  std::memcpy(makeInline(first)->u, out, sizeof out);
}

// Copies an argument into a new block at `at` (length bytes at most):
// heap arguments from their block (then released), inline ones from their
// words.
void placeArgument(GlvmValue* block, std::uint64_t at, std::uint64_t length, GlvmValue* arg, bool heap) {
  if (at > block->view.length) return;
  std::uint64_t room = block->view.length - at;
  if (length < room) room = length;
  if (heap) {
    if (arg->heap) std::memcpy(block->heap + at, arg->heap, arg->view.length < room ? arg->view.length : room);
    glvmValueRelease(arg);
  } else {
    std::memcpy(block->heap + at, arg->u, room < 64 ? room : 64);
  }
}

void makeStruct(GlvmMachine* m) {
  std::int16_t s;
  if (!fetch(m, s)) return;
  const GlvmStructType* st = structType(m, s);
  if (!st) return;
  const int members = st->members ? st->memberCount : 0;
  if (!have(m, members)) return;
  GlvmValue block;
  if (!glvmValueCreate(&block, st->byteSize, nullptr, m->pool)) {
    halt(m, glvmerr::NoMemory);
    return;
  }
  std::uint64_t at = 0;
  for (int i = 0; i < members; ++i) {
    const GlvmVariable& mv = st->members[i];
    placeArgument(&block, at, mv.byteSize, top(m, members - 1 - i), glvmIsHeapVariable(mv));
    at += mv.byteSize;
  }
  if (members >= 2) pop(m, members - 1);
  GlvmValue* result = members ? top(m) : push(m);
  if (!result) {
    glvmValueRelease(&block);
    return;
  }
  *result = block;
}

void makeArray(GlvmMachine* m) {
  std::int16_t t;
  std::uint16_t n;
  if (!fetch(m, t) || !fetch(m, n)) return;
  std::uint64_t size;
  if (t < 0) {
    size = std::uint64_t(glvmBasicTypeSize(t));
    if (size == 0) {
      halt(m, glvmerr::UnknownType);
      return;
    }
  } else {
    const GlvmStructType* st = structType(m, t);
    if (!st) return;
    size = st->byteSize;
  }
  if (n == 0 || !have(m, n)) {
    if (n == 0) halt(m, glvmerr::NoMemory);
    return;
  }
  GlvmValue block;
  if (size * n > 0xffffffffu || !glvmValueCreate(&block, std::uint32_t(size * n), nullptr, m->pool)) {
    halt(m, glvmerr::NoMemory);
    return;
  }
  for (int i = 0; i < n; ++i) placeArgument(&block, std::uint64_t(i) * size, size, top(m, n - 1 - i), t >= 0);
  if (n >= 2) pop(m, n - 1);
  *top(m) = block;
}

template <typename Convert>
void convert(GlvmMachine* m) {
  std::uint8_t n;
  if (!fetchCount(m, n) || !have(m, 1)) return;
  // A view's words are not its value: converting them would overwrite the
  // view's length and offset, and its release would free a wild pointer.
  GlvmValue* t = makeInline(top(m));
  for (int i = 0; i < n; ++i) t->u[i] = Convert::op(t->u[i]);
}

struct WordToBool {
  static std::uint32_t op(std::uint32_t w) { return w != 0; }
};
struct FloatToBool {
  static std::uint32_t op(std::uint32_t w) {
    float f;
    std::memcpy(&f, &w, 4);
    return f != 0.0f;
  }
};
struct BoolToFloat {
  static std::uint32_t op(std::uint32_t w) { return w != 0 ? 0x3f800000u : 0u; }
};
struct IntToFloat {
  static std::uint32_t op(std::uint32_t w) { return intToFloatWord(w); }
};
struct FloatToInt {
  static std::uint32_t op(std::uint32_t w) {
    float f;
    std::memcpy(&f, &w, 4);
    // NaN fails both tests; 2^31 is the first float past the range.
    if (!(f >= -2147483648.0f && f < 2147483648.0f)) return 0x80000000u;
    return std::uint32_t(std::int32_t(f));
  }
};

void nopCast(GlvmMachine* m) {
  std::uint8_t skipped;
  fetch(m, skipped);
}

}  // namespace

void fillConstructorRoutines(Routine* r) {
  using namespace glvmop;
  r[MAKE_VEC2_A] = makeVector<2>;
  r[MAKE_VEC3_A] = makeVector<3>;
  r[MAKE_VEC4_A] = makeVector<4>;
  r[MAKE_VEC2_B] = makeVector<2>;
  r[MAKE_VEC3_B] = makeVector<3>;
  r[MAKE_VEC4_B] = makeVector<4>;
  r[MAKE_VEC2_C] = makeVector<2>;
  r[MAKE_VEC3_C] = makeVector<3>;
  r[MAKE_VEC4_C] = makeVector<4>;
  r[MAKE_MAT2] = makeMatrix<2>;
  r[MAKE_MAT3] = makeMatrix<3>;
  r[MAKE_MAT4] = makeMatrix<4>;
  r[MAKE_STRUCT] = makeStruct;
  r[MAKE_ARRAY] = makeArray;
  r[WORD_TO_BOOL_A] = convert<WordToBool>;
  r[WORD_TO_BOOL_B] = convert<WordToBool>;
  r[FLOAT_TO_BOOL] = convert<FloatToBool>;
  r[BOOL_TO_FLOAT] = convert<BoolToFloat>;
  r[INT_TO_FLOAT] = convert<IntToFloat>;
  r[FLOAT_TO_INT] = convert<FloatToInt>;
  r[NOP_CAST_A] = nopCast;
  r[NOP_CAST_B] = nopCast;
}

}  // namespace KUtils::glvm_detail
