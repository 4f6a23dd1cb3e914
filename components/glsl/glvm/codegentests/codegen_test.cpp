// Shaders compiled by the compiler and run on the machine: the shared
// conformance shaders against their C++ answers, what the generator refuses,
// and uniforms changed after compilation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../src/internal.h"
#include "glslcompiler/glslcompiler.h"
#include "glslconformance/cases.h"
#include "glvm/image.h"
#include "glvm/machine.h"

namespace {

using namespace KUtils;

// These objects end through their own release() and not through delete, so the owning pointers
// need this deleter. The template lets one type serve both the compiler and the program.
struct Released {
  template <class T>
  void operator()(T* p) const {
    if (p) p->release();
  }
};
using CorePtr = std::unique_ptr<GlslCore, Released>;
using ProgramPtr = std::unique_ptr<GlslProgram, Released>;

// Receives what the output callbacks deliver during a single run; the callbacks reach it through
// the run's userData pointer.
struct Colour {
  std::vector<float> rgba;
  std::vector<float> depth;
};

struct Outcome {
  // Starts at -1, so a code that was never filled in is not taken for the 0 of a successful run.
  int code = -1;
  std::vector<float> rgba;  // empty: no colour written
  std::vector<float> depth;
};

// Owns a compiler, one compiled program and one machine. Members are destroyed in reverse order,
// so the program is released before the compiler that made it. The callback table is a member as
// well, because the machine is set up with its address and must find it there on later runs.
class Shader {
 public:
  explicit Shader(const char* source, bool withDepth = false) : core_(makeGlslCompiler()) {
    GlslCompileOptions o;
    // On failure the program pointer stays null and result_ holds the message, so ok() has to be
    // asked before image(), program() or run(), which dereference it.
    program_.reset(core_->compileSource(source, o, result_));
    // The unary plus turns the lambda into a plain function pointer, which works only without
    // captures; that is why the Colour travels in the user argument. The callback must copy the
    // four floats, as it does here with assign.
    table_.slot[0] = reinterpret_cast<void*>(
        +[](const float* rgba, void* user) { static_cast<Colour*>(user)->rgba.assign(rgba, rgba + 4); });
    // The depth slot stays empty unless asked for, because filling it changes what is required of
    // a program: one without a depth output then ends with an error.
    if (withDepth)
      table_.slot[1] =
          reinterpret_cast<void*>(+[](float z, void* user) { static_cast<Colour*>(user)->depth.push_back(z); });
    const GlvmCallbacks* t = &table_;
    machine_ = glvmNewMachine(&t);
  }
  // The destructor body runs before the members are destroyed, so the machine is gone before its
  // callback table and the program.
  ~Shader() { glvmFreeMachine(machine_); }
  bool ok() const { return program_ != nullptr; }
  const char* why() const { return result_.what(); }
  GlslProgram* program() { return program_.get(); }
  const GlvmProgram* image() { return static_cast<const GlvmProgram*>(program_->image()); }
  // Each run gets a fresh Colour, so empty vectors mean that this run delivered nothing. The
  // machine is reused on purpose: anything left over from an earlier run would show in the next
  // result.
  Outcome run() {
    Colour c;
    GlvmStartupInfo s{};
    // Points at a local, which is enough because the callbacks fire inside glvmRun() and the
    // results are copied out before returning.
    s.userData = &c;
    s.unused = -1;
    Outcome r;
    r.code = glvmRun(machine_, image(), &s);
    r.rgba = c.rgba;
    r.depth = c.depth;
    return r;
  }

 private:
  CorePtr core_;
  GlslResult result_;
  ProgramPtr program_;
  GlvmCallbacks table_{};
  GlvmMachine* machine_ = nullptr;
};

// Maps a float to an integer so that neighbouring floats differ by 1, across zero too. Negative
// floats have bit patterns that grow with their magnitude, so they are mirrored: -1.0f becomes
// -1065353216, the negative of the pattern of 1.0f, and -0.0f and 0.0f both become 0.
std::int64_t ordered(float f) {
  std::int32_t i;
  // Copying the bytes is the defined way to read a float's bits; going through a cast pointer
  // would break the aliasing rules.
  std::memcpy(&i, &f, 4);
  return i < 0 ? std::int64_t(INT32_MIN) - i : i;
}
// The smallest positive and the smallest negative float are 2 apart. The subtraction is done in 64
// bits because values of opposite sign can differ by more than an int holds. A NaN is treated like
// any other bit pattern, so it gets a distance instead of failing by itself.
std::int64_t ulpsApart(float a, float b) {
  const std::int64_t d = ordered(a) - ordered(b);
  return d < 0 ? -d : d;
}

}  // namespace

namespace glslconformance {
// Has to live in the namespace of Case, where GoogleTest finds it by argument-dependent lookup;
// otherwise a failing parameter would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
}  // namespace glslconformance

namespace {

class Conformance : public ::testing::TestWithParam<glslconformance::Case> {};

// Runs once per shared shader. The image is first checked as built, then saved and loaded again,
// and finally executed twice, the result being compared with the C++ reference within the
// tolerance that the case carries.
TEST_P(Conformance, MatchesTheCppAnswer) {
  const glslconformance::Case& k = GetParam();
  Shader s(k.source);
  ASSERT_TRUE(s.ok()) << s.why();
  ASSERT_NE(s.image(), nullptr);
  EXPECT_EQ(glvmValidateProgram(s.image()), 0);
  // The whole image, every record and offset, as the loader checks it.
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(glvmSaveImage(*s.image(), bytes));
  // Starts as null and is freed right away: the copy serves to prove that the saved bytes load,
  // while the run below uses the original image.
  GlvmImage* loaded = nullptr;
  EXPECT_EQ(glvmLoadImage(bytes.data(), bytes.size(), &loaded), 0);
  glvmFreeImage(loaded);

  const Outcome r = s.run();
  ASSERT_EQ(r.code, 0) << glvmErrorText(r.code);
  // Stops here if no colour was delivered, since the loop below indexes four components.
  ASSERT_EQ(r.rgba.size(), 4u);
  float want[4];
  k.reference(want);
  for (int c = 0; c < 4; ++c)
    EXPECT_LE(ulpsApart(r.rgba[c], want[c]), k.ulps) << "component " << c << ": " << r.rgba[c] << " vs " << want[c];
  // A second run of the same program on the same machine gives the same
  // answer (globals reset, nothing left on the stack).
  const Outcome again = s.run();
  EXPECT_EQ(again.code, 0);
  // Compared exactly and without the tolerance: a repeat on the same machine has no reason to
  // round differently.
  EXPECT_EQ(again.rgba, r.rgba);
}

std::vector<glslconformance::Case> allCases() {
  std::size_t n = 0;
  const glslconformance::Case* c = glslconformance::cases(&n);
  // Copies the table of n entries into a vector, which ValuesIn() can take over when the tests are
  // registered.
  return std::vector<glslconformance::Case>(c, c + n);
}

INSTANTIATE_TEST_SUITE_P(Shaders, Conformance, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<glslconformance::Case>& i) {
                           // Becomes part of the test's name, so case names must be unique and
                           // consist of letters, digits and underscores, as GoogleTest demands.
                           return std::string(i.param.name);
                         });

TEST(CodeGeneration, RefusesWhatTheMachineCannotRunAtItsLine) {
  struct Refusal {
    const char* source;
    const char* reason;
  } const refusals[] = {
      {"#version 130\nuniform int k;\nint next() { return k + 1; }\nvoid main() {\n  int m = next() % 3;\n"
       "  gl_FragColor = vec4(float(m));\n}\n",
       "line 5: % of operands with side effects is not supported"},
      {"#version 130\nuniform int k;\nvoid main() {\n  gl_FragColor = vec4(float(k << 2));\n}\n",
       "line 4: shift operators are not supported"},
      {"#version 120\nvoid main() {\n  gl_FragData[0] = vec4(1.0);\n}\n", "line 3: gl_FragData is not supported"},
      {"#version 130\nuniform int k;\nvoid main() {\n\n  gl_FragColor = vec4(float(abs(k)));\n}\n",
       "line 5: Abs of integers is not supported"},
      {"#version 120\nuniform float t[4];\nvoid main() {\n  int k = 0; float u[4] = t;\n  u[k++] += 1.0;\n  "
       "gl_FragColor = vec4(u[0]);\n}\n",
       "line 5: an index with side effects in a compound assignment is not supported"},
  };
  for (const Refusal& r : refusals) {
    Shader s(r.source);
    EXPECT_FALSE(s.ok()) << r.source;
    // rfind() with position 0 tests for a prefix: it returns 0 only if the message starts with the
    // reason, so more text may follow it.
    EXPECT_EQ(std::string(s.why()).rfind(r.reason, 0), 0u) << "got: " << s.why();
  }
}

// The first run adds the default gain of 2 to (1, 2, 3, 4). After -0.5 is stored the same image
// gives (0.5, 1.5, 2.5, 3.5), so a run has to read uniforms from the program's storage and not
// from values fixed at compile time.
TEST(CodeGeneration, UniformValuesSetAfterCompilingReachTheNextRun) {
  Shader s(
      "#version 120\nuniform float gain = 2.0;\nuniform vec4 tint = vec4(1.0, 2.0, 3.0, 4.0);\n"
      "void main() { gl_FragColor = tint + gain; }\n");
  ASSERT_TRUE(s.ok()) << s.why();
  Outcome r = s.run();
  ASSERT_EQ(r.code, 0) << glvmErrorText(r.code);
  EXPECT_EQ(r.rgba, (std::vector<float>{3.0f, 4.0f, 5.0f, 6.0f}));
  GlslUniformIterator* it = s.program()->uniforms();
  ASSERT_NE(it, nullptr);
  // The iterator begins before the first uniform, so next() comes ahead of any name() or data().
  while (it->next()) {
    if (std::string(it->name()) == "gain") {
      const float g = -0.5f;
      // Writes directly into the program's memory; gain is one float, hence four bytes.
      std::memcpy(it->data(), &g, 4);
    }
  }
  it->release();
  r = s.run();
  ASSERT_EQ(r.code, 0);
  EXPECT_EQ(r.rgba, (std::vector<float>{0.5f, 1.5f, 2.5f, 3.5f}));
}

TEST(CodeGeneration, GlobalsStartAgainOnEveryRun) {
  // A global the shader changes must not carry into the next point.
  Shader s("#version 120\nfloat acc = 1.0;\nvoid main() { acc += 1.0; gl_FragColor = vec4(0.0) + acc; }\n");
  ASSERT_TRUE(s.ok()) << s.why();
  // acc goes from 1 to 2 in each run. If it were carried over, the second run would give 3 and the
  // third 4.
  for (int k = 0; k < 3; ++k) {
    const Outcome r = s.run();
    ASSERT_EQ(r.code, 0) << glvmErrorText(r.code);
    EXPECT_EQ(r.rgba, (std::vector<float>{2.0f, 2.0f, 2.0f, 2.0f}));
  }
}

TEST(CodeGeneration, DepthOutputReachesTheHost) {
  Shader s("#version 120\nuniform float a = 0.25;\nvoid main() { gl_FragColor = vec4(a); gl_FragDepth = a * 2.0; }\n",
           true);
  ASSERT_TRUE(s.ok()) << s.why();
  const Outcome r = s.run();
  ASSERT_EQ(r.code, 0) << glvmErrorText(r.code);
  // One entry in the list means that the callback was called once, with 0.25 * 2.
  EXPECT_EQ(r.depth, (std::vector<float>{0.5f}));
  // Without gl_FragDepth the program has no depth output for the host.
  Shader none("#version 120\nvoid main() { gl_FragColor = vec4(1.0); }\n", true);
  ASSERT_TRUE(none.ok());
  // The colour alone is not enough here: with the depth slot filled, the missing depth output
  // turns the run into an error.
  EXPECT_EQ(none.run().code, glvmerr::NoFragmentOutput);
}

TEST(CodeGeneration, DiscardStopsTheRunWithoutColour) {
  Shader s(
      "#version 120\nuniform float a = 1.0;\nvoid main() { gl_FragColor = vec4(0.0) + a; if (a > 0.0) discard; }\n");
  ASSERT_TRUE(s.ok()) << s.why();
  const Outcome r = s.run();
  EXPECT_EQ(r.code, glvmerr::Discarded);
  // The shader assigns gl_FragColor before it discards, yet nothing arrives, so the colour must be
  // handed to the host after the discard is decided and not at the assignment.
  EXPECT_TRUE(r.rgba.empty());
}

TEST(CodeGeneration, DeepLoopsKeepTheStackLevel) {
  // Every statement leaves the operand stack as it found it: 100 000
  // iterations would overflow 2000 slots at one slot leaked per iteration.
  Shader s(
      "#version 120\nuniform float a = 1.0;\nvoid main() { float s = 0.0; int n = 0;"
      " for (int k = 0; k < 100000; k++) { s += a; n++; k == 3; a > 2.0 ? 1.0 : 0.0; }"
      " gl_FragColor = vec4(0.0) + s; }\n");
  ASSERT_TRUE(s.ok()) << s.why();
  const Outcome r = s.run();
  ASSERT_EQ(r.code, 0) << glvmErrorText(r.code);
  // Exact equality is fair because floats hold whole numbers without gaps up to 16777216, so
  // adding 1.0 a hundred thousand times does not round.
  EXPECT_EQ(r.rgba[0], 100000.0f);
}

}  // namespace

namespace {

// Every built-in variable and function the front end offers either compiles
// to a program the machine runs to its end (host slots empty: their
// instructions only move the stack) or is refused at compile time.
TEST(CodeGeneration, EveryBuiltInRunsOrIsRefused) {
  // Each body has to declare a vec4 named r, which the wrapper assigns to gl_FragColor, and may
  // use the uniforms a, b, c, v, w, map, line and cube. A leading @ asks for version 1.20 and is
  // removed before compiling.
  const char* const bodies[] = {
      // Built-in variables (the gl_ inputs in 1.20: 1.50 puts them in a block)
      "@vec4 r = gl_TexCoord[1] + gl_Color + gl_SecondaryColor + gl_FragCoord;",
      "@vec4 r = vec4(gl_FogFragCoord, float(gl_FrontFacing), gl_DepthRange.near, gl_DepthRange.diff);",
      "vec4 r = gl_ModelViewMatrix * gl_ModelViewProjectionMatrix * gl_ModelViewMatrixInverse * vec4(1.0);",
      "vec4 r = gl_ModelViewProjectionMatrixInverse * gl_ModelViewMatrixTranspose * "
      "gl_ModelViewProjectionMatrixTranspose * gl_ModelViewMatrixInverseTranspose * "
      "gl_ModelViewProjectionMatrixInverseTranspose * vec4(1.0);",
      "vec4 r = vec4(gl_NormalMatrix * vec3(1.0), 1.0);",
      "vec4 r = gl_TextureMatrix[0] * gl_TextureMatrixInverse[1] * gl_TextureMatrixTranspose[2] * "
      "gl_TextureMatrixInverseTranspose[3] * gl_ClipPlane[0];",
      "vec4 r = vec4(float(kl_NumLights + kl_TotalRayDepth + kl_DiffuseRayDepth + kl_NumSuperSamples + "
      "kl_SuperSampleIndex + kl_RayFlags));",
      "vec4 r = kl_CameraToWorld * kl_WorldToCamera * kl_CameraToObject * kl_ObjectToCamera * vec4(1.0);",
      "vec4 r = vec4(kl_Position + kl_Normal + kl_TexTangent + kl_TexBinormal + kl_Direction + kl_Velocity + "
      "kl_Origin + kl_GeomNormal + kl_TextureDu[0] + kl_TextureDv[7], 1.0);",
      // Built-in functions
      "vec4 r = vec4(radians(a), degrees(a), sinh(a), cosh(a)) + vec4(tanh(a), asin(c), acos(c), atan(a));",
      "vec4 r = vec4(exp2(a), log2(a), inversesqrt(a), sign(b)) + vec4(ceil(b), trunc(b), round(b), mod(a, c));",
      "vec4 r = vec4(smoothstep(0.0, 2.0, a), step(v, w).x, mix(v, w, 0.5).y, clamp(v, 0.0, 1.0).z);",
      "vec4 r = vec4(min(v, 0.5).x, max(v, w).y, mod(v, 2.0).z, mix(v, w, v).w);",
      "vec4 r = vec4(normalize(v.xyz), 0.0) + vec4(faceforward(v.xyz, w.xyz, v.xyz), 1.0);",
      "vec4 r = vec4(reflect(v.xyz, w.xyz), 0.0) + vec4(refract(v.xyz, w.xyz, 0.7), 1.0);",
      "vec4 r = vec4(isnan(a) ? 1.0 : 0.0, isinf(b) ? 1.0 : 0.0, 0.0, 0.0);",
      "mat3 m = mat3(v.xyz, w.xyz, v.zyx); vec4 r = vec4(matrixCompMult(m, m)[1], determinant(m)) + "
      "inverse(mat4(1.0))[2] + vec4(transpose(m)[0], 0.0);",
      "vec4 r = vec4(greaterThan(v, w)) + vec4(lessThanEqual(v, w)) + vec4(greaterThanEqual(v, w)) + "
      "vec4(equal(v, w)) + vec4(notEqual(v, w)) + vec4(not(lessThan(v, w)));",
      "ivec3 k = ivec3(1, 2, 3); vec4 r = vec4(vec3(lessThan(k, ivec3(2))), float(any(equal(k, ivec3(2)))));",
      "vec4 r = vec4(noise1(a), noise2(v.xy), 0.0) + vec4(noise3(v.xyz), 1.0) + noise4(v);",
      "vec4 r = vec4(dFdx(a), dFdy(v.xy), fwidth(a));",
      "vec4 r = texture2D(map, v.xy) + texture2D(map, v.xy, 0.5) + texture1D(line, a) + textureCube(cube, v.xyz) + "
      "texture2DProj(map, v.xyz) + texture2DProj(map, v);",
      "vec4 r = vec4(vec2(textureSize(map, 0)), float(textureSize(line, 0)), 0.0);",
      "vec4 r = kl_trace(13, kl_Normal) + kl_trace_ext(12, kl_Normal, 1.3) + vec4(kl_irradiance(kl_Normal, 1.0), 0.0);",
      "kl_LightSample s = kl_evalLight(kl_Position, kl_Normal, 0); vec4 r = vec4(1.0);",
      "vec4 r = vec4(kl_occlusion(kl_OcclusionArgs(0.0, vec3(0.0), vec4(0.0), 2.0, 0.0, 0.0, 4)));",
      "brdf_kl_diffuse(kl_DiffuseArgs(vec3(1.0), kl_Normal, 0.0, vec3(0.0)));"
      "brdf_kl_mirror(kl_MirrorArgs(vec3(1.0), kl_Normal, vec3(0.0)));"
      "vec4 r = vec4(1.0);",
  };
  int ran = 0;
  for (const char* entry : bodies) {
    const bool old = entry[0] == '@';
    const char* body = old ? entry + 1 : entry;
    // The uniforms have default values, so the bodies work on fixed numbers with no host feeding
    // them, and negative and fractional inputs occur.
    const std::string src = std::string(old ? "#version 120\n" : "#version 150 compatibility\n") +
                            std::string(
                                "uniform float a = 1.5; uniform float b = -2.25; uniform float c = 0.3;\n"
                                "uniform vec4 v = vec4(0.5, -1.25, 2.0, 3.5);\n"
                                "uniform vec4 w = vec4(-0.75, 4.0, 0.125, -2.5);\n"
                                "uniform sampler2D map; uniform sampler1D line; uniform samplerCube cube;\n"
                                "void main() {\n") +
                            body + "\n gl_FragColor = r;\n}\n";
    Shader s(src.c_str());
    if (!s.ok()) {
      // A refusal names its line.
      EXPECT_EQ(std::string(s.why()).rfind("line ", 0), 0u) << body << "\n" << s.why();
      // A refusal counts as a failure for the bodies listed here, but the loop goes on, so one
      // execution of the test reports the other refused bodies too.
      ADD_FAILURE() << "refused: " << body << "\n" << s.why();
      continue;
    }
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(glvmSaveImage(*s.image(), bytes)) << body;
    GlvmImage* loaded = nullptr;
    // The saved form has to pass the loader's checks as well, which covers instructions that the
    // run below may not reach.
    EXPECT_EQ(glvmLoadImage(bytes.data(), bytes.size(), &loaded), 0) << body;
    glvmFreeImage(loaded);
    const Outcome r = s.run();
    EXPECT_EQ(r.code, 0) << body << "\n" << glvmErrorText(r.code);
    ran += r.code == 0;
  }
  EXPECT_GT(ran, 0);
}

// Compiled shaders run alike on the instruction loop and routine by
// routine: code, position, stack and colour, under every budget, and again
// on the second run, which starts from what the first left.
struct LoopOutcome {
  // Holds the first run's code if that run failed, otherwise 100 plus the second run's code, so
  // 100 means that both ended well and a timeout can be traced to the run it happened in.
  int code = -1;
  std::uint32_t pc = 0;
  std::int32_t top = 0;
  // 65 bytes for each of the first 64 stack slots: one telling whether the slot refers to the
  // heap, then its 64 raw bytes.
  std::vector<std::uint8_t> slots;
  // Kept as bit patterns, so equal NaNs compare equal and 0.0 differs from -0.0, which a float
  // comparison would get the wrong way round for this purpose.
  std::vector<std::uint32_t> colour;
  bool operator==(const LoopOutcome& o) const {
    return code == o.code && pc == o.pc && top == o.top && slots == o.slots && colour == o.colour;
  }
};

// Runs the program up to twice on a new machine with the given instruction loop and returns all
// that the loops must agree on. The loop is chosen through a global function pointer, so two calls
// must not overlap.
LoopOutcome runOn(void (*loop)(GlvmMachine*), const GlvmProgram* p, std::uint64_t budget) {
  // A static can be used by the lambda without a capture, which keeps the lambda convertible to a
  // function pointer. It is set on each call to a local vector and is meaningful just until that
  // call returns.
  static std::vector<std::uint32_t>* caught;
  std::vector<std::uint32_t> colour;
  caught = &colour;
  GlvmCallbacks table{};
  table.slot[0] = reinterpret_cast<void*>(+[](const float* rgba, void*) {
    caught->resize(4);
    std::memcpy(caught->data(), rgba, 16);
  });
  const GlvmCallbacks* t = &table;
  GlvmMachine* m = glvmNewMachine(&t);
  glvmSetInstructionBudget(m, budget);
  GlvmStartupInfo s{};
  s.unused = -1;
  // Saved here and put back after the second run, so that later tests use the loop that was
  // installed before.
  void (*saved)(GlvmMachine*) = glvm_detail::instructionLoop;
  glvm_detail::instructionLoop = loop;
  LoopOutcome o;
  // When this run succeeds another one follows on the same machine, without a reset in between, so
  // state that one loop leaves behind differently can surface there.
  o.code = glvmRun(m, p, &s);
  // A second run starts from what the first left in the machine.
  if (o.code == 0) o.code = 100 + glvmRun(m, p, &s);
  glvm_detail::instructionLoop = saved;
  // The machine's inner state has to be read before glvmFreeMachine(), and also after a timeout,
  // when it shows exactly where the loop stopped.
  o.pc = m->frames[0].pc;
  o.top = m->frames[0].top;
  for (int k = 0; k < 64; ++k) {
    // Recorded apart from the contents, since two slots with equal bytes may still differ in
    // whether they refer to the heap.
    o.slots.push_back(m->stack[k].heap ? 1 : 0);
    const auto* b = reinterpret_cast<const std::uint8_t*>(m->stack[k].u);
    o.slots.insert(o.slots.end(), b, b + 64);
  }
  // Holds the colour delivered last; if the second run times out before its output, that of the
  // first remains.
  o.colour = colour;
  glvmFreeMachine(m);
  return o;
}

// The three sources cover a scalar loop, vector arithmetic with built-in functions, and
// structures, arrays and matrices with a computed index. Execution by routines is the reference
// for both other loops.
TEST(GlvmLoops, CompiledShadersRunAlikeOnTheLoopAndByRoutines) {
  const char* shaders[] = {
      "#version 120\nuniform int n = 5;\nvoid main() { float acc = 0.0; for (int i = 0; i < n; i++) acc = acc * "
      "1.0001 + 0.5; gl_FragColor = vec4(acc); }\n",
      "#version 120\nuniform int n = 3;\nuniform vec3 toLight = vec3(0.3, 0.5, 0.8);\nvoid main() {\n"
      "  vec3 normal = vec3(0.0, 0.0, 1.0);\n  vec3 sum = vec3(0.0);\n  for (int i = 0; i < n; i++) {\n"
      "    vec3 view = normalize(vec3(float(i) * 0.01, 0.3, 1.0));\n"
      "    vec3 halfway = normalize(toLight + view);\n    float diffuse = max(dot(normal, toLight), 0.0);\n"
      "    float specular = pow(max(dot(normal, halfway), 0.0), 32.0);\n"
      "    sum = sum + mix(vec3(0.8, 0.2, 0.1) * diffuse, vec3(specular), 0.25);\n  }\n"
      "  gl_FragColor = vec4(sum, 1.0);\n}\n",
      "#version 120\nstruct S { vec2 a; float b[3]; };\nuniform float k = 2.0;\nvoid main() {\n"
      "  S s; s.a = vec2(k, -k); s.b[1] = k * 3.0; int j = 0;\n"
      "  for (int i = 0; i < 4; i++) { j += i; int q = int(mod(float(i), 3.0)); s.b[q] = s.b[q] + float(j); }\n"
      "  mat2 m = mat2(s.a, s.a.yx); vec2 r = m * s.a;\n"
      "  gl_FragColor = vec4(r, s.b[0] - s.b[2], float(j > 3));\n}\n",
  };
  for (const char* src : shaders) {
    // Compiled once per source, so the three ways of running work on the same image; core and
    // program have to live until the budget loop is done, because image is a borrowed pointer.
    CorePtr core(makeGlslCompiler());
    GlslResult r;
    ProgramPtr program(core->compileSource(src, GlslCompileOptions{}, r));
    ASSERT_TRUE(program) << r.what();
    const auto* image = static_cast<const GlvmProgram*>(program->image());
    // Raising the budget by one at a time stops the program at successive instructions, so a loop
    // that counts or stores its position differently is caught at the first place where it shows.
    for (std::uint64_t budget = 1; budget <= 400; ++budget) {
      const LoopOutcome reference = runOn(glvm_detail::runInstructionsByRoutines, image, budget);
      // The decoded code's loop and the loop over the bytes.
      for (void (*loop)(GlvmMachine*) : {glvm_detail::runInstructions, glvm_detail::runUndecodedInstructions}) {
        const LoopOutcome fast = runOn(loop, image, budget);
        // Ends the test at the first difference and prints the smallest budget that causes it,
        // which narrows the search to a few instructions.
        ASSERT_TRUE(fast == reference) << src << "budget " << budget << ": code " << fast.code << "/" << reference.code
                                       << " pc " << fast.pc << "/" << reference.pc << " top " << fast.top << "/"
                                       << reference.top;
      }
      // Goes on while the first or the second run still times out. Once neither does, a larger
      // budget would change nothing; a program that needs more than 400 is compared just up to
      // there.
      if (reference.code != glvmerr::TimedOut && reference.code != 100 + glvmerr::TimedOut) break;
    }
  }
}

}  // namespace
