// Shader text from outside: the compiler answers a program or a reason for
// any bytes, and what it compiles serialises to bytes that read back to the
// same module.
#include <string>

#include "glslcompiler/glslcompiler.h"
#include "kalofuzz.h"

void kalofuzz::seeds(std::vector<Seed>& out) {
  const char* shaders[] = {
      "#version 120\nuniform sampler2D m;\nuniform float k = 0.5;\nvoid main() {\n"
      "  vec4 c = texture2D(m, gl_TexCoord[0].xy) * noise1(vec3(1.0));\n"
      "  brdf_kl_diffuse(kl_DiffuseArgs(c.rgb, kl_Normal, 0.0, vec3(0.0)));\n"
      "  gl_FragColor = c + kl_trace(1, kl_Normal) * k;\n}\n",
      "#version 130\nstruct S { vec3 a; float b; };\nuniform S s[2];\nfloat f(inout float x) { x += 1.0; return x; }\n"
      "void main() { float t = 0.0; for (int i = 0; i < 3; ++i) { if (i == 1) continue; t += f(t); }\n"
      "  switch (int(t)) { case 1: t = 2.0; break; default: discard; }\n  gl_FragColor = vec4(s[1].a, t); }\n",
  };
  int i = 0;
  for (const char* s : shaders) out.push_back({"shader" + std::to_string(i++), Bytes(s, s + std::string(s).size())});
  // Macro bombs and chains near the bounds, so that mutations start from
  // the counting of expansions and statements.
  std::string bomb = "#define M0 x\n";
  for (int k = 1; k <= 6; ++k) {
    bomb += "#define M" + std::to_string(k);
    for (int j = 0; j < 10; ++j) bomb += " M" + std::to_string(k - 1);
    bomb += "\n";
  }
  bomb += "#define T(a) a+a+a\nvoid main() { float x = 1.0; gl_FragColor = vec4(T(T(M2))); }\n";
  out.push_back({"macros", Bytes(bomb.begin(), bomb.end())});
  std::string chain = "void main() { vec4 v = vec4(1.0); gl_FragColor = v";
  for (int k = 0; k < 3000; ++k) chain += ".xyzw";
  chain += "; }\n";
  out.push_back({"swizzles", Bytes(chain.begin(), chain.end())});
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A sixteenth of the default bounds: what glslang is let make from the
  // text stays well inside the second an input may take under the
  // sanitizers, and the counting that enforces them is the same at any size.
  static KUtils::GlslCore* core = [] {
    KUtils::GlslCompilerSettings settings;
    settings.sourceLimits.maxExpandedTokens /= 16;
    settings.sourceLimits.maxWork /= 16;
    return KUtils::newGlslCompiler(settings);
  }();
  const std::string text(reinterpret_cast<const char*>(data), size);
  KUtils::GlslCompileOptions o;
  KUtils::GlslResult r;
  KUtils::GlslProgram* p = core->compileSource(text.c_str(), o, r);
  kalofuzz::check((p != nullptr) == bool(r), "a program exactly on success");
  if (!p) {
    kalofuzz::check(*r.what() != 0, "a failure has a reason");
    return 0;
  }
  const KUtils::glslir::Module* m = KUtils::glslModuleOf(p);
  const std::vector<std::uint8_t> bytes = KUtils::glslir::serialize(*m);
  KUtils::glslir::Module back;
  std::string why;
  kalofuzz::check(KUtils::glslir::deserialize(bytes.data(), bytes.size(), back, why), "a compiled module reads back");
  kalofuzz::check(KUtils::glslir::serialize(back) == bytes, "reading back keeps the module");
  p->release();
  return 0;
}
