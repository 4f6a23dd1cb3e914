// The render-time engine of an OSL texture or material: compiles the chosen
// shader, builds its shader group with the tweak values, and runs it at
// shading points on per-thread contexts.
#pragma once

#include <string>
#include <vector>

#include "OSL/oslcomp.h"
#include "OSL/oslexec.h"
#include "kutils/color.h"
#include "kutils/errorcode.h"

namespace KUtils {
class KaloContext;
class ValueIteratorInterface;
}  // namespace KUtils

namespace KaloOSL {

class KaloRendererService;
class KaloTextureSystem;
class MaxUVWGenerator;
class OSLIntegrator;

// Passes the shading language's messages to the engine's hooks: warnings to
// warning(), errors and severe errors to error(); the rest is dropped.
class ErrorForwarder final : public OSL::ErrorHandler {
 public:
  explicit ErrorForwarder(OSLIntegrator& o) : owner(o) {}
  void operator()(int errcode, const std::string& msg) override;

 private:
  OSLIntegrator& owner;
};

// The engine's result codes.
enum OSLErrorCode : int {
  kQueryError = -1,
  kCompileFailed = -2,
  kIncludePathNotSet = -3,
  kBadParameterValue = -4,
  kNotAnObjectFile = -5,
};

// A layer of the group that runs before the shader's own: its shader (a
// source, compiled like the shader's, or an object file) under its own
// layer name, with its parameters' defaults.
struct InputLayer {
  std::string shaderFile;
  std::string layerName;
  std::string compiled;  // the object text of a compiled source; the engine's
};

// An output of an input layer feeding a parameter of a later input layer or,
// with dstLayer empty, of the shader's own layer.
struct LayerLink {
  std::string srcLayer, srcParam, dstLayer, dstParam;
};

class OSLIntegrator {
 public:
  OSLIntegrator();
  virtual ~OSLIntegrator();
  OSLIntegrator(const OSLIntegrator&) = delete;
  OSLIntegrator& operator=(const OSLIntegrator&) = delete;

  virtual void error(const char* text) { (void)text; }
  virtual void warning(const char* text) { (void)text; }

  // A new shader file drops the object text compiled from the old one.
  void setShaderFile(const std::string& file);
  const std::string& shaderFile() const { return file; }

  // The request compileShader hands the compiler for this engine's file.
  OSL::CompileRequest compileRequest() { return compileRequest(file); }
  OSL::CompileRequest compileRequest(const std::string& source);
  KUtils::ErrorCode compileShader();
  KUtils::ErrorCode checkShaderSource() const;
  // Between ShaderGroupBegin and ShaderGroupEnd: compiles when needed,
  // loads, passes the parameter source's values and creates the layer.
  KUtils::ErrorCode setupShader();
  bool forgetShader();

  // threadCount 0: the utility library's processor count.
  void createShadingSystem(int threadCount);
  void buildShaderGroup();
  void releaseContexts();
  void releaseShadingSystem();
  // Render set-up of the thread count: a count above the built one tears
  // the shading system down and builds it again; true when it was rebuilt.
  bool ensureThreads(int threadCount);

  // Colour (black) and alpha ((1, 1, 1)) of the shader's outputs and its
  // closure tree (none) at a renderer shading point.
  const OSL::ClosureColor* execute(KUtils::KaloContext& ctx, KUtils::Color& colour, KUtils::Color& alpha);
  // The same at a flat point (u, v), for evaluation without a renderer
  // context.
  void executeAtUV(float u, float v, float dx, float dy, int thread, KUtils::Color& colour, KUtils::Color& alpha,
                   void* traceData);
  void fillGlobals(KUtils::KaloContext& ctx, int thread);

  // Set by the host classes.
  std::string includePath;
  std::string colourOutput, alphaOutput, closureOutput;
  MaxUVWGenerator* uvwGenerator = nullptr;
  KaloRendererService* services = nullptr;
  KUtils::ValueIteratorInterface* parameterSource = nullptr;
  double frameOrigin[3] = {0, 0, 0};
  // The group's other layers, in the order they run, and what feeds what.
  // None: the group is the shader's layer alone.
  std::vector<InputLayer> inputLayers;
  std::vector<LayerLink> layerLinks;

  bool shaderValid() const { return valid; }
  const std::string& compiledText() const { return oso; }
  int threadCount() const { return threads; }
  OSL::ShadingSystem* shadingSystem() const { return ss; }
  // The texture system made for the shading system (none without one).
  KaloTextureSystem* textureSystem() const { return texsys; }
  const OSL::ShaderGlobals& globalsOf(int thread) const { return perThread[static_cast<std::size_t>(thread)].sg; }
  // The record for a host to write to: the thread's next flat point writes
  // it whole.
  OSL::ShaderGlobals& globalsToWrite(int thread) {
    PerThread& t = perThread[static_cast<std::size_t>(thread)];
    t.flatHeld = false;
    return t.sg;
  }

  static constexpr const char* kDefines[2] = {"-D__KALO_OSL__=110", "-D__KALO_HOST__=320"};
  static constexpr const char* kLayerName = "default_layer_name";

 private:
  // An output found once per group and name (by each thread for itself),
  // read per shade by its place.
  struct Output {
    const OSL::ShaderGroup* group = nullptr;
    std::string name;
    const OSL::ShaderSymbol* sym = nullptr;
    // Its value in the thread's context, which stays in place for every
    // execution of the group there; null when the group has no such
    // symbol or it is not of the kind read.
    const void* at = nullptr;
  };
  enum class OutputKind { Colour, Alpha, Closure };

  struct PerThread {
    // The thread's globals record: beside the rest, one indexing finds both.
    OSL::ShaderGlobals sg;
    Output colour, alpha, closure;
    // The group's executions on the thread's context, made again for a
    // group built anew or another colour output (the name it copies out).
    OSL::ShaderRunner runner;
    std::string runnerColour;
    // The thread's record holds the flat point's fields but for a point's
    // own: the last thing to touch it was a flat point whose runner writes
    // no globals.
    bool flatHeld = false;
    OSL::ShadingSystem* ss = nullptr;
    OSL::ShadingContext* ctx = nullptr;
    OSL::PerThreadInfo* info = nullptr;
  };
  // The output's value in the thread's last execution; null when the group
  // has no such symbol or it is not of the kind read.
  const void* output(Output& o, const std::string& name, const PerThread& t, OutputKind kind) {
    return o.group == group.get() && sameName(o.name, name) ? o.at : findOutput(o, name, t, kind);
  }
  // std::string's == without the library call (names are a few letters).
  static bool sameName(const std::string& a, const std::string& b) {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    const char* p = a.data();
    const char* q = b.data();
    // From the last letter down: one register counts and indexes.
    for (std::size_t i = n; i > 0; i--)
      if (p[i - 1] != q[i - 1]) return false;
    return true;
  }
  const void* findOutput(Output& o, const std::string& name, const PerThread& t, OutputKind kind);
  void readOutputs(int thread, KUtils::Color& colour, KUtils::Color& alpha, bool closure);
  void run(PerThread& t, OSL::ShaderGlobals& sg) {
    if (!t.runner.runs(group.get())) prepareRunner(t);
    t.runner.run(sg);
  }
  bool runnerReady(const PerThread& t) const {
    return t.runner.runs(group.get()) && sameName(t.runnerColour, colourOutput);
  }
  // Out of line: the shade's path keeps few registers.
  void prepareRunner(PerThread& t);
  // A flat point's run but for its shortest way (a runner made, the colour
  // alone read).
  void runAtUV(PerThread& t, OSL::ShaderGlobals& sg, int thread, KUtils::Color& colour, KUtils::Color& alpha);
  // The flat point's record but for a point's own fields.
  void writeFlat(OSL::ShaderGlobals& sg);
  void writePoint(OSL::ShaderGlobals& sg, float u, float v, float dx, float dy, int thread, void* traceData);
  // A flat point but for its shortest way.
  void flatPoint(PerThread& t, float u, float v, float dx, float dy, int thread, KUtils::Color& colour,
                 KUtils::Color& alpha, void* traceData);
  // A source (.osl) becomes object text and the file its object name; any
  // other file is left as it is.
  KUtils::ErrorCode compileFile(std::string& source, std::string& text);
  // Between ShaderGroupBegin and the shader's own layer; false when a layer
  // could not be made (its error reported).
  bool setupInputLayers();
  bool linkLayers();
  void reportError(const KUtils::ErrorCode& e);

  std::string file;
  bool valid = false;
  std::string oso;
  std::vector<int> intValues;
  std::vector<float> floatValues;
  std::vector<OSL::ustring> stringValues;
  OSL::ShaderGroupRef group;
  OSL::ShadingSystem* ss = nullptr;
  KaloTextureSystem* texsys = nullptr;
  ErrorForwarder forwarder;
  int threads = -1;
  std::vector<PerThread> perThread;
};

// The shader's name for the shading system: its path without the extension.
std::string shaderNameOf(const std::string& file);
// The extension with its dot, lower case ("" without one).
std::string extensionOf(const std::string& file);

}  // namespace KaloOSL
