// The render component's frame set-up: the loaded frame handed to the
// grid's volume shader, the shader's pre-passes, and the grid light that
// carries the lights the fire emits into the render.
#include <algorithm>
#include <string>

#include "component.h"
#include "controls/progresswnd.h"
#include "krender/globalcontext.h"
#include "krender/log.h"
#include "kutils/progress.h"
#include "max/core/interface.h"
#include "max/render/renderer.h"
#include "max/scene/inode.h"
#include "max/scene/light.h"
#include "max/scene/shadowgen.h"
#include "max/shading/imtl.h"
#include "meshtree.h"
#include "render/atmos.h"
#include "render/light.h"
#include "render/shader.h"
#include "volumegrid/framefiles.h"
#include "volumegridobject.h"
#include "volumeshader/configure.h"
#include "volumeshader/prepass.h"

namespace KaloVolumeGridPlugin {

namespace {

// The host's row-vector matrix as the shader's transform (rows: the images
// of the axes, then the offset).
KUtils::Transform shaderTransform(const Matrix3& m) {
  KUtils::Transform t = KUtils::Transform::identity();
  for (int j = 0; j < 3; j++) {
    const Point3 r = m.GetRow(j);
    t.m.f[j] = KUtils::Vector(r.x, r.y, r.z);
  }
  const Point3 o = m.GetRow(3);
  t.offs = KUtils::Vector(o.x, o.y, o.z);
  return t;
}

void abortThroughProgress(void*, int argument) {
  if (KUtils::ProgressCallback* progress = KUtils::getKaloProgressCallback()) progress->setAbort(argument);
}

// The production renderer's "system_distributedRender" at t (0 when it has
// none).
int distributedRender(TimeValue t) {
  Interface* ip = GetCOREInterface();
  Renderer* r = ip ? ip->GetProductionRenderer() : nullptr;
  if (!r) return 0;
  for (int i = 0; i < r->NumParamBlocks(); i++) {
    IParamBlock2* pb = r->GetParamBlock(i);
    const int id = paramIdByName(pb, u"system_distributedRender");
    if (id != -1) return pb->GetInt(ParamID(id), t);
  }
  return 0;
}

// Whether the host renders with the renderer of class `id`.
bool productionRendererIs(const Class_ID& id) {
  Interface* ip = GetCOREInterface();
  ClassDesc* cd = ip ? ip->GetCurrentRendererClassDesc() : nullptr;
  return cd && cd->ClassID() == id;
}

// A new shadow generator of the scanline renderer's class with its
// "shadow_Mode" 0 at time 0; null when the host has no such class.
ShadowType* newScanlineShadow() {
  Interface* ip = GetCOREInterface();
  void* made = ip ? ip->CreateInstance(SHADOW_TYPE_CLASS_ID, kScanlineShadowClassId) : nullptr;
  auto* shadow = made ? dynamic_cast<ShadowType*>(static_cast<Animatable*>(made)) : nullptr;
  if (!shadow) {
    if (made) static_cast<Animatable*>(made)->DeleteThis();
    return nullptr;
  }
  for (int i = 0; i < shadow->NumParamBlocks(); i++) {
    IParamBlock2* pb = shadow->GetParamBlock(i);
    const int id = paramIdByName(pb, u"shadow_Mode");
    if (id != -1) {
      pb->SetValue(ParamID(id), 0, 0);
      break;
    }
  }
  return shadow;
}

// The shader's textures by slot (textures[k]); the last three only with
// "displacement".
const char* const kTextureNames[7] = {"etxt", "dtxt", "ttxt", "stex", "displ0", "displ1", "displ2"};

}  // namespace

int RendComponentMax::frameSetup(TimeValue t, unsigned flags, bool runPasses) {
  VolumeShader& volume = shader->volume;
  // Motion blur (bit 1.5) is set again by the atmospheric's per-frame
  // update.
  std::uint8_t& frameBits = *shaderFlagsByte(volume);
  frameBits = std::uint8_t(frameBits & ~0x20u);
  shader->updateTransforms(t);
  // The argument ranges come from the frame's channels, and the emission,
  // smoke-colour and transparency tables from them.
  if (frame)
    for (int which = 0; which < 3; which++) extractArgumentChannel(which, nullptr, *frame, true, double(t), 1);
  configureShader(*this, volume, frame, shaderTransform(shader->worldToGrid), double(t), false, false);
  if (frame) static_cast<CKaloBridge&>(volume).computeBBox();
  shader->lightExclusionOn = getInt("iemode", double(t)) != 0;
  shader->excludedLights.clear();
  for (int i = 0, n = getCount("ielist"); i < n; i++)
    if (INode* l = getNode("ielist", double(t), i)) shader->excludedLights.push_back(l);
  // The textures of t, each brought up to t.
  for (Texmap*& m : shader->textures) m = nullptr;
  const bool displaced = getInt("displacement", double(t)) != 0;
  for (int k = 0; k < 7 && (k < 4 || displaced); k++) {
    Texmap* m = getTexmap(kTextureNames[k], double(t));
    shader->textures[k] = m;
    if (m) {
      Interval valid = FOREVER;
      m->Update(t, valid);
    }
  }
  // The user cancelled through the progress window: the render stops.
  if (IUtilsProgressWnd* w = currentProgressWindow(); w && w->getAbort()) {
    abortThroughProgress(nullptr, 1);
    frameLights.setCount(0, nullptr, true);
    return 1;
  }
  if (flags & kSetupRenderChecks) renderChecks(t);
  if (!runPasses) return 0;

  const double time = double(t);
  FramePassRequest q;
  q.lightNodeCount = int(shader->lightNodes.size()) + (gridLight ? 1 : 0);
  q.renderable = node && node->Renderable();
  q.darg = getInt("darg", time);
  q.kaloRenderer = isKaloCurrentRenderer();
  q.lightsParam = getInt("lights", time);
  q.radmult = getFloat("radmult", time);
  q.lightsmult = getFloat("lightsmult", time);
  q.lightsmultself = getFloat("lightsmultself", time);
  q.decay = getInt("al_decay", time);
  q.abortRender = &abortThroughProgress;
  frameLights.setCount(0, nullptr, true);
  if (runFramePasses(volume, q, frameLights) == 1) return 1;
  if (gridLight && gridLight->renderObject)
    gridLight->renderObject->setEmittedLights(frameLights.data, frameLights.count, time);
  else if (!q.kaloRenderer)
    placeOmniLights(t, frameLights);
  return 0;
}

void RendComponentMax::placeOmniLights(TimeValue t, const iArray<ALight, int, 0>& lights) {
  const double time = double(t);
  const float r = getFloat("radmult", time);
  const float ml = r != 0.0f ? getFloat("lightsmult", time) / (r * r) : 0.0f;
  const int decay = getInt("al_decay", time);
  const int shadows = getInt("selfshadow", time);
  const int n = std::min(getInt("lights", time), int(shader->lightNodes.size()));
  for (int k = 0; k < n; k++) {
    INode* node = shader->lightNodes[size_t(k)];
    auto* light = node ? dynamic_cast<GenLight*>(node->GetObjectRef()) : nullptr;
    if (!light) continue;
    const ALight* emitted = emittedLightAt(lights, k);
    if (!emitted) {
      light->SetUseLight(FALSE);
      continue;
    }
    const ALight& a = *emitted;
    light->SetUseLight(TRUE);
    light->SetRGBColor(t, Point3(a.color.r * ml, a.color.g * ml, a.color.b * ml));
    light->SetDecayRadius(t, a.radius * r);
    light->SetDecayType(decay);
    light->SetShadow(shadows);
    node->SetNodeTM(t, TransMatrix(Point3(a.position.x, a.position.y, a.position.z)));
    if (a.radius < 0.0f) light->SetUseLight(FALSE);
  }
}

void RendComponentMax::setupMotionBlur(TimeValue) {
  VolumeShader& volume = shader->volume;
  volume.setMode(1, 5, false);
  KUtils::KaloRenderGlobalContext* g = KUtils::getRenderGlobalContext();
  if (!g || !frame || !isKaloCurrentRenderer()) return;
  const KUtils::KaloFrameInfo& info = g->getFrameInfo();
  if (!info.motionBlurOn) return;
  volume.setMode(1, 5, true);
  shader->updateTransforms(info.shutterOpen);
  const Matrix3 start = shader->worldToGrid;
  shader->updateTransforms(info.shutterClose);
  shader->startWorldToGrid = start;
  shader->endWorldToGrid = shader->worldToGrid;
  const KUtils::Transform end = shaderTransform(shader->endWorldToGrid);
  volume.setTransforms(shaderTransform(start), &end);
  static_cast<CKaloBridge&>(volume).computeBBox();
  if (!frame->hasChannel(4) || !frame->hasChannel(5) || !frame->hasChannel(6)) {
    const std::string name = node ? MSTR(node->GetName()).ToUTF8() : std::string("KaloVolumeGrid");
    const std::string text = name +
                             ": There is no grid velocity channel in the cache, Motion Blur in the container will be "
                             "disabled for this frame!\nPlease enable Velocity export from the Output rollout and "
                             "simulate again before rendering.";
    showMutableMessage(text.c_str(), 3, 1);
  }
}

void RendComponentMax::createGridLight() {
  if (gridLight) return;
  const int mode = getInt("rendMode", 0.0);
  const bool renders = node && node->Renderable() && !node->IsHidden(0, TRUE);
  if (!getInt("al_enable", 0.0) || !getInt("earg", 0.0) || (mode != 0 && mode != 1) ||
      !(renders || getInt("persistlights", 0.0)))
    return;
  auto* light = new GridLight();
  light->component = this;
  if (!light->CreateLightDesc(nullptr)) {
    delete light;
    return;
  }
  gridLight = light;
  ownsGridLight = true;
}

void RendComponentMax::prepareForRender(TimeValue t) {
  renderPrepared++;
  // A second pre-render without a post-render between keeps one light.
  releaseRenderState();
  renderReleased--;
  GridAtmos* atmos = findGridAtmosphere(false);
  if (!atmos || !atmos->Active(t) || !shader) return;
  const double time = double(t);
  // The gizmo that clips the grid for this render, as the mesh tree of its
  // node (released after the render).
  if (isNodeRenderable() && usesGizmo(time))
    if (INode* gizmo = getNode("gizmo", time)) SetReference(0, findMeshTree(gizmo, true));
  // Render slaves read the cache from where this machine has it.
  if (isKaloRenderer() && distributedRender(t) && owner && !TorvinEnum::isNetworkPath(owner->pathOfKind(100).ToUTF8()))
    showMutableMessage(
        "You are using local machine Input path for distributed rendering!\n\nPlease share the caches on a "
        "network location and adjust you Input path.",
        0, 1, "Check the help topic on Distributed Rendering for more information",
        "https://docs.kalo-render.com/volumegrid/distributed.html");
  const bool renders = node && node->Renderable() && !node->IsHidden(0, TRUE);
  if (!renders && !getInt("persistlights", time)) return;
  const int mode = getInt("rendMode", time);
  if (!getInt("earg", time) || (mode != 0 && mode != 1) || !getInt("al_enable", time)) return;
  Interface* ip = GetCOREInterface();
  if (!ip) return;
  if (!isKaloRenderer()) {
    makeOmniLights(time);
    return;
  }
  auto* light = new GridLight();
  light->component = this;
  INode* n = ip->CreateObjectNode(light);
  if (!n) {
    delete light;
    return;
  }
  n->SetNodeTM(0, Matrix3(true));
  n->SetUserPropInt(MSTR(u"Kalo_Caustics_Subdivs"), getInt("csubdivs", time));
  n->SetUserPropInt(MSTR(u"Kalo_Diffuse_Subdivs"), getInt("gisubdivs", time));
  shader->lightNodes.push_back(n);
  gridLight = light;
  ownsGridLight = false;
}

void RendComponentMax::makeOmniLights(double time) {
  Interface* ip = GetCOREInterface();
  const int count = getInt("lights", time);
  for (int k = 0; k < count; k++) {
    GenLight* light = NewDefaultLight(OMNI_LIGHT);
    if (!light) return;
    light->SetShadow(TRUE);
    // Under the scanline renderer the light casts through a generator of
    // its own; elsewhere, or when the host lacks that class, through the
    // light's own shadow type 1.
    ShadowType* shadow = productionRendererIs(kScanlineRendererId) ? newScanlineShadow() : nullptr;
    if (shadow)
      light->SetShadowGenerator(shadow);
    else
      light->SetShadowType(1);
    light->SetUseLight(TRUE);
    INode* n = ip->CreateObjectNode(light);
    if (!n) {
      // Its block and shadow generator go with it.
      light->DeleteMe();
      return;
    }
    n->SetNodeTM(0, Matrix3(true));
    ip->AddLightToScene(n);
    shader->lightNodes.push_back(n);
  }
}

void RendComponentMax::releaseRenderState() {
  renderReleased++;
  if (!shader) return;
  if (ownsGridLight) releaseGridLight();
  gridLight = nullptr;
  std::vector<INode*> nodes;
  nodes.swap(shader->lightNodes);
  for (INode* n : nodes)
    if (n) n->Delete(0, FALSE);
}

void RendComponentMax::releaseGridLight() {
  if (!ownsGridLight) return;
  if (gridLight->renderObject) gridLight->renderObject->DeleteThis();
  delete gridLight;
  gridLight = nullptr;
  ownsGridLight = false;
}

}  // namespace KaloVolumeGridPlugin
