// The object-text reader and the shading system's binding of the ops on
// any text: refused with a reason, or read and bound so that it runs.
#include <cstring>
#include <string>

#include "OSL/oslcomp.h"
#include "OSL/oslexec.h"
#include "OSL/oslquery.h"
#include "kalofuzz.h"

namespace {

// Messages are dropped because the run is judged by return values and by reaching its end.
struct Quiet : OSL::ErrorHandler {
  void operator()(int, const std::string&) override {}
};

// Refuses every matrix, so shaders that ask for a transform take the failure path. The overload
// with a name and no time is inherited and forwards to the last one here.
struct NoServices : OSL::RendererServices {
  bool get_matrix(OSL::ShaderGlobals*, OSL::Matrix44&, OSL::TransformationPtr, float) override { return false; }
  bool get_matrix(OSL::ShaderGlobals*, OSL::Matrix44&, OSL::TransformationPtr) override { return false; }
  bool get_matrix(OSL::ShaderGlobals*, OSL::Matrix44&, OSL::ustring, float) override { return false; }
};

const char* const kSources[] = {
    "surface s(float k = 1 [[ string help = \"h\" ]], output color c = 0) { c = color(k) * 2; }",
    ("shader t(float a[3] = {1, 2, 3}, output float r = 0) { for (int i = 0; i < 3; i++) { if (i == 1) continue; r += "
     "a[i]; } }"),
    "surface m() { Ci = 0.5 * diffuse(N) + emission(); }",
    "surface x(matrix m = 1, string s = \"a\", output point p = 0) { p = transform(m, P) + point(length(I)); }",
};

}  // namespace

// Compiles the sources on the spot, so the seeds follow the object text the compiler writes now. A
// source that fails to compile is left out, and since i advances only on success the names stay
// consecutive.
void kalofuzz::seeds(std::vector<Seed>& out) {
  Quiet q;
  int i = 0;
  for (const char* s : kSources) {
    OSL::CompileRequest r;
    r.sourceFile = "/fuzz/seed.osl";
    r.sourceText = s;
    r.errhandler = &q;
    OSL::OSLCompiler* c = OSL::OSLCompiler::create();
    if (c->compile(r)) {
      std::string oso(static_cast<std::size_t>(c->output()), '\0');
      c->output(oso.data());
      out.push_back({"oso_" + std::to_string(i++), Bytes(oso.begin(), oso.end())});
    }
    OSL::OSLCompiler::destroy(c);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  OSL::OSLQuery q;
  const bool read = q.load(text);
  kalofuzz::check(read || !q.error().empty(), "object text refused without a reason");
  if (!read) return 0;
  Quiet quiet;
  NoServices services;
  // services and quiet are declared before the system and outlive it, as it is handed their
  // addresses. No texture system is given.
  OSL::ShadingSystem* ss = OSL::ShadingSystem::create(&services, nullptr, &quiet);
  // The default budget (20 M operations) takes seconds under the
  // sanitizers; a text that loops is stopped the same way at 100 000.
  ss->attribute("max_operations", 100000);
  struct Args {
    OSL::Vec3 N;
  };
  // The entry for N carries its offset within Args; the closing entry has an empty type and
  // carries the size of the whole record. emission takes no arguments but names the same record.
  static const OSL::ClosureParam params[] = {CLOSURE_VECTOR_PARAM(Args, N), CLOSURE_FINISH_PARAM(Args)};
  static const OSL::ClosureParam none[] = {CLOSURE_FINISH_PARAM(Args)};
  // Closure ids stay at 0 or above because ClosureColor uses -1 and -2 for product and sum nodes.
  ss->register_closure("diffuse", 0, params, nullptr, nullptr);
  ss->register_closure("emission", 10, none, nullptr, nullptr);
  if (ss->LoadMemoryCompiledShader("f", text)) {
    ss->ShaderGroupBegin("g");
    ss->Shader("surface", "f", "l");
    ss->ShaderGroupEnd();
    // state() is null when the group has no valid layer, so a text that loaded may still have
    // nothing to run.
    if (auto g = ss->state()) {
      OSL::PerThreadInfo* info = ss->create_thread_info();
      OSL::ShadingContext* ctx = ss->get_context(info);
      OSL::ShaderGlobals sg;
      // The plain floats and pointers of ShaderGlobals have no initial values, so the record is
      // cleared before N is set to a unit vector.
      std::memset(&sg, 0, sizeof sg);
      sg.N = {0, 0, 1};
      ss->execute(ctx, *g, sg);
      // Torn down in reverse: the context goes back before the thread info it was obtained with,
      // and both before the system.
      ss->release_context(ctx);
      ss->destroy_thread_info(info);
    }
  }
  OSL::ShadingSystem::destroy(ss);
  return 0;
}
