// The OSL texture and material: descriptors, main blocks and the host
// operations both forms share.
#include "oslplugin.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "glsltweaks/mrulist.h"
#include "kalo/core.h"
#include "kalo/flags.h"
#include "kalo/interface.h"
#include "kalo/render.h"
#include "kalo/settings.h"
#include "kutils/numa.h"
#include "kutils/process.h"
#include "kutils/replacingfile.h"
#include "oslengine/maxrendererservice.h"

#include "krender/log.h"
#include "kutils/pathtext.h"
#include "kutils/textencoding.h"
#include "materialscaffold/module.h"
#include "max/params/iparamm2.h"
#include "win32/ui.h"

namespace KaloOSLPlugin {
namespace {

using SkeletonTexmapClassDesc = KaloHostEntry::SkeletonClassDesc<KaloOSLTex>;
using SkeletonMtlClassDesc = KaloHostEntry::SkeletonClassDesc<KaloOSLMtl>;

// The parameter's default, and the colour GetDiffuse gives while there is no main block.
const Color kDefaultViewportColor(1.0f, 0.5f, 0.0f);

// A frame transform (columns and a translation) as a transform record
// (rows and a translation).
KaloOSL::TransformRecord transformRecordOf(const KUtils::KaloFrameTransform& f) {
  // Column i of the frame transform becomes row i of the record, so f[1].x lands in m[1][0]. The
  // translation is narrowed to float on the way.
  KaloOSL::TransformRecord r;
  for (int i = 0; i < 3; i++) {
    r.m[i][0] = f.m.f[i].x;
    r.m[i][1] = f.m.f[i].y;
    r.m[i][2] = f.m.f[i].z;
    r.t[i] = static_cast<float>(f.offs[i]);
  }
  return r;
}

// The texture's main block. The output parameters hold list rows, 0 for None and k + 1 for output
// k, and their invisible companions hold the output's name. The message log is transient, so it is
// not stored with the scene.
void declareTexMain(ParamBlockDesc2& d) {
  d.rollout(0, 105);
  d.rollout(10, 106);
  d.param<TYPE_FILENAME>(kShaderFile, u"shader_file", 0, 0)
      .def(u"")
      .fileTypes(101)
      .assetType(1)
      .ui(TYPE_FILEOPENBUTTON, {9001});
  d.param<TYPE_INT>(kColorOutput, u"color_output", 0, 0).def(0).ui(TYPE_INTLISTBOX, {9005});
  d.param<TYPE_INT>(kAlphaOutput, u"alpha_output", 0, 0).def(0).ui(TYPE_INTLISTBOX, {9006});
  d.param<TYPE_INT>(kMaxRayDepth, u"max_ray_depth", 0, 0).def(5).range(0, 150);
  d.param<TYPE_BOOL>(kShowPreview, u"show_preview", 0, 0).def(1).ui(TYPE_SINGLECHEKBOX, {10000});
  d.param<TYPE_BOOL>(kClampResult, u"clamp_shader_result", 0, 0).def(0).ui(TYPE_SINGLECHEKBOX, {10001});
  d.param<TYPE_FLOAT>(kClampLimit, u"clamping_limit", 0, 0)
      .def(1.0)
      .range(0.0, 1000.0)
      .ui(TYPE_SPINNER, {10002, 10003})
      .spinner(EDITTYPE_FLOAT, SPIN_AUTOSCALE);
  d.param<TYPE_STRING>(kColorOutputValue, u"color_output_value", P_INVISIBLE, 0).def(u"None");
  d.param<TYPE_STRING>(kAlphaOutputValue, u"alpha_output_value", P_INVISIBLE, 0).def(u"None");
  d.param<TYPE_BOOL>(kWrapCoordinates, u"wrap_texture_coordinates", 0, 0).def(1).ui(TYPE_SINGLECHEKBOX, {10004});
  d.param<TYPE_BOOL>(kUseQuickShader, u"use_quick_shader", 0, 0).def(0).ui(1, TYPE_SINGLECHEKBOX, {1006});
  d.param<TYPE_STRING>(kShaderSource, u"shader_sourcecode", 0, 0).def(u"").ui(1, TYPE_EDITBOX, {10005});
  d.param<TYPE_STRING>(kMessageLog, u"message_log", P_TRANSIENT, 0).def(u"");
}

// The material's counterpart. One closure list takes the place of the colour and alpha lists, its
// row 0 is called Ci, and it adds the colour shown in viewports.
void declareMtlMain(ParamBlockDesc2& d) {
  d.rollout(0, 105);
  d.rollout(10, 106);
  d.param<TYPE_FILENAME>(kShaderFile, u"shader_file", 0, 0)
      .def(u"")
      .fileTypes(101)
      .assetType(1)
      .ui(TYPE_FILEOPENBUTTON, {9001});
  d.param<TYPE_INT>(kClosureOutput, u"closure_output", 0, 0).def(0).ui(TYPE_INTLISTBOX, {9007});
  d.param<TYPE_INT>(kMaxRayDepth, u"max_ray_depth", 0, 0)
      .def(5)
      .range(0, 150)
      .ui(TYPE_SPINNER, {10006, 10007})
      .spinner(EDITTYPE_INT, SPIN_AUTOSCALE);
  d.param<TYPE_BOOL>(kShowPreview, u"show_preview", 0, 0).def(1).ui(TYPE_SINGLECHEKBOX, {10008});
  d.param<TYPE_BOOL>(kClampResult, u"clamp_shader_result", 0, 0).def(0).ui(TYPE_SINGLECHEKBOX, {10009});
  d.param<TYPE_FLOAT>(kClampLimit, u"clamping_limit", 0, 0)
      .def(1.0)
      .range(0.0, 1000.0)
      .ui(TYPE_SPINNER, {10010, 10011})
      .spinner(EDITTYPE_FLOAT, SPIN_AUTOSCALE);
  d.param<TYPE_RGBA>(kViewportColor, u"viewport_color", 0, 0).def(kDefaultViewportColor).ui(TYPE_COLORSWATCH, {10012});
  d.param<TYPE_STRING>(kClosureOutputValue, u"closure_output_value", P_INVISIBLE, 0).def(u"Ci");
  d.param<TYPE_BOOL>(kWrapCoordinates, u"wrap_texture_coordinates", 0, 0).def(1).ui(TYPE_SINGLECHEKBOX, {10013});
  d.param<TYPE_BOOL>(kUseQuickShader, u"use_quick_shader", 0, 0).def(0).ui(1, TYPE_SINGLECHEKBOX, {1006});
  d.param<TYPE_STRING>(kShaderSource, u"shader_sourcecode", 0, 0).def(u"").ui(1, TYPE_EDITBOX, {10014});
  d.param<TYPE_STRING>(kMessageLog, u"message_log", P_TRANSIENT, 0).def(u"");
}

// Built on the first call. P_AUTO_CONSTRUCT is what lets MakeAutoParamBlocks create the block in
// the object's constructor.
ParamBlockDesc2* texMainDesc() {
  static ParamBlockDesc2 desc(0, u"General", 0, texClassDesc(), P_AUTO_CONSTRUCT | P_AUTO_UI, 0, declareTexMain);
  return &desc;
}
ParamBlockDesc2* mtlMainDesc() {
  static ParamBlockDesc2 desc(0, u"General", 0, mtlClassDesc(), P_AUTO_CONSTRUCT | P_AUTO_UI, 0, declareMtlMain);
  return &desc;
}
// Builds both descriptors while the library loads, so they are attached to their classes before
// the first object is made.
[[maybe_unused]] const bool kMainBuilt = (texMainDesc(), mtlMainDesc(), true);

// The include folder of the standard header, by host year.
std::string includeFolder() {
  // An unset variable gives an empty folder name, since a std::string cannot be built from null.
  const char* v = std::getenv("KALO_OSL_PATH_3DSMAX2017_x64");
  return v ? v : "";
}

// Converts host text to UTF-8. A result of zero or less becomes an empty string; cast to size_t, a
// negative count would ask for an enormous one.
std::string narrow(const MCHAR* s) {
  std::string out(4096, '\0');
  const int n = KUtils::utf16ToUtf8(reinterpret_cast<const char16_t*>(s), out.data(), static_cast<int>(out.size()));
  out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return out;
}

}  // namespace

// A function-local static, so other static initialisers can use it whatever order they run in.
ClassDesc2* texClassDesc() {
  static SkeletonTexmapClassDesc desc;
  return &desc;
}
ClassDesc2* mtlClassDesc() {
  static SkeletonMtlClassDesc desc;
  return &desc;
}

// ---------------------------------------------------------------- shared

template <class Base, int IsTex>
SkeletonTexmap<Base, IsTex>::SkeletonTexmap() : KaloTweaks::MtlTweaks(kShaderFile, kUseQuickShader), accessor(*this) {
  includePath = includeFolder();
  ivalid.SetEmpty();
}

// Answers for the script accessor itself and leaves other ids to the base class.
template <class Base, int IsTex>
BaseInterface* SkeletonTexmap<Base, IsTex>::GetInterface(Interface_ID id) {
  if (id == KaloTweaks::kTweakAccessorId) return &accessor;
  return Base::GetInterface(id);
}

// References are dropped here and not left to a base destructor, because SetReference writes to
// members of this class that no longer exist by then.
template <class Base, int IsTex>
SkeletonTexmap<Base, IsTex>::~SkeletonTexmap() {
  this->DeleteAllRefs();
}

// The reference layout: 0 is the main block, 1 the UVGen, and tweak group g sits at 2 + g.
// SetReference, Save, Load and cloneInto rely on the same order, and scene files store references
// by these numbers.
template <class Base, int IsTex>
RefTargetHandle SkeletonTexmap<Base, IsTex>::GetReference(int i) {
  if (i == 0) return pblock;
  if (i == 1) return uvGen;
  return i >= 2 && i < NumRefs() ? tweakBlocks[static_cast<std::size_t>(i - 2)] : nullptr;
}

// An index past NumRefs is ignored, so tweakBlocks must have its slots before a block is assigned
// to one.
template <class Base, int IsTex>
void SkeletonTexmap<Base, IsTex>::SetReference(int i, RefTargetHandle target) {
  if (i == 0)
    pblock = static_cast<IParamBlock2*>(target);
  else if (i == 1)
    uvGen = target;
  else if (i >= 2 && i < NumRefs())
    tweakBlocks[static_cast<std::size_t>(i - 2)] = static_cast<IParamBlock2*>(target);
}

template <class Base, int IsTex>
MSTR SkeletonTexmap<Base, IsTex>::SubAnimName(int i) {
  if (i == 0) return u"KaloOSL Parameters";
  if (i == 1) return u"UVGen";
  return i < NumRefs() ? MSTR(u"KaloOSL Tweaks") : MSTR();
}

// Block numbers skip the UVGen: block 1 is tweak group 0, which is reference 2.
template <class Base, int IsTex>
IParamBlock2* SkeletonTexmap<Base, IsTex>::GetParamBlock(int i) {
  if (i == 0) return pblock;
  return tweakBlock(i - 1);
}

template <class Base, int IsTex>
IParamBlock2* SkeletonTexmap<Base, IsTex>::GetParamBlockByID(BlockID id) {
  if (id == 0) return pblock;
  // Slots can be empty, for instance between Load and the moment the host restores the blocks.
  for (IParamBlock2* b : tweakBlocks)
    if (b && b->ID() == id) return b;
  return nullptr;
}

template <class Base, int IsTex>
void SkeletonTexmap<Base, IsTex>::setTweakBlockCount(int n) {
  // The script interface's remembered names point into the old groups.
  if (tweakBlockCount() > 0) resetNameCache();
  // Each reference is released through the host before the vector is resized; overwriting the
  // pointers would leave the host's bookkeeping with blocks this object no longer knows.
  for (int i = tweakBlockCount() - 1; i >= 0; i--) this->DeleteReference(2 + i);
  // The empty slots come first, as SetReference stores only into slots that exist. A negative
  // count ends with no blocks.
  tweakBlocks.assign(static_cast<std::size_t>(std::max(0, n)), nullptr);
  for (int i = 0; i < n; i++) this->ReplaceReference(2 + i, CreateParameterBlock2(ownTweakDesc(), this));
}

// Goes by the file name's extension alone: 2 for .osl source, 3 for compiled .oso, 0 for other
// names, an empty one or no main block. The file itself is not looked at.
template <class Base, int IsTex>
int SkeletonTexmap<Base, IsTex>::shaderKind() {
  if (!pblock) return 0;
  const MCHAR* f = pblock->GetStr(kShaderFile, 0);
  const std::string ext = KaloOSL::extensionOf(f ? narrow(f) : std::string());
  return ext == ".osl" ? 2 : ext == ".oso" ? 3 : 0;
}

template <class Base, int IsTex>
void SkeletonTexmap<Base, IsTex>::setMessageLog(const std::string& text) {
  if (!pblock) return;
  // UTF-16 needs no more units than UTF-8 has bytes, so the text's size plus one for the
  // terminator is enough.
  std::u16string wide(text.size() + 1, u'\0');
  const int n = KUtils::utf8ToUtf16(text.c_str(), wide.data(), static_cast<int>(wide.size()));
  wide.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  pblock->SetValue(kMessageLog, 0, reinterpret_cast<const MCHAR*>(wide.c_str()));
  // The pointer to a local buffer is fine here because SendMessageW returns only after the rollout
  // has handled the message.
  sendToRollout(0, kMsgMessageLog, 0, reinterpret_cast<LPARAM>(wide.c_str()));
}

template <class Base, int IsTex>
std::string SkeletonTexmap<Base, IsTex>::messageLog() {
  const MCHAR* s = pblock ? pblock->GetStr(kMessageLog, 0) : nullptr;
  return s ? narrow(s) : std::string();
}

// Writes an error chain to the object's message log and to the renderer's log. With append the
// text joins the log unless a line already equals it; without, it replaces the log.
template <class Base, int IsTex>
void SkeletonTexmap<Base, IsTex>::reportErrors(const KUtils::ErrorCode& chain, bool append) {
  // One byte more than getErrorString is told about, so the text stays terminated.
  std::vector<char> text(5000, '\0');
  chain.getErrorString(text.data(), 4999);
  {
    // A run-time error comes from every shading point that meets it: the
    // log holds it once (appending each would grow the log with the
    // render, each copy longer than the last).
    std::lock_guard<std::mutex> hold(messageLogLock);
    // Read and written back under one lock. Otherwise two render threads could extend the same old
    // text, and one of the lines would be lost.
    const std::string old = messageLog();
    const std::string line = text.data();
    bool held = false;
    // Compares whole lines. For the log "a\r\nb" it looks at positions 0 and 3 and stops when at
    // reaches 6, past the end. A search for the text alone would also match inside a longer line.
    for (std::size_t at = 0; append && !held && at <= old.size();) {
      std::size_t end = old.find("\r\n", at);
      if (end == std::string::npos) end = old.size();
      held = old.compare(at, end - at, line) == 0;
      at = end + 2;
    }
    if (!held) setMessageLog(append && !old.empty() ? old + "\r\n" + line : line);
  }
  // The renderer's log names the object.
  if (KUtils::ProgressCallback* log = KUtils::getKaloProgressCallback())
    log->message(0, 9998, "%s  --  %s", this->GetFullName().ToUTF8().c_str(), text.data());
}

// Copies the blocks' current values into the tweak records, then builds the shader group from
// them. This is how edited values reach a render, and both the texture's prepare and the
// material's frameBegin go through it.
template <class Base, int IsTex>
void SkeletonTexmap<Base, IsTex>::buildWithTweaks() {
  for (std::size_t g = 0; g < tweakSets.size(); g++) tweakSets[g].readAll(tweakBlock(static_cast<int>(g)));
  // Lives only for this call, so parameterSource has to be reset before returning or it would
  // point at a dead object.
  KaloTweaks::TweakInfoIterator values(tweakSets);
  parameterSource = &values;
  // Mutes logMessage during the build.
  rebuilding = true;
  buildShaderGroup();
  rebuilding = false;
  parameterSource = nullptr;
}

template <class Base, int IsTex>
void SkeletonTexmap<Base, IsTex>::logMessage(const char* text) {
  if (rebuilding || !text) return;
  // Passed as an argument and not as the format, so a percent sign in a shader's message is
  // printed as it is.
  reportErrors(KUtils::ErrorCode(nullptr, -1, "%s", text), true);
}

// Reads the parameters and outputs of the shader just compiled. keepValues decides which way
// values flow: without it the blocks are remade and filled from the shader, with it they stay and
// the records read from them.
template <class Base, int IsTex>
KUtils::ErrorCode SkeletonTexmap<Base, IsTex>::queryShaderParameters() {
  if (!keepValues) {
    setTweakBlockCount(0);
    tweakSets.clear();
  }
  KUtils::ErrorCode e = checkShaderSource();
  if (e.getHead()) return e;
  OSL::OSLQuery query;
  // Compiled text held in memory is preferred; without it the query opens the shader file.
  const bool ok = compiledText().empty() ? query.open(shaderFile(), "") : query.load(compiledText());
  if (!ok) return KUtils::ErrorCode(nullptr, -3, "%s", query.error().c_str());
  parameters = readShaderParameters(query, IsTex != 0);
  // The groups live on in tweakSets. The clear that follows leaves the moved-from vector
  // definitely empty, so parameters holds only the output lists.
  tweakSets = std::move(parameters.groups);
  parameters.groups.clear();
  if (!keepValues) {
    setTweakBlockCount(static_cast<int>(tweakSets.size()));
    writeGroupsToBlocks();
  } else {
    // The blocks stay: the records take their values.
    for (std::size_t g = 0; g < tweakSets.size(); g++) tweakSets[g].readAll(tweakBlock(static_cast<int>(g)));
  }
  // Outside scene loading the first output is chosen. While loading, the saved index stays if it
  // fits: with two outputs a saved 1 keeps the second, a saved 3 falls back to -1 and the word for
  // none.
  auto pick = [&](const std::vector<std::string>& names, int& index, std::string& out, const char* none) {
    if (!loading && !names.empty()) index = 0;
    if (index < 0 || index >= static_cast<int>(names.size())) {
      index = -1;
      out = none;
    } else {
      out = names[static_cast<std::size_t>(index)];
    }
  };
  std::string name;
  if (IsTex) {
    pick(parameters.colourOutputs, colourIndex, name, "None");
    // The word for none is for display; the object itself marks no choice by an empty name.
    colourOutput = name == "None" ? std::string() : name;
    pick(parameters.alphaOutputs, alphaIndex, name, "None");
    alphaOutput = name == "None" ? std::string() : name;
  } else {
    pick(parameters.closureOutputs, closureIndex, name, "Ci");
    closureOutput = name == "Ci" ? std::string() : name;
  }
  return KUtils::ErrorCode();
}

// Takes the shader off the object except for what keep names. Keeping the tweak blocks also keeps
// the output lists and the file name, as all of these are handled inside the same test.
template <class Base, int IsTex>
void SkeletonTexmap<Base, IsTex>::clearShader(int keep) {
  if (pblock) {
    if (!(keep & KaloTweaks::kKeepTweakBlocks)) {
      colourIndex = alphaIndex = closureIndex = -1;
      parameters.colourOutputs.clear();
      parameters.alphaOutputs.clear();
      parameters.closureOutputs.clear();
      // The rollouts are told to go before the blocks they show are deleted.
      sendToRollout(0, kMsgTweakRollouts, 1, 0);
      setTweakBlockCount(0);
      if (!(keep & KaloTweaks::kKeepShaderFile)) {
        // The emptied name is no file to load.
        clearing = true;
        pblock->SetValue(kShaderFile, 0, u"");
        clearing = false;
      }
      keepValues = false;
    }
    refreshMainRollout();
  }
  tweakSets.clear();
  if (!(keep & KaloTweaks::kKeepMessageLog)) setMessageLog("");
  this->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

// Does nothing unless the file name is that of a shader. The keep argument is passed on, and
// loadShader may still drop the values.
template <class Base, int IsTex>
void SkeletonTexmap<Base, IsTex>::reloadShader(bool keep) {
  if (shaderKind() == 0) return;
  forgetShader();
  loadShader(keep);
}

// Copies the .osl source byte for byte; other kinds and an empty target give false.
template <class Base, int IsTex>
bool SkeletonTexmap<Base, IsTex>::copyShaderSource(const std::string& target) {
  if (shaderKind() != 2 || target.empty()) return false;
  std::string to = target;
  KUtils::useSlashes(to);
  std::FILE* in = std::fopen(shaderPath().c_str(), "rb");
  if (!in) return false;
  struct stat st;
  // Asked of the open stream, so the file tested is the one read. A directory can be opened for
  // reading too, and is turned away here.
  if (::fstat(fileno(in), &st) != 0 || !S_ISREG(st.st_mode)) {
    std::fclose(in);
    return false;
  }
  KUtils::ReplacingFile replacing;
  std::FILE* out = replacing.create(to.c_str()) ? replacing.stream() : nullptr;
  bool ok = out != nullptr;
  char buf[65536];
  while (ok) {
    const std::size_t n = std::fread(buf, 1, sizeof buf, in);
    // Zero bytes mean either the end or a failure; ferror tells them apart, so a half-read source
    // is not taken for a complete one.
    if (n == 0) {
      ok = !std::ferror(in);
      break;
    }
    ok = std::fwrite(buf, 1, n, out) == n;
  }
  std::fclose(in);
  // commit is reached only if the reads, the writes and the flush all worked. The flush matters
  // because buffered data can still fail to reach the disk.
  if (ok) ok = std::fflush(out) == 0 && replacing.commit();
  replacing.abandon();
  return ok;
}

// The rollout sets taken through the pointer before the send returns. If it is closed or declines,
// taken stays 0 and the error replaces the message log.
template <class Base, int IsTex>
void SkeletonTexmap<Base, IsTex>::openInQuickShader(const MCHAR* path) {
  std::int32_t taken = 0;
  sendToRollout(1, kMsgOpenInQuickShader, reinterpret_cast<WPARAM>(&taken), reinterpret_cast<LPARAM>(path));
  if (!taken)
    reportErrors(KUtils::ErrorCode(nullptr, -1, "cannot open file: %s", path ? narrow(path).c_str() : ""), false);
}

// Returns 0 with no window open, so callers can send without checking whether the rollout is
// there.
template <class Base, int IsTex>
LRESULT SkeletonTexmap<Base, IsTex>::sendToRollout(int map, UINT msg, WPARAM wparam, LPARAM lparam) {
  IParamMap2* m = pblock ? pblock->GetMap(static_cast<MapID>(map)) : nullptr;
  HWND w = m ? m->GetHWnd() : nullptr;
  return w ? SendMessageW(w, msg, wparam, lparam) : 0;
}

// Shows a chosen option in the list of the tweak it belongs to. The group is found by its block,
// the tweak by its slot.
template <class Base, int IsTex>
void SkeletonTexmap<Base, IsTex>::optionSelected(IParamBlock2* block, int controlId, int option) {
  // The store names the tweak by its slot's first control; the list of a
  // tweak with options is its record's own.
  const int slot = (controlId - 1000) / 50;
  for (std::size_t g = 0; g < tweakSets.size(); g++) {
    if (tweakBlock(static_cast<int>(g)) != block) continue;
    if (slot < 0 || slot >= static_cast<int>(tweakSets[g].tweaks.size())) return;
    const int list = tweakSets[g].tweaks[static_cast<std::size_t>(slot)].controlId(slot, -1, 0, 2);
    IParamMap2* m = block ? block->GetMap(0) : nullptr;
    if (HWND w = m ? m->GetHWnd() : nullptr) SendMessageW(w, kMsgSelectOption, static_cast<WPARAM>(list), option);
    return;
  }
}

// Exports the source as it stands, which works for .osl only; exportCompiledShader writes the
// object code.
template <class Base, int IsTex>
bool SkeletonTexmap<Base, IsTex>::exportShader(const MCHAR* path, bool) {
  return path && copyShaderSource(narrow(path));
}

template <class Base, int IsTex>
MSTR SkeletonTexmap<Base, IsTex>::getCompilerOutput() {
  return MSTR(pblock ? pblock->GetStr(kMessageLog, 0) : u"");
}

template <class Base, int IsTex>
const MCHAR* SkeletonTexmap<Base, IsTex>::getQuickShaderText() {
  return pblock ? pblock->GetStr(kShaderSource, 0) : u"";
}

template <class Base, int IsTex>
void SkeletonTexmap<Base, IsTex>::setQuickShaderText(const MCHAR* text) {
  if (pblock) pblock->SetValue(kShaderSource, 0, text ? text : u"");
}

// Sub-map i is the map of slot i in the first tweak group. Without such a group, or with i out of
// range, there is none.
template <class Base, int IsTex>
Texmap* SkeletonTexmap<Base, IsTex>::GetSubTexmap(int i) {
  IParamBlock2* b = tweakBlock(0);
  if (!b || i < 0 || i >= kTweaksPerBlock) return nullptr;
  return b->GetTexmap(static_cast<ParamID>(tweakParamId(i, 6)), 0);
}

template <class Base, int IsTex>
void SkeletonTexmap<Base, IsTex>::SetSubTexmap(int i, Texmap* map) {
  IParamBlock2* b = tweakBlock(0);
  if (b && i >= 0 && i < kTweaksPerBlock) b->SetValue(static_cast<ParamID>(tweakParamId(i, 6)), 0, map);
}

template <class Base, int IsTex>
void SkeletonTexmap<Base, IsTex>::EnumAuxFiles(AssetEnumCallback& callback, DWORD enumFlags) {
  // A path the host re-targets reloads the shader with the user's values.
  const KaloTweaks::LoadRequestScope request(*this);
  enumAuxFiles(callback, enumFlags);
  MtlBase::EnumAuxFiles(callback, enumFlags);
}

// The one way a shader gets onto the object: check the file, compile, read its parameters, then
// refresh the rollouts. NotifyRefChanged, reloadShader and proc all end here. Whatever the
// outcome, dependents are notified at the end.
template <class Base, int IsTex>
void SkeletonTexmap<Base, IsTex>::loadShader(bool keep) {
  loads++;
  if (!pblock) return;
  setMessageLog("");
  const MCHAR* f = pblock->GetStr(kShaderFile, 0);
  const std::string name = f ? narrow(f) : std::string();
  // Starts as the failure and is replaced once the path proves to be a regular file, so an empty
  // name, a missing file and a directory share this message.
  KUtils::ErrorCode result(nullptr, -1, "file not found: %s", name.c_str());
  // A script's load or a re-targeted asset keeps the values whoever asked.
  const bool requested = (flags & KaloTweaks::kTweakLoadRequest) != 0;
  keepValues = keep || requested;
  std::string path = name;
  KUtils::useSlashes(path);
  struct stat st;
  if (!path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    // Values are kept only if there are blocks and the file is the one last loaded, compared
    // without regard to case. Going from a.osl to b.osl drops them even when keep was asked for,
    // unless the request flag is set or nothing was loaded before.
    if (keepValues)
      keepValues = tweakBlockCount() > 0 &&
                   (lastLoadedPath.empty() || requested || strcasecmp(lastLoadedPath.c_str(), path.c_str()) == 0);
    setShaderFile(path);
    lastLoadedPath = path;
    // Opening a scene does not push its shaders into the user's recent files.
    if (!loading) KaloTweaks::getMRUList().add(path);
    result = compileShader();
    if (!result.getHead()) result = queryShaderParameters();
  }
  if (result.getHead()) {
    if (result.getCode(0) == -3)
      result = KUtils::ErrorCode(nullptr, -1,
                                 "%s does not exist: set it to the folder that holds stdosl.h, the shading "
                                 "language's standard header (see the README)",
                                 "KALO_OSL_PATH_3DSMAX2017_x64");
    reportErrors(result, true);
    clearShader(keepValues ? (1 | 4) : (1 | 2));
  } else {
    // The lists are filled after queryShaderParameters has set the outputs and their indices, and
    // the tweak rollouts are built once the blocks exist.
    refreshMainRollout();
    sendToRollout(0, kMsgTweakRollouts, 0, 0);
    const std::size_t slash = path.find_last_of('/');
    setMessageLog((slash == std::string::npos ? path : path.substr(slash + 1)) + " loaded successfully");
    // Reset after success only. After a failure that left it set, the next change of the file name
    // tries to keep the values again, since NotifyRefChanged passes this flag on.
    keepValues = false;
  }
  this->NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

// replaceFileContents returns an error text, so an empty result is the good one.
template <class Base, int IsTex>
std::string SkeletonTexmap<Base, IsTex>::exportCompiledShader(const std::string& path) {
  const std::string& text = compiledText();
  if (!KUtils::replaceFileContents(path, text.data(), text.size()).empty()) return "Failed to save OSO shader!";
  return "OSO shader saved successfully!";
}

namespace {

// The desktop's opener, as a program path; a test may name another.
std::string launcherProgram() {
  // A variable that is set but empty counts as unset.
  const char* v = std::getenv("KALO_DESKTOP_OPENER");
  return v && *v ? v : "/usr/bin/xdg-open";
}

int launch(const std::string& target) {
  if (target.empty()) return -4;
  KUtils::Table<KUtils::CharString> args;
  const std::string program = launcherProgram();
  // By convention the first argument is the program itself; the file or folder follows as a single
  // argument.
  args.append(KUtils::CharString(program.c_str()));
  args.append(KUtils::CharString(target.c_str()));
  int pid = 0;
  return KUtils::spawnProcess(program.c_str(), args, KUtils::SPAWN_REPORT_PID, &pid);
}

}  // namespace

template <class Base, int IsTex>
std::string SkeletonTexmap<Base, IsTex>::shaderPath() {
  const MCHAR* f = pblock ? pblock->GetStr(kShaderFile, 0) : nullptr;
  std::string path = f ? narrow(f) : std::string();
  KUtils::useSlashes(path);
  return path;
}

// The three cases are a name without a folder, a file in the root and the rest: "a.osl" gives ".",
// "/a.osl" gives "/", and "/x/a.osl" gives "/x".
template <class Base, int IsTex>
int SkeletonTexmap<Base, IsTex>::openContainingFolder() {
  const std::string f = shaderPath();
  const std::size_t slash = f.find_last_of('/');
  return launch(slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : f.substr(0, slash));
}

template <class Base, int IsTex>
int SkeletonTexmap<Base, IsTex>::openInExternalEditor() {
  return launch(shaderPath());
}

// Turns parameter changes into actions: a new file name loads, the clamp switch refreshes the
// rollout, the quick-shader switch clears the shader, and an output row is taken over by
// selectOutput.
template <class Base, int IsTex>
RefResult SkeletonTexmap<Base, IsTex>::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&,
                                                        RefMessage message, BOOL) {
  if (message != REFMSG_CHANGE) return REF_SUCCEED;
  // A change in any reference makes earlier results stale, whichever parameter it was.
  ivalid.SetEmpty();
  if (target == pblock && pblock) {
    const ParamID d = pblock->LastNotifyParamID();
    // Not while a scene loads, when proc does the loading after all blocks are back, and not while
    // clearShader empties the name.
    if (d == kShaderFile && !loading && !clearing) loadShader(keepValues);
    if (d == kClampResult) refreshMainRollout();
    if (d == kUseQuickShader) {
      // The file button follows the switch; the compiled shader goes, its
      // file name stays.
      sendToRollout(1, kMsgQuickShaderSwitched, static_cast<WPARAM>(getUseQuickShader()), 0);
      clearShader(KaloTweaks::kKeepShaderFile);
    }
    // The texture and the material have different output parameters, so the form is tested along
    // with the id.
    if ((IsTex && (d == kColorOutput || d == kAlphaOutput)) || (!IsTex && d == kClosureOutput))
      selectOutput(d == kColorOutput ? kColourOutputList : d == kAlphaOutput ? kAlphaOutputList : kClosureOutputList);
  }
  // A tweak block's open rollout shows a changed value by itself (the host
  // refreshes the maps of a block, map buttons with their map's name).
  return REF_SUCCEED;
}

template <class Base, int IsTex>
IOResult SkeletonTexmap<Base, IsTex>::Save(ISave* isave) {
  // The base class's data gets a chunk of its own, which lets Load find it apart from the record.
  isave->BeginChunk(kMtlBaseChunk);
  const IOResult base = MtlBase::Save(isave);
  isave->EndChunk();
  if (base != IO_OK) return base;
  isave->BeginChunk(kRecordChunk);
  // The order is the file format: Load reads the same five values by position.
  const std::int32_t record[5] = {recordVersion, tweakBlockCount(), colourIndex, alphaIndex, closureIndex};
  ULONG n = 0;
  const IOResult r = isave->Write(record, sizeof record, &n);
  isave->EndChunk();
  return r;
}

template <class Base, int IsTex>
IOResult SkeletonTexmap<Base, IsTex>::Load(ILoad* iload) {
  // Stays set past the end of this function until proc clears it, so parameters restored in
  // between do not start loads.
  loading = true;
  IOResult r;
  // Chunks are told apart by id, so their order is free, and an unknown one is simply closed and
  // passed over.
  while ((r = iload->OpenChunk()) == IO_OK) {
    IOResult step = IO_OK;
    if (iload->CurChunkID() == kMtlBaseChunk) {
      step = MtlBase::Load(iload);
    } else if (iload->CurChunkID() == kRecordChunk) {
      std::int32_t record[5] = {};
      ULONG n = 0;
      step = iload->Read(record, sizeof record, &n);
      // A short read would leave zeros that look like real values, so it counts as an error.
      if (step == IO_OK && n != sizeof record) step = IO_ERROR;
      // A count no file of this class can hold is damage.
      if (step == IO_OK && (record[1] < 0 || record[1] > 4096)) step = IO_ERROR;
      if (step == IO_OK) {
        recordVersion = record[0];
        // The empty slots must be in place before the host restores the references, as
        // SetReference ignores an index without a slot.
        for (int i = tweakBlockCount() - 1; i >= 0; i--) this->DeleteReference(2 + i);
        tweakBlocks.assign(static_cast<std::size_t>(record[1]), nullptr);  // the host restores them
        colourIndex = record[2];
        alphaIndex = record[3];
        closureIndex = record[4];
      }
    }
    iload->CloseChunk();
    if (step != IO_OK) return step;
  }
  if (r != IO_END) return IO_ERROR;
  // The shader cannot be loaded yet, since its file name and tweak values sit in blocks the host
  // has still to restore. proc runs once the whole scene is read.
  iload->RegisterPostLoadCallback(this, 5);
  return IO_OK;
}

// Loads the shader with the values from the scene. loading is still set during this, which keeps
// the saved output indices and leaves the recent files alone; only afterwards do changed file
// names load by themselves.
template <class Base, int IsTex>
void SkeletonTexmap<Base, IsTex>::proc(ILoad*) {
  if (pblock) {
    const MCHAR* f = pblock->GetStr(kShaderFile, 0);
    if (f && *f) loadShader(true);
  }
  loading = false;
}

template <class Base, int IsTex>
void SkeletonTexmap<Base, IsTex>::Reset() {
  ivalid.SetEmpty();
  ownDesc()->Reset(this, TRUE);
  if (UVGen* g = uvwGen()) g->Reset();
}

template <class Base, int IsTex>
void SkeletonTexmap<Base, IsTex>::makeDefaultUVGen() {
  // Objects made by a constructor start with a standard UVGen. Without a host interface or a
  // created instance the reference stays empty.
  if (Interface* host = GetCOREInterface())
    if (auto* g = static_cast<UVGen*>(
            static_cast<Animatable*>(host->CreateInstance(UVGEN_CLASS_ID, Class_ID(STDUV_CLASS_ID, 0)))))
      this->ReplaceReference(1, g);
}

template <class Base, int IsTex>
void SkeletonTexmap<Base, IsTex>::updateUVGen(TimeValue t) {
  Interval ignored = FOREVER;
  if (UVGen* g = uvwGen()) g->Update(t, ignored);
}

// Runs a complete Update to get its answer, so for the texture this also discards the prepared
// state.
template <class Base, int IsTex>
Interval SkeletonTexmap<Base, IsTex>::Validity(TimeValue t) {
  Interval scratch = FOREVER;
  this->Update(t, scratch);
  return ivalid;
}

// Fills a freshly constructed copy, replacing the block and UVGen its constructor made. Shading
// systems, contexts and services are not handed over; the copy makes its own when it first
// renders.
template <class Base, int IsTex>
void SkeletonTexmap<Base, IsTex>::cloneInto(SkeletonTexmap& copy, RemapDir& remap) {
  copy.ReplaceReference(0, remap.CloneRef(pblock));
  copy.ReplaceReference(1, uvGen ? remap.CloneRef(uvGen) : nullptr);
  copy.colourIndex = colourIndex;
  copy.alphaIndex = alphaIndex;
  copy.closureIndex = closureIndex;
  copy.recordVersion = recordVersion;
  copy.keepValues = keepValues;
  copy.parameters = parameters;
  copy.tweakSets = tweakSets;
  // Blocks of its own, with the source's values.
  copy.tweakBlocks.assign(tweakBlocks.size(), nullptr);
  for (int i = 0; i < tweakBlockCount(); i++)
    copy.ReplaceReference(2 + i, remap.CloneRef(tweakBlocks[static_cast<std::size_t>(i)]));
  // The records take the values the user edited into the blocks.
  for (std::size_t g = 0; g < copy.tweakSets.size(); g++)
    copy.tweakSets[g].readAll(copy.tweakBlock(static_cast<int>(g)));
  copy.setShaderFile(shaderFile());
  copy.ivalid.SetEmpty();
}

// Instantiates the members defined in this source for both forms.
template class SkeletonTexmap<Texmap, 1>;
template class SkeletonTexmap<Mtl, 0>;

// ---------------------------------------------------------------- texture

KaloOSLTex::KaloOSLTex() {
  texClassDesc()->MakeAutoParamBlocks(this);
  makeDefaultUVGen();
}

// The constructor makes default blocks first and cloneInto then replaces them; BaseClone adds what
// the host's own base classes carry.
RefTargetHandle KaloOSLTex::Clone(RemapDir& remap) {
  auto* t = new KaloOSLTex();
  cloneInto(*t, remap);
  BaseClone(this, t, remap);
  return t;
}

// Reads the settings once, so shading does not go to the parameter block for every point. Without
// a block the preview counts as off and nothing is clamped.
void KaloOSLTex::readMain(TimeValue t) {
  kind = shaderKind();
  previewOff = pblock ? pblock->GetInt(kShowPreview, t) == 0 : true;
  clampOn = pblock ? pblock->GetInt(kClampResult, t) != 0 : false;
  clampLimit = pblock ? pblock->GetFloat(kClampLimit, t) : 1.0f;
}

// Only marks the texture as out of date: the costly rebuild is left to the first evaluation, which
// calls prepare. The interval is one tick long, so the host asks again at other times.
void KaloOSLTex::Update(TimeValue t, Interval& valid) {
  ivalid = Interval(t, t + 1);
  valid &= ivalid;
  std::lock_guard<std::mutex> lock(setUp);
  // Contexts go before the textures they may still use, all under the lock that prepare takes.
  releaseContexts();
  if (ownServices) ownServices->clearTextures();
  prepared.store(false, std::memory_order_release);
  readMain(t);
  updateUVGen(t);
}

// Bit 0 of the flags tells a material editor render from a real one; evaluateAt uses it to honour
// the preview switch there only.
int KaloOSLTex::RenderBegin(TimeValue t, ULONG flags) {
  std::lock_guard<std::mutex> lock(setUp);
  prepared.store(false, std::memory_order_release);
  inEditor = (flags & 1) != 0;
  readMain(t);
  return 1;
}

int KaloOSLTex::RenderEnd(TimeValue) {
  prepared.store(false, std::memory_order_release);
  return 1;
}

// Gets everything ready for shading once, however many threads arrive together. The first takes
// the lock and builds; the others wait and then find the flag set. The release store at the end
// makes all that was built visible to threads that see the flag in the first test.
void KaloOSLTex::prepare(KUtils::KaloContext* ctx, int n) {
  if (prepared.load(std::memory_order_acquire)) return;
  std::lock_guard<std::mutex> lock(setUp);
  // Tested again because another thread may have finished while this one waited. A relaxed read is
  // enough here, as the mutex already orders it.
  if (prepared.load(std::memory_order_relaxed)) return;
  n = std::max(1, n);
  // Rebuilt only when more threads are needed: a system made for 8 also serves 4. Contexts are
  // released first, then the shading system, and only then are the services they refer to
  // replaced.
  if (!ownServices || preparedThreads < n) {
    releaseContexts();
    releaseShadingSystem();
    ownServices = std::make_unique<KaloOSL::MaxRendererService>(n);
    services = ownServices.get();
    uvw.setThreadCount(n);
    createShadingSystem(n);
    preparedThreads = n;
  }
  KaloOSL::TransformRecord toCamera, toWorld;
  // Outside the suite's renderer there is no frame, and both records keep their initial values.
  if (KUtils::KaloFrameData* frame = ctx && ctx->getCore() ? ctx->getCore()->getFrameData() : nullptr) {
    toCamera = transformRecordOf(frame->worldToCam);
    toWorld = transformRecordOf(frame->camToWorld);
  }
  services->setCameraTransforms(toCamera, toWorld, frameOrigin);
  releaseContexts();
  uvwGenerator = &uvw;
  buildWithTweaks();
  // Cached colours belong to the old parameter values, so they all go.
  caches.assign(static_cast<std::size_t>(n), {});
  if (slots.size() < static_cast<std::size_t>(n)) {
    // An array from new, because atomics cannot be moved and a vector of them could not grow.
    slotIds.reset(new std::atomic<std::uint32_t>[static_cast<std::size_t>(n)]);
    slots.assign(static_cast<std::size_t>(n), 0);
  }
  // Frees all slots. Threads of earlier renders would otherwise hold them, and new ones could find
  // none.
  for (std::size_t i = 0; i < slots.size(); i++) slotIds[i].store(0, std::memory_order_relaxed);
  prepared.store(true, std::memory_order_release);
}

// Gives a thread of the host, which has no index from the renderer, a record of its own. A
// thread's id picks a starting slot and the search goes on from there; an id stays in its slot
// until the next prepare, so the thread finds it again. If other threads hold every slot, the
// answer is -1.
int KaloOSLTex::hostSlot() {
  const std::size_t count = slots.size();
  if (count == 0) return -1;
  const std::uint32_t id = static_cast<std::uint32_t>(::syscall(SYS_gettid));
  // FNV-1 over the id's four bytes.
  std::uint32_t h = 0x811c9dc5u;
  for (int i = 0; i < 4; i++) {
    h *= 16777619u;
    h ^= (id >> (8 * i)) & 0xffu;
  }
  for (std::size_t k = 0; k < count; k++) {
    // Wraps around: with 4 slots and a start at 3 the order is 3, 0, 1, 2.
    const std::size_t at = (h + k) % count;
    std::uint32_t held = slotIds[at].load(std::memory_order_acquire);
    if (held == id) return static_cast<int>(at);
    // 0 marks a free slot, which works because a running thread's id is not 0. If another thread
    // takes the slot first, the exchange fails and the search moves on.
    if (held == 0) {
      std::uint32_t expected = 0;
      if (slotIds[at].compare_exchange_strong(expected, id, std::memory_order_acq_rel) || expected == id)
        return static_cast<int>(at);
    }
  }
  return -1;
}

// The evaluation behind all the texture's outputs: prepare if needed, look for a cached result,
// run the shader, clamp, and store. Opaque black is the answer without a shader, with the preview
// off in the editor, or without a valid thread record.
AColor KaloOSLTex::evaluateAt(ShadeContext& sc, float u, float v, float du, float dv) {
  AColor result(0.0f, 0.0f, 0.0f, 1.0f);
  if (kind == 0 || (inEditor && previewOff)) return result;
  // The renderer's contexts are known by their class id (its core sets no
  // render global context on them).
  KUtils::KaloInterface* ctx = KUtils::KaloInterface::fromShadeContext(&sc);
  // The thread count sizes the per-thread records. The host's own evaluations give none, so the
  // number of processors stands in.
  const int n = ctx && ctx->getCore() ? ctx->getCore()->getNumThreads() : KUtils::getNumProcessors();
  prepare(ctx, n);
  int record = 0;
  CachedResult* entry = nullptr;
  if (ctx) {
    record = ctx->getThreadIndex();
    // The index addresses per-thread storage below, so one past what was prepared is turned away.
    if (record < 0 || record >= static_cast<int>(caches.size())) return result;
    // A point is the same when its thread, depth, hit point and ray
    // direction are.
    if (ctx->getSamplingMode() != 0 && !(ctx->rayFlags & KUtils::rayflags::kTextureLookupCopy)) {
      auto& cache = caches[static_cast<std::size_t>(record)];
      // Results are kept apart by ray depth, so a deeper ray does not overwrite that of the ray
      // that caused it: depth 3 uses entry 6, and a negative depth counts as 0.
      const std::size_t slot = 2 * static_cast<std::size_t>(std::max(0, ctx->rayDepth));
      if (cache.size() <= slot) cache.resize(slot + 1);
      entry = &cache[slot];
      if (entry->used && entry->stamp[0] == ctx->hitPoint[0] && entry->stamp[1] == ctx->hitPoint[1] &&
          entry->stamp[2] == ctx->hitPoint[2] && entry->dir[0] == ctx->rayDir.x && entry->dir[1] == ctx->rayDir.y &&
          entry->dir[2] == ctx->rayDir.z)
        return entry->value;
    }
  } else {
    record = hostSlot();
    if (record < 0) return result;
  }
  // Stored per thread before the shader runs, as it asks the UVW generator for these coordinates
  // by the same record.
  uvw.setThreadUVW({u, v, du, dv}, record);
  KUtils::Color c(0.0f), a(1.0f);
  // Counts real runs of the shader; cached answers returned earlier do not reach it. Nothing is
  // ordered by the count, so relaxed is enough.
  runs.fetch_add(1, std::memory_order_relaxed);
  if (ctx)
    execute(*ctx, c, a);
  else
    executeAtUV(u, v, du, dv, record, c, a, &sc);
  if (clampOn) {
    // Colours are held to 0 up to the limit, alpha to 0 up to 1. With a limit of 2, a red of 3.5
    // becomes 2 and one of -1 becomes 0.
    auto limit = [](float x, float hi) { return std::min(std::max(x, 0.0f), hi); };
    c = KUtils::Color(limit(c.r, clampLimit), limit(c.g, clampLimit), limit(c.b, clampLimit));
    a = KUtils::Color(limit(a.r, 1.0f), limit(a.g, 1.0f), limit(a.b, 1.0f));
  }
  // The shader's alpha is a colour, and the host gets its mean: (0.2, 0.4, 0.6) gives 0.4.
  result = AColor(c.r, c.g, c.b, (a.r + a.g + a.b) * 0.33333334f);
  if (entry) {
    for (int i = 0; i < 3; i++) entry->stamp[i] = ctx->hitPoint[i];
    entry->dir[0] = ctx->rayDir.x;
    entry->dir[1] = ctx->rayDir.y;
    entry->dir[2] = ctx->rayDir.z;
    entry->used = true;
    entry->value = result;
  }
  return result;
}

AColor KaloOSLTex::EvalColor(ShadeContext& sc) {
  const Point3 p = uvwAt(sc);
  return evaluateAt(sc, p.x, p.y, 0.0f, 0.0f);
}
float KaloOSLTex::EvalMono(ShadeContext& sc) {
  const AColor c = EvalColor(sc);
  return (c.r + c.g + c.b) / 3.0f;
}
// Maps colours from 0..1 to -1..1, so a mid grey of 0.5 means no perturbation.
Point3 KaloOSLTex::EvalNormalPerturb(ShadeContext& sc) {
  const AColor c = EvalColor(sc);
  return Point3(2.0f * c.r - 1.0f, 2.0f * c.g - 1.0f, 2.0f * c.b - 1.0f);
}

// ---------------------------------------------------------------- material

KaloOSLMtl::KaloOSLMtl() {
  mtlClassDesc()->MakeAutoParamBlocks(this);
  makeDefaultUVGen();
  // A random viewport colour, hue anywhere, saturation and value in [0.5, 1).
  static std::mt19937 generator(0x05a1);
  std::uniform_real_distribution<float> hue(0.0f, 360.0f), sv(0.5f, 1.0f);
  // Converts hue, saturation and value to RGB by the sixth of the colour circle the hue falls in.
  // Hue 90, saturation 0.5 and value 0.8 give h = 1.5, so sector 1 with f = 0.5, p = 0.4 and q =
  // 0.6, and the colour is (0.6, 0.8, 0.4).
  const float h = hue(generator) / 60.0f, s = sv(generator), v = sv(generator);
  // The remainder keeps the sector inside the table should rounding bring the hue up to a full
  // 360.
  const int i = static_cast<int>(h) % 6;
  const float f = h - std::floor(h), p = v * (1 - s), q = v * (1 - s * f), u = v * (1 - s * (1 - f));
  const float rgb[6][3] = {{v, u, p}, {q, v, p}, {p, v, u}, {p, q, v}, {u, p, v}, {v, p, q}};
  if (pblock) pblock->SetValue(kViewportColor, 0, Color(rgb[i][0], rgb[i][1], rgb[i][2]));
}

RefTargetHandle KaloOSLMtl::Clone(RemapDir& remap) {
  auto* m = new KaloOSLMtl();
  cloneInto(*m, remap);
  BaseClone(this, m, remap);
  return m;
}

// Builds nothing, unlike the texture's Update: the renderer calls renderBegin and frameBegin for
// that.
void KaloOSLMtl::Update(TimeValue t, Interval& valid) {
  valid &= ivalid;
  updateUVGen(t);
}

Color KaloOSLMtl::GetDiffuse(int, BOOL) { return pblock ? pblock->GetColor(kViewportColor, 0) : kDefaultViewportColor; }

// The casts name the exact base before the pointer becomes void*, as the caller turns it straight
// back into that interface.
void* KaloOSLMtl::GetInterface(ULONG id) {
  if (id == I_KALO_RENDER_MTL) return static_cast<KUtils::KRenderMtl*>(this);
  if (id == ULONG(KUtils::ids::kUVWGenInterface)) return static_cast<KUtils::UVWGenInterface*>(&uvw);
  return Mtl::GetInterface(id);
}

void* KaloOSLTex::GetInterface(ULONG id) {
  if (id == ULONG(KUtils::ids::kUVWGenInterface)) return static_cast<KUtils::UVWGenInterface*>(&uvw);
  return Texmap::GetInterface(id);
}

// Reads the settings and makes the per-thread machinery; the shader itself is built in frameBegin.
// Without a shader it stops at once, and the later calls test kind for themselves.
void KaloOSLMtl::renderBegin(TimeValue t, KUtils::KaloCore* core) {
  kind = shaderKind();
  if (kind == 0) return;
  maxRayDepth = pblock ? pblock->GetInt(kMaxRayDepth, t) : 5;
  clampOn = pblock && pblock->GetInt(kClampResult, t) != 0;
  clampLimit = pblock ? pblock->GetFloat(kClampLimit, t) : 1.0f;
  const KUtils::KaloRenderSettings* settings = core ? &core->getSettings() : nullptr;
  // The renderer's depth override wins over the material's own limit.
  if (settings && settings->overrideDepth) maxRayDepth = settings->maxRayDepth;
  const int n = std::max(1, core ? core->getNumThreads() : 1);
  // Remade only for more threads than before, and taken down from the contexts to the shading
  // system and the pools before the new services replace the old.
  if (preparedThreads < n) {
    releaseContexts();
    releaseShadingSystem();
    freePools();
    // Named with its class because this class's own frameBegin has other parameters and hides it.
    OSLMaterialBase::frameBegin(settings, n);
    ownServices = std::make_unique<KaloOSL::MaxRendererService>(n);
    services = ownServices.get();
    uvw.setThreadCount(n);
    createShadingSystem(n);
    preparedThreads = n;
  }
}

void KaloOSLMtl::frameBegin(TimeValue, KUtils::KaloCore* core) {
  if (kind == 0 || !services) return;
  KaloOSL::TransformRecord toCamera, toWorld;
  if (KUtils::KaloFrameData* frame = core ? core->getFrameData() : nullptr) {
    toCamera = transformRecordOf(frame->worldToCam);
    toWorld = transformRecordOf(frame->camToWorld);
  }
  // Set before the build and again for every frame, since the camera can move between frames.
  services->setCameraTransforms(toCamera, toWorld, frameOrigin);
  uvwGenerator = &uvw;
  buildWithTweaks();
}

// Contexts are released before the textures are cleared; the shading system and services stay for
// the next frame.
void KaloOSLMtl::frameEnd(KUtils::KaloCore*) {
  releaseContexts();
  if (services) services->clearTextures();
}

KUtils::BSDFSampler* KaloOSLMtl::getBSDF(KUtils::KaloContext& ctx, int) { return kind == 0 ? nullptr : buildBSDF(ctx); }

void KaloOSLMtl::releaseBSDF(KUtils::KaloContext& ctx, KUtils::BSDFSampler* bsdf) {
  OSLMaterialBase::releaseBSDF(ctx, bsdf);
}

void KaloOSLMtl::shade(KUtils::KaloInterface& ctx, int) { Shade(ctx.getShadeContext()); }

// Entry for the host's kind of shading call, and the one shade passes on to. It works only with
// contexts of the suite's renderer and writes the result into the host's output.
void KaloOSLMtl::Shade(ShadeContext& sc) {
  if (kind == 0) return;
  KUtils::KaloInterface* ctx = KUtils::KaloInterface::fromShadeContext(&sc);
  // A limit of 5 still shades depth 5 and leaves depth 6 with the output it came with.
  if (!ctx || maxRayDepth < ctx->rayDepth) return;
  const Point3 p = uvwAt(sc);
  uvw.setThreadUVW({p.x, p.y, 0.0f, 0.0f}, ctx->getThreadIndex());
  // The qualified call reaches the base implementation. This class's own shade would call Shade
  // again without end.
  KUtils::KRenderMtl::shade(*ctx, sc.out.gbufId);
  KUtils::Color& c = ctx->result.color;
  // Only the colour is limited here; the transparency is passed on as computed.
  if (clampOn) {
    c.r = std::min(std::max(c.r, 0.0f), clampLimit);
    c.g = std::min(std::max(c.g, 0.0f), clampLimit);
    c.b = std::min(std::max(c.b, 0.0f), clampLimit);
  }
  sc.out.c = Color(c.r, c.g, c.b);
  const KUtils::Color& t = ctx->result.transparency;
  sc.out.t = Color(t.r, t.g, t.b);
}

}  // namespace KaloOSLPlugin

// Publishes the library to the host with its two plugin classes, the texture and the material.
KALO_HOST_LIBRARY(u"KaloOSL plugin", KaloOSLPlugin::texClassDesc(), KaloOSLPlugin::mtlClassDesc())
