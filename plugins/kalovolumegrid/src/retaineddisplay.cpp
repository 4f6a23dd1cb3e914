/*
 * Supplies the host's viewport with either the grid's mesh or its GPU preview. PrepareDisplay
 * brings the chosen one up to date, then UpdatePerNodeItems adds the mesh and UpdatePerViewItems
 * adds the preview. Each callback reads "showmesh" again at the display time, so their tests must
 * stay opposite, or both would be drawn, or neither.
 */
#include "retaineddisplay.h"

#include <string>

#include "component.h"
#include "gpupreview.h"
#include "hostcontrols/messagebox.h"
#include "max/scene/inode.h"
#include "max/scene/mesh.h"
#include "previewsettings.h"
#include "previewstate.h"
#include "volumegridobject.h"

namespace KaloVolumeGridPlugin {

using namespace MaxSDK::Graphics;

const char* const kParticleGroupVisibleMessage =
    "%s:\nTorvin particle groups are internally used and should always remain hidden!";

namespace {

// A grid without a component counts as not showing its mesh.
bool showsMesh(BaseObjMax& grid, TimeValue t) {
  return grid.component && blockInt(grid.component->previewBlock, u"showmesh", t) != 0;
}

// A mesh without faces gives null, which makes the callers report that there is nothing to show.
IMeshDisplay2* meshDisplay(BaseObjMax& grid) {
  if (grid.mesh.getNumFaces() <= 0) return nullptr;
  return static_cast<IMeshDisplay2*>(grid.mesh.GetInterface(IMESH_DISPLAY2_INTERFACE_ID));
}

}  // namespace

unsigned long GridObjectDisplay::GetObjectDisplayRequirement() const {
  return ObjectDisplayRequireLegacyDisplayMode | ObjectDisplayRequireUpdatePerViewItems;
}

bool GridObjectDisplay::PrepareDisplay(const UpdateDisplayContext& ctx) {
  RendComponentMax* c = grid.component;
  if (!c) return false;
  const TimeValue t = ctx.GetDisplayTime();
  if (!showsMesh(grid, t)) return updateViewportPreview(*c, t) != 0;
  // The mesh has to be built first, because meshDisplay judges by its face count.
  grid.BuildMesh(t);
  IMeshDisplay2* md = meshDisplay(grid);
  if (!md) return false;
  GenerateMeshRenderItemsContext generation;
  generation.GenerateDefaultContext(ctx);
  return md->PrepareDisplay(generation);
}

bool GridObjectDisplay::UpdatePerNodeItems(const UpdateDisplayContext& ctx, UpdateNodeContext& nodeCtx,
                                           IRenderItemContainer& container) {
  INode* node = nodeCtx.GetNode();
  if (node && isParticleGroupNode(node)) {
    // The message appears only while the node is visible. Hiding it right afterwards keeps the
    // next update from asking again.
    if (!node->IsHidden()) {
      const std::string name = MSTR(node->GetName()).ToUTF8();
      std::string text(kParticleGroupVisibleMessage);
      // The name is put in by replacement and not by a format call, so a percent sign in it stays
      // plain text.
      text.replace(text.find("%s"), 2, name);
      showMessageDialog(text.c_str(), kMessageOk | kMessageWarning, nullptr, nullptr, nullptr, nullptr);
      node->Hide(TRUE);
    }
    return false;
  }
  if (!showsMesh(grid, ctx.GetDisplayTime())) return false;
  IMeshDisplay2* md = meshDisplay(grid);
  if (!md) return false;
  GenerateMeshRenderItemsContext generation;
  generation.GenerateDefaultContext(ctx);
  nodeCtx.GetRenderNode().RemoveInvisibleMeshElementDescriptions();
  md->GetRenderItems(generation, nodeCtx, container);
  return true;
}

bool GridObjectDisplay::UpdatePerViewItems(const UpdateDisplayContext& ctx, UpdateNodeContext& nodeCtx,
                                           UpdateViewContext& viewCtx, IRenderItemContainer& container) {
  INode* node = nodeCtx.GetNode();
  RendComponentMax* c = grid.component;
  const TimeValue t = ctx.GetDisplayTime();
  if (!c || (node && isParticleGroupNode(node)) || showsMesh(grid, t)) return false;
  // Without a preview state and a renderer in it there is nothing to draw, so no item is added.
  RendComponentMax::PreviewState* st = previewStateOf(*c, false);
  if (!st || !st->renderer || !blockInt(c->previewBlock, u"gpu_viewport", t)) return false;
  if (!isVoxelPreviewVisible(*c, viewCtx.GetView(), node)) return false;
  RenderItemHandle item;
  item.Initialize();
  item.SetVisibilityGroup(RenderItemVisible_Shaded);
  item.SetCustomImplementation(st->renderer.get());
  container.AddRenderItem(item);
  return true;
}

}  // namespace KaloVolumeGridPlugin
