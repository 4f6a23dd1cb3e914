// The GLSL compiler: shaders with the kl_ built-ins compile, errors carry
// line numbers, uniforms are reflected with their types, sizes, flags and
// defaults, and shader text and files from outside stay within bounds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "glslcompiler/glslcompiler.h"
#include "kalotest/tempfolder.h"

using namespace KUtils;

namespace {

// Lets unique_ptr end ownership through release() in place of delete. The call operator is a
// template, so one deleter serves both the compiler and the program type.
struct Released {
  template <typename T>
  void operator()(T* p) const {
    if (p) p->release();
  }
};
using CorePtr = std::unique_ptr<GlslCore, Released>;
using ProgramPtr = std::unique_ptr<GlslProgram, Released>;

// Keeps the outcome next to the program, so a test can still print the reason when the program is
// null.
struct Compiled {
  ProgramPtr program;
  GlslResult result;
};

// Without a core, a compiler is made for this one call and released on return, while the program
// lives on in the caller's hands. The tests therefore also rely on a program staying usable after
// that release. A core passed in is only borrowed.
Compiled compile(const std::string& src, GlslCore* core = nullptr) {
  CorePtr own(core ? nullptr : makeGlslCompiler());
  GlslCompileOptions options;
  Compiled c;
  // The returned pointer goes straight into the owner, and the same call fills in c.result.
  c.program.reset((core ? core : own.get())->compileSource(src.c_str(), options, c.result));
  return c;
}

const char* const kShader = R"(#version 120
uniform sampler2D diffuseMap;
uniform float strength = 0.75;
uniform vec3 tint = vec3(1.0, 0.5, 0.25);
#pragma kl_annotation tint color
uniform vec2 offsets[3];
uniform int steps;
uniform bool enabled = true;
uniform mat3 warp;
uniform float refraction_ior = 1.5;
void main() {
  vec4 c = texture2D(diffuseMap, gl_TexCoord[0].xy);
  float n = noise3(vec3(gl_TexCoord[0].xy, 1.0)).y;
  vec4 r = kl_trace(1, kl_Normal);
  brdf_kl_diffuse(kl_DiffuseArgs(c.rgb * tint, kl_Normal, 0.0, vec3(0.0)));
  gl_FragColor = c * (strength * n) + r;
}
)";

}  // namespace

TEST(GlslCompiler, AVersion120ShaderWithTheKlBuiltinsCompiles) {
  Compiled c = compile(kShader);
  ASSERT_TRUE(bool(c.result)) << c.result.what();
  ASSERT_NE(c.program, nullptr);
  // Kind 2 follows from the brdf_kl_diffuse call; kl_trace alone would give 1, as the shader kind
  // test below shows.
  EXPECT_EQ(c.program->shaderKind(), 2);
  const glslir::Module* m = glslModuleOf(c.program.get());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->version, 120);
  // Fatal on failure, because entry is used as an index on the next line.
  ASSERT_GE(m->entry, 0);
  EXPECT_EQ(m->functions[m->entry].name, "main");
  // The list holds the two kl_ calls in the order the shader makes them. noise3 and texture2D are
  // missing from it because they become intrinsic expressions, checked further down.
  EXPECT_EQ(m->hostCalls, (std::vector<std::string>{"kl_trace", "brdf_kl_diffuse"}));
  // The built-ins the shader reads are the machine's variables, the colour
  // is the fragment output.
  bool texCoord = false, color = false, normal = false;
  // globals holds indices into variables. The loop assumes no order among them, so it notes what
  // it meets and the flags are checked once it is over; without that, a missing variable would
  // pass unnoticed.
  for (int g : m->globals) {
    const glslir::Variable& v = m->variables[g];
    if (v.name == "gl_TexCoord") {
      texCoord = true;
      EXPECT_EQ(v.storage, glslir::Storage::Builtin);
      EXPECT_EQ(v.builtinId, 550);
      EXPECT_EQ(v.type.code, glsltype::Vec4);
      // The full array size is expected although the shader reads element 0 only.
      EXPECT_EQ(v.type.arrayCount, 8u);
    }
    if (v.name == "gl_FragColor") {
      color = true;
      EXPECT_EQ(v.storage, glslir::Storage::Output);
      EXPECT_EQ(v.builtinId, glslir::kOutputColor);
    }
    if (v.name == "kl_Normal") {
      normal = true;
      EXPECT_EQ(v.builtinId, 264);
    }
  }
  EXPECT_TRUE(texCoord && color && normal);
  // Every intrinsic the shader uses is there, noise3 among them.
  bool noise = false, texture = false;
  for (const glslir::Expr& e : m->exprs) {
    // The shader takes .y of the noise, yet the intrinsic itself must have type Vec3: the
    // component is picked from its result, not built into the call.
    noise =
        noise || (e.kind == glslir::ExprKind::Intrinsic && e.op == glslir::Op::Noise3 && e.type.code == glsltype::Vec3);
    texture = texture || (e.kind == glslir::ExprKind::Intrinsic && e.op == glslir::Op::Texture);
  }
  EXPECT_TRUE(noise);
  EXPECT_TRUE(texture);
}

// Walks the uniforms once and compares them with a table, then checks that a handle finds a
// uniform again and that a value written through one iterator is seen by the next. Iterators are
// released by hand here, as they are not wrapped in an owner.
TEST(GlslCompiler, UniformReflection) {
  Compiled c = compile(kShader);
  ASSERT_TRUE(bool(c.result)) << c.result.what();
  GlslUniformIterator* it = c.program->uniforms();
  ASSERT_NE(it, nullptr);
  struct Row {
    std::string name;
    int type, count, bytes;
    std::uint32_t flags;
    std::vector<std::uint32_t> first;
  };
  // Copies the bit pattern, so floats, ints and bools can all be compared as 32-bit words. A cast
  // would convert the value instead and turn 0.75 into 0.
  auto bits = [](float f) {
    std::uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
  };
  // Rows stand in declaration order. A count of 0 means no array, and bytes covers the whole
  // uniform: offsets is 3 * 2 * 4 = 24, warp 9 * 4 = 36. Uniforms without a default expect zeros,
  // and a true bool is stored as the integer 1. tint, the one with an annotation, is also the one
  // row with 0x10 in its flags.
  const std::vector<Row> expected = {
      {"diffuseMap", -84, 0, 8, 0x9, {0, 0}},
      {"strength", glsltype::Float, 0, 4, 0x9, {bits(0.75f)}},
      {"tint", glsltype::Vec3, 0, 12, 0x19, {bits(1.0f), bits(0.5f), bits(0.25f)}},
      {"offsets", glsltype::Vec2, 3, 24, 0x9, {0, 0, 0, 0, 0, 0}},
      {"steps", glsltype::Int, 0, 4, 0x9, {0}},
      {"enabled", glsltype::Bool, 0, 4, 0x9, {1}},
      {"warp", glsltype::Mat3, 0, 36, 0x9, {0, 0, 0}},
      {"refraction_ior", glsltype::Float, 0, 4, 0x1, {bits(1.5f)}},
  };
  std::vector<Row> got;
  std::uint64_t tintHandle = ~0ull;
  while (it->next()) {
    Row r{it->name(), it->typeCode(), it->arrayCount(), it->byteSize(), it->flags(), {}};
    const auto* d = static_cast<const std::uint32_t*>(it->data());
    ASSERT_NE(d, nullptr) << r.name;
    // Copies at most six words: warp has nine and is cut short, while offsets fits exactly.
    for (int i = 0; i < r.bytes / 4 && i < 6; ++i) r.first.push_back(d[i]);
    if (r.name == "tint") it->handle(&tintHandle);
    got.push_back(r);
  }
  // Fatal, so that the loop below cannot index past the end of the shorter table.
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(got[i].name, expected[i].name);
    EXPECT_EQ(got[i].type, expected[i].type);
    EXPECT_EQ(got[i].count, expected[i].count);
    EXPECT_EQ(got[i].bytes, expected[i].bytes);
    EXPECT_EQ(got[i].flags, expected[i].flags);
    // The expected row decides how many words are compared; warp lists three of the six collected.
    // A row must not list more words than were copied, or the range would run past the end of
    // got[i].first.
    EXPECT_EQ(std::vector<std::uint32_t>(got[i].first.begin(), got[i].first.begin() + expected[i].first.size()),
              expected[i].first);
  }
  // Selecting by handle comes back to the same uniform, whose storage the
  // host writes.
  it->select(tintHandle);
  EXPECT_STREQ(it->name(), "tint");
  // Replaces the default of 1.0 in tint's first component. The value is read back through a new
  // iterator, which shows that the storage belongs to the program and not to the iterator.
  static_cast<float*>(it->data())[0] = 3.0f;
  it->release();
  GlslUniformIterator* again = c.program->uniforms();
  // The work is done in the condition: the loop stops with the iterator standing on tint, so the
  // body stays empty.
  while (again->next() && std::strcmp(again->name(), "tint") != 0) {
  }
  EXPECT_EQ(static_cast<float*>(again->data())[0], 3.0f);
  again->release();

  // A shader without uniforms has no iterator.
  Compiled none = compile("void main() { gl_FragColor = vec4(1.0); }\n");
  ASSERT_TRUE(bool(none.result)) << none.result.what();
  // The result is a null pointer, not an iterator that ends at once, so callers have to check
  // before calling next().
  EXPECT_EQ(none.program->uniforms(), nullptr);
}

TEST(GlslCompiler, ErrorsCarryTheLineOfTheShader) {
  const struct {
    const char* what;
    std::string src;
    std::string expected;  // a part of the reason
  } cases[] = {
      {"syntax", "#version 120\nvoid main() {\n  gl_FragColor = vec4(1.0)\n}\n", "line 4:"},
      {"undeclared", "#version 120\n\n\nvoid main() { gl_FragColor = vec4(x); }\n",
       "line 4: 'x' : undeclared identifier"},
      {"type", "void main() {\n  float f = vec3(1.0);\n  gl_FragColor = vec4(f);\n}\n", "line 2:"},
      {"no main", "#version 120\nvoid f() {}\n", "main"},
      {"a varying input", "#version 120\nvarying vec3 n;\n\nvoid main() { gl_FragColor = vec4(n, 1.0); }\n",
       "line 4: input variable 'n'"},
      {"an unknown kl_ call", "void main() { gl_FragColor = kl_nothing(1); }\n", "line 1:"},
      {"an ES shader", "#version 300 es\nprecision mediump float;\nout vec4 o;\nvoid main() { o = vec4(1.0); }\n",
       "line 1:"},
      {"a version past 1.50", "#version 330\nout vec4 o;\nvoid main() { o = vec4(1.0); }\n",
       "line 1: GLSL version 330"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Compiled r = compile(c.src);
    EXPECT_TRUE(r.result.fail());
    // A failed compile must not hand back a half-built program next to the error.
    EXPECT_EQ(r.program, nullptr);
    EXPECT_NE(std::string(r.result.what()).find(c.expected), std::string::npos) << r.result.what();
  }
}

// Shader text is outside input: an expression nested deeper than the
// compiler goes is refused at its line, never a blown stack; a deep but
// bounded one compiles.
TEST(GlslCompiler, NestingIsBounded) {
  const auto nested = [](int n) {
    std::string sum;
    for (int i = 0; i < n; ++i) sum += "x + ";
    return "void main() {\n  float x = gl_TexCoord[0].x;\n  gl_FragColor = vec4(" + sum + "x);\n}\n";
  };
  Compiled deep = compile(nested(400));
  EXPECT_FALSE(deep.result.fail()) << deep.result.what();
  // Deeper than the lowering goes; longer than glslang is handed.
  const struct {
    // The two sizes reach different guards. 600 additions are still short enough to be parsed and
    // fail later on depth; 20000 give a statement of more than 40000 tokens, which is refused by
    // its length first.
    int n;
    const char* expected;
  } cases[] = {{600, "line 3: the shader is nested too deeply"}, {20000, "line 3: the statement is too long"}};
  for (const auto& c : cases) {
    Compiled r = compile(nested(c.n));
    EXPECT_TRUE(r.result.fail()) << c.n;
    EXPECT_NE(std::string(r.result.what()).find(c.expected), std::string::npos) << r.result.what();
  }
}

// Versions outside 1.10 to 1.50, and the ES profile, are refused with the
// line of the directive, also where glslang knows no such version.
TEST(GlslCompiler, VersionsFrom110To150) {
  // Each head ends in a newline or is empty, so this line follows the directive. The accepted rows
  // include a missing #version and one with blanks and a tab around its words.
  const std::string body = "void main() { gl_FragColor = vec4(1.0); }\n";
  const struct {
    std::string head;
    const char* refusal;  // null: compiles
  } cases[] = {
      {"", nullptr},
      {"#version 110\n", nullptr},
      {"#version 130\n", nullptr},
      {"#version 140\n", nullptr},
      {"  #  version\t150 compatibility\n", nullptr},
      {"#version 100\n", "line 1: GLSL version 100 is not supported (1.10 to 1.50)"},
      {"#version 400 compatibility\n", "line 1: GLSL version 400 is not supported (1.10 to 1.50)"},
      {"#version 125\n", "line 1: GLSL version 125 is not supported (1.10 to 1.50)"},
      {"#version 300 es\n", "line 1: GLSL version 300 es is not supported (1.10 to 1.50)"},
      {"#version 120 es\n", "line 1: GLSL version 120 es is not supported (1.10 to 1.50)"},
      {"// a shader\n/* of\n   two */ #version 460\n", "line 3: GLSL version 460 is not supported (1.10 to 1.50)"},
      {"#version 99999999999999\n", "line 1: GLSL version "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    Compiled r = compile(c.head + body);
    EXPECT_EQ(bool(r.result), c.refusal == nullptr) << r.result.what();
    if (c.refusal) {
      // Compares the start of the message only, so a row may leave the rest open. The row with the
      // huge number does so, as it does not fix how such a number is printed.
      EXPECT_EQ(std::string(r.result.what()).compare(0, std::strlen(c.refusal), c.refusal), 0) << r.result.what();
    }
  }
}

// The last row calls a closure in a function that main never reaches and still expects 2, so the
// kind depends on a closure call being present anywhere in the text, not on it being run. kl_trace
// and kl_irradiance leave the kind at 1.
TEST(GlslCompiler, ShaderKindIsTwoExactlyWhenAClosureIsCalled) {
  const struct {
    const char* src;
    int kind;
  } cases[] = {
      {"void main() { gl_FragColor = kl_trace(1, kl_Normal); }\n", 1},
      {"void main() { gl_FragColor = vec4(kl_irradiance(kl_Normal, 1.0), 1.0); }\n", 1},
      {"void main() { brdf_kl_mirror(kl_MirrorArgs(vec3(1.0), kl_Normal, vec3(0.0))); }\n", 2},
      {"void f() { brdf_kl_light(kl_LightArgs(vec3(1.0), vec3(0.0), 0, 0)); }\nvoid main() { f(); }\n", 2},
      {"void unused() { brdf_kl_light(kl_LightArgs(vec3(1.0), vec3(0.0), 0, 0)); }\n"
       "void main() { gl_FragColor = vec4(1.0); }\n",
       2},
  };
  for (const auto& c : cases) {
    Compiled r = compile(c.src);
    ASSERT_TRUE(bool(r.result)) << c.src << r.result.what();
    EXPECT_EQ(r.program->shaderKind(), c.kind) << c.src;
  }
}

TEST(GlslCompiler, FilesAndIncludesStayInsideTheAllowedFolders) {
  KaloTest::TempFolder dir("glslc");
  ASSERT_TRUE(dir.made());
  const std::string lib = dir.write("lib/common.glsl", "vec4 shade() { return vec4(0.5); }\n");
  // Defines the same shade() as the allowed file. If this include were let through, the shader
  // would compile and the row would fail, so a refusal can only come from the folder rule.
  const std::string outside = dir.write("secret/other.glsl", "vec4 shade() { return vec4(0.0); }\n");
  const std::string mainFile = dir.write("shaders/main.glsl",
                                         "#version 120\n#extension GL_GOOGLE_include_directive : enable\n"
                                         "#include \"common.glsl\"\nvoid main() { gl_FragColor = shade(); }\n");
  const std::string escape = dir.write("shaders/escape.glsl",
                                       "#version 120\n#extension GL_GOOGLE_include_directive : enable\n"
                                       "#include \"../secret/other.glsl\"\nvoid main() { gl_FragColor = shade(); }\n");
  // Two MiB of blanks in front of a valid main, so size is the one reason to refuse it.
  const std::string big = dir.write("shaders/big.glsl", std::string(2u << 20, ' ') + "void main() {}\n");
  ::mkfifo(dir.file("shaders/fifo.glsl").c_str(), 0600);
  GlslCompilerSettings s;
  // Only lib is listed. shaders/main.glsl is still accepted below, so the list limits what may be
  // included, not which file may be passed to compileFile.
  s.includeFolders = {dir.file("lib")};
  CorePtr core(newGlslCompiler(s));
  GlslCompileOptions o;
  // The FIFO has no writer, so an ordinary blocking open would wait forever, and /dev/zero never
  // reaches an end. Both must be turned down by their file type before any reading, or the test
  // would hang instead of failing. On this platform a backslash is a normal character in file
  // names, so that row passes only if the compiler translates it.
  const struct {
    const char* what;
    std::string path;
    bool ok;
    std::string reason;
  } cases[] = {
      {"an include from an allowed folder", mainFile, true, ""},
      {"backslashes are separators", dir.file("shaders\\main.glsl"), true, ""},
      {"an include outside them", escape, false, "outside the allowed folders"},
      {"a missing file", dir.file("shaders/none.glsl"), false, "cannot open file"},
      {"a FIFO", dir.file("shaders/fifo.glsl"), false, "not a regular file"},
      {"a device", "/dev/zero", false, "not a regular file"},
      {"a file too large", big, false, "too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    GlslResult r;
    ProgramPtr p(core->compileFile(c.path.c_str(), o, r));
    EXPECT_EQ(bool(r), c.ok) << r.what();
    EXPECT_EQ(p != nullptr, c.ok);
    if (!c.ok) {
      EXPECT_NE(std::string(r.what()).find(c.reason), std::string::npos) << r.what();
    }
  }
  // Source text may include only from the allowed folders.
  GlslResult r;
  ProgramPtr p(
      core->compileSource("#version 120\n#extension GL_GOOGLE_include_directive : enable\n#include \"common.glsl\"\n"
                          "void main() { gl_FragColor = shade(); }\n",
                          o, r));
  EXPECT_TRUE(bool(r)) << r.what();
  // Default settings name no include folder, so the text that just compiled has to fail here.
  CorePtr strict(makeGlslCompiler());
  ProgramPtr q(
      strict->compileSource("#version 120\n#extension GL_GOOGLE_include_directive : enable\n#include \"common.glsl\"\n"
                            "void main() { gl_FragColor = shade(); }\n",
                            o, r));
  EXPECT_TRUE(r.fail());
  // Text past the size limit is refused before it is parsed.
  GlslCompilerSettings tiny;
  // The 100 blanks sent below exceed this limit. They would also fail for lack of a main, which is
  // why the reason is checked and not just the failure.
  tiny.maxSourceBytes = 64;
  CorePtr small(newGlslCompiler(tiny));
  ProgramPtr t(small->compileSource(std::string(100, ' ').c_str(), o, r));
  EXPECT_TRUE(r.fail());
  EXPECT_NE(std::string(r.what()).find("too large"), std::string::npos);
}

// LLVM stands behind the native kinds only: a process maps it once a shader
// is first compiled for one, and never for the bytecode machine. In a
// process of its own, where nothing has compiled yet.
bool llvmMapped() {
  std::FILE* f = std::fopen("/proc/self/maps", "r");
  // An unreadable map counts as mapped, so the first check in loadsLlvmOnlyForNativeCode fails
  // with 1 and the test cannot pass without having looked.
  if (!f) return true;
  char line[4096];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, f)) found = std::strstr(line, "libLLVM") != nullptr;
  std::fclose(f);
  return found;
}

// Returns 0 on success and otherwise a number from 1 to 6 for the step that failed, which becomes
// the exit status of the process. The order matters: the bytecode compile has to come before the
// native one, since the library is expected to stay mapped once loaded.
int loadsLlvmOnlyForNativeCode() {
  // No output: the code calls no native of the host, which this process
  // has none of.
  const char* src = "#version 120\nuniform float k = 2.0;\nvoid main() { float x = k * 0.5; }\n";
  // The starting point: if the library were already mapped here, for example by being linked
  // directly, the later checks would prove nothing.
  if (llvmMapped()) return 1;
  CorePtr core(makeGlslCompiler());
  GlslCompileOptions vm;
  GlslResult r;
  ProgramPtr bytecode(core->compileSource(src, vm, r));
  if (!bytecode || !bytecode->image()) return 2;
  if (llvmMapped()) return 3;
  GlslCompileOptions native;
  native.backendKind = 1;
  ProgramPtr machine(core->compileSource(src, native, r));
  if (!machine) return 4;
  GlslCode* code = machine->generateCode(0, r);
  // The address is tested before the code object is released, and only the yes or no is kept, so
  // nothing refers to the code afterwards.
  const bool entry = code && code->entryAddress();
  if (code) code->release();
  if (!entry) {
    std::fprintf(stderr, "%s\n", r.what());
    return 5;
  }
  // The counterpart of the checks above: finding the library now shows that the search can
  // recognise it, so not finding it earlier meant something.
  return llvmMapped() ? 0 : 6;
}

TEST(GlslCompilerDeathTest, LlvmIsLoadedWithTheFirstNativeShader) {
  // In this style the child process starts the test program afresh and runs just this test. The
  // default style only forks, and the child would inherit a library mapped by an earlier test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The function returns before exit is called, so its programs and compiler are released first
  // and its number becomes the exit status.
  EXPECT_EXIT(std::exit(loadsLlvmOnlyForNativeCode()), ::testing::ExitedWithCode(0), "");
}
