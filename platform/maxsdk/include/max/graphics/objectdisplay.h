#pragma once
// The retained-mode viewport as an object meets it: the object's second
// display interface (what it needs, its preparation for a display time,
// its render items per node and per view), the containers the items go
// into and the mesh's own display interface. Nothing is drawn on this host:
// the items record what they stand for (a mesh and its face count, or a
// custom item's drawing object and its visibility group).
#include <memory>
#include <vector>

#include "max/core/ifnpub.h"
#include "max/core/maxtypes.h"

class INode;
class ViewExp;
class Mesh;

namespace MaxSDK {
namespace Graphics {

// What an object's display needs of the host.
constexpr unsigned long ObjectDisplayRequireLegacyDisplayMode = 0x1;
constexpr unsigned long ObjectDisplayRequireUpdatePerViewItems = 0x2;

constexpr Interface_ID IOBJECT_DISPLAY2_INTERFACE_ID(0x1bb5450a, 0x55f46e17);
constexpr Interface_ID IMESH_DISPLAY2_INTERFACE_ID(0x177b2945, 0x776a1f62);

// The visibility group of items drawn in every display mode.
constexpr int RenderItemVisible_Shaded = 3;

class KMAX_API RenderItemHandle {
 public:
  enum class Kind { None, Mesh, Custom };
  void Initialize() {
    kind = Kind::Custom;
    visibilityGroup = 0;
    implementation = nullptr;
  }
  bool IsValid() const { return kind != Kind::None; }
  void SetVisibilityGroup(int group) { visibilityGroup = group; }
  // A custom item draws itself through this object.
  void SetCustomImplementation(void* drawing) { implementation = drawing; }

  Kind kind = Kind::None;
  int visibilityGroup = 0;
  void* implementation = nullptr;
  const Mesh* mesh = nullptr;
  int faces = 0;
};

class KMAX_API IRenderItemContainer {
 public:
  virtual ~IRenderItemContainer() = default;
  virtual void AddRenderItem(const RenderItemHandle& item) { items_.push_back(item); }
  virtual size_t GetNumberOfRenderItems() const { return items_.size(); }
  virtual RenderItemHandle GetRenderItem(size_t i) const { return i < items_.size() ? items_[i] : RenderItemHandle(); }
  virtual void ClearAllRenderItems() { items_.clear(); }

 private:
  std::vector<RenderItemHandle> items_;
};

class KMAX_API UpdateDisplayContext {
 public:
  explicit UpdateDisplayContext(TimeValue t = 0) : displayTime(t) {}
  TimeValue GetDisplayTime() const { return displayTime; }
  TimeValue displayTime;
};

// The node's description in the viewport: the mesh elements it shows.
class KMAX_API RenderNodeHandle {
 public:
  // Drops the descriptions of the elements that are hidden.
  void RemoveInvisibleMeshElementDescriptions() { ++invisibleRemovals; }
  int invisibleRemovals = 0;
};

class KMAX_API UpdateNodeContext {
 public:
  explicit UpdateNodeContext(INode* n = nullptr) : node(n) {}
  INode* GetNode() const { return node; }
  RenderNodeHandle& GetRenderNode() { return renderNode; }
  INode* node;
  RenderNodeHandle renderNode;
};

class KMAX_API UpdateViewContext {
 public:
  explicit UpdateViewContext(ViewExp* v = nullptr) : view(v) {}
  ViewExp* GetView() const { return view; }
  ViewExp* view;
};

// How a mesh's items are made: the host's defaults for a display context.
class KMAX_API GenerateMeshRenderItemsContext {
 public:
  void GenerateDefaultContext(const UpdateDisplayContext& ctx) {
    displayTime = ctx.GetDisplayTime();
    generated = true;
  }
  TimeValue displayTime = 0;
  bool generated = false;
};

class KMAX_API IObjectDisplay2 : public BaseInterface {
 public:
  Interface_ID GetID() override { return IOBJECT_DISPLAY2_INTERFACE_ID; }
  virtual unsigned long GetObjectDisplayRequirement() const = 0;
  virtual bool PrepareDisplay(const UpdateDisplayContext& ctx) = 0;
  virtual bool UpdatePerNodeItems(const UpdateDisplayContext& ctx, UpdateNodeContext& nodeCtx,
                                  IRenderItemContainer& container) = 0;
  virtual bool UpdatePerViewItems(const UpdateDisplayContext& ctx, UpdateNodeContext& nodeCtx,
                                  UpdateViewContext& viewCtx, IRenderItemContainer& container) = 0;
};

// A mesh's own display: prepared for a context (false without faces or
// without a generated context), then one item for its faces.
class KMAX_API IMeshDisplay2 : public BaseInterface {
 public:
  explicit IMeshDisplay2(const Mesh& m) : mesh(&m) {}
  Interface_ID GetID() override { return IMESH_DISPLAY2_INTERFACE_ID; }
  bool PrepareDisplay(const GenerateMeshRenderItemsContext& ctx);
  bool GetRenderItems(const GenerateMeshRenderItemsContext& ctx, UpdateNodeContext& nodeCtx,
                      IRenderItemContainer& container);
  const Mesh* mesh;
  int preparations = 0;
};

}  // namespace Graphics
}  // namespace MaxSDK
