// The interpreter behind the shading system: a loaded shader with its ops
// checked and bound, and one execution of it over a data block.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "OSL/oslexec.h"
#include "native.h"
#include "program.h"
#include "shadermaster.h"
#include "stores.h"

namespace OSL_Kalo::detail {

struct ClosureEntry {
  int id = 0;
  std::vector<ClosureParam> params;  // positional and keyword, without the finishing entry
  int structSize = 0;
};

enum class Code : unsigned char;

struct BoundOp {
  Code code;
  int line = 0;
  std::vector<int> a;  // symbol indices
  int j[4] = {0, 0, 0, 0};
  const ClosureEntry* closure = nullptr;
  int positional = 0;  // closure: how many positional arguments
};

struct Layout {
  std::vector<std::size_t> offset;
  std::vector<int> cells;  // value cells of each symbol
  std::size_t bytes = 0;
};

// A master checked against the registered closures: the ops every
// execution runs, the storage layout and the initial data block.
struct BoundShader {
  const ShaderMaster* master = nullptr;
  std::vector<BoundOp> ops;
  Layout layout;
  std::vector<unsigned char> image;  // defaults and constants
  std::vector<char> overridden;      // per symbol: an instance value was given
  // Per symbol: 1 a parameter an earlier layer feeds, 2 an output feeding a
  // later layer (isconnected).
  std::vector<unsigned char> connected;
  // Resolved once when bound: each global the shader names (its symbol and
  // which global), the symbol of Ci, the parameters whose defaults are code.
  std::vector<std::pair<int, int>> globals;
  int ci = -1;
  std::vector<int> computedDefaults;
  // Some op reads derivatives: the execution carries each value's
  // differentials in x and y (two more copies of the storage).
  bool derivs = false;
  // The stream an execution runs, made from ops by prepareExecution.
  OpStream program;
  // Made with the stream: the byte of each cell a global brings in (in
  // the data block, in the shader globals), the differentials' when they
  // are carried; the symbol of Ci as earlier layers left it.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> globalCells;
  int ciIn = -1;
  // Made with the stream when differentials are carried: whether every
  // differential is cleared when an execution starts, else the runs of
  // cells (first, count) that are, those an instruction may read before
  // writing them. The rest hold 0 or are written before they are read.
  // The stream's number tells a state which stream it last ran (no two
  // streams of a process share one).
  bool derivsClearAll = true;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> derivClears;
  std::uint64_t stream = 0;
  // Made with the stream: whether an execution starts from a copy of the
  // whole initial block, else the runs of value cells (first, count) it
  // copies from there, those an instruction writes and may read before.
  // The rest keep what the last execution of the stream left in the state:
  // the initial block's values, or ones written before any read.
  bool restoreAll = true;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> valueRestores;
  // Made with the stream when no differentials are carried: the bytes at
  // the end of the layout holding the floats of int constants that
  // instructions read beside floats (floatLiterals).
  std::size_t literalBytes = 0;
  // Made with the stream: an execution of it on a state that holds its
  // values (and so its differentials, the first execution's zeros) has
  // nothing to set up but the globals (no values restored, no
  // differentials cleared, no computed defaults, no closures in or out).
  bool lean = false;
  // Made with a lean stream that carries no differentials: its main
  // segment and globals as machine code, where it can be made.
  std::shared_ptr<const NativeCode> native;
};

// Checks every op of m (names, argument counts and types, jumps) and
// builds the shader's storage; false with a message naming the op's line.
bool bindShader(const ShaderMaster& m, const std::map<std::string, ClosureEntry>& closures, BoundShader& out,
                std::string& error);

// Lays the ops out as the stream an execution runs (again once derivs is
// final: a group turns it on for the layers that feed one that reads
// differentials). Ops whose operands are all constants are worked out here
// into the initial data block when no differentials are carried.
bool prepareExecution(BoundShader& b, std::string& error);

// Turns the stream's instructions that read an int constant beside a float
// into their float forms, reading the float it converts to from a cell
// added at the end of the layout (none when differentials are carried).
// The layout must be the bound one (literalBytes taken off).
void floatLiterals(BoundShader& b);

// Lays out the cells bindGlobals copies (again once derivs is final).
void planGlobals(BoundShader& b);

// Finds which differentials an execution clears when it starts
// (derivsClearAll, derivClears).
void planDerivClears(BoundShader& b);

// Finds which values an execution copies from the initial block when it
// starts (restoreAll, valueRestores).
void planValueRestores(BoundShader& b);

// The master with each parameter of no declared length (symbol → length)
// of the length given: its type, its default and what arraylength answers
// of it; of an array of structs (its struct symbol), every field in step.
// m itself when nothing changes.
std::shared_ptr<const ShaderMaster> withLengths(const std::shared_ptr<const ShaderMaster>& m,
                                                const std::map<int, int>& lengths);

// Writes an instance value (Parameter) over the default of symbol sym;
// false when type or count do not fit.
bool setInstanceValue(BoundShader& b, int sym, TypeDesc t, const void* val, std::string& error);

constexpr long long kOpBudget = 20000000;  // ops one execution may run, unless the host asks fewer

struct ExecState {
  std::vector<unsigned char> data;
  std::vector<std::unique_ptr<char[]>> arena;  // closure memory, kept between runs
  std::size_t arenaUsed = 0, arenaBlock = 0;
  long long budget = 0;
  long long budgetLimit = kOpBudget;  // or the shading system's "max_operations"
  std::uint64_t zeroedFor = 0;        // the stream whose differentials data holds (0: none)
  std::uint64_t valuesOf = 0;         // the stream whose values data holds (0: none)
};

// A value an earlier layer of a group hands to a parameter of this one:
// bytes of one copy of the storage, with the differentials behind it when
// the earlier layer carried them (null otherwise).
struct Incoming {
  int sym = -1;
  const unsigned char* value = nullptr;
  const unsigned char* dx = nullptr;
  const unsigned char* dy = nullptr;
  std::size_t bytes = 0;
};

// One execution: globals in (Ci as earlier layers left it), the incoming
// values over the parameters they feed, the shader's ops, Ci out. Errors go
// to err.
// What an execution shares beyond its layer: the group's messages, the
// shading system's dictionaries and point clouds (either may be null).
struct Sharing {
  Messages* messages = nullptr;
  Shared* shared = nullptr;
  const std::string* layer = nullptr;  // the names getattribute answers ("shader:layername", "shader:groupname")
  const std::string* group = nullptr;
  // The renderer's services (may be null) and where errors go (may be null).
  RendererServices* rs = nullptr;
  ErrorHandler* err = nullptr;
};

// True, what the shading system's execute answers: a caller returns it
// straight, its own frame gone before the execution starts.
bool executeShader(const BoundShader& b, ExecState& st, ShaderGlobals& sg, const std::vector<Incoming>& incoming,
                   const Sharing& sharing);
// The same with the services and the error handler given apart.
inline void executeShader(const BoundShader& b, ExecState& st, ShaderGlobals& sg, RendererServices* rs,
                          ErrorHandler* err, const std::vector<Incoming>& incoming, const Sharing& sharing) {
  Sharing with = sharing;
  with.rs = rs;
  with.err = err;
  executeShader(b, st, sg, incoming, with);
}

// Temporaries that one op alone writes, from constants alone, take their
// value in the initial data block and the op is dropped (marked in skip);
// run by the execution's own code, so a folded value is what running gives.
void foldConstants(BoundShader& b, std::vector<char>& skip);

}  // namespace OSL_Kalo::detail
