/*
 * Runs the volume grid's preview rollout, answering dialog messages and lights that enter or leave
 * the scene. PreviewPanel::DlgProc guards handleMessage, which finds the component behind the
 * parameter map and passes button and list events to free functions working on that component. The
 * lasting state is in the component's parameters, in tables such as gpu_lightnodes and
 * prv_prt_name, and the group list control is refilled from its table. On opening, the map must be
 * stored in the component before the list is filled, because the list's window is looked up
 * through it. The light callbacks need no dialog and walk the scene for grids.
 */
#include "previewpanel.h"

#include <string>
#include <vector>

#include "basecomponent/basecomponent.h"
#include "component.h"
#include "gpupreview.h"
#include "hostcontrols/includeexclude.h"
#include "hostcontrols/messagebox.h"
#include "hostentry/guard.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "max/scene/object.h"
#include "render/shader.h"
#include "volumegrid/framedata.h"
#include "volumegridobject.h"

namespace KaloVolumeGridPlugin {

const char* const kGpuLightListTitle = "GPU Preview Light Include/Exclude List";

namespace {

// The parameter ids are looked up by these names at run time, so a parameter renamed in the block
// must be renamed here too. The last entry has no partner, but it follows the same switch as the
// pairs.
const char* const kThresholdParams[11] = {"prv_t_threshold",      "prv_t_threshold2",   "prv_smoke_threshold",
                                          "prv_smoke_threshold2", "prv_fuel_threshold", "prv_fuel_threshold2",
                                          "prv_v_threshold",      "prv_v_threshold2",   "prv_uvw_threshold",
                                          "prv_uvw_threshold2",   "prv_plank_t"};

// A null map or a map without a block reads as 0, so callers see the switch as off and need no
// test of their own.
int mapInt(IParamMap2* map, const char* name) {
  IParamBlock2* pb = map ? map->GetParamBlock() : nullptr;
  return pb ? blockInt(pb, MSTR::FromUTF8(name).data(), 0) : 0;
}

// Null while the preview rollout has no map or no window. The list functions below then return
// early, so they can be called with the panel closed.
HWND groupList(RendComponentMax& c) {
  IParamMap2* map = c.maps[RendComponentMax::kMapPreview];
  HWND w = map ? map->GetHWnd() : nullptr;
  return w ? GetDlgItem(w, kParticleGroupListId) : nullptr;
}

// A light of the scene that the light lists follow.
bool isListedLight(INode* node) {
  if (!node || !node->GetObjectRef()) return false;
  // FindBaseObject looks below any modifiers, so a light that carries some is still recognised by
  // its superclass.
  Object* base = node->FindBaseObject();
  if (!base || base->SuperClassID() != LIGHT_CLASS_ID) return false;
  const Class_ID id = base->ClassID();
  return !(id == kIgnoredLightClassId) && !(id == kLightClassId);
}

// Walks the scene anew on each call and keeps no cache, so grids added or deleted between two
// light events are accounted for. Without a core interface the result is empty.
std::vector<RendComponentMax*> sceneGrids() {
  std::vector<RendComponentMax*> out;
  Interface* ip = GetCOREInterface();
  if (!ip) return out;
  Tab<INode*> nodes;
  KaloComponents::collectNodes(ip->GetRootNode(), nodes, nullptr);
  for (int i = 0; i < nodes.Count(); i++)
    if (RendComponentMax* c = getRendComponentFromNode(nodes[i], 0)) {
      // One grid object can stand under several nodes (instances).
      bool seen = false;
      for (RendComponentMax* o : out) seen = seen || o == c;
      if (!seen) out.push_back(c);
    }
  return out;
}

// Compares node pointers and gives the first match, or -1. One light callback uses it to avoid a
// second entry, the other to find the element to delete.
int listIndexOf(RendComponentMax& c, INode* node) {
  const int n = c.getCount("gpu_lightnodes");
  for (int i = 0; i < n; i++)
    if (c.getNode("gpu_lightnodes", 0.0, i) == node) return i;
  return -1;
}

void tellClassicPreviewMissing() {
  showMessageDialog(kEnableClassicPreviewMessage, kMessageError, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

// Goes from the map to its block, to the block's owner and then to the component interface. A null
// at any stage falls through to a null result, since dynamic_cast of null gives null.
RendComponentMax* componentOfMap(IParamMap2* map) {
  IParamBlock2* pb = map ? map->GetParamBlock() : nullptr;
  auto* owner = dynamic_cast<Animatable*>(pb ? pb->GetOwner() : nullptr);
  return owner ? static_cast<RendComponentMax*>(owner->GetInterface(kComponentInterfaceId)) : nullptr;
}

void updateGpuLightButtons(IParamMap2* map) {
  if (!map) return;
  // With gpu_lighting 1 and gpu_viewport 0 this is FALSE and both buttons are greyed.
  const BOOL on = mapInt(map, "gpu_lighting") && mapInt(map, "gpu_viewport") ? TRUE : FALSE;
  if (HWND w = map->GetHWnd())
    for (int id : {kGpuLightListId, kSelfIllumId}) EnableWindow(GetDlgItem(w, id), on);
}

void updateThresholdControls(IParamMap2* map) {
  IParamBlock2* pb = map ? map->GetParamBlock() : nullptr;
  if (!pb) return;
  // The sense is inverted: prv_autorange 1 gives FALSE, because the preview then picks the values
  // itself and storeAutoPreviewValues writes them back.
  const BOOL on = mapInt(map, "prv_autorange") ? FALSE : TRUE;
  for (const char* name : kThresholdParams) map->Enable(paramIdByName(pb, MSTR::FromUTF8(name).data()), on);
}

// Names must match exactly, and among duplicates the first entry wins. A null name gives -1, like
// an unknown one.
int findPreviewGroup(RendComponentMax& c, const char* name) {
  if (!name) return -1;
  const int n = c.getCount("prv_prt_name");
  for (int i = 0; i < n; i++)
    if (c.getString("prv_prt_name", 0.0, i) == name) return i;
  return -1;
}

void fillPreviewGroupList(RendComponentMax& c) {
  HWND list = groupList(c);
  if (!list) return;
  // The selection has to be read before CB_RESETCONTENT, which clears it.
  const LRESULT was = SendMessageW(list, CB_GETCURSEL, 0, 0);
  SendMessageW(list, CB_RESETCONTENT, 0, 0);
  const int n = c.getCount("prv_prt_name");
  for (int i = 0; i < n; i++) {
    const MSTR name = MSTR::FromUTF8(c.getString("prv_prt_name", 0.0, i).c_str());
    SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.data()));
  }
  // Without an earlier selection (-1) the first entry is taken. If the table is now shorter than
  // the old position, or empty, CB_SETCURSEL fails and leaves nothing selected, so
  // selectedPreviewGroup then gives -1.
  SendMessageW(list, CB_SETCURSEL, WPARAM(was < 0 ? 0 : was), 0);
}

// Looks the selected text up in prv_prt_name instead of returning the list position, so the index
// fits the table as it is now, even if entries moved after the list was filled.
int selectedPreviewGroup(RendComponentMax& c) {
  HWND list = groupList(c);
  if (!list) return -1;
  const LRESULT at = SendMessageW(list, CB_GETCURSEL, 0, 0);
  if (at < 0) return -1;
  WCHAR text[512] = {0};
  // CB_GETLBTEXTLEN leaves out the terminator: 511 characters plus the null just fill the buffer.
  // Longer texts are refused here because CB_GETLBTEXT takes no buffer size and would write past
  // the end.
  if (SendMessageW(list, CB_GETLBTEXTLEN, WPARAM(at), 0) >= LRESULT(sizeof text / sizeof text[0])) return -1;
  SendMessageW(list, CB_GETLBTEXT, WPARAM(at), reinterpret_cast<LPARAM>(text));
  return findPreviewGroup(c, MSTR(text).ToUTF8().c_str());
}

void showSelectedPreviewGroup(RendComponentMax& c) {
  const int i = selectedPreviewGroup(c);
  // Stored even when it is -1, so the component does not keep pointing at a group that is no
  // longer selected. The face values then stay as they were.
  c.selectedParticleGroup = i;
  if (i < 0) return;
  // The face parameters' change handling must not copy them back.
  c.uiFlags |= RendComponentMax::kFlagPanelCopying;
  c.fillingParticleFaces = true;
  // The table entry at i is the source and the face parameter the copy. Both marks set above must
  // stay in place until the last of the three writes.
  c.setValue("show_prt_face", 0.0, c.getInt("show_prt", 0.0, i));
  c.setValue("prv_prt_color_face", 0.0, c.getColor("prv_prt_color", 0.0, i));
  c.setValue("prv_prt_wspeed_face", 0.0, c.getFloat("prv_prt_wspeed", 0.0, i));
  c.fillingParticleFaces = false;
  c.uiFlags &= std::uint16_t(~RendComponentMax::kFlagPanelCopying);
}

int editGpuLightList(RendComponentMax& c, HWND parent) {
  Tab<INode*> nodes;
  const int n = c.getCount("gpu_lightnodes");
  // The dialog edits this copy, so the parameter block stays untouched while the user is still
  // choosing.
  for (int i = 0; i < n; i++) {
    INode* node = c.getNode("gpu_lightnodes", 0.0, i);
    nodes.Append(1, &node);
  }
  // The parameter says include where the dialog says exclude, hence the inversion here and again
  // on storing: gpu_light_incl 0 becomes exclude true, and exclude true is written back as 0.
  bool exclude = c.getInt("gpu_light_incl", 0.0) == 0;
  const int answer = showIncludeExcludeDialog(parent, kGpuLightListTitle, LIGHT_CLASS_ID, nodes, exclude);
  // Only a confirmed choice is stored: Cancel keeps the list and the flag.
  if (answer != 1) return answer;
  // Sized first so that the indices written by the loop exist. A list that became shorter loses
  // its old tail here.
  c.setCount("gpu_lightnodes", nodes.Count());
  for (int i = 0; i < nodes.Count(); i++) c.setValue("gpu_lightnodes", 0.0, nodes[i], i);
  c.setValue("gpu_light_incl", 0.0, exclude ? 0 : 1);
  return answer;
}

int runPreviewSelfIllumination(RendComponentMax& c, TimeValue t) {
  TorvinPreview::VolumeVis* r = classicRenderer();
  if (!r) {
    tellClassicPreviewMissing();
    return -1;
  }
  c.beginRenderFrame(t, 0, 1, true);
  const int s = previewStep(c, t);
  const float rad = c.getFloat("radmult", double(t));
  // Divides the self-light multiplier by the square of radmult: lightsmultself 8 with radmult 2
  // gives 8 / 4 = 2. A radmult of 0 gives 0 instead of a division by zero.
  const float ratio = rad != 0 ? c.getFloat("lightsmultself", double(t)) / (rad * rad) : 0.0f;
  auto& shader = c.shader->volume;
  // The step is handed over cubed, so 2 becomes 8. Converting to float before multiplying keeps a
  // large step from overflowing int.
  const int cancelled = shader.calcSelfIllumination(float(s) * float(s) * float(s), ratio, c.getInt("al_decay", 0.0));
  shader.freeBuffers();
  if (cancelled != 0) return 1;
  const size_t cells =
      size_t(shader.selfIllumMapSize[0]) * size_t(shader.selfIllumMapSize[1]) * size_t(shader.selfIllumMapSize[2]);
  // Copied only when the map holds at least as many entries as its sizes claim, so the loop stays
  // inside it. A 4 x 3 x 2 map needs 24 entries and gives 72 floats, three per cell.
  if (cells > 0 && shader.selfIllumMap.count >= cells) {
    std::vector<float> colours(cells * 3);
    for (size_t i = 0; i < cells; i++) {
      const KUtils::Color& col = shader.selfIllumMap[i];
      colours[i * 3] = col.r;
      colours[i * 3 + 1] = col.g;
      colours[i * 3 + 2] = col.b;
    }
    r->UploadIllumMap(colours.data(), shader.selfIllumMapSize);
  }
  shader.selfIllumMap.setCount(0);
  return 0;
}

int saveGpuPreviewFramesCommand(RendComponentMax& c) {
  if (!classicRenderer()) {
    tellClassicPreviewMissing();
    return 0;
  }
  // The saving is a render of the grid's: its owner hears of the start and,
  // however the saving goes (cancelled, failed or thrown out of), the end.
  struct RenderScope {
    explicit RenderScope(ITorvinFD* o) : owner(o) {
      if (owner) owner->renderStarts();
    }
    ~RenderScope() {
      if (owner) owner->renderEnded();
    }
    RenderScope(const RenderScope&) = delete;
    RenderScope& operator=(const RenderScope&) = delete;
    ITorvinFD* owner;
  };
  // Both results live outside the inner block, so that the render scope ends and the owner hears
  // renderEnded before a message box waits for the user.
  std::string why;
  int written = 0;
  {
    RenderScope render(c.owner);
    Interface* ip = GetCOREInterface();
    // Ticks per frame turn frame numbers into times: at 160 ticks, frames 10 to 12 start at time
    // 1600 and count 12 - 10 + 1 = 3.
    const int tpf = ip ? ip->GetTicksPerFrame() : 160;
    const int from = c.getInt("gpu_save_from", 0.0), to = c.getInt("gpu_save_to", 0.0);
    // A reversed range writes nothing and is no failure.
    if (to < from) return 0;
    why = saveGPUPreviewFrames(c, TimeValue(from * tpf), to - from + 1, true, &written);
  }
  if (!why.empty()) {
    const std::string text = "The GPU preview frames could not be saved: " + why;
    showMessageDialog(text.c_str(), kMessageError, nullptr, nullptr, nullptr, nullptr);
  }
  return written;
}

// The host calls the dialog procedure with no handler of its own: what the
// commands throw (a failed allocation, a file error) is logged, never let out.
INT_PTR PreviewPanel::DlgProc(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return KaloHostEntry::hostGuard("PreviewPanel::DlgProc", INT_PTR(0),
                                  [&] { return handleMessage(t, map, hWnd, msg, wParam, lParam); });
}

INT_PTR PreviewPanel::handleMessage(TimeValue t, IParamMap2* map, HWND hWnd, UINT msg, WPARAM wParam, LPARAM) {
  RendComponentMax* c = componentOfMap(map);
  if (!c) return 0;
  switch (msg) {
    case WM_INITDIALOG:
      updateGpuLightButtons(map);
      updateThresholdControls(map);
      c->maps[RendComponentMax::kMapPreview] = map;
      fillPreviewGroupList(*c);
      showSelectedPreviewGroup(*c);
      break;
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case kParticleGroupListId:
          // The combo box sends its other notifications with the same id; they must not reload the
          // face values.
          if (HIWORD(wParam) == CBN_SELCHANGE) showSelectedPreviewGroup(*c);
          break;
        case kGpuLightListId: editGpuLightList(*c, hWnd); break;
        case kSelfIllumId: runPreviewSelfIllumination(*c, t); break;
        case kSaveGpuFramesId: saveGpuPreviewFramesCommand(*c); break;
        default: break;
      }
      break;
    default: break;
  }
  return 0;
}

void onLightNodeCreated(INode* node) {
  if (!isListedLight(node)) return;
  for (RendComponentMax* c : sceneGrids()) {
    // An exclude list is skipped, since a light missing from it already counts as included. The
    // index test keeps a light from being listed twice if the event comes again.
    if (!c->getInt("gpu_light_incl", 0.0) || listIndexOf(*c, node) >= 0) continue;
    c->append("gpu_lightnodes", 1, &node);
  }
}

void onLightNodeDeleted(INode* node) {
  if (!isListedLight(node)) return;
  for (RendComponentMax* c : sceneGrids()) {
    // Done for include and exclude lists alike, so that neither goes on naming a node that is
    // leaving the scene.
    const int at = listIndexOf(*c, node);
    if (at >= 0) c->deleteElements("gpu_lightnodes", at, 1);
  }
}

}  // namespace KaloVolumeGridPlugin
