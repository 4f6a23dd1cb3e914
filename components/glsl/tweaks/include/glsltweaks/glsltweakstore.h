// The tweak store of an object whose shader is GLSL: it follows the
// shader through its compiles. After a successful compile the groups are
// rebuilt from the shader's parameters and the layout signature decides
// whether the tweak blocks are made again from the shader's values or keep
// the user's; a failed compile keeps the blocks. Clear, reset, reload,
// the quick shader's compile, the message log and the export of the
// compiled shader live here too.
//
// The object supplies the blocks' owner (reference i + 1 is tweak block i,
// its SetReference stores it in tweakBlocks) and the block descriptor, and
// calls onShaderLoaded from its GlslOwner::shaderLoaded.
#pragma once

#include <string>

#include "glslexec/mtlglsl.h"
#include "glsltweaks/mtltweaks.h"

class ReferenceMaker;
class ParamBlockDesc2;

namespace KaloTweaks {

// Private window messages between the objects and their rollouts.
constexpr UINT kMsgQuickShaderSwitched = 0x900;
constexpr UINT kMsgEditorCaret = 0x901;
constexpr UINT kMsgOpenInEditor = 0x902;
constexpr UINT kMsgTweakRollouts = 0x903;  // wParam 1: remove them, 0: rebuild
constexpr UINT kMsgCompilerOutput = 0x904;
constexpr UINT kMsgSelectOption = 0x905;

// Main-block parameters of both objects beside the shader file (0) and the
// quick-shader switch (12).
constexpr ParamID kQuickShaderSourceParam = 11;
constexpr ParamID kMessageLogParam = 13;

class GlslTweakStore : public MtlTweaks {
 public:
  explicit GlslTweakStore(KUtils::MtlGLSL& glsl, ParamID shaderFile = 0, ParamID quickShader = 12);

  // ---- the object's part
  virtual ReferenceMaker* tweakBlockOwner() = 0;
  // The GLSL descriptor while a shader is loaded, the other one otherwise.
  virtual ParamBlockDesc2* tweakBlockDesc() = 0;
  // The object is being restored from a scene (no history entries then).
  virtual bool loadingScene() { return (flags & kTweakSceneLoading) != 0; }
  // The general rollout's controls (the object's rollout code).
  void updateMainRollout() override {}

  // ---- the compile road
  int isShaderLoaded() override { return shaderIsLoaded; }
  void releaseShader();
  // Empty on success, else "Could not load %s (%s)".
  std::string compileShaderFile(const char* pathUtf8);
  // The shader-file parameter changed (or a reload): compiles the resolved
  // file when it exists; a failure shows the error and clears the store
  // keeping the log, the file name and the blocks.
  virtual void loadShaderFromFile();
  void onShaderLoaded(const char* pathOrNull);
  void rebuildTweakSet();
  void decideTweakRebuild();
  void rebuildTweakBlocks();
  void deleteTweakBlocks();
  void clear(int keep) override;
  void reloadShaderFile(int keepValues) override;
  void recompileQuickShader(int keepValues) override;
  void getHiddenTweakIds(std::vector<int>& ids) override;

  // ---- texts
  MSTR getCompilerOutput() override;
  const MCHAR* getQuickShaderText() override;
  void setQuickShaderText(const MCHAR* text) override;
  // Writes message_log (notifications held) and shows it in the compiler
  // output. The text is data, never a format.
  void logMessage(const MSTR& text);
  // An error chain's text into the log and the renderer's log.
  void reportError(const std::string& utf8);
  // The window of map `map` of the main block answers (0 without one).
  LRESULT sendToRollout(int map, UINT msg, WPARAM wParam, LPARAM lParam);
  void loadQuickShaderFile(const MCHAR* path) override;

  // The Export button's caption: "Export", or "Export Quick Shader", or
  // "Export " and the shader file's name without its extension.
  MSTR exportButtonCaption();

  // ---- export
  // 1 when the compiled shader's bytes were all written; a short write or
  // a failed close answers 0 and leaves no partial file behind.
  bool exportShader(const MCHAR* path, bool compress) override { return writeShader(path, compress); }
  bool writeShader(const MCHAR* path, bool compress);

  KUtils::MtlGLSL& glsl;
  int shaderIsLoaded = 0;
  // Above 0 while the store writes the main block itself (the log, a
  // cleared shader file): the object's reaction to parameter changes
  // stands aside then.
  int notifyHold = 0;
  ParamID sourceParam = kQuickShaderSourceParam;
  ParamID messageLogParam = kMessageLogParam;

 private:
  MSTR sourceText;  // keeps getQuickShaderText's answer alive
};

}  // namespace KaloTweaks
