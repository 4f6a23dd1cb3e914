// The 256-entry routine table the instruction loop indexes by opcode byte.
#include "internal.h"

namespace KUtils::glvm_detail {

namespace {

void illegal(GlvmMachine* m) { halt(m, glvmerr::IllegalInstruction); }

// Instructions of the groups this machine does not carry out yet: their
// operands are skipped and the run stops with "Not implemented".
void notYet(GlvmMachine* m) {
  GlvmFrame& f = current(m);
  const std::size_t at = f.pc - 1;
  const std::size_t n = glvmInstructionLength(f.code + at, f.codeLength - at);
  f.pc = n ? std::uint32_t(at + n) : f.codeLength;
  halt(m, n ? glvmerr::NotImplemented : glvmerr::InvalidFunction);
}

struct Table {
  Routine r[256];
  Table() {
    for (int i = 0; i < 256; ++i) r[i] = i < kGlvmOpcodeCount ? notYet : illegal;
    fillStackRoutines(r);
    fillControlRoutines(r);
    fillArithmeticRoutines(r);
  }
};
const Table kTable;

}  // namespace

const Routine* const kRoutineTable = kTable.r;

}  // namespace KUtils::glvm_detail
