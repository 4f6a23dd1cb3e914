// A render frame of a registered grid: the pre-render evaluation's frame
// set-up, the settings' warnings and fall-backs, the atmospheric's frame
// checks with the motion-blur and empty-cell passes, and what the
// post-render leaves behind.
#include <algorithm>
#include <cmath>
#include <string>

#include "component.h"
#include "controls/debuglog.h"
#include "controls/progresswnd.h"
#include "hostcontrols/messagebox.h"
#include "krender/globalcontext.h"
#include "krender/log.h"
#include "kutils/progress.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "meshtree.h"
#include "paramlogmax.h"
#include "render/lightinstance.h"
#include "render/shader.h"
#include "render/supportops.h"
#include "volumegrid/framedata.h"
#include "volumeshader/prepass.h"

namespace KaloVolumeGridPlugin {

namespace {

// Without a progress callback there is nothing to abort and the call does nothing. checkFrame uses
// it when one of its passes answers that the user's abort should end the render.
void askRendererToStop() {
  if (KUtils::ProgressCallback* progress = KUtils::getKaloProgressCallback()) progress->setAbort(1);
}

// Only "%s" is replaced: the first one by the name, each later one by `second`. With the name
// "Grid01", "%s: the %s Light Cache" becomes "Grid01: the KaloVolumeGrid Light Cache". Any other
// percent sign is copied as it stands, and one at the very end is harmless because p[1] then reads
// the terminating zero.
std::string formatted(const char* format, const std::string& name, const char* second = "KaloVolumeGrid") {
  std::string out;
  bool first = true;
  for (const char* p = format; *p; p++) {
    if (p[0] == '%' && p[1] == 's') {
      out += first ? name : std::string(second);
      first = false;
      p++;
    } else {
      out += *p;
    }
  }
  return out;
}

// The gizmo's placement for the clipping: its object transform (rows of
// three) and its normal matrix, the cofactors of the 3x3 part (negated for
// a mirroring transform), in both records.
void fillGizmoTransforms(RendComponentMax::Shader::GizmoTransform (&out)[2], const Matrix3& tm) {
  const Point3 r0 = tm.GetRow(0), r1 = tm.GetRow(1), r2 = tm.GetRow(2);
  Matrix3 cofactors(true);
  // Cross products give the inverse transpose times the determinant, with no division, so a
  // flattened transform still yields finite rows. For a scale of (2, 1, 1) the rows come out as
  // (1, 0, 0), (0, 2, 0) and (0, 0, 2): normals lean away from the stretched axis as they must,
  // but are not of unit length.
  cofactors.SetRow(0, CrossProd(r1, r2));
  cofactors.SetRow(1, CrossProd(r2, r0));
  cofactors.SetRow(2, CrossProd(r0, r1));
  // The product of the first row with its cofactor row is the determinant. It is negative for a
  // mirroring transform, and without the sign change the normals would point inwards.
  if (DotProd(r0, cofactors.GetRow(0)) < 0.0f) scaleLinearPart(cofactors, -1.0f);
  const Point3 cof[3] = {cofactors.GetRow(0), cofactors.GetRow(1), cofactors.GetRow(2)};
  for (auto& record : out) {
    for (int r = 0; r < 4; r++) {
      const Point3 row = tm.GetRow(r);
      record.tm[3 * r] = row.x;
      record.tm[3 * r + 1] = row.y;
      record.tm[3 * r + 2] = row.z;
    }
    for (auto& n : record.normal)
      for (int r = 0; r < 3; r++) {
        n[3 * r] = cof[r].x;
        n[3 * r + 1] = cof[r].y;
        n[3 * r + 2] = cof[r].z;
      }
  }
}

}  // namespace

std::string RendComponentMax::nodeName() {
  return node ? MSTR(node->GetName()).ToUTF8() : std::string("KaloVolumeGrid");
}

bool RendComponentMax::isMeshMode() {
  const int mode = getInt("rendMode", 0.0);
  return mode == 4 || mode == 5 || mode == 6;
}

// Bit 0.4 is required, and then at least one of the four others. mode() takes the byte and then
// the bit.
bool RendComponentMax::joinsAtmosphere(bool active) {
  if (!shader || !active || !isNodeRenderable()) return false;
  const VolumeShader& v = shader->volume;
  return v.mode(0, 4) && (v.mode(1, 4) || v.mode(0, 6) || v.mode(1, 0) || v.mode(1, 1));
}

bool RendComponentMax::isNodeRenderable() { return node && node->Renderable() && !node->IsHidden(0, TRUE); }

// A component whose "dontshow" parameter has no block counts every message as not muted.
bool RendComponentMax::isMessageMuted(int n) {
  IParamBlock2* block = nullptr;
  const ParamID id = lookupParam("dontshow", block);
  return block && ::isMessageMuted(block, id, n);
}

// Null until a Kalo render has set renderSequence, and again after finishRender has cleared it, so
// callers have to test the result before reading a setting.
const KUtils::KaloSequenceSettings* RendComponentMax::renderSettings() {
  if (!shader || !shader->renderSequence) return nullptr;
  return &static_cast<KUtils::KaloRenderGlobalContext*>(shader->renderSequence)->settings;
}

bool RendComponentMax::usesGizmo(double time) {
  // The toggle is declared "usegizmo"; older callers ask "useGizmo".
  IParamBlock2* block = nullptr;
  if (lookupParam("usegizmo", block) >= 0 && block) return getInt("usegizmo", time) != 0;
  return getInt("useGizmo", time) != 0;
}

// The time noted here is what finishRender compares with lastLoadTime to tell whether the mesh is
// behind the loaded frame.
void RendComponentMax::buildMesh(TimeValue t) {
  meshBuilds++;
  buildRenderMesh(t);
  lastMeshTimes[0] = t;
}

// Returns 1 once the frame is set up, and 0 without a node or shader or when the frame was already
// prepared. The order matters: the cache frame is loaded and the per-frame shader values are
// written before frameSetup runs.
int RendComponentMax::beginRenderFrame(TimeValue t, int b, unsigned mode, bool active) {
  if (!node || !shader) return 0;
  applyRenderMode();
  VolumeShader& volume = shader->volume;
  // A final render has kFlagRendering set, kFlagEditorRender clear and b zero; everything else is
  // a preview. With both flags set, for example, the frame is a preview even when b is 0.
  const bool preview = !((uiFlags & kFlagRendering) && !(uiFlags & kFlagEditorRender)) || b != 0;
  // The same time is skipped only while bit 1.4 is set; otherwise a second call for that time
  // loads and sets up the frame again.
  if (volume.mode(1, 4) && t == shader->preparedTime) return 0;
  const std::string name = nodeName();
  logPrintf("BeginRendFrame of %s %d\n", name.c_str(), int(t));
  shader->preparedTime = t;
  // Only into the grid's own log, once it has a file.
  if (paramLog && !paramLog->fileName.empty() && gridObject) {
    const MSTR n = MSTR::FromUTF8(name.c_str());
    paramLog->logParams(gridObject, -1, t, n.data(), nullptr);
  }
  // Bit 0x2 of the mode is passed on as a plain 1 or 0.
  loadFrameAtTime(t, (mode & 0x2) ? 1 : 0);
  const double time = double(t);
  shader->mbMult = getFloat("mbmult", time);
  shader->nodePosition = node->GetNodeTM(t).GetRow(3);
  Interface* ip = GetCOREInterface();
  // The host counts 4800 ticks a second, so 160 ticks a frame give 160 / 4800 = 0.0333 seconds, or
  // 30 frames a second. That is also the value used when there is no interface.
  shader->secondsPerFrame = float(ip ? ip->GetTicksPerFrame() : 160) / 4800.0f;
  // Taken ahead of frameSetup and of the settings read below, since renderSettings() answers null
  // while renderSequence is unset.
  if (isKaloRenderer() && (uiFlags & kFlagRendering))
    if (KUtils::KaloRenderGlobalContext* g = KUtils::getRenderGlobalContext()) shader->renderSequence = g;
  const unsigned flags = active && !preview ? kSetupRenderChecks : 0u;
  if (!preview) prepareGizmo(t);
  frameSetup(t, flags, active);
  // Here bit 1.5 follows the renderer's motion-blur switch both ways, while checkFrame only ever
  // turns it on.
  if (const KUtils::KaloSequenceSettings* s = renderSettings(); s && isKaloRenderer() && (uiFlags & kFlagRendering)) {
    volume.setMode(1, 5, s->motionBlurOn != 0);
    volume.motionBlurDuration = s->motionBlurDuration;
  }
  return 1;
}

// Brings the gizmo mesh to time t before its normals are built, as normals of the earlier geometry
// would not fit. The search for open edges serves only the warning, so it is skipped once message
// 10 is muted; the transforms are filled in either way.
void RendComponentMax::prepareGizmo(TimeValue t) {
  MeshTree* tree = shader->gizmoTree;
  if (!tree) return;
  tree->Update(t);
  tree->mesh.buildNormals();
  if (!isMessageMuted(10)) {
    std::vector<std::pair<int, int>> open;
    if (tree->mesh.FindOpenEdges(open) > 0 || !open.empty())
      showMutableMessage(
          "The render gizmo geometry has open edges! This may lead to rendering artifacts.\nYou can use 'Edit "
          "Geometry->Select Open Edges' to view them.",
          10, 1);
  }
  // A tree without a node is placed by the identity.
  fillGizmoTransforms(shader->gizmoTransforms, tree->node ? tree->node->GetObjTMAfterWSM(t) : Matrix3(true));
}

// The cast gives delete the real type. The pointer is cleared afterwards, so calling this again,
// as checkFrame and finishRender both do, deletes null and does nothing.
void RendComponentMax::releaseLightInstance() {
  if (!shader) return;
  delete static_cast<LightRenderInstance*>(shader->lightInstance);
  shader->lightInstance = nullptr;
}

// Warns about settings that do not go together and, in two cases, changes the volume shader for
// this render. The parameters themselves are not written. It needs a loaded frame, because the
// transparency estimate uses the grid's resolution.
void RendComponentMax::renderChecks(TimeValue t) {
  if (!frame || !shader) return;
  const double time = double(t);
  VolumeShader& volume = shader->volume;
  const int mode = getInt("rendMode", time);
  const bool volumetric = mode == 0 || mode == 1;
  GridAtmos* atmos = findGridAtmosphere(false);
  const bool probabilistic = atmos && atmos->probabilisticShading();
  const std::string name = nodeName();
  if (const KUtils::KaloSequenceSettings* s = renderSettings(); s && isKaloRenderer()) {
    if (mode == 1) {
      const double d = std::sqrt(double(frame->res[0]) * frame->res[0] + double(frame->res[1]) * frame->res[1] +
                                 double(frame->res[2]) * frame->res[2]);
      const double step = volume.stepFraction;
      // One level for each step along the grid's diagonal. A grid of 100 x 100 x 100 has a
      // diagonal of 173.2, so a step of 0.5 gives 346 levels. The cap of 1000 is applied before
      // the conversion to int, so a tiny step cannot overflow it, and a step of zero or less takes
      // the cap directly.
      const int levels = step > 0.0 ? int(std::min(1000.0, std::floor(d / step))) : 1000;
      if (s->maxTransparentLevels < levels) {
        std::string text = formatted(
            "%s: To get better results with geometry mode rendering,\nyou may need to increase the max "
            "transparent levels of Kalo to about ",
            name);
        text += std::to_string(levels) + ".";
        showMutableMessage(text.c_str(), 1, 1);
      }
    }
    if (volumetric && s->giOn && s->maxRayIntensityOn && volume.mode(0, 0) && !volume.mode(3, 1))
      showMutableMessage(formatted("%s: Rendering in GI mode without using the %s Emissive Lights will produce "
                                   "incorrect illumination unless you turn off 'Max ray intens' in Kalo.",
                                   name)
                             .c_str(),
                         15, 1);
    // Type 3 is the sampler the message calls Progressive. With probabilistic shading the light
    // cache is left alone and nothing is said.
    if (volume.mode(1, 2) && volumetric && !probabilistic && s->imageSamplerType == 3) {
      std::string text = formatted(
          "%s: Using the Progressive sampler with the %s Light Cache will slow down the rendering "
          "considerably.\nThe KaloVolumeGrid Light Cache will not be used for this render.",
          name);
      showMutableMessage(text.c_str(), 9, 1);
      std::uint8_t& frameBits = *shaderFlagsByte(volume);
      frameBits = std::uint8_t(frameBits & ~0x04u);  // the light cache, bit 1.2
    }
  }
  if (volumetric && probabilistic && getInt("fire_opacity_mode", time) == 1) {
    showMutableMessage(formatted("%s: The 'Fully Visible' Fire Opacity Mode will not work correctly with "
                                 "Probabilistic Shading\nFalling back to 'Use Smoke Opacity' for this render.",
                                 name)
                           .c_str(),
                       22, 1);
    // Mode 0 is the 'Use Smoke Opacity' the message speaks of. Only the shader is switched, so the
    // user's choice in the parameter stays.
    volume.setFireOpacityMode(0);
  }
}

// The result is a set of bits naming the passes that ran, kCheckedMotionBlur and
// kCheckedTransparency, and 0 when none did. The motion-blur part comes first, so the empty-cell
// pass works on a volume whose transforms and box are already those of this frame.
int RendComponentMax::checkFrame() {
  int ran = 0;
  if (!shader || !isNodeRenderable()) return ran;
  const bool preview = !((uiFlags & kFlagRendering) && !(uiFlags & kFlagEditorRender));
  const bool mesh = isMeshMode();
  const bool kalo = isKaloRenderer();
  VolumeShader& volume = shader->volume;
  // The grid lights the render through an instance of its own, one a frame.
  releaseLightInstance();
  if (kalo && volume.mode(0, 4)) {
    auto* instance = new LightRenderInstance();
    KUtils::KaloRenderGlobalContext* g = KUtils::getRenderGlobalContext();
    // An instance that fails its set-up is deleted at once, leaving lightInstance null as
    // releaseLightInstance left it.
    if (instance->setUp(node, g ? g->getCore() : nullptr))
      shader->lightInstance = instance;
    else
      delete instance;
  }
  // A host that evaluates the scene before the renderer has begun the
  // render (its first frame) set the frame up without the renderer's
  // per-render data: the frame's own update, inside the render, has it.
  if (kalo && !preview && !shader->renderSequence)
    if (KUtils::KaloRenderGlobalContext* g = KUtils::getRenderGlobalContext()) shader->renderSequence = g;
  const KUtils::KaloSequenceSettings* s = renderSettings();
  if (s && !preview && frame && kalo) {
    if (s->motionBlurOn) {
      volume.setMode(1, 5, true);
      const auto* g = static_cast<KUtils::KaloRenderGlobalContext*>(shader->renderSequence);
      // updateTransforms overwrites worldToGrid, so the shutter-open matrix has to be copied
      // before the call for shutter close. Afterwards worldToGrid holds the closing placement.
      shader->updateTransforms(g->frame.shutterOpen);
      const Matrix3 start = shader->worldToGrid;
      shader->updateTransforms(g->frame.shutterClose);
      shader->startWorldToGrid = start;
      shader->endWorldToGrid = shader->worldToGrid;
      KUtils::Transform a = KUtils::Transform::identity(), e = KUtils::Transform::identity();
      for (int j = 0; j < 3; j++) {
        const Point3 r0 = start.GetRow(j), r1 = shader->endWorldToGrid.GetRow(j);
        a.m.f[j] = KUtils::Vector(r0.x, r0.y, r0.z);
        e.m.f[j] = KUtils::Vector(r1.x, r1.y, r1.z);
      }
      const Point3 o0 = start.GetRow(3), o1 = shader->endWorldToGrid.GetRow(3);
      a.offs = KUtils::Vector(o0.x, o0.y, o0.z);
      e.offs = KUtils::Vector(o1.x, o1.y, o1.z);
      // Both placements go in together, and the box is computed again because it depends on them.
      volume.setTransforms(a, &e);
      static_cast<CKaloBridge&>(volume).computeBBox();
      // Asking decodes them for the shading threads.
      if (!frame->getChannel(4) || !frame->getChannel(5) || !frame->getChannel(6)) {
        showMutableMessage(
            (nodeName() + ": There is no grid velocity channel in the cache, Motion Blur in the container will be "
                          "disabled for this frame!\nPlease enable Velocity export from the Output rollout and "
                          "simulate again before rendering.")
                .c_str(),
            3, 1);
      } else if (!mesh) {
        // Reached only with all three velocity channels present and outside the mesh modes, so the
        // bit tells that the pass really ran. An answer of 1 from calcMotionBlur stops the render.
        ran |= kCheckedMotionBlur;
        if (volume.calcMotionBlur() == 1) askRendererToStop();
        // The velocity map widened the marched box.
        static_cast<CKaloBridge&>(volume).computeBBox();
      }
    }
    // A velocity render element reads the velocity grids.
    if (s->hasOption(113))
      for (int ch = 4; ch <= 6; ch++) frame->getChannel(ch);
  }
  // The empty-cell pass is for volumes drawn by Kalo; the mesh modes and a grid without a loaded
  // frame end here, keeping any motion-blur bit already set.
  if (!kalo || mesh || !frame) return ran;
  if (!atmosphericsOptimised(volume.cellCount())) return ran;
  ran |= kCheckedTransparency;
  const int answer = volume.optimizeAtmospherics();
  // Answer 2 means no cell is fully transparent. A grid one cell thick along any axis, such as 200
  // x 200 x 1, is not warned about.
  if (answer == 2 && frame->res[0] != 1 && frame->res[1] != 1 && frame->res[2] != 1)
    showMutableMessage(
        (nodeName() + ": No voxels in the volumetric are completely transparent! This can lead to major rendering "
                      "slowdown. Please check your transparency curves.")
            .c_str(),
        5, 1);
  if (answer == 3) askRendererToStop();
  return ran;
}

// Undoes what the render set up: the renderer's global context is forgotten first, so
// renderSettings() answers null until the next render, then the light instance and the volume's
// buffers go.
void RendComponentMax::finishRender() {
  if (!shader) return;
  shader->renderSequence = nullptr;
  releaseLightInstance();
  shader->volume.freeBuffers();
  SetReference(0, nullptr);
  // The mesh follows the frame loaded last, also when the render asked
  // for none: the build itself decides whether there is one to make.
  if (lastLoadTime != lastMeshTimes[0]) {
    uiFlags &= std::uint16_t(~kFlagMeshCurrent);
    // The flag keeps a build that leads back here from starting a second one inside itself. It is
    // cleared only after buildMesh has returned.
    if (!(uiFlags & kFlagMeshRebuilding)) {
      uiFlags |= kFlagMeshRebuilding;
      buildMesh(lastLoadTime);
      uiFlags &= std::uint16_t(~kFlagMeshRebuilding);
    }
  }
}

}  // namespace KaloVolumeGridPlugin
