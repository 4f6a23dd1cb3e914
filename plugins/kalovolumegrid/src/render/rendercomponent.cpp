// The render component's own part of a render: its names, render begin and
// end, the render instance of the volumetric modes, the message the user
// can mute, its reference and the frame for a scene time.
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "component.h"
#include "controls/debuglog.h"
#include "hostcontrols/messagebox.h"
#include "krender/log.h"
#include "max/core/interface.h"
#include "max/core/strings.h"
#include "max/params/iparamb2.h"
#include "max/scene/inode.h"
#include "max/scene/object.h"
#include "meshtree.h"
#include "paramblocks.h"
#include "render/shader.h"
#include "render/supportops.h"
#include "volumegrid/framedata.h"
#include "volumegrid/framefiles.h"
#include "volumegridobject.h"

namespace KaloVolumeGridPlugin {

// Shared by all components, and a flag instead of a count: one post-render notification clears it.
int RendComponentMax::renderingInProgress = 0;

void RendComponentMax::onPreRender(void*, NotifyInfo*) { renderingInProgress = 1; }
void RendComponentMax::onPostRender(void*, NotifyInfo*) { renderingInProgress = 0; }

// The render block is searched first, so it wins when both blocks know the name. Callers must test
// block and not the returned id, because 0 is also what a failed search returns.
ParamID RendComponentMax::lookupParam(const char* name, IParamBlock2*& block) {
  block = nullptr;
  if (!name) return 0;
  for (IParamBlock2* pb : {renderBlock, previewBlock}) {
    const int id = paramIdByName(pb, name);
    if (id != -1) {
      block = pb;
      return ParamID(id);
    }
  }
  return 0;
}

int RendComponentMax::isRenderPresetParam(const char* name) {
  if (!name) return 1;
  return isPresetExcluded(MSTR::FromUTF8(name).data()) ? 0 : 1;
}

// Copies the settings of an existing grid atmosphere into the grid, then opens the render. An
// editor render stops after the flags are set: it creates no light, loads no frame and does not
// notify the owner.
void RendComponentMax::renderBegin(TimeValue time, unsigned renderFlags) {
  if (GridAtmos* atmos = findGridAtmosphere(false)) {
    setValue("exportasvolgrid", 0.0, 1);
    if (IParamBlock2* ab = atmos->GetParamBlock(0)) {
      const float gamma = ab->GetFloat(2, 0);
      setValue("gamma_mult", 0.0, gamma);
      setValue("prob_samples", 0.0, ab->GetInt(3, 0));
      setValue("prob_samples_gi", 0.0, ab->GetInt(4, 0));
      atmos->gamma = gamma;
      // The inverse is taken only above 0.001, which keeps the division away from zero: 2.2 gives
      // about 0.4545. At or below that the atmosphere holds the raw value and the shader keeps its
      // former inverseGamma.
      if (gamma > 0.001f) {
        atmos->gamma = 1.0f / gamma;
        shader->inverseGamma = atmos->gamma;
      }
    }
  }
  // Times remembered from an earlier render are forgotten here, so they cannot match a time of
  // this one.
  lastMeshTimes[0] = lastMeshTimes[1] = TIME_NegInfinity;
  uiFlags |= kFlagRendering;
  if (renderFlags & 1u)
    uiFlags |= kFlagEditorRender;
  else
    uiFlags &= std::uint16_t(~kFlagEditorRender);
  if (uiFlags & kFlagEditorRender) return;
  shader->preparedTime = TIME_NegInfinity;
  createGridLight();
  if (node && node->Renderable() && !node->IsHidden(0, TRUE)) {
    loadFrameAtTime(time, 0);
    frameSetup(time, renderFlags, true);
  }
  if (owner) owner->renderStarts();
}

void RendComponentMax::renderEnd() {
  // Read before the next line clears the flag, as the owner is told of the end only when
  // renderBegin told it of the start.
  const bool editor = (uiFlags & kFlagEditorRender) != 0;
  uiFlags &= std::uint16_t(~(kFlagRendering | kFlagEditorRender));
  // The renderer's per-render data goes with the render.
  if (shader) shader->renderSequence = nullptr;
  releaseGridLight();
  if (!editor && owner) owner->renderEnded();
}

// Only modes 1 to 3 get an instance, though core is stored for the others as well. The instance is
// a member of the shader, so the caller must not delete it, and a further call initialises the
// same one again.
KUtils::KRenderInstance* RendComponentMax::newRenderInstance(KUtils::KRenderObject* object, INode* renderNode,
                                                             KUtils::KaloCore* core, int renderID) {
  shader->core = core;
  const int mode = getInt("rendMode", 0.0);
  if (mode < 1 || mode > 3) return nullptr;
  shader->instance.init(object, renderNode, core, renderID);
  shader->instance.gridObject = gridObject;
  return &shader->instance;
}

namespace {
// The "dontshow" table as the message box reads it.
ParamID dontShowId(RendComponentMax& c, IParamBlock2*& block) { return c.lookupParam("dontshow", block); }
}  // namespace

int RendComponentMax::showMutableMessage(const char* text, int messageId, int kind, const char* helpText,
                                         const char* helpFormat) {
  IParamBlock2* block = nullptr;
  const ParamID id = dontShowId(*this, block);
  return showMessageOnce(text ? text : "", block, id, messageId, kind, helpText, helpFormat);
}

// Null at any step means the node is not a grid. With includeSimMembers 0, a particle group node
// is refused even though its base object is a grid component.
RendComponentMax* getRendComponentFromNode(INode* node, int includeSimMembers) {
  if (!node || !node->GetObjectRef()) return nullptr;
  Object* base = node->FindBaseObject();
  if (!base) return nullptr;
  auto* c = static_cast<RendComponentMax*>(base->GetInterface(kComponentInterfaceId));
  if (!c) return nullptr;
  if (!includeSimMembers && isParticleGroupNode(node)) return nullptr;
  return c;
}

RefTargetHandle RendComponentMax::GetReference(int i) {
  if (i != 0 || !shader || !shader->gizmoTree) return nullptr;
  return static_cast<ReferenceTarget*>(shader->gizmoTree);
}

// Reference 0 is the shader's gizmo tree. A target of another type is stored as null, so
// GetReference then reports no reference.
void RendComponentMax::SetReference(int i, RefTargetHandle target) {
  if (i != 0 || !shader) return;
  shader->gizmoTree = target ? dynamic_cast<MeshTree*>(target) : nullptr;
}

int RendComponentMax::timeToCacheTime(double time, int playbackOn) {
  PlaybackSettings s;
  s.speed = getFloat("play_speed", 0.0);
  s.inputOffset = getInt("inpoffset", 0.0);
  s.playStart = getInt("playat", 0.0);
  s.inputLength = getInt("inplength", 0.0);
  // Read at the requested time, while the other settings are read at time 0, so of these only t2f
  // can follow an animation.
  s.timeToFrame = getFloat("t2f", time);
  s.mode = getInt("animmode", 0.0);
  s.holdOutsideRange = getInt("loadnearest", 0.0);
  s.loopJoint = getInt("loopjnt", 0.0);
  if (!frameLoader) return writeTick(time);
  Interface* ip = GetCOREInterface();
  // Without a host interface 160 ticks per frame are assumed, which is 30 frames per second at
  // 4800 ticks per second.
  const int tpf = ip ? ip->GetTicksPerFrame() : 160;
  return frameLoader->mapTimeToCacheFrame(writeTick(time), tpf, playbackOn != 0, s);
}

namespace {

// Paired by index with kSmoothAmounts below, and the loop in loadFrameAtTime fills both option
// arrays with the same index. A change of order or length must be made in both tables and in that
// loop.
const char* const kSmoothToggles[5] = {"enablesmoothtemp", "enablesmoothsmoke", "enablesmoothuvw", "enablesmoothfuel",
                                       "enablesmoothvel"};
const char* const kSmoothAmounts[5] = {"smoothtemp", "smoothsmoke", "smoothuvw", "smoothfuel", "smoothvel"};

constexpr const char* kBlendBegin = "Could not blend the particles of the following systems:\n   ";

}  // namespace

// Loads the cache frame for a scene time, marks what depends on it as outdated and reports
// failures. Type 1 suppresses the blending message, type 2 the read failure messages; the log
// entries for an unusable frame are written for every type. Without a node or loader the current
// frame is dropped and a default result returned.
LoadFrameResult RendComponentMax::loadFrameAtTime(TimeValue time, int type) {
  if (!node || !frameLoader) {
    if (frameLoader) frameLoader->release();
    frame = nullptr;
    return LoadFrameResult();
  }
  RenderFrameLoader& loader = *frameLoader;
  loader.setLoopBlendFraction(-1.0f);
  lastLoadTime = time;

  Interface* ip = GetCOREInterface();
  const int tpf = ip ? ip->GetTicksPerFrame() : 160;
  LoaderOptions options;
  options.frameBlend = getInt("frmblend", 0.0);
  options.ticksPerFrame = tpf;
  for (int i = 0; i < 5; i++) {
    options.on[i] = getInt(kSmoothToggles[i], 0.0) != 0;
    options.amount[i] = getColor(kSmoothAmounts[i], 0.0);
  }
  // Changed options call for a new upload and preview even if the load below then reports the
  // frame as unchanged.
  if (loader.reloadIfOptionsChanged(options)) uiFlags |= kFlagGpuUpload | kFlagPreviewRebuild;

  const bool playback = owner && owner->hasPathOfKind(100);
  FrameRequest request;
  request.cacheTime = timeToCacheTime(double(time), playback ? 1 : 0);
  // Taken before loadFrame, which may replace or drop the current frame.
  const bool hadFrame = loader.current() != nullptr;
  // Without an owner the path is empty, and that also keeps the failure reports further down
  // silent.
  request.path = owner ? owner->pathOfKind(100).ToUTF8() : std::string();
  request.frameBlend = options.frameBlend;
  request.ticksPerFrame = tpf;
  request.strictNames = getInt("loadnearest", 0.0) == 0;
  request.loopJoint = getInt("loopjnt", 0.0);
  request.loadMode = type;
  request.channelMap = getString("usrchmap", 0.0);

  // The failure text outlives a load, so it is cleared here; otherwise the report below could name
  // the reason of an earlier failure.
  TorvinFrame::clearFrameLoadFailure();
  LoadFrameResult result = loader.loadFrame(request);
  // Taken over whatever the result code, because the former frame may be gone. The particle system
  // compares its own pointer with this one to learn whether its frame is still held.
  frame = loader.current();
  const int code = result.code;
  if (code == kLoadFailed) {
    // The mesh becomes outdated only if there was a frame to lose; repeated failures leave the
    // flag alone.
    if (hadFrame) uiFlags &= std::uint16_t(~kFlagMeshCurrent);
    // Missing ids or ages prevent only the blending of particles, so these codes are handled as a
    // newly loaded frame, just like kLoadDone.
    shader->emitters.clear();
  } else if (code == kLoadNoIds || code == kLoadNoAges || code == kLoadDone) {
    frameStamp = performanceCounter();
    uiFlags |= kFlagGpuUpload | kFlagPreviewRebuild;
    shader->emitters.clear();
    shader->updateTransforms(time);
    uiFlags &= std::uint16_t(~kFlagMeshCurrent);
  }
  if (type != 1 && (code == kLoadNoIds || code == kLoadNoAges)) {
    const std::string text = std::string(kBlendBegin) + result.text +
                             (code == kLoadNoIds ? "\nPlease make sure they are exported with an 'ID' channel!"
                                                 : "\nPlease make sure they are exported with an 'AGE' channel!");
    showMutableMessage(text.c_str(), 7, 1);
  }
  // An unchanged frame keeps its curve ranges, which saves the refresh on repeated requests for
  // the same time.
  if (code != kLoadUnchanged) refreshCurveRanges();
  if (code != kLoadUnchanged && code != kLoadDone && type != 2) {
    switch (loader.failureCode()) {
      case 5:
        showMutableMessage(
            "Field3D cache read failed! If the cache was exported from FumeFX, make sure that it uses gzip "
            "compression!",
            11, 2);
        break;
      case 6: showMutableMessage("Field3D cache read failed! Not enough memory!", 24, 2); break;
      case 8: showMutableMessage("OpenVDB cache read failed! Not enough memory!", 25, 2); break;
      default: break;
    }
  }
  // A cache frame that cannot be read (missing, no regular file, damaged,
  // claiming more than it holds) says so in the log and the render's
  // errors, naming the file and why (for every request type: a display
  // request meets it first).
  if (code == kLoadFailed && !request.path.empty()) {
    const std::string& why = TorvinFrame::lastFrameLoadFailure();
    const std::string text = !why.empty() ? why
                                          : request.path +
                                                ": no cache file for the frame matches it (set the grid's input "
                                                "path \"rendinput\" to its cache frames; a relative path is of the "
                                                "scene's folder)";
    // Failure code 4 is logged here as damaged and left out of the missing-file check below, so
    // one file is not reported as both.
    if (loader.failureCode() == 4)
      logPrintf("Damaged cache file: %s (frame time %d)\n", request.path.c_str(), int(time));
    if (KUtils::ProgressCallback* log = KUtils::getKaloProgressCallback())
      log->message(0, KUtils::levelError, "KaloVolumeGrid: the cache frame of frame time %d cannot be used: %s",
                   int(time), text.c_str());
  }
  // A path without a frame number names one file, loaded for every frame;
  // when that file is not there (a damaged one was) the user hears which.
  if (code == kLoadFailed && type != 2 && loader.failureCode() != 4 && !request.path.empty() &&
      !TorvinEnum::hasFramePlaceholder(request.path.c_str())) {
    std::string file = request.path;
    // To stat a backslash is an ordinary character of a file name, so caches\a.vdb would not be
    // found inside the folder caches.
    for (char& ch : file)
      if (ch == '\\') ch = '/';
    struct stat st {};
    // A path that exists but names a folder or a device counts as missing too.
    if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      logPrintf("Cache file not found: %s\n", file.c_str());
      if (KUtils::ProgressCallback* log = KUtils::getKaloProgressCallback())
        log->warning(
            "KaloVolumeGrid: the cache file %s does not exist (a path without a frame number is that one "
            "file for every frame): pick a file that exists or a sequence pattern",
            file.c_str());
    }
  }
  // Skipped for an unchanged frame, so the same downsampled frame does not raise the message at
  // each request.
  if (code != kLoadUnchanged && frame && (frame->flags & kFrameDownsampled))
    showMutableMessage(
        "The grid size of the imported file is too big and data was downsampled to lower the voxel count!\nPlease "
        "reduce the number of voxels below 2'147'483'647 if you want to avoid this!",
        14, 2);
  return result;
}

}  // namespace KaloVolumeGridPlugin
