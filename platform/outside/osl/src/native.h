// A lean stream as x86-64 code: the globals copied into the data block,
// then its instructions, each computing what the interpreter computes, to
// the bit, in every cell but those of the stream's temporaries (a store to
// one that nothing in the code reads again is left out). Made only where
// every instruction of the stream is one it writes out (straight code of
// floats, triples and ints, selects, fused steps) and the processor rounds
// in one instruction; any other stream runs in the interpreter.
#pragma once

#include <cstddef>
#include <memory>

namespace OSL_Kalo::detail {

struct BoundShader;

// data: the state's block; globals: the shader globals record. Answers
// true (what execute answers, so that a caller returns it straight).
// out (never null) takes the three floats at byte outByte of data after
// the run; the block is 12 bytes at least, so byte 0 may always be asked
// for.
using NativeEntry = bool (*)(unsigned char* data, const unsigned char* globals, float* out, std::size_t outByte);

class NativeCode {
 public:
  NativeCode(void* page, std::size_t bytes, NativeEntry entry) : page(page), bytes(bytes), code(entry) {}
  ~NativeCode();
  NativeCode(const NativeCode&) = delete;
  NativeCode& operator=(const NativeCode&) = delete;
  // out null: the triple goes nowhere.
  bool run(unsigned char* data, const unsigned char* globals, float* out = nullptr, std::size_t outByte = 0) const {
    float unused[3];
    return code(data, globals, out ? out : unused, out ? outByte : 0);
  }
  NativeEntry entry() const { return code; }

 private:
  void* page;
  std::size_t bytes;
  NativeEntry code;
};

// The code of b's main segment with its globals, null where it cannot be
// made (an instruction it does not write out, differentials, no
// executable memory, a stream past the size it takes).
std::shared_ptr<const NativeCode> compileNative(const BoundShader& b);

}  // namespace OSL_Kalo::detail
