// The GLSL bytecode machine: one machine runs one shader invocation at a
// time on the calling thread. Operations are plain functions on a machine
// pointer that answer integer codes (0: success) and never throw.
#pragma once

#include <cstdint>

#include "glvm/pool.h"
#include "glvm/program.h"

namespace KUtils {

// Byte size of a basic type, 0 for codes that are not basic.
int glvmBasicTypeSize(int typeCode);

// Run and validation codes; glvmErrorText gives their texts.
namespace glvmerr {
enum : int {
  None = 0,
  InvalidHandle = 1,
  InvalidShader = 2,
  InvalidFunction = 3,
  NewerCompiler = 4,
  InvalidEntry = 5,
  IllegalInstruction = 6,
  NoBuiltinFunction = 7,
  NoBuiltinVariable = 8,
  NoMemory = 9,
  StackOverflow = 10,
  TimedOut = 11,
  IndexOutOfBounds = 12,
  Discarded = 13,
  NoFragmentOutput = 14,
  IndexStackOverflow = 15,
  AlreadyRunning = 16,
  NotImplemented = 17,
  Halted = 18,
  NoStartupInfo = 19,
  NoNative = 20,
  UnresolvedNative = 21,
  UnknownType = 22,
  DivisionByZero = 23,
  ExecutionError = 24,
};
}  // namespace glvmerr

constexpr int kGlvmCallbackSlots = 65;
constexpr int kGlvmValueSlots = 2000;
constexpr int kGlvmFrameBlock = 256;
// Deepest nesting of calls (GLSL has no recursion; images may call
// themselves).
constexpr int kGlvmMaxFrames = 2048;
constexpr int kGlvmIndexStack = 256;
constexpr std::uint32_t kGlvmPoolChunk = 131072;
// The most a machine's pool grows: a run that keeps making blocks (an
// image's loop, within its budget) stops with 9 instead of taking the
// process's memory.
constexpr std::uint64_t kGlvmMaxPoolBytes = std::uint64_t(256) << 20;
// Instructions one run may carry out before it stops with 11 "Shader
// execution timed out": far more than any shading point needs, few enough
// that a shader that never ends costs a fraction of a second per point.
constexpr std::uint64_t kGlvmDefaultInstructionBudget = std::uint64_t(1) << 24;

// The host's callback table as the machine copies it (same layout as the
// execution layer's table).
struct GlvmCallbacks {
  void* slot[kGlvmCallbackSlots];
};

struct GlvmFrame {
  const GlvmFunction* function;
  const std::uint8_t* code;
  GlvmValue* base;
  std::uint32_t pc;
  std::int32_t top;  // relative to base; locals are 0 .. localCount - 1
  // Bytes of code the frame may run: the function's length, or 0 when its
  // code lies outside the program's code blob.
  std::uint32_t codeLength;
};

struct GlvmNativeCall;
using GlvmNativeFunction = void (*)(GlvmNativeCall* call);

struct GlvmNativeEntry {
  GlvmNativeFunction function;
  void* user;
};

struct GlvmNativeTable {
  GlvmNativeEntry* const* entries;
  std::int16_t count;
  void* context;
};

struct GlvmNativeCall {
  GlvmValue* result;     // null when the native returns nothing
  GlvmValue* arguments;  // first argument; null without parameters
  std::uint16_t paramCount;
  void* context;
  void* user;
  std::uint64_t reserved;
};

enum : std::uint32_t { kGlvmKeepGlobals = 1 };

struct GlvmStartupInfo {
  void* userData;
  std::int32_t numLights;  // built-in 258
  std::int32_t unused;
  std::uint32_t flags;
  std::int32_t totalRayDepth;    // 281
  std::int32_t diffuseRayDepth;  // 282
  std::int32_t rayFlags;         // 285
  GlvmNativeTable natives;
  std::uint32_t uniformGeneration;
};

enum GlvmState : std::int32_t { GlvmIdle = 0, GlvmRunning = 1, GlvmHalted = 2 };

struct GlvmMachine {
  GlvmValue* stack;
  std::int32_t stackCapacity;
  GlvmFrame* frames;
  std::int32_t frameCapacity;
  std::int32_t frame;
  const GlvmProgram* program;
  void* userData;
  std::int32_t indexStack[kGlvmIndexStack];
  std::int32_t indexTop;
  std::int32_t state;
  std::int32_t error;
  std::int32_t sameProgram;
  const GlvmStartupInfo* startup;
  GlvmPool* pool;
  GlvmCallbacks callbacks;
  const GlvmVariable** outputs;
  std::int32_t outputCount;
  std::int32_t globalsInitialised;
  std::int32_t* resetList;
  std::int32_t liveGlobals;
  std::uint32_t lastGeneration;
  // Instructions each run may carry out (kGlvmDefaultInstructionBudget
  // from creation); a run past it ends with 11.
  std::uint64_t instructionBudget;
  // The functions' code as the instruction loop decoded it (the machine's
  // own; null until the first run).
  void* codeCache;
};

// Host records handed to slots 30 and 63.
struct GlvmHostInitRecord {
  void* data;
  const GlvmVariable* variable;
  std::int32_t globalIndex;
  std::int32_t arrayCount;
  std::int32_t elementIndex;  // always -1
  void* userData;
};
struct GlvmWriteBackRecord {
  const GlvmVariable* variable;
  GlvmValue* value;
  void* userData;
};

// A set of machines: count pointers, allocated with the machines.
struct GlvmMachineSet {
  std::int32_t count;
  GlvmMachine* machines[1];
};

// Library initialisation before the first run: fills the noise tables
// (once, however often it is called); answers 0.
int glvmInitialize();
GlvmMachineSet* glvmCreateMachine(const GlvmCallbacks* const* callbacks, int count);
void glvmDestroyMachine(GlvmMachineSet* set);
GlvmMachine* glvmNewMachine(const GlvmCallbacks* const* callbacks);
int glvmFreeMachine(GlvmMachine* machine);
int glvmInitMachine(GlvmMachine* machine, const GlvmCallbacks* const* callbacks);
void glvmFinishMachine(GlvmMachine* machine);
int glvmPrepare(GlvmMachine* machine, const GlvmProgram* program, const GlvmStartupInfo* startup);
int glvmExecute(GlvmMachine* machine);
int glvmRun(GlvmMachine* machine, const GlvmProgram* program, const GlvmStartupInfo* startup);
int glvmValidateProgram(const GlvmProgram* program);
const char* glvmErrorText(int code);
int glvmFindVariable(const GlvmProgram* program, const char* name, std::uint32_t mask);
void glvmReleaseGlobals(GlvmMachine* machine);
void glvmResetGlobals(GlvmMachine* machine);
void glvmUpdateHostVariables(GlvmMachine* machine);
int glvmWriteOutputs(GlvmMachine* machine);
int glvmLoadBuiltinVariable(GlvmMachine* machine, int id);
// The instructions every later run of the machine may carry out (at least
// 1); a null machine is ignored.
void glvmSetInstructionBudget(GlvmMachine* machine, std::uint64_t instructions);

}  // namespace KUtils
