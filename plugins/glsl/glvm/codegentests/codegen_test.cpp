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

#include "glslconformance/cases.h"
#include "glvm/image.h"
#include "glvm/machine.h"
#include "kalo/glslcompiler.h"

namespace {

using namespace KUtils;

// Lets unique_ptr give these objects back through their own release() rather than delete.
struct Released {
  template <class T>
  void operator()(T* p) const {
    if (p) p->release();
  }
};
using CorePtr = std::unique_ptr<GlslCore, Released>;
using ProgramPtr = std::unique_ptr<GlslProgram, Released>;

// Filled by the colour callback through the run's user pointer; it stays empty when the callback
// is not called.
struct Colour {
  std::vector<float> rgba;
};

struct Outcome {
  int code = -1;
  std::vector<float> rgba;  // empty: no colour written
};

// Compiles one source and owns all that is needed to run it. The destructor body frees the machine
// while table_ still exists; then the members go in reverse order, so the program and the result
// go before the core that made them.
class Shader {
 public:
  explicit Shader(const char* source) : core_(makeGlslCompiler()) {
    GlslCompileOptions o;
    program_.reset(core_->compileSource(source, o, result_));
    // The unary plus turns the captureless lambda into a plain function pointer, which can then be
    // stored in the untyped slot.
    table_.slot[0] = reinterpret_cast<void*>(
        +[](const float* rgba, void* user) { static_cast<Colour*>(user)->rgba.assign(rgba, rgba + 4); });
    const GlvmCallbacks* t = &table_;
    machine_ = glvmNewMachine(&t);
  }
  ~Shader() { glvmFreeMachine(machine_); }
  bool ok() const { return program_ != nullptr; }
  const char* why() const { return result_.what(); }
  GlslProgram* program() { return program_.get(); }
  // Dereferences program_, so this and run() may be called only after ok() has returned true.
  const GlvmProgram* image() { return static_cast<const GlvmProgram*>(program_->image()); }
  Outcome run() {
    // A fresh Colour for each run, so an empty rgba means that this run wrote nothing, not that an
    // earlier colour was kept.
    Colour c;
    GlvmStartupInfo s{};
    s.userData = &c;
    s.unused = -1;
    Outcome r;
    r.code = glvmRun(machine_, image(), &s);
    r.rgba = c.rgba;
    return r;
  }

 private:
  CorePtr core_;
  GlslResult result_;
  ProgramPtr program_;
  GlvmCallbacks table_{};
  GlvmMachine* machine_ = nullptr;
};

// Maps a float's bits to an integer scale on which neighbouring floats differ by one. Negative
// floats have bit patterns that grow with magnitude, so they are mirrored: -0.0 has the bits
// INT32_MIN and becomes 0, the same as +0.0, and the next float below it becomes -1.
std::int64_t ordered(float f) {
  std::int32_t i;
  std::memcpy(&i, &f, 4);
  return i < 0 ? std::int64_t(INT32_MIN) - i : i;
}
// Counts the float steps between two values: 1.0 and the next float above it are 1 apart. The
// 64-bit difference matters because values of opposite sign can lie further apart than 32 bits can
// hold.
std::int64_t ulpsApart(float a, float b) {
  const std::int64_t d = ordered(a) - ordered(b);
  return d < 0 ? -d : d;
}

class Conformance : public ::testing::TestWithParam<glslconformance::Case> {};

TEST_P(Conformance, MatchesTheCppAnswer) {
  const glslconformance::Case& k = GetParam();
  Shader s(k.source);
  ASSERT_TRUE(s.ok()) << s.why();
  ASSERT_NE(s.image(), nullptr);
  EXPECT_EQ(glvmValidateProgram(s.image()), 0);
  // The whole image, every record and offset, as the loader checks it.
  std::vector<std::uint8_t> bytes;
  ASSERT_TRUE(glvmSaveImage(*s.image(), bytes));
  GlvmImage* loaded = nullptr;
  EXPECT_EQ(glvmLoadImage(bytes.data(), bytes.size(), &loaded), 0);
  glvmFreeImage(loaded);

  const Outcome r = s.run();
  ASSERT_EQ(r.code, 0) << glvmErrorText(r.code);
  // Must be an ASSERT: the loop below indexes four components, and a run without colour leaves the
  // vector empty.
  ASSERT_EQ(r.rgba.size(), 4u);
  float want[4];
  k.reference(want);
  for (int c = 0; c < 4; ++c)
    EXPECT_LE(ulpsApart(r.rgba[c], want[c]), k.ulps) << "component " << c << ": " << r.rgba[c] << " vs " << want[c];
  // A second run of the same program on the same machine gives the same
  // answer (globals reset, nothing left on the stack).
  const Outcome again = s.run();
  EXPECT_EQ(again.code, 0);
  EXPECT_EQ(again.rgba, r.rgba);
}

std::vector<glslconformance::Case> allCases() {
  std::size_t n = 0;
  const glslconformance::Case* c = glslconformance::cases(&n);
  return std::vector<glslconformance::Case>(c, c + n);
}

INSTANTIATE_TEST_SUITE_P(Shaders, Conformance, ::testing::ValuesIn(allCases()),
                         [](const ::testing::TestParamInfo<glslconformance::Case>& i) {
                           // gtest uses this as the test's name suffix, so case names must be
                           // unique and made of letters, digits and underscores.
                           return std::string(i.param.name);
                         });

TEST(CodeGeneration, RefusesWhatTheMachineCannotRunAtItsLine) {
  struct Refusal {
    const char* source;
    const char* reason;
  } const refusals[] = {
      {"#version 130\nuniform int k;\nvoid main() {\n  int m = k % 3;\n  gl_FragColor = vec4(float(m));\n}\n",
       "line 4: the % operator is not supported"},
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
    // rfind with position 0 can match only at the start, so the message must begin with the
    // reason, while further text after it is accepted.
    EXPECT_EQ(std::string(s.why()).rfind(r.reason, 0), 0u) << "got: " << s.why();
  }
}

// The default gain of 2 added to tint gives 3, 4, 5, 6. Writing -0.5 into the uniform's storage,
// without compiling again, must give 0.5, 1.5, 2.5, 3.5 on the next run.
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
  // next() comes before the first access, as the iterator starts ahead of the first uniform.
  while (it->next()) {
    if (std::string(it->name()) == "gain") {
      const float g = -0.5f;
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
  // Each run starts from 1 and adds 1, giving 2. If acc were carried over, the second run would
  // give 3 and the third 4.
  for (int k = 0; k < 3; ++k) {
    const Outcome r = s.run();
    ASSERT_EQ(r.code, 0) << glvmErrorText(r.code);
    EXPECT_EQ(r.rgba, (std::vector<float>{2.0f, 2.0f, 2.0f, 2.0f}));
  }
}

// The shader assigns gl_FragColor before it discards, so this also proves that the assignment
// alone does not reach the colour callback.
TEST(CodeGeneration, DiscardStopsTheRunWithoutColour) {
  Shader s(
      "#version 120\nuniform float a = 1.0;\nvoid main() { gl_FragColor = vec4(0.0) + a; if (a > 0.0) discard; }\n");
  ASSERT_TRUE(s.ok()) << s.why();
  const Outcome r = s.run();
  EXPECT_EQ(r.code, glvmerr::Discarded);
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
  // An exact comparison is right here: whole numbers up to 2^24 are exact in a float, so adding
  // 1.0 a hundred thousand times loses nothing.
  EXPECT_EQ(r.rgba[0], 100000.0f);
}

}  // namespace
