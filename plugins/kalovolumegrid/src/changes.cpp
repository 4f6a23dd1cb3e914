// The render component's answer to a change of one of its blocks'
// parameters: which caches go stale, which rollups refresh, and the ocean
// mode's offer of static geometry.
#include <initializer_list>

#include "component.h"
#include "hostcontrols/messagebox.h"
#include "max/core/interface.h"
#include "max/params/iparamm2.h"
#include "max/scene/inode.h"
#include "win32/ui.h"

namespace KaloVolumeGridPlugin {

namespace {

bool among(ParamID id, std::initializer_list<ParamID> ids) {
  for (ParamID x : ids)
    if (x == id) return true;
  return false;
}

// Both ends count: 472 to 483 covers twelve ids.
bool inRange(ParamID id, ParamID lo, ParamID hi) { return id >= lo && id <= hi; }

constexpr const char* kOceanQuestion =
    "It's strongly recommended to use static default geometry when rendering infinite ocean, would you like to "
    "enable it?";

}  // namespace

// Equal only when all five toggles and amounts, the frame blending and the frame length agree.
// handleBlockChange relies on this to skip a rebuild when nothing really changed.
bool RendComponentMax::Smoothing::operator==(const Smoothing& o) const {
  for (int i = 0; i < 5; i++)
    if (on[i] != o.on[i] || !(amount[i] == o.amount[i])) return false;
  return frameBlend == o.frameBlend && ticksPerFrame == o.ticksPerFrame;
}

// Finds the block by comparing the sender's pointer, then picks one branch by the id of the last
// notified parameter. An id belongs to the first branch that lists it, and an unlisted id does
// nothing. The result is REF_SUCCEED in every case.
RefResult RendComponentMax::handleBlockChange(RefTargetHandle sender, RefMessage message) {
  if (message != REFMSG_CHANGE || !sender) return REF_SUCCEED;
  IParamBlock2* block = nullptr;
  if (sender == static_cast<RefTargetHandle>(renderBlock)) block = renderBlock;
  if (sender == static_cast<RefTargetHandle>(previewBlock)) block = previewBlock;
  if (!block) return REF_SUCCEED;
  const ParamID id = block->LastNotifyParamID();

  // Only raises flags; nothing is uploaded or rebuilt at this point.
  auto previewRefresh = [&] { uiFlags |= kFlagGpuUpload | kFlagPreviewRebuild; };
  auto shadingRefresh = [&] {
    previewRefresh();
    dropSliceShading();
  };
  auto meshRefresh = [&] {
    uiFlags &= ~kFlagMeshCurrent;
    updateRenderingControls();
  };
  // Forgets which time the loaded frame belongs to instead of loading one here.
  auto frameReload = [&] { loadedTime = kNoTime; };
  auto gpuLightControls = [&] {
    // The lights' controls need both lighting and the viewport preview switched on. The state is
    // kept in the member even when the rollup is closed and there is no window to update.
    gpuLightControlsEnabled = getInt("gpu_lighting", 0) != 0 && getInt("gpu_viewport", 0) != 0;
    IParamMap2* map = maps[kMapPreview];
    if (HWND w = map ? map->GetHWnd() : nullptr)
      for (int ctrl : {1379, 1228}) EnableWindow(GetDlgItem(w, ctrl), gpuLightControlsEnabled ? TRUE : FALSE);
  };

  if (among(id, {30, 68, 214, 218, 426, 430, 437, 446, 431})) {
    shadingRefresh();
    if (id == 214) gpuLightControls();
  } else if (among(id, {35, 49, 50, 51, 262, 406})) {
    previewRefresh();
  } else if (among(id, {116, 288})) {
    frameReload();
  } else if (id == 117) {
    enablePlaybackControls();
  } else if (among(id, {206, 207, 208})) {
    // While the faces are being filled from a group, their changes must not be written back; a
    // negative group means none is selected. Otherwise all three face values go to entry g,
    // whichever of them changed.
    if (!fillingParticleFaces && selectedParticleGroup >= 0) {
      const int g = selectedParticleGroup;
      float face[3];
      getPoint3("prv_prt_color_face", 0, face);
      setInt("show_prt", getInt("show_prt_face", 0), 0, g);
      setPoint3("prv_prt_color", face, 0, g);
      setFloat("prv_prt_wspeed", getFloat("prv_prt_wspeed_face", 0), 0, g);
    }
  } else if (among(id, {268, 269, 270})) {
    static const char* const toggles[5] = {"enablesmoothtemp", "enablesmoothsmoke", "enablesmoothuvw",
                                           "enablesmoothfuel", "enablesmoothvel"};
    static const char* const amounts[5] = {"smoothtemp", "smoothsmoke", "smoothuvw", "smoothfuel", "smoothvel"};
    Smoothing s;
    // Both name lists are in the same channel order, so index i pairs a toggle with its own
    // amount.
    for (int i = 0; i < 5; i++) {
      s.on[i] = getInt(toggles[i], 0) != 0;
      float a[3];
      getPoint3(amounts[i], 0, a);
      s.amount[i] = Point3(a[0], a[1], a[2]);
    }
    s.frameBlend = getInt("frmblend", 0);
    Interface* ip = GetCOREInterface();
    // Without an interface a frame counts as 160 ticks, which is 30 frames a second at 4800 ticks
    // a second.
    s.ticksPerFrame = ip ? ip->GetTicksPerFrame() : 160;
    // The mesh and the preview go stale only on a real difference from the last settings; the
    // input rollup is redrawn either way.
    if (!(s == smoothing)) {
      smoothing = s;
      uiFlags &= ~kFlagMeshCurrent;
      previewRefresh();
    }
    redrawInputRollup();
  } else if (id == 289) {
    uiFlags &= ~kFlagMeshCurrent;
    applyRenderMode();
    if (getInt("rendMode", 0) == 5 && node) {
      int geometry = -1;
      // A node without the property counts as -1, so the question comes up unless the value is
      // already 0. Answering no writes nothing, and the next switch to mode 5 asks again.
      if (!node->GetUserPropInt(MSTR(u"Kalo_Mesh_Geometry"), geometry)) geometry = -1;
      if (geometry != 0 && showMessageDialog(kOceanQuestion, kMessageYesNo | kMessageQuestion, nullptr, nullptr,
                                             nullptr, nullptr) == IDYES)
        node->SetUserPropInt(MSTR(u"Kalo_Mesh_Geometry"), 0);
    }
    frameReload();
    updateRenderingControls();
  } else if (id == 373) {
    // This id makes both the loaded frame and the mesh stale; the long list below touches only the
    // mesh.
    frameReload();
    meshRefresh();
  } else if (among(id, {8,   55,  56,  57,  70,  71,  72,  73,  77,  78,  79,  80,  129, 209,
                        210, 219, 250, 251, 260, 261, 273, 274, 354, 384, 385, 386, 387})) {
    meshRefresh();
  } else if (id == 432) {
    uiFlags |= kFlagPreviewRebuild;
    gpuLightControls();
  } else if (id == 443) {
    updatePreviewThresholds();
  } else if (among(id, {448, 449, 451, 452, 454, 455, 457, 458}) || inRange(id, 472, 483)) {
    // The three curve branches differ in the rollup they redraw: 475 redraws rollup 0, 460 rollup
    // 1 and 484 rollup 2. The list skips 450, 453 and 456, so those ids change nothing here.
    shadingRefresh();
    redrawCurveRollup(0);
  } else if (among(id, {460, 461, 463, 464, 466, 467, 469, 470})) {
    shadingRefresh();
    redrawCurveRollup(1);
  } else if (inRange(id, 484, 495)) {
    shadingRefresh();
    redrawCurveRollup(2);
  }
  return REF_SUCCEED;
}

}  // namespace KaloVolumeGridPlugin
