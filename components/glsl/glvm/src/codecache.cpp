// The instruction loop over decoded code. A function's bytes are decoded
// once per machine into one record an instruction: the address of the code
// that carries it out, its position, and its operands read and checked
// against the code and the variable tables (an operand inside the code, a
// local or global index the tables have, a component count of at most 16,
// an inline variable and its size, a jump's target an instruction of the
// function). What only the run can tell (room on the stack, operands above
// the locals, a value without a block, the budget) is checked in the loop.
// An instruction the decoding cannot settle, and any check the run fails,
// goes to the instruction's routine, which decides it exactly as it decides
// every instruction; a position the decoding does not know (a routine's
// jump into the middle of an instruction) hands the rest of the run to the
// loop over the bytes, with the budget that is left.
//
// The decoded form holds what it was made from: the code's bytes, the local
// descriptors and the fields of every global it read. The first entry of a
// function in each run compares them, and decodes again when any differs;
// binding another program drops every function.
#include <cstring>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include "internal.h"
#include "opbodies.h"

namespace KUtils::glvm_detail {

using namespace ops;

namespace {

// What a record does; the loop's label table has one entry each, in this
// order.
enum Kind : int {
  kSlow,
  kEnd,
  kNop,
  kLoadLocal4,
  kLoadLocal,
  kLoadGlobal4,
  kLoadGlobal,
  kStoreLocal,
  kStoreLocalKeep,
  kStoreGlobal,
  kPop,
  kPush,
  kDup,
  kJump,
  kJumpIfFalse,
  kAddF,
  kAddFVS,
  kAddFSV,
  kSubF,
  kSubFVS,
  kSubFSV,
  kMulF,
  kDivF,
  kDivFSV,
  kAddI,
  kSubI,
  kMulI,
  kLtI,
  kLeI,
  kGtI,
  kGeI,
  kLtF,
  kLeF,
  kGtF,
  kGeF,
  kLtIBranch,
  kLeIBranch,
  kGtIBranch,
  kGeIBranch,
  kLtFBranch,
  kLeFBranch,
  kGtFBranch,
  kGeFBranch,
  kIncI,
  kDecI,
  kNegI,
  kNegF,
  kIncF,
  kDecF,
  kIntToFloat,
  kMakeVec2,
  kMakeVec3,
  kMakeVec4,
  kPow,
  kMin,
  kMax,
  kDot,
  kNormalize,
  kMixVVS,
  kPushAdd,
  kPushSub,
  kPushMul,
  kPushDiv,
  kPushMax,
  kPushMin,
  kPushPow,
  kCounterStep,
  // Forms of the most common sizes: three components, 12 bytes, 4 bytes.
  kAddF3,
  kSubF3,
  kMulF3,
  kDot3,
  kNormalize3,
  kMixVVS3,
  kLoadLocal12,
  kLoadGlobal12,
  kStoreLocal4,
  kStoreLocal12,
  // Two instructions as one: two loads, a store to a local and a load.
  kLoadPair,
  kStoreLoad,
  // A vec3 variable's load and the operation on it and the vector below.
  kLoadAddF3,
  kLoadSubF3,
  kLoadMulF3,
  kLoadDot3,
  // `DUP, DUP, MAKE_VEC3` of three scalars: a scalar spread.
  kSpread3,
  // The same for a dot product held above (or below) a constant; `mix` and
  // the sum it feeds.
  kLoadDot3Max,
  kLoadDot3Min,
  kMixAddF3,
  // A scalar variable spread to a vec3; a spread scalar and the product it
  // feeds.
  kSpreadLoad3,
  kSpreadMul3,
  // A vec3 normalised, stored to a local and a load after it.
  kNormalizeStoreLoad,
  // A counter's step and the jump after it (a loop's end).
  kCounterStepJump,
  kKinds
};

struct Record {
  const void* label;
  // The first instruction alone, for a record that runs several as one.
  const void* alone;
  std::uint32_t pc;  // of its (first) instruction
  // Operands: a variable index, a word, a target record; a size or a count.
  std::uint32_t a, b;
  std::uint32_t global;  // a load's variable is a global
};

struct GlobalCheck {
  std::uint32_t index;
  std::int16_t typeCode;
  std::uint32_t arrayCount, byteSize;
};

struct Decoded {
  const std::uint8_t* code = nullptr;
  std::uint32_t length = 0;
  std::vector<std::uint8_t> bytes;
  const GlvmVariable* locals = nullptr;
  std::uint32_t localCount = 0;
  std::vector<std::uint8_t> localBytes;
  const GlvmVariable* globals = nullptr;
  std::int32_t liveGlobals = 0;
  std::vector<GlobalCheck> globalChecks;
  std::vector<Record> records;         // one past the last: kEnd at the code's end
  std::vector<std::int32_t> recordAt;  // by position, -1 inside an instruction
  std::uint64_t checkedRun = 0;
};

struct CodeCache {
  std::uint64_t run = 0;
  std::unordered_map<const GlvmFunction*, std::unique_ptr<Decoded>> functions;
};

// The instruction at pc decoded into r (kind and operands, `length` its
// bytes); kSlow for whatever the routine must decide.
struct Decoder {
  const GlvmFrame& f;
  const GlvmMachine* m;
  Decoded& d;

  const GlvmVariable* local(std::uint16_t k) const {
    if (!d.locals || k >= d.localCount) return nullptr;
    return &d.locals[k];
  }
  const GlvmVariable* global(std::uint16_t k) {
    if (k >= d.liveGlobals || !d.globals) return nullptr;
    const GlvmVariable& v = d.globals[k];
    d.globalChecks.push_back({k, v.typeCode, v.arrayCount, v.byteSize});
    return &v;
  }

  int decode(std::uint32_t pc, std::uint32_t length, Record& r) {
    using namespace glvmop;
    const std::uint8_t* p = d.code + pc + 1;
    const std::uint8_t op = d.code[pc];
    const auto count = [&](int kind) { return p[0] <= 16 ? (r.b = p[0], kind) : kSlow; };
    switch (op) {
      case NOP:
      case NOP_45:
      case NOP_46:
      case NOP_49:
      case NOP_50:
      case NOP_51: return length == 1 ? kNop : kSlow;
      case LOAD_LOCAL:
      case LOAD_GLOBAL: {
        if (length != 3) return kSlow;
        const std::uint16_t k = readU16(p);
        const GlvmVariable* v = op == LOAD_LOCAL ? local(k) : global(k);
        if (!v || glvmIsHeapVariable(*v)) return kSlow;
        r.a = k;
        r.b = v->byteSize;
        r.global = op == LOAD_GLOBAL;
        if (op == LOAD_LOCAL) return v->byteSize == 4 ? kLoadLocal4 : kLoadLocal;
        return v->byteSize == 4 ? kLoadGlobal4 : kLoadGlobal;
      }
      case STORE_LOCAL:
      case STORE_LOCAL_KEEP:
      case STORE_GLOBAL: {
        if (length != 3) return kSlow;
        const std::uint16_t k = readU16(p);
        const GlvmVariable* v = op == STORE_GLOBAL ? global(k) : local(k);
        if (!v || glvmIsHeapVariable(*v)) return kSlow;
        r.a = k;
        r.b = v->byteSize;
        return op == STORE_LOCAL ? kStoreLocal : op == STORE_LOCAL_KEEP ? kStoreLocalKeep : kStoreGlobal;
      }
      case POP: return kPop;
      case PUSH_U8:
        if (length != 2) return kSlow;
        r.a = p[0];
        return kPush;
      case PUSH_WORD_A:
      case PUSH_WORD_B:
        if (length != 5) return kSlow;
        r.a = readU32(p);
        return kPush;
      case PUSH_INT_0:
      case PUSH_INT_1:
      case PUSH_INT_2:
      case PUSH_INT_3:
      case PUSH_INT_4:
      case PUSH_INT_5:
      case PUSH_INT_6:
      case PUSH_INT_7:
      case PUSH_INT_8:
      case PUSH_INT_9: r.a = std::uint32_t(op - PUSH_INT_0); return kPush;
      case PUSH_FZERO: r.a = 0; return kPush;
      case PUSH_FONE: r.a = 0x3f800000u; return kPush;  // 1.0f
      case DUP: return kDup;
      case JUMP:
      case JUMP_IF_FALSE:
        if (length != 5) return kSlow;
        r.a = pc + 5 + readU32(p);  // a position until the targets are known
        return op == JUMP ? kJump : kJumpIfFalse;
      case ADD_F: return count(kAddF);
      case ADD_F_VS: return count(kAddFVS);
      case ADD_F_SV: return count(kAddFSV);
      case SUB_F: return count(kSubF);
      case SUB_F_VS: return count(kSubFVS);
      case SUB_F_SV: return count(kSubFSV);
      case MUL_F:
      case MUL_F_B: return count(kMulF);
      case DIV_F: return count(kDivF);
      case DIV_F_SV: return count(kDivFSV);
      case ADD_I: return count(kAddI);
      case SUB_I: return count(kSubI);
      case MUL_I: return count(kMulI);
      case LT_I: return kLtI;
      case LE_I: return kLeI;
      case GT_I: return kGtI;
      case GE_I: return kGeI;
      case LT_F: return kLtF;
      case LE_F: return kLeF;
      case GT_F: return kGtF;
      case GE_F: return kGeF;
      case INC_I: return count(kIncI);
      case DEC_I: return count(kDecI);
      case NEG_I: return count(kNegI);
      case NEG_F: return count(kNegF);
      case INC_F: return count(kIncF);
      case DEC_F: return count(kDecF);
      case INT_TO_FLOAT: return count(kIntToFloat);
      case POW: return count(kPow);
      case MIN: return count(kMin);
      case MAX: return count(kMax);
      case DOT: return count(kDot);
      case NORMALIZE: return count(kNormalize);
      case MIX_VVS: return count(kMixVVS);
      case MAKE_VEC2_A:
      case MAKE_VEC3_A:
      case MAKE_VEC4_A:
      case MAKE_VEC2_B:
      case MAKE_VEC3_B:
      case MAKE_VEC4_B:
      case MAKE_VEC2_C:
      case MAKE_VEC3_C:
      case MAKE_VEC4_C: {
        const std::uint16_t args = readU16(p);
        if (args == 0 || length != 3u + args) return kSlow;
        for (int k = 0; k < args; ++k)
          if (p[2 + k] > 16) return kSlow;
        r.a = args;
        r.b = pc + 3;  // the component counts
        const int w = (op - MAKE_VEC2_A) % 3;
        return w == 0 ? kMakeVec2 : w == 1 ? kMakeVec3 : kMakeVec4;
      }
      default: return kSlow;
    }
  }
};

bool isCompare(int kind) { return kind >= kLtI && kind <= kGeF; }

// The constant operations a pushed word may feed at once, by the kind of
// the operation's record; -1 for none.
int pushedKind(int kind) {
  switch (kind) {
    case kAddF:
    case kAddFVS:
    case kAddFSV: return kPushAdd;
    case kSubF:
    case kSubFVS:
    case kSubFSV: return kPushSub;
    case kMulF: return kPushMul;
    case kDivF:
    case kDivFSV: return kPushDiv;
    case kMax: return kPushMax;
    case kMin: return kPushMin;
    case kPow: return kPushPow;
    default: return -1;
  }
}

bool isLoad(int kind) {
  return kind == kLoadLocal4 || kind == kLoadLocal12 || kind == kLoadLocal || kind == kLoadGlobal4 ||
         kind == kLoadGlobal12 || kind == kLoadGlobal;
}
bool isLocalStore(int kind) { return kind == kStoreLocal4 || kind == kStoreLocal12 || kind == kStoreLocal; }

// The kind of fixed size for a record of size or count b, or the kind.
int sizedKind(int kind, std::uint32_t b) {
  if (b == 3) {
    switch (kind) {
      case kAddF: return kAddF3;
      case kSubF: return kSubF3;
      case kMulF: return kMulF3;
      case kDot: return kDot3;
      case kNormalize: return kNormalize3;
      case kMixVVS: return kMixVVS3;
      default: return kind;
    }
  }
  if (b == 12 && kind == kLoadLocal) return kLoadLocal12;
  if (b == 12 && kind == kLoadGlobal) return kLoadGlobal12;
  if (b == 12 && kind == kStoreLocal) return kStoreLocal12;
  if (b == 4 && kind == kStoreLocal) return kStoreLocal4;
  return kind;
}

// The frame's function decoded, or null (nothing allocated then).
std::unique_ptr<Decoded> decodeFunction(const GlvmMachine* m, const GlvmFrame& f, const void* const* labels) {
  auto d = std::make_unique<Decoded>();
  d->code = f.code;
  d->length = f.codeLength;
  d->bytes.assign(f.code, f.code + f.codeLength);
  d->locals = f.function->locals;
  d->localCount = f.function->localCount;
  if (d->locals) {
    const auto* raw = reinterpret_cast<const std::uint8_t*>(d->locals);
    d->localBytes.assign(raw, raw + sizeof(GlvmVariable) * d->localCount);
  }
  d->globals = m->program->globals;
  d->liveGlobals = m->liveGlobals;
  d->recordAt.assign(std::size_t(f.codeLength) + 1, -1);
  std::vector<int> kinds;
  Decoder decoder{f, m, *d};
  std::uint32_t pc = 0;
  while (pc < f.codeLength) {
    Record r{nullptr, nullptr, pc, 0, 0, 0};
    const std::size_t length = glvmInstructionLength(f.code + pc, f.codeLength - pc);
    d->recordAt[pc] = std::int32_t(d->records.size());
    const int kind = length ? decoder.decode(pc, std::uint32_t(length), r) : kSlow;
    d->records.push_back(r);
    kinds.push_back(kind);
    if (!length) break;  // the routine decides a cut or unknown instruction
    pc += std::uint32_t(length);
  }
  // The code's end: running into it stops the run as the bytes' loop does.
  d->recordAt[f.codeLength] = std::int32_t(d->records.size());
  d->records.push_back({nullptr, nullptr, f.codeLength, 0, 0, 0});
  kinds.push_back(kEnd);
  const std::size_t n = d->records.size() - 1;
  // Jump targets as records; a target inside an instruction or past the
  // end is the routine's.
  for (std::size_t i = 0; i < n; ++i) {
    if (kinds[i] != kJump && kinds[i] != kJumpIfFalse) continue;
    const std::uint32_t target = d->records[i].a;
    if (target <= f.codeLength && d->recordAt[target] >= 0)
      d->records[i].a = std::uint32_t(d->recordAt[target]);
    else
      kinds[i] = kSlow;
  }
  // Instructions that run as one: a comparison and its branch, a constant
  // and the scalar operation on it, a counter's load, step and store. Each
  // record of the group stays for a jump into it.
  for (std::size_t i = 0; i + 1 < n; ++i) {
    Record& r = d->records[i];
    const Record& next = d->records[i + 1];
    if (isCompare(kinds[i]) && kinds[i + 1] == kJumpIfFalse) {
      kinds[i] += kLtIBranch - kLtI;
      r.a = next.a;
    } else if (kinds[i] == kPush && next.b == 1 && pushedKind(kinds[i + 1]) >= 0) {
      kinds[i] = pushedKind(kinds[i + 1]);
    } else if (kinds[i] == kLoadLocal4 && i + 2 < n && (kinds[i + 1] == kIncI || kinds[i + 1] == kDecI) &&
               next.b == 1 && kinds[i + 2] == kStoreLocal && d->records[i + 2].a == r.a) {
      kinds[i] = kCounterStep;
      r.b = kinds[i + 1] == kIncI ? 1u : 0u;
    }
  }
  // The forms of fixed size, where the record's size or count allows.
  for (std::size_t i = 0; i < n; ++i) kinds[i] = sizedKind(kinds[i], d->records[i].b);
  for (std::size_t i = 0; i <= n; ++i) d->records[i].alone = labels[kinds[i]];
  // Groups the shaders' vector arithmetic is full of; each record of the
  // group stays for a jump into it.
  for (std::size_t i = 0; i + 1 < n; ++i) {
    const int next = kinds[i + 1];
    if (kinds[i] == kLoadLocal12 || kinds[i] == kLoadGlobal12) {
      const int fused = next == kAddF3   ? kLoadAddF3
                        : next == kSubF3 ? kLoadSubF3
                        : next == kMulF3 ? kLoadMulF3
                        : next == kDot3  ? kLoadDot3
                                         : -1;
      if (fused >= 0) kinds[i] = fused;
      if (fused == kLoadDot3 && i + 2 < n && (kinds[i + 2] == kPushMax || kinds[i + 2] == kPushMin))
        kinds[i] = kinds[i + 2] == kPushMax ? kLoadDot3Max : kLoadDot3Min;
    } else if (kinds[i] == kDup && next == kDup && i + 2 < n && kinds[i + 2] == kMakeVec3 && d->records[i + 2].a == 3 &&
               singleWords(f.code + d->records[i + 2].b, 3)) {
      kinds[i] = kSpread3;
    } else if (kinds[i] == kMixVVS3 && next == kAddF3) {
      kinds[i] = kMixAddF3;
    } else if ((kinds[i] == kLoadLocal4 || kinds[i] == kLoadGlobal4) && next == kMakeVec3 && d->records[i + 1].a == 1 &&
               f.code[d->records[i + 1].b] == 1) {
      kinds[i] = kSpreadLoad3;
    } else if (kinds[i] == kCounterStep && i + 3 < n && kinds[i + 3] == kJump) {
      kinds[i] = kCounterStepJump;
    }
    if (kinds[i] == kSpread3 && i + 3 < n && kinds[i + 3] == kMulF3) kinds[i] = kSpreadMul3;
  }
  // A load or a local's store, then a load.
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (!isLoad(kinds[i + 1])) continue;
    if (isLoad(kinds[i]))
      kinds[i] = kLoadPair;
    else if (isLocalStore(kinds[i]))
      kinds[i] = kStoreLoad;
  }
  for (std::size_t i = 0; i + 3 < n; ++i)
    if (kinds[i] == kNormalize3 && kinds[i + 1] == kStoreLoad && d->records[i + 1].b == 12)
      kinds[i] = kNormalizeStoreLoad;
  for (std::size_t i = 0; i <= n; ++i) d->records[i].label = labels[kinds[i]];
  return d;
}

// Whether the decoded form still matches what it was made from.
bool stillValid(const Decoded& d, const GlvmMachine* m, const GlvmFrame& f) {
  if (d.code != f.code || d.length != f.codeLength || std::memcmp(d.bytes.data(), f.code, f.codeLength) != 0)
    return false;
  const GlvmFunction* fn = f.function;
  if (d.locals != fn->locals || d.localCount != fn->localCount) return false;
  if (d.locals && std::memcmp(d.localBytes.data(), d.locals, d.localBytes.size()) != 0) return false;
  if (d.globals != m->program->globals || d.liveGlobals != m->liveGlobals) return false;
  for (const GlobalCheck& c : d.globalChecks) {
    const GlvmVariable& v = d.globals[c.index];
    if (v.typeCode != c.typeCode || v.arrayCount != c.arrayCount || v.byteSize != c.byteSize) return false;
  }
  return true;
}

// The current frame's decoded code, checked once a run; null when the
// frame has none (no function or code, or no memory to decode it).
const Decoded* decodedFor(GlvmMachine* m, const GlvmFrame& f, const void* const* labels) {
  if (!f.function || !f.code || f.codeLength == 0) return nullptr;
  try {
    auto* cache = static_cast<CodeCache*>(m->codeCache);
    if (!cache) {
      cache = new CodeCache;
      m->codeCache = cache;
    }
    std::unique_ptr<Decoded>& slot = cache->functions[f.function];
    if (slot && slot->checkedRun != cache->run) {
      if (!stillValid(*slot, m, f)) slot.reset();
    }
    if (!slot) slot = decodeFunction(m, f, labels);
    slot->checkedRun = cache->run;
    return slot.get();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

void dropCodeCache(GlvmMachine* m) {
  delete static_cast<CodeCache*>(m->codeCache);
  m->codeCache = nullptr;
}

// Values move through the slots a word at a time: a wider load of words
// just stored one by one (or the other way) waits for the stores to drain,
// which the vectoriser's two-word moves would bring about at every step.
[[gnu::optimize("no-tree-slp-vectorize", "no-store-merging")]] void runInstructions(GlvmMachine* m) {
  if (m->state != GlvmRunning) return;
  // clang-format off
  static const void* const labels[kKinds] = {
      &&slow, &&end, &&nop, &&loadLocal4, &&loadLocal, &&loadGlobal4, &&loadGlobal,
      &&storeLocal, &&storeLocalKeep, &&storeGlobal, &&pop, &&push, &&dup, &&jump, &&jumpIfFalse,
      &&addF, &&addFVS, &&addFSV, &&subF, &&subFVS, &&subFSV, &&mulF, &&divF, &&divFSV,
      &&addI, &&subI, &&mulI,
      &&ltI, &&leI, &&gtI, &&geI, &&ltF, &&leF, &&gtF, &&geF,
      &&ltIBranch, &&leIBranch, &&gtIBranch, &&geIBranch, &&ltFBranch, &&leFBranch, &&gtFBranch, &&geFBranch,
      &&incI, &&decI, &&negI, &&negF, &&incF, &&decF,
      &&intToFloat, &&makeVec2, &&makeVec3, &&makeVec4, &&powF, &&minF, &&maxF, &&dot, &&normalize, &&mixVVS,
      &&pushAdd, &&pushSub, &&pushMul, &&pushDiv, &&pushMax, &&pushMin, &&pushPow, &&counterStep,
      &&addF3, &&subF3, &&mulF3, &&dot3, &&normalize3, &&mixVVS3,
      &&loadLocal12, &&loadGlobal12, &&storeLocal4, &&storeLocal12, &&loadPair, &&storeLoad,
      &&loadAddF3, &&loadSubF3, &&loadMulF3, &&loadDot3, &&spread3, &&loadDot3Max, &&loadDot3Min, &&mixAddF3,
      &&spreadLoad3, &&spreadMul3, &&normalizeStoreLoad, &&counterStepJump,
  };
  // clang-format on
  static_assert(sizeof labels / sizeof labels[0] == kKinds, "a label for every kind");

  if (auto* cache = static_cast<CodeCache*>(m->codeCache)) cache->run += 1;
  std::uint64_t left = m->instructionBudget;
  GlvmFrame* f;
  const Decoded* decoded;
  const Record* records;
  const Record* ip;
  const std::uint8_t* code;
  GlvmValue* base;
  GlvmValue* sp;      // the top slot
  GlvmValue* lowest;  // the last local: the operand slots lie above it
  GlvmValue* limit;   // one past the value stack
  const GlvmVariable* globalTable;
  GlvmValue* globals;

  // False when the frame now current has no decoded code or its position
  // is not an instruction's: the bytes' loop runs on from there.
  const auto enter = [&]() -> bool {
    f = &m->frames[m->frame];
    decoded = decodedFor(m, *f, labels);
    if (!decoded || f->pc > decoded->length || decoded->recordAt[f->pc] < 0) return false;
    records = decoded->records.data();
    ip = records + decoded->recordAt[f->pc];
    code = f->code;
    base = f->base;
    sp = base + f->top;
    lowest = base + localCount(*f) - 1;
    limit = m->stack + m->stackCapacity;
    globalTable = m->program->globals;
    globals = m->stack;
    return true;
  };
  const auto leave = [&] {
    f->pc = ip->pc;
    f->top = std::int32_t(sp - base);
  };
  if (!enter()) {
    runUndecoded(m, left);
    return;
  }

#define NEXT                                             \
  do {                                                   \
    if (__builtin_expect(left-- == 0, 0)) goto timedOut; \
    goto * ip->label;                                    \
  } while (0)
#define NEED_SLOTS(k) \
  if (sp - (k) < lowest) goto slow
#define NEED_ROOM \
  if (sp + 1 >= limit) goto slow

  NEXT;

nop:
  ip += 1;
  NEXT;

// A load pushes a copy of a local's or a global's value.
#define LOAD(label, from, copy)  \
  label : {                      \
    NEED_ROOM;                   \
    sp += 1;                     \
    sp->heap = nullptr;          \
    const GlvmValue* var = from; \
    copy;                        \
    ip += 1;                     \
    NEXT;                        \
  }
  LOAD(loadLocal4, base + ip->a, sp->u[0] = var->u[0])
  LOAD(loadLocal, base + ip->a, copyInline(sp, var, ip->b))
  LOAD(loadLocal12, base + ip->a, copyWords<3>(sp, var))
  LOAD(loadGlobal4, globals + ip->a, sp->u[0] = var->u[0])
  LOAD(loadGlobal, globals + ip->a, copyInline(sp, var, ip->b))
  LOAD(loadGlobal12, globals + ip->a, copyWords<3>(sp, var))
#undef LOAD

#define STORE_LOCAL(label, copy)   \
  label : {                        \
    NEED_SLOTS(1);                 \
    GlvmValue* var = base + ip->a; \
    if (sp == var) goto slow;      \
    copy;                          \
    sp->heap = nullptr;            \
    sp -= 1;                       \
    ip += 1;                       \
    NEXT;                          \
  }
  STORE_LOCAL(storeLocal, copyInline(var, sp, ip->b))
  STORE_LOCAL(storeLocal4, var->u[0] = sp->u[0])
  STORE_LOCAL(storeLocal12, copyWords<3>(var, sp))
#undef STORE_LOCAL

// Two loads as one when the budget has room for the second, both slots are
// on the stack and above the locals.
loadPair : {
  if (left == 0 || sp + 2 >= limit || sp < lowest) goto * ip->alone;
  const Record* second = ip + 1;
  sp[1].heap = nullptr;
  copyInline(sp + 1, (ip->global ? globals : base) + ip->a, ip->b);
  sp[2].heap = nullptr;
  copyInline(sp + 2, (second->global ? globals : base) + second->a, second->b);
  sp += 2;
  left -= 1;
  ip += 2;
  NEXT;
}

// A store to a local and the load after it as one when the budget has room
// for the load: the loaded value takes the stored one's slot.
storeLoad : {
  GlvmValue* var = base + ip->a;
  if (left == 0 || sp - 1 < lowest || sp == var) goto * ip->alone;
  const Record* second = ip + 1;
  copyInline(var, sp, ip->b);
  sp->heap = nullptr;
  copyInline(sp, (second->global ? globals : base) + second->a, second->b);
  left -= 1;
  ip += 2;
  NEXT;
}

storeLocalKeep : {
  NEED_SLOTS(1);
  GlvmValue* var = base + ip->a;
  if (sp == var) goto slow;
  copyInline(var, sp, ip->b);
  ip += 1;
  NEXT;
}

storeGlobal : {
  NEED_SLOTS(1);
  GlvmValue* var = globals + ip->a;
  if (sp == var) goto slow;
  const GlvmVariable& d = globalTable[ip->a];
  storeGlobalValue(m, var, sp, d, ip->b);
  sp->heap = nullptr;
  sp -= 1;
  ip += 1;
  NEXT;
}

pop : {
  GLVM_POP_STEP;
  ip += 1;
  NEXT;
}

push:
  NEED_ROOM;
  sp += 1;
  sp->heap = nullptr;
  sp->u[0] = ip->a;
  ip += 1;
  NEXT;

dup : {
  GLVM_DUP_STEP;
  ip += 1;
  NEXT;
}

jump:
  ip = records + ip->a;
  NEXT;

jumpIfFalse : {
  GLVM_POP_CONDITION_STEP;
  ip = c == 0 ? records + ip->a : ip + 1;
  NEXT;
}

// Both operands' n words; the left slot the result. The three-word forms
// are the same operations on a vec3, the count known.
#define BINARY(label, count, body) \
  label : {                        \
    const int n = count;           \
    GLVM_BINARY_STEP(body);        \
    ip += 1;                       \
    NEXT;                          \
  }
#define RECORD_BINARY(label, body) BINARY(label, int(ip->b), body)
#define VEC3_BINARY(label, body) BINARY(label, 3, body)
  GLVM_BINARY_OPS(RECORD_BINARY)
  GLVM_VEC3_BINARY_OPS(VEC3_BINARY)
#undef VEC3_BINARY
#undef RECORD_BINARY
#undef BINARY

// A comparison's answer a word in the left slot; the branch forms take the
// JUMP_IF_FALSE after it at once when the budget has room for it.
#define COMPARE(label, field, relation)    \
  label : {                                \
    GLVM_COMPARE_STEP(field, relation);    \
    sp -= 1;                               \
    ip += 1;                               \
    NEXT;                                  \
  }                                        \
  label##Branch : {                        \
    GLVM_COMPARE_STEP(field, relation);    \
    if (left == 0) {                       \
      sp -= 1;                             \
      ip += 1;                             \
      NEXT;                                \
    }                                      \
    left -= 1;                             \
    sp -= 2;                               \
    ip = holds ? ip + 2 : records + ip->a; \
    NEXT;                                  \
  }
  GLVM_COMPARE_OPS(COMPARE)
#undef COMPARE

// The top slot's n words in place.
#define UNARY(label, count, body) \
  label : {                       \
    const int n = count;          \
    GLVM_UNARY_STEP(body);        \
    ip += 1;                      \
    NEXT;                         \
  }
#define RECORD_UNARY(label, body) UNARY(label, int(ip->b), body)
  GLVM_UNARY_OPS(RECORD_UNARY)
  UNARY(normalize3, 3, normalizeWords(sp, n))
#undef RECORD_UNARY
#undef UNARY

#define MIX(label, count) \
  label : {               \
    GLVM_MIX_STEP(count); \
    ip += 1;              \
    NEXT;                 \
  }
  MIX(mixVVS, int(ip->b))
  MIX(mixVVS3, 3)
#undef MIX

#define MAKE_VECTOR(label, w)                  \
  label : {                                    \
    const int args = int(ip->a);               \
    const std::uint8_t* counts = code + ip->b; \
    GLVM_MAKE_VECTOR_STEP(args, counts, w);    \
    ip += 1;                                   \
    NEXT;                                      \
  }
  MAKE_VECTOR(makeVec2, 2)
  MAKE_VECTOR(makeVec3, 3)
  MAKE_VECTOR(makeVec4, 4)
#undef MAKE_VECTOR

// A constant and the scalar operation on it: the operation at once, from
// the word, when the budget has room for it and its left operand is an
// inline slot above the locals; the constant's slot is left as the
// operation's pop leaves it. Otherwise the push alone.
#define PUSHED(label, Op)                                    \
  label : {                                                  \
    NEED_ROOM;                                               \
    if (left == 0 || sp - 1 < lowest || sp->heap) goto push; \
    const std::uint32_t word = ip->a;                        \
    sp[1].heap = nullptr;                                    \
    sp[1].u[0] = word;                                       \
    pushedWord<Op>(sp->f[0], word);                          \
    left -= 1;                                               \
    ip += 2;                                                 \
    NEXT;                                                    \
  }
  PUSHED(pushAdd, AddOp)
  PUSHED(pushSub, SubOp)
  PUSHED(pushMul, MulOp)
  PUSHED(pushDiv, DivOp)
  PUSHED(pushMax, MaxOp)
  PUSHED(pushMin, MinOp)
  PUSHED(pushPow, PowOp)
#undef PUSHED

// A vec3 variable's load and the operation on the vector below it and the
// loaded one, when the budget has room for the operation, the stack for
// the load and the vector is an inline slot above the locals: the
// operation reads the variable itself, and the loaded slot is left as the
// operation's pop leaves it. Otherwise the load alone.
#define LOAD_BINARY3(label, body)                                                      \
  label : {                                                                            \
    if (left == 0 || sp + 1 >= limit || sp - 1 < lowest || sp->heap) goto * ip->alone; \
    const GlvmValue* var = (ip->global ? globals : base) + ip->a;                      \
    GlvmValue* l = sp;                                                                 \
    sp[1].heap = nullptr;                                                              \
    copyWords<3>(sp + 1, var);                                                         \
    body;                                                                              \
    left -= 1;                                                                         \
    ip += 2;                                                                           \
    NEXT;                                                                              \
  }
  LOAD_BINARY3(loadAddF3, (floatWords<AddOp, VV>(l, var, 3)))
  LOAD_BINARY3(loadSubF3, (floatWords<SubOp, VV>(l, var, 3)))
  LOAD_BINARY3(loadMulF3, (floatWords<MulOp, VV>(l, var, 3)))
  LOAD_BINARY3(loadDot3, (l->f[0] = glvm_detail::dot(l->f, var->f, 3)))
#undef LOAD_BINARY3

// `DUP, DUP, MAKE_VEC3` of three scalars when the budget has room for the
// last two, the stack for both copies and the scalar is an inline slot
// above the locals: the two copies are left above the top as the
// constructor leaves them. Otherwise the first copy alone.
spread3 : {
  if (left < 2 || sp + 2 >= limit || sp - 1 < lowest || sp->heap) goto * ip->alone;
  sp[1] = sp[0];
  sp[2] = sp[0];
  sp->u[1] = sp->u[0];
  sp->u[2] = sp->u[0];
  left -= 2;
  ip += 3;
  NEXT;
}

// The load and dot product as above, then the constant and the scalar max
// or min after them when the budget has room for all three: `max(dot(v,
// variable), c)`, the slot above left as the constant's operation leaves
// it. Otherwise the load alone.
#define LOAD_DOT3_PUSHED(label, Op)                                                   \
  label : {                                                                           \
    if (left < 3 || sp + 1 >= limit || sp - 1 < lowest || sp->heap) goto * ip->alone; \
    const GlvmValue* var = (ip->global ? globals : base) + ip->a;                     \
    const std::uint32_t word = ip[2].a;                                               \
    sp->f[0] = glvm_detail::dot(sp->f, var->f, 3);                                    \
    sp[1].heap = nullptr;                                                             \
    copyWords<3>(sp + 1, var);                                                        \
    sp[1].u[0] = word;                                                                \
    pushedWord<Op>(sp->f[0], word);                                                   \
    left -= 3;                                                                        \
    ip += 4;                                                                          \
    NEXT;                                                                             \
  }
  LOAD_DOT3_PUSHED(loadDot3Max, MaxOp)
  LOAD_DOT3_PUSHED(loadDot3Min, MinOp)
#undef LOAD_DOT3_PUSHED

// `MIX_VVS 3` and the vec3 sum it feeds when the budget has room for the
// sum and the sum's left operand is an inline slot above the locals: as
// the two leave the slots one by one. Otherwise the mix alone.
mixAddF3 : {
  if (left == 0 || sp - 4 < lowest || sp[-2].heap || sp[-3].heap) goto * ip->alone;
  GlvmValue* a = sp - 2;
  mixWords(a, 3);
  sp[-1].heap = nullptr;
  sp->heap = nullptr;
  floatWords<AddOp, VV>(sp - 3, a, 3);
  a->heap = nullptr;
  sp -= 3;
  left -= 1;
  ip += 2;
  NEXT;
}

// The spread and the vec3 product after it when the budget has room for
// all four: as they leave the slots one by one. Otherwise the first copy
// alone.
spreadMul3 : {
  if (left < 3 || sp + 2 >= limit || sp - 2 < lowest || sp->heap || sp[-1].heap) goto * ip->alone;
  sp[1] = sp[0];
  sp[2] = sp[0];
  sp->u[1] = sp->u[0];
  sp->u[2] = sp->u[0];
  floatWords<MulOp, VV>(sp - 1, sp, 3);
  sp -= 1;
  left -= 3;
  ip += 4;
  NEXT;
}

// A scalar variable's load and the vec3 made of it when the budget has
// room for the constructor and the stack for the load. Otherwise the load
// alone.
spreadLoad3 : {
  if (left == 0 || sp + 1 >= limit || sp < lowest) goto * ip->alone;
  const std::uint32_t w = ((ip->global ? globals : base) + ip->a)->u[0];
  sp += 1;
  sp->heap = nullptr;
  sp->u[0] = w;
  sp->u[1] = w;
  sp->u[2] = w;
  left -= 1;
  ip += 2;
  NEXT;
}

// `NORMALIZE 3` and the store to a local and load after it when the
// budget has room for both: as the three leave the slots one by one.
// Otherwise the normalisation alone.
normalizeStoreLoad : {
  GlvmValue* var = base + ip[1].a;
  if (left < 2 || sp - 1 < lowest || sp->heap || sp == var) goto * ip->alone;
  normalizeWords(sp, 3);
  copyWords<3>(var, sp);
  sp->heap = nullptr;
  const Record* load = ip + 2;
  copyInline(sp, (load->global ? globals : base) + load->a, load->b);
  left -= 2;
  ip += 3;
  NEXT;
}

// A counter's `LOAD_LOCAL k, INC_I 1 (or DEC_I 1), STORE_LOCAL k` at once
// when the budget has room for the two after the load; the pushed slot is
// left as the store's pop leaves it. Otherwise the load alone. The form with
// the jump after it (a loop's end) needs room for the jump too, and is
// otherwise the step alone.
#define COUNTER_STEP(label, after, fallback, onward)                   \
  label : {                                                            \
    NEED_ROOM;                                                         \
    GlvmValue* var = base + ip->a;                                     \
    if (left < (after) || sp < lowest || sp + 1 == var) goto fallback; \
    counterStepWords(var, sp, ip->b != 0);                             \
    left -= (after);                                                   \
    ip = (onward);                                                     \
    NEXT;                                                              \
  }
  COUNTER_STEP(counterStep, 2, loadLocal4, ip + 3)
  COUNTER_STEP(counterStepJump, 3, counterStep, records + ip[3].a)
#undef COUNTER_STEP

slow:
  // The routine reads its operands itself, from just past the opcode.
  leave();
  f->pc += 1;
  {
    const std::int32_t frame = m->frame;
    const GlvmFrame* frames = m->frames;
    kRoutineTable[code[ip->pc]](m);
    if (m->state != GlvmRunning) return;
    if (m->frame == frame && m->frames == frames) {
      // Within the same frame only the position and the top can have moved.
      sp = base + f->top;
      const std::uint32_t pc = f->pc;
      if (pc > decoded->length || decoded->recordAt[pc] < 0) {
        runUndecoded(m, left);
        return;
      }
      ip = records + decoded->recordAt[pc];
    } else if (!enter()) {
      runUndecoded(m, left);
      return;
    }
  }
  NEXT;

end:
  leave();
  halt(m, glvmerr::InvalidFunction);
  return;

timedOut:
  leave();
  halt(m, glvmerr::TimedOut);
  return;

#undef NEXT
#undef NEED_SLOTS
#undef NEED_ROOM
}

}  // namespace KUtils::glvm_detail
