/*
 * Offers a mesh as a single shaded render item covering its faces, provided the context is
 * generated and the mesh has faces.
 */
#include "max/graphics/objectdisplay.h"

#include "max/scene/mesh.h"

namespace MaxSDK {
namespace Graphics {

bool IMeshDisplay2::PrepareDisplay(const GenerateMeshRenderItemsContext& ctx) {
  if (!ctx.generated || !mesh || mesh->getNumFaces() <= 0) return false;
  ++preparations;
  return true;
}

bool IMeshDisplay2::GetRenderItems(const GenerateMeshRenderItemsContext& ctx, UpdateNodeContext&,
                                   IRenderItemContainer& container) {
  // Tested again because PrepareDisplay keeps no result, and the mesh may have been emptied since.
  if (!ctx.generated || !mesh || mesh->getNumFaces() <= 0) return false;
  RenderItemHandle item;
  item.kind = RenderItemHandle::Kind::Mesh;
  item.visibilityGroup = RenderItemVisible_Shaded;
  item.mesh = mesh;
  item.faces = mesh->getNumFaces();
  container.AddRenderItem(item);
  return true;
}

}  // namespace Graphics
}  // namespace MaxSDK
