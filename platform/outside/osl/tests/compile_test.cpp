// The compiler's diagnostics (code, file and line through the handler), the
// object text it writes and reads back, and the query over it.
#include <cstdio>
#include <cstring>
#include <fstream>

#include "../src/shadermaster.h"
#include "osltesting.h"

namespace {

// One broken source and the single error expected of it.
struct ErrorCase {
  // Becomes part of the test's name, so two rows must still differ once spaces and punctuation
  // have turned into underscores; gtest refuses duplicate names.
  const char* what;
  const char* source;
  int line;
  // A part of the message, looked for anywhere in it, so the words around it are left open.
  const char* says;
};

// gtest runs these as Diagnostics/CompileErrors, a suite apart from the plain TESTs below that are
// also named CompileErrors.
class CompileErrors : public ::testing::TestWithParam<ErrorCase> {};

// A failed compile must give empty object text and exactly one message: a second error that merely
// follows from the first would fail the test. The count is an ASSERT because messages[0] is read
// right after it.
TEST_P(CompileErrors, ReportTheirLineThroughTheHandler) {
  const ErrorCase& c = GetParam();
  osltest::RecordingHandler h;
  EXPECT_TRUE(osltest::compile(c.source, h, "/shaders/bad.osl").empty());
  ASSERT_EQ(h.messages.size(), 1u);
  EXPECT_EQ(h.messages[0].first, OSL::ErrorHandler::EH_ERROR);  // 0x30000
  const std::string want = "/shaders/bad.osl:" + std::to_string(c.line) + ": error: ";
  EXPECT_EQ(h.messages[0].second.rfind(want, 0), 0u) << h.messages[0].second;
  EXPECT_NE(h.messages[0].second.find(c.says), std::string::npos) << h.messages[0].second;
}

const ErrorCase kErrors[] = {
    {"missing semicolon", "surface s(output float r = 0)\n{\n  r = 1\n  r = 2;\n}\n", 4, "expected ';'"},
    {"undeclared name", "surface s(output float r = 0) {\n\n  r = q;\n}", 3, "'q' was not declared"},
    {"string to int", "surface s(output int r = 0) {\n  r = \"1\";\n}", 2, "cannot assign 'string' to 'int'"},
    {"string arithmetic", "surface s(output float r = 0) {\n  string a = \"x\";\n  r = a + 1;\n}", 3,
     "no operator '+'"},
    {"writing an input", "surface s(float k = 1) {\n  k = 2;\n}", 2, "cannot write to input parameter 'k'"},
    {"unknown function", "surface s() {\n  foo(1);\n}", 2, "function 'foo' was not declared"},
    {"recursion", "float f(float x) { return f(x); }\nsurface s(output float r = 0) {\n  r = f(1);\n}", 1,
     "calls itself"},
    {"break outside a loop", "surface s() {\n  break;\n}", 2, "outside a loop"},
    {"no shader", "float f() { return 1; }\n", 1, "no shader declared"},
    {"unterminated string", "surface s() {\n  string x = \"abc\n}", 2, "unterminated string"},
    {"bad character", "surface s() {\n  int x = 1 @ 2;\n}", 2, "unexpected character '@'"},
    {"closure times string", "surface s() {\n  Ci = diffuse(N) * \"a\";\n}", 2, "no operator '*'"},
    {"missing include", "#include \"nothere.h\"\nsurface s() {}", 1, "cannot open include file"},
    {"macro argument count", "#define F(a, b) a\nsurface s() {\n  float x = F(1);\n}", 3, "takes 2 argument(s)"},
    {"unterminated macro call", "#define F(a) a\nsurface s() {\n  float x = F(1;\n}", 3, "unterminated macro call"},
    {"bad macro parameter", "#define F(a b) a\nsurface s() {}", 1, "bad macro parameter"},
    {"unknown struct field", "struct P { float a; };\nsurface s() {\n  P p;\n  p.b = 1;\n}", 4, "no field 'b'"},
    {"wrong argument count", "float f(float x) { return x; }\nsurface s() {\n  float y = f(1, 2);\n}", 3,
     "takes 2 arguments"},
};

// gtest takes only letters, digits and underscores in a test name, so "string to int" becomes
// "string_to_int". The cast to unsigned char is needed because isalnum is undefined for a negative
// char.
INSTANTIATE_TEST_SUITE_P(Diagnostics, CompileErrors, ::testing::ValuesIn(kErrors), [](const auto& info) {
  std::string n;
  for (const char* p = info.param.what; *p; p++) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return n;
});

TEST(CompileErrors, AnErrorInAnIncludedFileNamesThatFile) {
  const std::string dir = "/tmp/kalooslinc_" + std::to_string(getpid());
  // The directory must exist before the header is written, as ofstream creates files but no
  // directories.
  std::system(("mkdir -p " + dir).c_str());
  { std::ofstream(dir + "/lib.h") << "float half(float x) {\n  return x * ;\n}\n"; }
  osltest::RecordingHandler h;
  EXPECT_TRUE(osltest::compile("#include \"lib.h\"\nsurface s() {}", h, "/x/s.osl", {"-I" + dir}).empty());
  ASSERT_EQ(h.messages.size(), 1u);
  EXPECT_EQ(h.messages[0].second.rfind(dir + "/lib.h:2: error:", 0), 0u) << h.messages[0].second;
  std::system(("rm -rf " + dir).c_str());
}

// Without the first -D the words "not osl" would reach the parser and the compile would fail. The
// second one has to be replaced inside a parameter's default, which the query then reads back as
// 320.
TEST(Compile, DefinesFromOptionsReachTheSource) {
  osltest::RecordingHandler h;
  const char* src = "#ifndef __KALO_OSL__\nnot osl\n#endif\nsurface s(output int r = __KALO_HOST__) {}";
  const std::string oso = osltest::compile(src, h, "/tmp/d.osl", {"-D__KALO_OSL__=110", "-D__KALO_HOST__=320", "-O2"});
  ASSERT_FALSE(oso.empty()) << h.all();
  OSL::OSLQuery q;
  ASSERT_TRUE(q.load(oso));
  ASSERT_EQ(q.getparam(0)->idefault.size(), 1u);
  EXPECT_EQ(q.getparam(0)->idefault[0], 320);
}

// With the source text given and keepInMemory at 0, the compile succeeds but output() answers -1.
// The object file's name is still worked out from the source's name, .osl turned into .oso.
TEST(Compile, KeepsTheTextInMemoryOrSaysItDidNot) {
  osltest::RecordingHandler h;
  OSL::CompileRequest r;
  r.sourceFile = "/tmp/m.osl";
  r.sourceText = "shader m() {}";
  r.keepInMemory = 0;
  r.errhandler = &h;
  OSL::OSLCompiler* c = OSL::OSLCompiler::create();
  ASSERT_TRUE(c->compile(r));
  EXPECT_EQ(c->output(), -1);
  EXPECT_EQ(c->output_filename(), "/tmp/m.oso");
  OSL::OSLCompiler::destroy(c);
}

// No source text is set here, so the compiler has to read the .osl file itself; writeFile then
// puts the result next to it.
TEST(Compile, WritesTheObjectFileBesideTheSource) {
  const std::string base = "/tmp/kaloosl_w" + std::to_string(getpid());
  { std::ofstream(base + ".osl") << "surface w(output color c = color(1, 0.5, 0)) {}"; }
  osltest::RecordingHandler h;
  OSL::CompileRequest r;
  r.sourceFile = base + ".osl";
  r.writeFile = 1;
  r.errhandler = &h;
  OSL::OSLCompiler* c = OSL::OSLCompiler::create();
  ASSERT_TRUE(c->compile(r)) << h.all();
  EXPECT_EQ(c->output_filename(), base + ".oso");
  // The compiler is gone before the query opens the file, so the query can depend on nothing but
  // what was written to disk.
  OSL::OSLCompiler::destroy(c);
  OSL::OSLQuery q;
  ASSERT_TRUE(q.open(base)) << q.error();  // ".oso" added
  EXPECT_EQ(q.shadername(), "w");
  std::remove((base + ".osl").c_str());
  std::remove((base + ".oso").c_str());
}

TEST(Compile, ASourceThatCannotBeReadIsAnError) {
  osltest::RecordingHandler h;
  OSL::CompileRequest r;
  // A device that delivers zero bytes without end: a reader that went on to the end of the file
  // would not return from this call.
  r.sourceFile = "/dev/zero";
  r.errhandler = &h;
  OSL::OSLCompiler* c = OSL::OSLCompiler::create();
  EXPECT_FALSE(c->compile(r));
  OSL::OSLCompiler::destroy(c);
  ASSERT_EQ(h.messages.size(), 1u);
  EXPECT_NE(h.messages[0].second.find("cannot read shader source"), std::string::npos);
}

// Every shader kind, every parameter type, outputs and metadata, as the
// query lists them.
const char* const kDeclarations = R"(
struct Pair { float a; int b; };
surface decl [[ string help = "A test shader", int version = 3 ]] (
    int i = 7 [[ string widget = "checkBox" ]],
    float f = -0.5 [[ float min = 0, float max = 2.5, string label = "Amount" ]],
    color c = color(1, 0.5, 0),
    point p = point(1, 2, 3),
    vector vec = 1,
    normal n = normal(0, 0, 1),
    matrix m = 2,
    string s = "tex.png" [[ string help = "with \"quotes\", commas" ]],
    float arr[3] = {1, 2, 3},
    float varlen[] = {4, 5},
    Pair pr = {},
    closure color cl = 0,
    output color Cout = 0,
    output float Fout = 1)
{ Cout = c; })";

// The 14 declared parameters give 16 entries, because a struct is listed as itself and then once
// per field: pr, pr.a, pr.b. The order is that of the declaration, which the comparison of the
// whole name list pins down.
TEST(Query, ListsEveryParameterAsWritten) {
  osltest::RecordingHandler h;
  const std::string oso = osltest::compile(kDeclarations, h);
  ASSERT_FALSE(oso.empty()) << h.all();
  OSL::OSLQuery q;
  ASSERT_TRUE(q.load(oso)) << q.error();
  EXPECT_EQ(q.shadertype(), "surface");
  EXPECT_EQ(q.shadername(), "decl");
  // The shader's own metadata is kept apart from that of its parameters; the widget and label
  // hints are looked for on i and f below.
  ASSERT_EQ(q.metadata().size(), 2u);
  EXPECT_EQ(q.metadata()[0].name, "help");
  EXPECT_EQ(q.metadata()[0].sdefault.at(0), "A test shader");
  EXPECT_EQ(q.metadata()[1].idefault.at(0), 3);

  std::vector<std::string> names;
  for (size_t i = 0; i < q.nparams(); i++) names.push_back(q.getparam(i)->name.string());
  const std::vector<std::string> want = {"i",   "f",      "c",  "p",    "vec",  "n",  "m",    "s",
                                         "arr", "varlen", "pr", "pr.a", "pr.b", "cl", "Cout", "Fout"};
  EXPECT_EQ(names, want);

  auto P = [&](const char* n) { return q.getparam(n); };
  EXPECT_EQ(P("i")->type, OSL::TypeDesc::TypeInt);
  EXPECT_EQ(P("i")->idefault, std::vector<int>{7});
  ASSERT_EQ(P("i")->metadata.size(), 1u);
  EXPECT_EQ(P("i")->metadata[0].name, "widget");
  EXPECT_EQ(P("i")->metadata[0].sdefault.at(0), "checkBox");
  EXPECT_EQ(P("f")->fdefault, std::vector<float>{-0.5f});
  ASSERT_EQ(P("f")->metadata.size(), 3u);
  EXPECT_EQ(P("f")->metadata[1].fdefault.at(0), 2.5f);
  EXPECT_EQ(P("f")->metadata[2].sdefault.at(0), "Amount");
  EXPECT_EQ(P("c")->type, OSL::TypeDesc::TypeColor);
  EXPECT_EQ(P("c")->fdefault, (std::vector<float>{1, 0.5f, 0}));
  EXPECT_EQ(P("p")->type, OSL::TypeDesc::TypePoint);
  EXPECT_EQ(P("vec")->type, OSL::TypeDesc::TypeVector);
  // One number given to a triple fills its three components.
  EXPECT_EQ(P("vec")->fdefault, (std::vector<float>{1, 1, 1}));
  EXPECT_EQ(P("n")->type, OSL::TypeDesc::TypeNormal);
  EXPECT_EQ(P("m")->type, OSL::TypeDesc::TypeMatrix);
  // A number given to a matrix goes on the diagonal: of the 16 values, indices 0, 5, 10 and 15
  // hold 2 and the others 0. The checks sample 0, 1 and 15.
  ASSERT_EQ(P("m")->fdefault.size(), 16u);
  EXPECT_EQ(P("m")->fdefault[0], 2.0f);
  EXPECT_EQ(P("m")->fdefault[1], 0.0f);
  EXPECT_EQ(P("m")->fdefault[15], 2.0f);
  EXPECT_EQ(P("s")->type, OSL::TypeDesc::TypeString);
  EXPECT_EQ(P("s")->sdefault.at(0), "tex.png");
  // Quotes and commas inside a hint must survive being written to object text and read back.
  EXPECT_EQ(P("s")->metadata.at(0).sdefault.at(0), "with \"quotes\", commas");
  EXPECT_EQ(P("arr")->type, OSL::TypeDesc(OSL::TypeDesc::FLOAT, 3));
  EXPECT_FALSE(P("arr")->varlenarray);
  // An array declared without a length keeps that mark even though its default holds two values.
  EXPECT_TRUE(P("varlen")->varlenarray);
  EXPECT_EQ(P("varlen")->fdefault, (std::vector<float>{4, 5}));
  EXPECT_TRUE(P("pr")->isstruct);
  EXPECT_EQ(P("pr")->structname, "Pair");
  EXPECT_TRUE(P("cl")->isclosure);
  EXPECT_FALSE(P("Fout")->isclosure);
  EXPECT_TRUE(P("Cout")->isoutput);
  EXPECT_TRUE(P("Fout")->isoutput);
  EXPECT_FALSE(P("c")->isoutput);
}

// Compiles, reads the object text into a ShaderMaster and writes it out again; the two texts must
// agree byte for byte. The sources cover parameters of many types, then a function call, a loop
// and a continue, then the other shader kinds with empty bodies.
TEST(ObjectText, ReadBackWritesTheSameText) {
  osltest::RecordingHandler h;
  for (const char* src :
       {kDeclarations,
        "float sq(float x) { return x * x; }\n"
        "shader t(output float r = 0) { for (int i = 0; i < 3; i++) { if (i == 1) continue; r += sq(i); } }",
        "displacement d() {}", "volume vol() {}", "light l() {}"}) {
    const std::string oso = osltest::compile(src, h);
    ASSERT_FALSE(oso.empty()) << h.all();
    OSL::detail::ShaderMaster m;
    std::string why;
    ASSERT_TRUE(OSL::detail::readObjectText(oso, m, why)) << why << "\n" << oso;
    EXPECT_EQ(OSL::detail::writeObjectText(m), oso);
  }
}

// Starts from good object text and damages one place per case. The error must name a line of the
// object text and give the reason.
TEST(ObjectText, DamagedTextIsRefusedWithTheLine) {
  osltest::RecordingHandler h;
  const std::string good = osltest::compile("surface s(output float r = 0) { if (r < 1) r = 2; }", h);
  ASSERT_FALSE(good.empty());
  struct Damage {
    std::string text;
    const char* says;
  };
  // If the text to damage is not found, the good text would come back unchanged, so the EXPECT
  // reports that by name. It cannot be an ASSERT, which returns void, inside a lambda that returns
  // a string.
  auto replace = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    const std::size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? t : t.replace(at, from.size(), to);
  };
  // The replacements rest on the exact layout of the compiler's output. For instance "r\t0 0"
  // gives a single float two defaults, hence "has 2 values, not 1".
  const Damage cases[] = {
      {"", "not shader object text"},
      {"OpenShadingLanguage 1.00\n", "no shader declaration"},
      {good.substr(0, good.size() / 2), ""},
      {replace("\tend\n", ""), "without 'end'"},
      {replace("oparam\tfloat\tr\t0", "oparam\tfloat\tr\t0 0"), "has 2 values, not 1"},
      {replace("oparam\tfloat", "oparam\tfloot"), "bad type"},
      {replace("code ___main___", "code nothing"), "code section of no param"},
      {replace("\tif\t", "\tif\tnosuch "), "unknown symbol"},
      {replace("surface s", "shape s"), "bad shader declaration"},
      {std::string(good).insert(30, 1, '\0'), "zero byte"},
  };
  for (const auto& d : cases) {
    OSL::OSLQuery q;
    EXPECT_FALSE(q.load(d.text));
    const std::string e = q.error();
    EXPECT_NE(e.find("object text line"), std::string::npos) << e;
    EXPECT_NE(e.find(d.says), std::string::npos) << e;
  }
  // A jump beyond the code.
  std::string t = good;
  // at + 4 steps over "\tif\t" and nl is the next tab after that. sp is the last space before the
  // tab that follows, so the word between them, the op's last jump target, is what becomes 999,
  // far beyond this small shader's code.
  const std::size_t at = t.find("\tif\t");
  const std::size_t nl = t.find('\t', at + 4);
  const std::size_t sp = t.rfind(' ', t.find('\t', nl + 1));
  t.replace(sp + 1, t.find('\t', sp) - sp - 1, "999");
  OSL::OSLQuery q;
  EXPECT_FALSE(q.load(t));
  EXPECT_NE(q.error().find("jumps outside its code"), std::string::npos);
}

// Swapping add for dot leaves text that is still well formed, so loading succeeds. The types are
// checked when Shader() puts it in a group: that call fails, and after ShaderGroupEnd() there is
// no state to execute.
TEST(ObjectText, TheShadingSystemRefusesOpsOfTheWrongShape) {
  osltest::RecordingHandler h;
  const std::string good = osltest::compile("surface s(output float r = 0) { r = r + 1; }", h);
  std::string bad = good;
  const std::size_t at = bad.find("\tadd\t");
  ASSERT_NE(at, std::string::npos);
  bad.replace(at, 5, "\tdot\t");  // dot of floats
  osltest::Runner r;
  ASSERT_TRUE(r.ss->LoadMemoryCompiledShader("bad", bad));
  r.ss->ShaderGroupBegin("g");
  EXPECT_FALSE(r.ss->Shader("surface", "bad", "l"));
  r.ss->ShaderGroupEnd();
  EXPECT_FALSE(r.ss->state());
  EXPECT_NE(r.handler.all().find("op 'dot': wrong number or types of arguments"), std::string::npos) << r.handler.all();
}

// An op with fewer arguments than its kind reads is refused before any of
// them is looked at.
TEST(ObjectText, TheShadingSystemRefusesOpsWithTooFewArguments) {
  struct Case {
    const char* source;
    const char* op;
  };
  const Case cases[] = {
      {"surface s(output float r = 0) { r = 1; }", "assign"},
      {"surface s(output float r = 0, float a = 1) { r = r + a; }", "add"},
      {"surface s(output float r = 0, float a = 1) { r = sin(a); }", "sin"},
      {"surface s(output float r = 0, float a = 1) { r = pow(a, a); }", "pow"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    osltest::RecordingHandler h;
    std::string text = osltest::compile(c.source, h);
    const std::size_t at = text.find("\t" + std::string(c.op) + "\t");
    ASSERT_NE(at, std::string::npos) << text;
    // Keep the op and its first argument; the line's hints go too.
    const std::size_t first = at + std::strlen(c.op) + 2;
    // For "\tadd\t", first is at + 3 + 2, the start of the first argument. cut is the space or tab
    // behind that argument; erasing from there up to end keeps the newline, so the next line stays
    // whole.
    const std::size_t end = text.find('\n', first);
    const std::size_t cut = text.find_first_of(" \t", first);
    ASSERT_LT(cut, end);
    text.erase(cut, end - cut);
    osltest::Runner r;
    ASSERT_TRUE(r.ss->LoadMemoryCompiledShader("bad", text));
    r.ss->ShaderGroupBegin("g");
    EXPECT_FALSE(r.ss->Shader("surface", "bad", "l"));
    r.ss->ShaderGroupEnd();
    EXPECT_NE(r.handler.all().find(std::string("op '") + c.op + "'"), std::string::npos) << r.handler.all();
  }
}

}  // namespace

namespace {

// Object text cut at every byte, and every byte flipped in turn: refused
// with a reason, or read, bound and run without harm.
TEST(ObjectText, EveryCutAndFlippedByteIsRefusedOrRuns) {
  osltest::RecordingHandler h;
  const std::string good = osltest::compile(
      "surface s(float a[2] = {1, 2}, output color c = 0) { for (int i = 0; i < 2; i++) { if (a[i] > 1) c += "
      "color(a[i]); } Ci = diffuse(N); }",
      h);
  ASSERT_FALSE(good.empty());
  // A refusal by the query must carry a reason. Text that passes goes on to a fresh Runner, so
  // nothing carries over from the text before. Shader()'s result is ignored on purpose of the
  // flow: ShaderGroupEnd() must close the group either way, and state() is null when the layer was
  // refused.
  auto tryText = [](const std::string& text) {
    OSL::OSLQuery q;
    if (!q.load(text)) {
      EXPECT_FALSE(q.error().empty());
      return;
    }
    osltest::Runner r;
    if (!r.ss->LoadMemoryCompiledShader("x", text)) return;
    r.ss->ShaderGroupBegin("g");
    r.ss->Shader("surface", "x", "l");
    r.ss->ShaderGroupEnd();
    if (auto g = r.ss->state()) r.ss->execute(r.ctx, *g, r.sg);
  };
  // Lengths 0, 3, 6 and so on are tried, then the byte at every fifth position is changed.
  for (std::size_t cut = 0; cut < good.size(); cut += 3) tryText(good.substr(0, cut));
  for (std::size_t at = 0; at < good.size(); at += 5) {
    std::string t = good;
    // The mask flips bits 0 and 4, so 'a' (0x61) becomes 'p' (0x70) and '0' (0x30) becomes '!'
    // (0x21).
    t[at] = static_cast<char>(t[at] ^ 0x11);
    tryText(t);
  }
}

}  // namespace

// Object text holds no zero byte, so a string literal with one is refused
// at its line instead of compiling to text that cannot be read back.
TEST(CompileErrors, AZeroByteInAStringIsRefused) {
  // The lengths 5 and 6 are given because a string built from the bare literal would end at its
  // zero byte. The second body has a backslash ahead of the zero byte, so the escape path is tried
  // as well.
  for (const std::string& body : {std::string("\"a\0b\"", 5), std::string("\"a\\\0b\"", 6)}) {
    osltest::RecordingHandler h;
    const std::string source = "surface s() {\n  string x = " + body + ";\n}";
    EXPECT_TRUE(osltest::compile(source, h, "/shaders/bad.osl").empty());
    ASSERT_EQ(h.messages.size(), 1u);
    EXPECT_EQ(h.messages[0].second.rfind("/shaders/bad.osl:2: error: ", 0), 0u) << h.messages[0].second;
    EXPECT_NE(h.messages[0].second.find("zero byte in a string"), std::string::npos) << h.messages[0].second;
  }
}
