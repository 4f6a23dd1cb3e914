/*
 * Runs the lens effect around a host render. Before the render an active effect adds its settings
 * hook; setupSequence reads the parameters, installs the mask shading hook and registers the
 * channels, and shade fills the masks sample by sample. Apply later reads the parameters again,
 * gathers aperture, exposure, kernel images, masks and element channels into settings, and passes
 * them with the bitmap to the lens core. RenderEnd takes the shading hook out again. The member
 * settings is shared by all these steps and outlives each render.
 */
#include "lenseffects.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "bitmapdata.h"
#include "kalo/colormapping.h"
#include "kalo/context.h"
#include "krender/effectpass.h"
#include "krender/globalcontext.h"
#include "kutils/klregiondata.h"
#include "kutils/progress.h"
#include "lensdialog.h"
#include "max/core/interface.h"
#include "max/core/notify.h"
#include "max/params/iparamm2.h"
#include "max/render/renderer.h"
#include "max/scene/inode.h"
#include "max/scene/object.h"

namespace KaloLensEffects {

namespace {

constexpr float kPi = 3.1415927f;

// The host's abort callback as the lens core's progress: totals and done
// counts go to the host's progress report, texts to its title.
class HostProgress : public KUtils::ProgressCallback {
 public:
  explicit HostProgress(CheckAbortCallback* cb) : host(cb) {}
  int firstQuery() override { return 0; }
  int secondQuery() override { return 0; }
  // The host takes done and total together, so a change of either reports both.
  void setTotal(int t) override {
    total = t;
    if (host) host->Progress(done, total);
  }
  int getTotal() override { return total; }
  void setProgress(int p) override {
    done = p;
    if (host) host->Progress(done, total);
  }
  int getProgress() override { return done; }
  void notify1() override {}
  void setText(const char* text) override {
    // The converted title is a temporary that lives until the end of this statement, long enough
    // for the call.
    if (host && text) host->SetTitle(MSTR::FromUTF8(text).data());
  }
  // Asks the host at every query and stores nothing, which is why setAbort has no effect.
  int getAbort() override { return host && host->Check() ? 1 : 0; }
  int queryAbort() override { return getAbort(); }
  void setAbort(int) override {}
  int needsUpdates() override { return 0; }
  void update() override {}
  int thirdQuery() override { return 0; }
  void notify2() override {}
  void message(int, int, const char*, ...) override {}
  void notify3() override {}
  void notify4() override {}
  void threadsStarting() override {}
  void threadsFinished() override {}
  void notify5() override {}
  void notify6() override {}

 private:
  CheckAbortCallback* host;
  int total = 0, done = 0;
};

void onPreRender(void* param, NotifyInfo*) { static_cast<KaloLensEffectsMax*>(param)->preRender(); }
void onPostRender(void* param, NotifyInfo*) { static_cast<KaloLensEffectsMax*>(param)->RenderEnd(0); }

// Looks for the effect in the host's current effects list, by pointer. Without a core interface
// the answer is false.
bool inEffectsList(Effect* e) {
  Interface* ip = GetCOREInterface();
  for (int i = 0; ip && i < ip->NumEffects(); ++i)
    if (ip->GetEffect(i) == e) return true;
  return false;
}

}  // namespace

// Fills the aperture from the physical camera if the node has one, else from the renderer's block
// 10. If neither exists it returns false and leaves out as it was.
bool apertureFromCamera(INode* cameraNode, Renderer* renderer, TimeValue t, int renderWidth, float viewFov,
                        KaloLens::ApertureDesc& out) {
  Object* obj = cameraNode ? cameraNode->GetObjectRef() : nullptr;
  // Modifiers wrap the camera in derived objects, whose class id would fail the test below.
  if (obj) obj = obj->FindBaseObject();
  if (obj && obj->ClassID() == kPhysicalCameraClassID) {
    if (IParamBlock2* pb = obj->GetParamBlockByID(0)) {
      out.bladesOn = pb->GetInt(20, t);
      out.blades = pb->GetInt(21, t);
      // The block holds degrees and the lens core gets radians: 90 becomes about 1.571.
      out.rotation = pb->GetFloat(22, t) * kPi / 180.0f;
      out.centerBias = pb->GetFloat(23, t);
      out.anisotropy = pb->GetFloat(24, t);
      out.fNumber = pb->GetFloat(2, 0);
      return true;
    }
  }
  IParamBlock2* pb = renderer ? renderer->GetParamBlockByID(10) : nullptr;
  if (!pb) return false;
  out.bladesOn = pb->GetInt(222, t);
  out.blades = pb->GetInt(223, t);
  out.rotation = pb->GetFloat(224, t) * kPi / 180.0f;
  out.centerBias = pb->GetFloat(221, t);
  out.anisotropy = pb->GetFloat(248, t);
  // A negative viewFov means the view reported none. A reported one is used as it is, so it must
  // be in radians; the block's value is in degrees and is converted.
  const float fov = viewFov >= 0.0f ? viewFov : pb->GetFloat(99, t) * kPi / 180.0f;
  const float a = pb->GetFloat(13, t);
  const float s = GetCOREInterface() ? GetCOREInterface()->GetMasterScaleMetres() * 1000.0f : 1.0f;
  // Focal length in pixels: a width of 1000 and a field of view of 90 degrees give 1000 / (2 * 1)
  // = 500. With a = 5 and s = 10 the relative aperture below becomes 500 / (2 * 5 * 10) = 5.
  const float focal = float(renderWidth) / (2.0f * std::tan(fov * 0.5f));
  // An aperture of 0 is a pinhole: the smallest relative aperture.
  out.fNumber = a > 0.0f && s > 0.0f ? focal / (2.0f * a * s) : 1e9f;
  return true;
}

KaloLensEffectsMax::KaloLensEffectsMax() {
  lensEffectsClassDesc()->MakeAutoParamBlocks(this);
  RegisterNotification(onPreRender, this, NOTIFY_PRE_RENDER);
  RegisterNotification(onPostRender, this, NOTIFY_POST_RENDER);
}

// The notifications and the settings hook hold a plain pointer to this object, so all must go
// before it does. RenderEnd then clears a sequence that is still hooked.
KaloLensEffectsMax::~KaloLensEffectsMax() {
  UnRegisterNotification(onPreRender, this, NOTIFY_PRE_RENDER);
  UnRegisterNotification(onPostRender, this, NOTIFY_POST_RENDER);
  KUtils::removeRenderSettingsHook(this);
  RenderEnd(0);
}

void KaloLensEffectsMax::SetReference(int i, RefTargetHandle t) {
  if (i == 0) pblock = dynamic_cast<IParamBlock2*>(t);
}

RefTargetHandle KaloLensEffectsMax::Clone(RemapDir& remap) {
  auto* fresh = new KaloLensEffectsMax();
  // The constructor has already made a default block; the cloned one replaces it.
  if (pblock) fresh->ReplaceReference(0, remap.CloneRef(pblock));
  BaseClone(this, fresh, remap);
  return fresh;
}

RefResult KaloLensEffectsMax::NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message,
                                               BOOL) {
  if (message == REFMSG_CHANGE && target == pblock && pblock)
    if (IParamMap2* map = pblock->GetMap(0)) {
      map->Invalidate(pblock->LastNotifyParamID());
      // A switch changed by script or by the map: the controls it governs.
      KaloLensEffectsMaxDlgProc::apply(map, GetCOREInterface() ? GetCOREInterface()->GetTime() : 0);
    }
  return REF_SUCCEED;
}

SFXParamDlg* KaloLensEffectsMax::CreateParamDialog(IRendParams*) {
  auto* dlg = new LensEffectsParamDlg(this);
  // Without a map there is nothing to show. The caller gets null and never sees the dialog, so it
  // is deleted here.
  if (dlg->getMap()) return dlg;
  delete dlg;
  return nullptr;
}

void KaloLensEffectsMax::preRender() {
  if (Active(0)) {
    KUtils::addRenderSettingsHook(this);
    return;
  }
  resetRenderState();
  kaloRenderer = 0;
}

// May run more than once per render, from the notification and from the destructor: the first call
// clears sequence, and later ones find nothing to unhook.
int KaloLensEffectsMax::RenderEnd(TimeValue) {
  // The mask hook leaves the render with it, whichever way it went in.
  if (sequence) {
    auto& after = sequence->intersectionShaders.afterShade;
    // The cast gives the base pointer that the list stores; with several base classes its address
    // can differ from this.
    after.erase(std::remove(after.begin(), after.end(), static_cast<KUtils::KaloAfterShadeCallback*>(this)),
                after.end());
    // The old shader returns only if this one is still installed, so one put in later is not
    // thrown out.
    if (sequence->intersectionShader == this) sequence->intersectionShader = previousShader;
  }
  previousShader = nullptr;
  sequence = nullptr;
  return 1;
}

void KaloLensEffectsMax::setupSequence(KUtils::KaloSequenceData& seq) {
  if (!inEffectsList(this)) return;
  // Comes before both the mask test and registerChannels, which work from the settings read here.
  readParameters(pblock, 0);
  sequence = &seq;
  // Shading is hooked only when a mask is wanted. If the sequence offers the registry, the effect
  // joins its list; otherwise it takes the single shader slot and remembers the previous holder
  // for shade and RenderEnd.
  if (settings.bloomMaskOn || settings.glareMaskOn) {
    if (auto* registry = static_cast<KUtils::KaloIntersectionShaderRegistry*>(seq.getInterface(0x780F2EA5)))
      registry->afterShade.push_back(this);
    else {
      previousShader = seq.intersectionShader;
      seq.intersectionShader = this;
    }
  }
  registerChannels(seq.channels);
}

// The actual shading has to come first, because computeMasks takes its brightness from the
// finished colour in rc.result.
void KaloLensEffectsMax::shade(KUtils::KaloContext& rc) {
  if (previousShader)
    previousShader->shade(rc);
  else
    KUtils::KaloIntersectionShader::shade(rc);
  computeMasks(rc);
}

void KaloLensEffectsMax::Apply(TimeValue t, Bitmap* bm, RenderGlobalContext* gc, CheckAbortCallback* cb) {
  HostProgress progress(cb);
  if (cb && cb->Check()) return;
  readParameters(pblock, t);
  // Stays null for other renderers; warnings are then dropped, except the core's refusals, which
  // go to stderr.
  KUtils::ProgressCallback* log = nullptr;
  auto* kalo = dynamic_cast<KUtils::KaloEffectRenderContext*>(gc);
  Renderer* renderer = gc ? gc->renderer : nullptr;
  // Camera, exposure and log are used only if both the context type and the renderer's class
  // match.
  if (renderer && kalo && renderer->ClassID() == kKaloRendererClassID) {
    kaloRenderer = 1;
    if (settings.glareType == 1) {
      // The render view's field of view; a view that reports none (or a
      // negative one) leaves the camera block's.
      const ViewParams* view = gc->GetViewParams();
      apertureFromCamera(kalo->cameraNode, renderer, t, gc->devWidth, view ? view->fov : -1.0f, settings.aperture);
    }
    if (kalo->sequence && kalo->sequence->colorMapper) {
      const KUtils::Color e = kalo->sequence->colorMapper->getExposure();
      settings.exposure[0] = e.r;
      settings.exposure[1] = e.g;
      settings.exposure[2] = e.b;
    }
    log = kalo->log;
  }
  if (renderer && renderer->GetInterface(Interface_ID(0x08c17f84, 0x1747358c))) {
    IParamBlock2* out = renderer->GetParamBlockByID(15);
    // The id is looked up first, so a block without parameter 170 is not asked for its value. When
    // the parameter is on, the effect warns and leaves the bitmap as it is.
    if (out && out->IDtoIndex(170) >= 0 && out->GetInt(170, t)) {
      if (log) log->warning("%s", kFrameBufferWarning);
      return;
    }
  }
  if (settings.glareType == 2) {
    settings.aperture.bladesOn = pblock->GetInt(kGlareCamSidesOn, t);
    settings.aperture.blades = pblock->GetInt(kGlareCamNumSides, t);
    settings.aperture.rotation = pblock->GetFloat(kGlareCamRotation, t) * kPi / 180.0f;
    // Type 2 has no parameters for these two. Since settings persists, values from an earlier
    // camera aperture would otherwise remain.
    settings.aperture.centerBias = 0.0f;
    settings.aperture.anisotropy = 0.0f;
    settings.aperture.fNumber = pblock->GetFloat(kGlareCamFNumber, t);
  }
  // settings only points at these images, so they are declared at function level to last through
  // the call to the lens core.
  KaloLens::KernelImage glareKernel, obstacleKernel;
  settings.glareImage = settings.obstacleImage = nullptr;
  if (settings.glareOn && !(cb && cb->Check())) {
    PBBitmap* glare = pblock->GetBitmap(kGlareBitmap, 0);
    // A chosen bitmap that fails to load still sets glareImage, to an empty kernel, so the core
    // can tell it from no bitmap at all. Type 0 without a bitmap falls through to the obstacle
    // branch.
    if (settings.glareType == 0 && glare) {
      if (glare->Load() && glare->GoTo(t)) glareKernel = kernelImageOf(glare->bm);
      settings.glareImage = &glareKernel;
    } else if (settings.useObstacle) {
      PBBitmap* obstacle = pblock->GetBitmap(kGlareObstacleImage, 0);
      if (obstacle && obstacle->Load() && obstacle->GoTo(t)) {
        obstacleKernel = kernelImageOf(obstacle->bm);
        settings.obstacleImage = &obstacleKernel;
      } else {
        // The glare has nothing to go by; the bloom still does.
        if (log) log->warning("Kalo Lens Effects: the glare obstacle image cannot be loaded; glare is not applied");
        settings.glareOn = 0;
      }
    }
  }
  // Adds up the progress units of the steps that will run: bloom alone with its mask, under the
  // matching renderer, makes 140 + 10 + 20 = 170.
  int total = 0;
  if (bm && settings.bloomOn) total += 140;
  if (bm && settings.glareOn) total += 180;
  if (bm && kaloRenderer && (settings.bloomOn || settings.glareOn)) total += 10;
  if (settings.bloomMaskOn) total += 20;
  if (settings.glareMaskOn) total += 90;
  progress.setTotal(total);
  // The masks and the element channels are the frame's own image's.
  std::vector<float> bloomMaskData, glareMaskData;
  std::unique_ptr<RegionChannelData> bloomElement, glareElement;
  // Without a frame image the vectors stay empty and the element pointers null.
  if (KUtils::KLRegionData* image = kalo ? kalo->image : nullptr) {
    if (settings.bloomMaskOn) bloomMaskData = readFloatChannel(*image, image->findChannel("BloomMask"));
    if (settings.glareMaskOn) glareMaskData = readFloatChannel(*image, image->findChannel("GlareMask"));
    if (settings.bloomBuffer != 0)
      bloomElement = std::make_unique<RegionChannelData>(*image, image->findChannel("Bloom"));
    if (settings.glareBuffer != 0)
      glareElement = std::make_unique<RegionChannelData>(*image, image->findChannel("Glare"));
  }
  BitmapDataMAX target(bm);
  // The mask goes on as a bare pointer without a size, so it must hold exactly one float per
  // bitmap pixel; a region of another size is dropped. A null bitmap has size 0, which an empty
  // vector would fit, hence the extra test for emptiness.
  const auto fits = [&](const std::vector<float>& m) {
    return m.size() == std::size_t(target.getWidth()) * std::size_t(target.getHeight());
  };
  settings.bloomMask = fits(bloomMaskData) && !bloomMaskData.empty() ? bloomMaskData.data() : nullptr;
  settings.glareMask = fits(glareMaskData) && !glareMaskData.empty() ? glareMaskData.data() : nullptr;
  if (!bm) return;
  std::string refusals;
  KaloLens::applyLensEffects(target, settings, isActive(), sourceIndex, imageModified, &progress, nullptr,
                             bloomElement && bloomElement->valid() ? bloomElement.get() : nullptr,
                             glareElement && glareElement->valid() ? glareElement.get() : nullptr, &refusals);
  // Each refused effect, one line each: in the render's log, else where the
  // user sees it.
  for (std::size_t at = 0; at < refusals.size();) {
    // For two lines "a" and "b" the first pass ends at 1 and continues at 2. The second finds no
    // break, so substr takes the rest and the loop ends.
    const std::size_t end = refusals.find('\n', at);
    const std::string line = refusals.substr(at, end - at);
    if (log)
      log->warning("%s", line.c_str());
    else
      std::fprintf(stderr, "%s\n", line.c_str());
    at = end == std::string::npos ? refusals.size() : end + 1;
  }
  // These pointed into locals of this call, while settings lives on.
  settings.bloomMask = settings.glareMask = nullptr;
  settings.glareImage = settings.obstacleImage = nullptr;
}

}  // namespace KaloLensEffects
