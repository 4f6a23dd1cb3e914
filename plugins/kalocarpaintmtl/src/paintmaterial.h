// What the car-paint and the flakes materials share on the host side: the
// sub-texture slots with their small proxy map buttons in the layer
// rollouts (drag and drop onto them), the flake-map parameters and their own
// validity, the environment-override texture, and the flake map built at
// frame begin.
#pragma once

#include "carpaint/flakemap.h"
#include "kalo/texture.h"
#include "materialscaffold/dlgprocs.h"
#include "materialscaffold/mapslotdrop.h"
#include "materialscaffold/skeletonmtl.h"
#include "max/params/iparamm2.h"
#include "max/ui/custcont.h"

namespace KaloCarPaint {

// Parameter ids both blocks share.
enum SharedParam : ParamID {
  kFlakeColor = 12,
  kFlakeGlossiness = 16,
  kFlakeOrientation = 20,
  kFlakeDensity = 24,
  kFlakeScale = 25,
  kFlakeSize = 26,
  kSubdivs = 35,
  kCutoff = 36,
  kTraceReflections = 37,
  kDoubleSided = 38,
  kFlakeMapSize = 46,
  kFlakeFiltering = 47,
  kFlakeSeed = 48,
  kFlakeMapChannel = 49,
  kFlakeMappingType = 50,
  kEnvMap = 51,
  kEnvMapOn = 52,
  kEnvPriority = 54,
  kMaxReflectionDepth = 65,
  kFlakeColorProxy = 69,
  kFlakeGlossinessProxy = 70,
  kFlakeOrientationProxy = 71,
};

// The flags of a proxy map parameter: transient, invisible, no automatic
// label, and the bit the rollout generator reads for a small map button.
constexpr ULONG kProxyFlags = 0x40002012;

// One sub-texture slot. The control identifier of its proxy button is
// recorded when the block is declared.
struct SubTexSlot {
  ParamID map;
  ParamID on;
  ParamID multiplier;  // -1: none
  ParamID proxy;       // -1: none
  int proxyControl;    // -1 until declared
  const MCHAR* name;
  MapID proxyRollout;  // the rollout of the proxy button
};

// The flake-layer values both materials cache (the flake map is built from
// density, size, mapSize, filtering and seed).
struct FlakeParams {
  KUtils::Color color{0.3f, 0.4f, 0.8f};
  float glossiness = 0.8f;
  float orientation = 0.3f;
  float density = 0.5f;
  float scale = 0.01f;
  float size = 0.5f;
  int mapSize = 1024;
  int filtering = 1;
  int seed = 1;
  int mapChannel = 1;
  int mappingType = 0;
};

constexpr int kMaxSlots = 13;

// The per-slot cache both materials keep.
struct SlotCache {
  Texmap* slotTexmap[kMaxSlots] = {};
  int slotOn[kMaxSlots] = {};
  float slotMultiplier[kMaxSlots] = {};
};

class PaintMaterial : public KaloMaterials::SkeletonMaterial,
                      public KUtils::TextureInterface,
                      public KaloMaterials::MapSlotDropTarget {
 public:
  PaintMaterial() = default;
  ~PaintMaterial() override;

  // The slot table and the index of the environment-override slot.
  virtual SubTexSlot* slots() = 0;
  virtual int slotCount() = 0;
  virtual int envSlot() = 0;
  // The undo name of a drop on a proxy button.
  const MCHAR* dropUndoName() override = 0;
  virtual SlotCache& slotCache() = 0;
  virtual FlakeParams& flakeCache() = 0;

  int NumSubTexmaps() override { return slotCount(); }
  Texmap* GetSubTexmap(int i) override;
  void SetSubTexmap(int i, Texmap* m) override;
  MSTR GetSubTexmapSlotName(int i) override;
  int SubTexmapOn(int) override { return 1; }
  int NumSubs() override { return 1 + slotCount(); }
  Animatable* SubAnim(int i) override;
  MSTR SubAnimName(int i) override;
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle target, PartID& partID, RefMessage message,
                             BOOL propagate) override;
  void Reset() override;
  ULONG Requirements(int subMtlNum) override;
  ULONG LocalRequirements(int) override { return 0; }
  void* GetInterface(ULONG id) override { return KaloMaterials::SkeletonMaterial::GetInterface(id); }
  BaseInterface* GetInterface(Interface_ID id) override { return KaloMaterials::SkeletonMaterial::GetInterface(id); }

  // Viewport colours of a material that only the renderer shades.
  Color GetAmbient(int = 0, BOOL = FALSE) override { return Color(0.0f, 0.0f, 0.0f); }
  Color GetSpecular(int = 0, BOOL = FALSE) override { return Color(0.0f, 0.0f, 0.0f); }
  float GetShininess(int = 0, BOOL = FALSE) override { return 0.0f; }
  float GetShinStr(int = 0, BOOL = FALSE) override { return 0.0f; }
  float GetXParency(int = 0, BOOL = FALSE) override { return 0.0f; }
  void SetAmbient(Color, TimeValue) override {}
  void SetDiffuse(Color, TimeValue) override {}
  void SetSpecular(Color, TimeValue) override {}
  void SetShininess(float, TimeValue) override {}

  // Maps dropped on the proxy buttons go to their slots.
  BOOL AutoTooltip() override { return TRUE; }
  Texmap* slotMap(int slot) override { return GetSubTexmap(slot); }
  void dropIntoSlot(int slot, Texmap* map) override;

  // The slot whose proxy button is hwnd; -1 for none.
  int slotOfWindow(HWND hwnd) override;
  // Sets the proxy button text of a slot from its map and on flag.
  void refreshProxy(int slot);
  // Sets up the proxy buttons of one open rollout.
  void setupProxies(MapID map);

  // The environment-override texture (the map of the override slot).
  KUtils::AColor evalColor(const KUtils::KaloContext& rc) override;
  PluginBase* getPlugin() override { return nullptr; }

  // Render part: the flake map.
  void frameBegin(TimeValue t, KUtils::KaloCore* core) override;
  void frameEnd(KUtils::KaloCore* core) override;

  const KUtils::FlakesMap& flakeMap() const { return flakes; }
  KUtils::FlakesMap& flakeMap() { return flakes; }
  bool isFlakeMapBuilt() const { return flakeMapBuilt; }
  const Interval& flakeMapValidity() const { return flakeMapValid; }
  // Memory of the maps as the end of a frame reports it.
  std::int64_t reportedMapsMemory() const;

 protected:
  // Update's reading of the flake-map values (when their validity ran out)
  // and of the slots; ivalid narrows to what was read.
  void readFlakeMapParams(TimeValue t, Interval& ivalid);
  void readSlots(TimeValue t, Interval& ivalid);
  bool mapsOpen(MapID map);

  KUtils::FlakePoissonTable poisson;
  KUtils::FlakesMap flakes;
  Interval flakeMapValid;  // empty
  bool flakeMapBuilt = false;
  bool everBuilt = false;
};

// Declaration helpers for the two blocks (in declaration order, with the
// library's control identifiers).
void declareFlakeRows(ParamBlockDesc2& d, SubTexSlot* slots, int colorSlot, bool withTraceFlag);
void declareOptionRows(ParamBlockDesc2& d);
void declareMapRows(ParamBlockDesc2& d, SubTexSlot* slots, int count, int envSlot);
// A proxy map button row of a slot, recording its control identifier.
void declareProxy(ParamBlockDesc2& d, SubTexSlot& slot, int subTexNo);
// A float spinner row.
void floatRow(ParamBlockDesc2& d, ParamID id, const MCHAR* name, ULONG flags, double def, double lo, double hi,
              MapID map, float step);

// The dialog procedure of the layer rollouts: sets up the proxy buttons.
class PaintDlgProc : public KaloMaterials::SkelMtlDlgProc {
 public:
  INT_PTR DlgProc(TimeValue t, IParamMap2* map, HWND hwnd, UINT msg, WPARAM w, LPARAM l) override;
};

// The material editor's dialog: one generated rollout per entry, each with
// its own title.
class PaintParamDlg : public KaloMaterials::SkelMtlParamDlg {
 public:
  struct Rollout {
    MapID map;
    const MCHAR* title;
    ParamMap2UserDlgProc* proc;
  };
  PaintParamDlg(ReferenceTarget* mtl, HWND hwMtlEdit, IMtlParams* imp, const MCHAR* caption, const Rollout* rollouts,
                int count);
};

}  // namespace KaloCarPaint
