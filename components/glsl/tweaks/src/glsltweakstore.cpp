/*
 * Takes a shader from its file or quick-shader text to a set of tweak blocks and keeps the
 * rollouts in step. A successful compile ends in onShaderLoaded, which reads the program's
 * uniforms into one group, hashes source name and layout into a key, and remakes the blocks when
 * the key calls for it. The groups, the blocks and that key are shared state and must change
 * together, or values land in blocks made for another layout. Log, source text and file name live
 * in the main block, so most text operations do nothing without one.
 */
#include "glsltweaks/glsltweakstore.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "glsltweaks/mrulist.h"
#include "glsltweaks/tweaksignature.h"
#include "kalo/glslcore.h"
#include "kutils/glsltypes.h"
#include "kutils/replacingfile.h"
#include "max/core/reference.h"
#include "max/params/iparamb2.h"
#include "max/params/iparamm2.h"
#include "win32/text.h"
#include "win32/ui.h"

namespace KaloTweaks {

namespace {

constexpr std::uint32_t kColourFlag = 0x10;

// The tweak type of a compiler type code; -1 for none.
int tweakTypeOf(int code, std::uint32_t flags) {
  using namespace KUtils::glsltype;
  const bool colour = (flags & kColourFlag) != 0;
  switch (code) {
    case Bool: return kBool;
    case Int: return kInt;
    case Float: return kFloat;
    case Vec2: return kFloat2;
    case Vec3: return colour ? kColor : kFloat3;
    case Vec4: return colour ? kColorAlpha : kFloat4;
    case IVec2: return kInt2;
    case IVec3: return kInt3;
    case IVec4: return kInt4;
    case BVec2: return kBool2;
    case BVec3: return kBool3;
    case BVec4: return kBool4;
    case -85:
    case -84:
    case -83:
    case -82: return kTexture;
    default: return kUnsupported;
  }
}

// Fills a new record from the parameter the iterator is on.
void setFromShaderParam(TweakInfo& t, KUtils::GlslUniformIterator& it, int position) {
  const char* name = it.name();
  t.name = name ? name : "";
  t.displayName = t.name;
  // The position also counts parameters that rebuildTweakSet skips: if parameter 0 is skipped, the
  // first tweak has index 0 but hideTag 1.
  t.hideTag = position;
  // Returning here leaves the type at kUnsupported, so rebuildTweakSet drops the record again.
  if (it.typeCode() >= 0 || it.arrayCount() > 0) return;
  t.type = tweakTypeOf(it.typeCode(), it.flags());
  if (t.type == kUnsupported) return;
  std::memset(&t.value, 0, sizeof t.value);
  if (t.type == kTexture) return;
  const int bytes = 4 * t.componentCount();
  const void* data = it.data();
  // A default that is missing or too short leaves the zeros from above; a vec3 needs 3 x 4 = 12
  // bytes.
  if (data && it.byteSize() >= bytes) std::memcpy(&t.value, data, static_cast<std::size_t>(bytes));
}

std::string narrow(const MSTR& s) { return s.ToUTF8(); }

// A count rather than a flag, so that the end of a nested hold does not lift the outer one.
struct HeldNotifications {
  explicit HeldNotifications(int& c) : count(c) { count++; }
  ~HeldNotifications() { count--; }
  int& count;
};

}  // namespace

GlslTweakStore::GlslTweakStore(KUtils::MtlGLSL& g, ParamID shaderFile, ParamID quickShader)
    : MtlTweaks(shaderFile, quickShader), glsl(g) {}

void GlslTweakStore::releaseShader() {
  if (KUtils::ExecutionBackend* b = glsl.getBackend()) b->reset();
  shaderIsLoaded = 0;
}

std::string GlslTweakStore::compileShaderFile(const char* path) {
  releaseShader();
  const KUtils::GlslResult r = glsl.loadShaderFile(path ? path : "");
  if (r) return std::string();
  char buf[4096];
  // A message longer than 4095 bytes is cut at the end, so a very long path can push out the
  // reason.
  std::snprintf(buf, sizeof buf, "Could not load %s (%s)", path ? path : "", r.what());
  return buf;
}

void GlslTweakStore::loadShaderFromFile() {
  const MSTR resolved = getResolvedShaderFile();
  std::error_code ec;
  // Leaves before anything is released: with the file missing, the shader now loaded and its
  // groups stay. The error_code form answers false instead of throwing.
  if (resolved.isNull() || !std::filesystem::is_regular_file(resolved.ToUTF8(), ec)) return;
  const std::string error = compileShaderFile(resolved.ToUTF8().c_str());
  // Added before the error is looked at, so a file that fails to compile is still listed as
  // recently used.
  if (!loadingScene()) getMRUList().add(resolved.ToUTF8());
  if (!error.empty()) {
    reportError(error);
    // Without the log option, clear would erase the error just reported. The kept blocks also keep
    // their layout key, so a later good compile of the same file and layout leaves the user's
    // values alone.
    clear(kKeepMessageLog | kKeepShaderFile | kKeepTweakBlocks);
    return;
  }
  updateMainRollout();
  sendToRollout(0, kMsgTweakRollouts, 0, 0);
}

void GlslTweakStore::onShaderLoaded(const char* path) {
  shaderIsLoaded = 1;
  rebuildTweakSet();
  // With a path, the refresh is left to loadShaderFromFile.
  if (!path) {
    updateMainRollout();
    sendToRollout(0, kMsgTweakRollouts, 0, 0);
  }
}

void GlslTweakStore::rebuildTweakSet() {
  KUtils::ExecutionBackend* b = glsl.getBackend();
  KUtils::GlslProgram* program = b ? b->getProgram() : nullptr;
  KUtils::GlslUniformIterator* it = program ? program->uniforms() : nullptr;
  // No program to read: the old groups and blocks stay as they are.
  if (!it) return;
  tweakSets.clear();
  tweakSets.emplace_back();
  TweakSet& set = tweakSets.back();
  set.name = "Shader Tweaks";
  const std::uint32_t wanted = KUtils::glslvarflags::Uniform | KUtils::glslvarflags::HostParameter;
  for (int position = 0; it->next(); position++) {
    if ((it->flags() & wanted) != wanted) continue;
    set.tweaks.emplace_back();
    setFromShaderParam(set.tweaks.back(), *it, position);
    if (set.tweaks.back().type == kUnsupported) set.tweaks.pop_back();
  }
  it->release();
  decideTweakRebuild();
}

void GlslTweakStore::decideTweakRebuild() {
  // Every quick shader shares one name, so editing its text remakes the blocks only when the
  // layout changes. A file counts by its resolved path.
  const std::string name = getUseQuickShader() ? std::string("/QS") : narrow(getResolvedShaderFile());
  const std::uint64_t key = computeShaderSignature(name.c_str(), tweakSets, keySeed > 0 ? keySeed : 0);
  // A load request compares only the layout half of the key: a file moved to another folder with
  // the same tweaks keeps its blocks and just takes the new key. Otherwise the new path alone
  // remakes them.
  if ((flags & kTweakLoadRequest) && sameShaderLayout(key, tweakLayoutKey)) {
    tweakLayoutKey = key;
  } else if (key != tweakLayoutKey) {
    rebuildTweakBlocks();
    tweakLayoutKey = key;
  }
}

void GlslTweakStore::deleteTweakBlocks() {
  // DeleteMe clears the owner's reference, which empties the slot.
  for (std::size_t i = 0; i < tweakBlocks.size(); i++)
    if (IParamBlock2* b = tweakBlocks[i]) b->DeleteMe();
  tweakBlocks.clear();
  resetNameCache();
}

void GlslTweakStore::rebuildTweakBlocks() {
  deleteTweakBlocks();
  // The slots must exist before ReplaceReference, since the owner stores block i in slot i. A
  // block that fails leaves its slot null, so later groups keep their index.
  tweakBlocks.assign(tweakSets.size(), nullptr);
  ReferenceMaker* owner = tweakBlockOwner();
  ParamBlockDesc2* desc = tweakBlockDesc();
  for (std::size_t i = 0; owner && desc && i < tweakSets.size(); i++) {
    IParamBlock2* block = CreateParameterBlock2(desc, owner);
    if (!block) continue;
    if (owner->ReplaceReference(static_cast<int>(i) + 1, block) != REF_SUCCEED) {
      block->DeleteMe();
      continue;
    }
    // An owner that does not store it is mended here: the block is the group's.
    if (tweakBlocks.size() > i && !tweakBlocks[i]) tweakBlocks[i] = block;
  }
  writeGroupsToBlocks();
}

void GlslTweakStore::clear(int keep) {
  if (pblock) {
    HeldNotifications hold(notifyHold);
    if (!(keep & kKeepShaderFile)) pblock->SetValue(shaderFileParam, 0, u"", 0);
    if (!(keep & kKeepTweakBlocks)) deleteTweakBlocks();
    sendToRollout(0, kMsgTweakRollouts, 1, 0);
    updateMainRollout();
  }
  releaseShader();
  tweakSets.clear();
  if (!(keep & kKeepMessageLog)) logMessage(MSTR());
  // Key and blocks go together: zero says that no layout has blocks, so kept blocks need their old
  // key.
  if (!(flags & kTweakSceneLoading) && !(keep & kKeepTweakBlocks)) tweakLayoutKey = 0;
}

void GlslTweakStore::reloadShaderFile(int keepValues) {
  // The blocks go back to the present groups' values at once, and the zeroed key makes the coming
  // compile build them anew from the new shader.
  if (!keepValues) {
    rebuildTweakBlocks();
    tweakLayoutKey = 0;
  }
  if (hasShaderFile()) loadShaderFromFile();
}

void GlslTweakStore::recompileQuickShader(int keepValues) {
  if (!pblock) return;
  const MCHAR* source = getQuickShaderText();
  // A source never set reads as empty text: nothing to compile either.
  if (!source || !*source) return;
  const std::string text = Utf16ToUtf8(source);
  // Must come before the compile, which may decide on the blocks by the key. The reset stands even
  // if the compile then fails.
  if (!keepValues) {
    rebuildTweakBlocks();
    tweakLayoutKey = 0;
  }
  const KUtils::GlslResult r = glsl.loadQuickShader(text.c_str());
  if (r) {
    logMessage(MSTR(u"Quick Shader compiled successfully"));
  } else {
    logMessage(MSTR(u"Could not compile Quick Shader: ") + MSTR::FromUTF8(r.what()));
  }
}

void GlslTweakStore::getHiddenTweakIds(std::vector<int>& ids) {
  ids.clear();
  for (int id : glsl.hiddenParamIds) ids.push_back(id);
}

MSTR GlslTweakStore::getCompilerOutput() {
  if (!pblock) return MSTR();
  return MSTR(pblock->GetStr(messageLogParam, 0, 0));
}

const MCHAR* GlslTweakStore::getQuickShaderText() {
  if (!pblock) return nullptr;
  const MCHAR* s = pblock->GetStr(sourceParam, 0, 0);
  if (!s) return nullptr;
  // The answer points into this copy and lasts until the next call.
  sourceText = s;
  return sourceText.data();
}

void GlslTweakStore::setQuickShaderText(const MCHAR* text) {
  if (text && pblock) pblock->SetValue(sourceParam, 0, text, 0);
}

void GlslTweakStore::logMessage(const MSTR& text) {
  if (!pblock) return;
  HeldNotifications hold(notifyHold);
  pblock->SetValue(messageLogParam, 0, text.data(), 0);
  // SendMessageW returns only after the window has handled the message, so the pointer need not
  // outlive this call.
  sendToRollout(0, kMsgCompilerOutput, 0, reinterpret_cast<LPARAM>(text.data()));
}

void GlslTweakStore::reportError(const std::string& utf8) {
  const std::string text = utf8.substr(0, 4999);
  logMessage(MSTR::FromUTF8(text));
  glsl.logError("%s", text.c_str());
}

LRESULT GlslTweakStore::sendToRollout(int map, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!pblock) return 0;
  IParamMap2* m = pblock->GetMap(static_cast<MapID>(map));
  HWND w = m ? m->GetHWnd() : nullptr;
  return w ? SendMessageW(w, msg, wParam, lParam) : 0;
}

void GlslTweakStore::loadQuickShaderFile(const MCHAR* path) {
  std::int32_t ok = 0;
  sendToRollout(1, kMsgOpenInEditor, reinterpret_cast<WPARAM>(&ok), reinterpret_cast<LPARAM>(path));
  // The window sets ok through the pointer. With no rollout open nobody does, so that too is
  // reported as a failure.
  if (!ok) reportError("cannot open file: " + Utf16ToUtf8(path ? path : u""));
}

MSTR GlslTweakStore::exportButtonCaption() {
  std::string name;
  if (getUseQuickShader()) {
    name = "Quick Shader";
  } else {
    std::string file = getShaderFile().ToUTF8();
    // Only the forward slash separates folders on every platform: "fx\wood.glsl" becomes
    // "fx/wood.glsl", whose stem gives "Export wood".
    for (char& c : file)
      if (c == '\\') c = '/';
    name = std::filesystem::path(file).stem().string();
  }
  return MSTR::FromUTF8(name.empty() ? std::string("Export") : "Export " + name);
}

bool GlslTweakStore::writeShader(const MCHAR* path, bool compress) {
  if (!glsl.isShaderValid() || shaderIsLoaded != 1 || !path || !*path) return false;
  KUtils::GlslBlob* blob = glsl.getBackend()->getProgram()->serialize(compress ? 1 : 0);
  if (!blob) return false;
  // Through a temporary of its own beside the target (exports racing for
  // one file each leave a whole one; a link planted beside it is never
  // written through), renamed once every byte is down: a short write leaves
  // neither a truncated file nor a lost old one. A device, FIFO or folder
  // of the target's name is refused rather than renamed over.
  KUtils::ReplacingFile out;
  // The chain stops at the first failure, so commit runs only after a full write. The blob is
  // released afterwards on either outcome.
  const bool ok = out.create(Utf16ToUtf8(path).c_str()) && out.write(blob->data(), blob->size()) && out.commit();
  blob->release();
  return ok;
}

}  // namespace KaloTweaks
