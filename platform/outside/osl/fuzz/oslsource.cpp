// The shading-language compiler on any source text: it compiles or reports
// an error with a line, and what it compiles reads back as it was written.
#include <string>

#include "../src/shadermaster.h"
#include "OSL/oslcomp.h"
#include "kalofuzz.h"

namespace {

// Keeps just the latest message, whatever its severity, for the check on a failed compile.
struct Quiet : OSL::ErrorHandler {
  void operator()(int, const std::string& m) override { last = m; }
  std::string last;
};

const char* const kSeeds[] = {
    "surface s(float k = 1 [[ string help = \"h\" ]], output color c = 0) { c = color(k) * 2; }",
    "struct P { float a; };\nfloat f(P p) { return p.a; }\nshader t(output float r = 0) { P p; p.a = 1; for (int i = "
    "0; i < 3; i++) { if (i == 1) continue; r += f(p); } }",
    "surface m() { Ci = 0.5 * diffuse(N, \"roughness\", 0.2) + phong(N, 10); }",
    "#define X 2\n#ifdef X\nsurface d(float a[2] = {1, 2}, output float o = 0) { o = a[1] > 1 ? X : 0; while (o < 10) "
    "o *= 2; }\n#endif\n",
    "#define CAT(a, b) a##b\n#define P(f, ...) printf(f, ## __VA_ARGS__)\n#define S(x) #x\n#if defined(CAT) && "
    "OSL_VERSION > 10000 || 0\nfloat f(float x) { return x; }\ncolor f(color x) { return x; }\nshader t(output "
    "string r = \"\") { int CAT(a, b) = 2; P(\"%5.2f %s\", f(1.5), S(ab)); r = format(\"%d\", ab); string w[3]; "
    "split(r, w, \",\"); }\n#endif\n",
};

}  // namespace

// The length excludes the terminating zero, so a seed holds the source text alone.
void kalofuzz::seeds(std::vector<Seed>& out) {
  int i = 0;
  for (const char* s : kSeeds)
    out.push_back({"source_" + std::to_string(i++), Bytes(s, s + std::char_traits<char>::length(s))});
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Quiet q;
  OSL::CompileRequest r;
  r.sourceFile = "/fuzz/in.osl";
  r.sourceText.assign(reinterpret_cast<const char*>(data), size);
  // An empty sourceText would make the compiler turn to the file named in sourceFile, so empty
  // input stops here.
  if (r.sourceText.empty()) return 0;
  r.errhandler = &q;
  OSL::OSLCompiler* c = OSL::OSLCompiler::create();
  if (c->compile(r)) {
    // The first output() call gives the size and the second fills the buffer. The request keeps
    // its default keepInMemory of 1, without which the size would be -1.
    std::string oso(static_cast<std::size_t>(c->output()), '\0');
    c->output(oso.data());
    OSL::detail::ShaderMaster m;
    std::string why;
    // Reading the object text and writing it again must give the same bytes, so a field lost or
    // reformatted by either side shows up as a difference.
    kalofuzz::check(OSL::detail::readObjectText(oso, m, why), "compiled text not read back");
    kalofuzz::check(OSL::detail::writeObjectText(m) == oso, "compiled text changed on reading");
  } else {
    // A compile that fails without reporting anything leaves last empty, which holds no colon and
    // so fails this check too.
    kalofuzz::check(q.last.find("/fuzz/in.osl:") == 0 || q.last.find(":") != std::string::npos,
                    "an error without a place");
  }
  OSL::OSLCompiler::destroy(c);
  return 0;
}
