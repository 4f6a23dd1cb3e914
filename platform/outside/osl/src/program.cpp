// Laying a segment of ops out flat. A structured op (if, for, while,
// dowhile, functioncall) owns blocks of the ops after it; they must nest
// inside the block around it, which the compiler's code always does and
// which is checked here for object text of any origin. Break, continue and
// return leave what they left when run block by block: break and continue
// the innermost loop body they are in, else (like return) the innermost
// function body, else the segment.
#include "program.h"

#include "interpreter.h"
#include "opcodes.h"

namespace OSL_Kalo::detail {

namespace {

enum class Stage { Then, Else, Init, Cond, Body, Step, Call };

struct Open {
  const BoundOp* op = nullptr;
  Stage stage = Stage::Then;
  int regionEnd = 0;
  int condLabel = 0;
  std::vector<int> breaks, continues, returns, ends;  // instructions whose z waits for a label
};

}  // namespace

bool appendSegment(const std::vector<BoundOp>& ops, const std::vector<char>& skip,
                   const std::vector<std::size_t>& offsets, int begin, int end, const Lowering& lower,
                   std::vector<Instr>& code, std::string& error) {
  // The int a branch tests, as a cell of the data block.
  auto cell = [&](const BoundOp& op) { return static_cast<int>(offsets[static_cast<std::size_t>(op.a[0])] / 4); };
  std::vector<Open> open;
  std::vector<int> segmentReturns;
  auto here = [&] { return static_cast<int>(code.size()); };
  auto index = [&](const BoundOp& op) { return static_cast<int>(&op - ops.data()); };
  auto emit = [&](XK k, int x = 0, int z = 0, int op = -1) {
    Instr i;
    i.kind = k;
    i.x = x;
    i.z = z;
    i.op = op;
    code.push_back(i);
    return here() - 1;
  };
  auto patch = [&](std::vector<int>& list, int label) {
    for (int at : list) code[static_cast<std::size_t>(at)].z = label;
    list.clear();
  };
  // Where a leaving jump waits: the innermost loop body (for break and
  // continue), function body or the segment.
  auto leave = [&](Code c, int at) {
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
      if (it->stage == Stage::Call) return it->returns.push_back(at);
      if (c != Code::Return && it->stage == Stage::Body) {
        (c == Code::Break ? it->breaks : it->continues).push_back(at);
        return;
      }
    }
    segmentReturns.push_back(at);
  };
  // The block ending at the current place is done: the op that owns it
  // moves to its next block or closes.
  auto advance = [&]() {
    Open& o = open.back();
    const BoundOp& op = *o.op;
    switch (o.stage) {
      case Stage::Then:
        o.ends.push_back(emit(XK::Jump));
        patch(o.continues, here());  // the jump over the then block
        o.stage = Stage::Else;
        o.regionEnd = op.j[1];
        return;
      case Stage::Else:
        patch(o.ends, here());
        open.pop_back();
        return;
      case Stage::Init:
        o.condLabel = here();
        o.stage = Stage::Cond;
        o.regionEnd = op.j[1];
        return;
      case Stage::Cond:
        o.breaks.push_back(emit(XK::Jz, cell(op), 0, index(op)));
        if (op.code == Code::DoWhile) patch(o.ends, here());  // the first entry goes straight to the body
        o.stage = Stage::Body;
        o.regionEnd = op.j[2];
        return;
      case Stage::Body:
        if (op.code == Code::DoWhile) {
          // continue goes to the condition through the jump back, which
          // charges the budget.
          patch(o.continues, here());
          emit(XK::Loop, 0, o.condLabel, index(op));
        } else {
          patch(o.continues, here());
        }
        o.stage = Stage::Step;
        o.regionEnd = op.j[3];
        return;
      case Stage::Step:
        // A dowhile's step block is never run: it lies after the jump back.
        if (op.code != Code::DoWhile) emit(XK::Loop, 0, o.condLabel, index(op));
        patch(o.breaks, here());
        open.pop_back();
        return;
      case Stage::Call:
        patch(o.returns, here());
        open.pop_back();
        return;
    }
  };
  for (int p = begin;; p++) {
    while (!open.empty() && open.back().regionEnd == p) advance();
    if (p >= end) break;
    const BoundOp& op = ops[static_cast<std::size_t>(p)];
    const int outer = open.empty() ? end : open.back().regionEnd;
    int jumps = 0;
    switch (op.code) {
      case Code::If: jumps = 2; break;
      case Code::For:
      case Code::While:
      case Code::DoWhile: jumps = 4; break;
      case Code::FunctionCall: jumps = 1; break;
      default: break;
    }
    bool ordered = true;
    for (int k = 0, prev = p + 1; k < jumps; prev = op.j[k], k++) ordered = ordered && op.j[k] >= prev;
    const int last = jumps ? op.j[jumps - 1] : -1;
    if (!ordered || last > outer) {
      error = "line " + std::to_string(op.line) + ": the blocks of an op cross the block around it";
      return false;
    }
    Open o;
    o.op = &op;
    switch (op.code) {
      case Code::If:
        o.stage = Stage::Then;
        o.regionEnd = op.j[0];
        o.continues.push_back(emit(XK::Jz, cell(op), 0, index(op)));
        open.push_back(std::move(o));
        break;
      case Code::For:
      case Code::While:
      case Code::DoWhile:
        o.stage = Stage::Init;
        o.regionEnd = op.j[0];
        if (op.code == Code::DoWhile) o.ends.push_back(emit(XK::Jump));
        open.push_back(std::move(o));
        break;
      case Code::FunctionCall:
        o.stage = Stage::Call;
        o.regionEnd = op.j[0];
        open.push_back(std::move(o));
        break;
      case Code::Return:
      case Code::Break:
      case Code::Continue: leave(op.code, emit(XK::Jump)); break;
      case Code::Exit: emit(XK::Halt); break;
      case Code::Nop: break;
      default: {
        if (skip[static_cast<std::size_t>(p)]) break;
        Instr i;
        i.op = p;
        lower(op, i);
        code.push_back(i);
      }
    }
  }
  patch(segmentReturns, here());
  emit(XK::End);
  return true;
}

}  // namespace OSL_Kalo::detail
