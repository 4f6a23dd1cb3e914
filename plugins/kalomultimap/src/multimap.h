// The multi-sub texture: a table of slots (id, colour, texture, texture on,
// multiplier, enabled) behind a default; each shading point takes the slot
// whose id matches the id it derives from its face's material id, its
// object's G-buffer id or a random id drawn from its node, particle or
// render instance.
#pragma once

#include <climits>
#include <cstdint>
#include <vector>

#include "kutils/hashmap.h"
#include "kutils/locks.h"
#include "mapscaffold/mapbase.h"
#include "max/core/ifnpub.h"
#include "max/io/isave.h"
#include "max/shading/imtl.h"

class INode;

namespace KaloMultiSub {

class SlotListDlg;

enum : ParamID {
  kFromId = 0,
  kDefaultColor = 1,
  kDefaultTexmap = 2,
  kDefaultTexmapOn = 3,
  kDefaultTexmapMult = 4,
  kOldSlots = 5,  // 5 + 5k .. 9 + 5k: slot k of the older fixed layout
  kTexmapOn = 105,
  kTexmapId = 106,
  kTexmapColor = 107,
  kTexmap = 108,
  kTexmapMapOn = 109,
  kTexmapMult = 110,
  kBlend = 111,
};

constexpr int kMaxSlots = 255;
constexpr int kNewSlots = 20;
constexpr int kVisibleRows = 20;
constexpr int kMaxId = 65535;
constexpr Interface_ID kMultiMapInterfaceID(0x640c397e, 0x7092138c);
constexpr USHORT kChunkConverted = 0x0100;
constexpr USHORT kChunkBase = 0x4000;

// lookup3's hashlittle of the bytes with initial value 0.
std::uint32_t lookup3(const void* data, std::size_t length);
// One step of drand48 seeded with srand48(seed), its low 32 bits over 2^32.
double unitRandomFromSeed(std::uint32_t seed);
// An id in 1..n from a seed: trunc(n x min(unit, cap)) + 1.
int randomId(std::uint32_t seed, int n, double cap);

class KaloMultiMap : public KaloMaps::MapOf<KaloMultiMap>, public FPMixinInterface, public PostLoadCallback {
 public:
  static constexpr const MCHAR* kClassName = u"KaloMultiSubTex";
  static constexpr Class_ID kClassID{0x6caa340d, 0x6e0214f5};
  static constexpr bool kAnyRenderer = true;
  static constexpr bool kBuildsForLoading = true;

  // loading: the host reads the block from the file; a new texture makes
  // its block with 20 slots and the scripting aliases.
  explicit KaloMultiMap(bool loading = false);
  ~KaloMultiMap() override;

  // References: the block (0) and an empty second one.
  int NumRefs() override { return 2; }
  int NumSubs() override { return rowCount() + 2; }
  Animatable* SubAnim(int i) override;
  MSTR SubAnimName(int i) override;
  int NumSubTexmaps() override { return rowCount() + 1; }
  Texmap* GetSubTexmap(int i) override;
  void SetSubTexmap(int i, Texmap* m) override;
  MSTR GetSubTexmapSlotName(int i) override;
  BaseInterface* GetInterface(Interface_ID id) override;
  using MapBase::GetInterface;
  RefTargetHandle Clone(RemapDir& remap) override;
  void Reset() override;
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle target, PartID& part, RefMessage message,
                             BOOL propagate) override;
  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;
  void proc(ILoad* iload) override;  // the conversion of the fixed slots
  ParamDlg* CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) override;
  int RenderBegin(TimeValue t, ULONG flags) override;
  int RenderEnd(TimeValue t) override;

  void Update(TimeValue t, Interval& valid) override;
  AColor EvalColor(ShadeContext& sc) override;
  float EvalMono(ShadeContext& sc) override;
  Point3 EvalNormalPerturb(ShadeContext& sc) override;

  // The scripting interface.
  FPInterfaceDesc* GetDesc() override;
  void addSubtex(int count);
  void deleteSubtex(const FPParams& args);
  void deleteUnused();
  int texmapNum() { return rowCount(); }

  // The slot table (the six tables 105 to 110 together, at time 0).
  int rowCount() { return pblock ? pblock->Count(kTexmapId) : 0; }
  void addSlots(int n);
  void deleteSlot(int i);
  void deleteUnusedSlots();
  void setSlotCount(int n);

  // The id of a shading point in the current selection mode.
  int getSelectionId(ShadeContext& sc);
  // The particle id of the shading point (false without particle data) and
  // that id as a random id in 1..n.
  static bool getNodeInterfaceValue(ShadeContext& sc, int& id);
  static bool getRandomNodeInterfaceValue(ShadeContext& sc, int n, int k, int& id, double cap);
  // The render instance's id of the shading point (0 outside the suite's
  // renderer), and as a random id in 1..n.
  static int getShadingInstanceId(ShadeContext& sc);
  static int getRandomShadingInstanceId(ShadeContext& sc, int n, int k, double cap);

  // The rollout's slot list redrawn from the table (the first visible row
  // kept in range).
  void refreshSlotList();

  // The rollout's state.
  HWND mtlEditWindow = nullptr;
  int firstVisibleRow = 0;
  int slotsConverted = 1;
  SlotListDlg* dialog = nullptr;

  // The evaluation snapshot.
  struct LookupEntry {
    std::int32_t id, slot;
  };
  std::vector<LookupEntry> lookupTable;
  std::vector<std::int32_t> rowEnabled, rowMapOn, rowIds;
  std::vector<Texmap*> rowTexmaps;
  std::vector<float> rowMultipliers;
  std::vector<Color> rowColors;
  int rows = 0;
  int minId = INT_MAX, maxId = INT_MIN;
  Texmap* defaultTexmap = nullptr;
  int defaultMapOn = 1;
  float defaultMultiplier = 1.0f;
  Color defaultColor{0.5f, 0.5f, 0.5f};
  int blendColorAndTex = 1;
  int idSource = 0;

  // Random by name: node → id, filled during a render.
  KUtils::HashMap<std::int32_t, INode*> nameIdCache;
  KUtils::RWSpinLock nameIdCacheLock;

 protected:
  FPStatus _dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* params) override;

 private:
  struct Choice {
    Color color;
    Texmap* map;
    float mult;
  };
  Choice choose(ShadeContext& sc);
  int nameId(ShadeContext& sc);
};

ClassDesc2* multiMapClassDesc();

}  // namespace KaloMultiSub
