// The 256-entry routine table the instruction loop indexes by opcode byte.
#include "internal.h"

namespace KUtils::glvm_detail {

namespace {

void illegal(GlvmMachine* m) { halt(m, glvmerr::IllegalInstruction); }

struct Table {
  Routine r[256];
  Table() {
    for (Routine& each : r) each = illegal;
    fillStackRoutines(r);
    fillControlRoutines(r);
    fillArithmeticRoutines(r);
    fillPathRoutines(r);
    fillConstructorRoutines(r);
    fillMathRoutines(r);
    fillHostRoutines(r);
  }
};
const Table kTable;

}  // namespace

const Routine* const kRoutineTable = kTable.r;

}  // namespace KUtils::glvm_detail
