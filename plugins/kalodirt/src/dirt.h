// The dirt texture: a colour between an occluded and an unoccluded one by
// how much nearby geometry blocks the hemisphere (or a glossy reflection
// lobe) above a shading point, measured by the occlusion sampler. Results
// are kept per render thread for the shading sample and ray depth they
// were made for.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "dirtsampler/dirtsampler.h"
#include "hostentry/classdesc.h"
#include "mapscaffold/mapbase.h"
#include "max/core/ifnpub.h"
#include "max/scene/excllist.h"
#include "max/scene/nametab.h"

namespace KaloDirt {

enum Param : ParamID {
  kRadius = 0,
  kDistribution = 1,
  kSubdivs = 2,
  kLegacy3 = 3,
  kLegacy4 = 4,
  kLegacy5 = 5,
  kIgnoreForGI = 6,
  kSameObjectOnly = 7,
  kFalloff = 8,
  kTexRadius = 9,
  kTexRadiusOn = 10,
  kInvertNormal = 11,
  kOccludedColor = 12,
  kUnoccludedColor = 13,
  kTexOccluded = 14,
  kTexOccludedOn = 15,
  kTexOccludedMult = 16,
  kTexUnoccluded = 17,
  kTexUnoccludedOn = 18,
  kTexUnoccludedMult = 19,
  kTexRadiusMult = 20,
  kBias = 21,
  kAffectAlpha = 22,
  kWorkWithTransparency = 23,
  kMode = 24,
  kEnvironmentOcclusion = 25,
  kAffectReflectionElements = 26,
  kReflectionGlossiness = 27,
  kTexGlossiness = 28,
  kTexGlossinessOn = 29,
  kTexGlossinessMult = 30,
  kDoubleSided = 31,
  kSubdivsAsSamples = 32,
  kRadiusShortmap = 33,
  kOccludedShortmap = 34,
  kUnoccludedShortmap = 35,
  kGlossinessShortmap = 36,
};

constexpr Interface_ID kDirtInterfaceID(0x09017bc9, 0x723d20ea);
constexpr int kSamplerId = 16393302;
constexpr int kMaxDepth = 150;
// Render threads the result tables are made for; a context of a thread
// beyond them is evaluated without the cache.
constexpr int kMaxThreads = 256;

// The 13 floats of a result: final colour and alpha, sampled colour, the
// ratio sampled / unoccluded, the unoccluded colour.
struct DirtResult {
  float final[4];
  float sampled[3];
  float ratio[3];
  float unoccluded[3];
};

// One thread's results, indexed by 2 x ray depth + side.
struct ResultTable {
  struct Entry {
    std::uint64_t key = 0;
    bool used = false;
    DirtResult r{};
  };
  std::vector<Entry> entries;
};

// A node list as render ids: sorted, with the list's include flag; an empty
// list filters nothing out.
struct NodeIdList {
  KUtils::DirtIdList ids;
  bool include = false;
  // Whether the id is filtered out.
  bool filtersOut(int id) const;
};

// The sampler's lobe sharpness: the distribution in mode 0; from the
// glossiness g in the reflection modes (-1, the exact mirror, above
// 0.999999; 1 / (1 - g)^3.5 - 1 for Phong and Blinn, 1 / (1 - g)^2 - 1 for
// Ward).
float sharpnessOf(int mode, float glossiness, float distribution);

// Fills `out` from a node list: hidden nodes skipped, group heads opened.
void buildNodeIdList(const ExclList& list, NodeIdList& out);

class KaloDirtTex : public KaloMaps::MapOf<KaloDirtTex>, public FPMixinInterface, public PostLoadCallback {
 public:
  static constexpr const MCHAR* kClassName = u"KaloDirt";
  static constexpr const MCHAR* kInternalName = u"SkeletonTexmap";
  static constexpr Class_ID kClassID{0x2f567899, 0x090d5ea4};
  static constexpr bool kAnyRenderer = false;

  KaloDirtTex();
  ~KaloDirtTex() override;
  int NumSubs() override { return 5; }
  Animatable* SubAnim(int i) override;
  MSTR SubAnimName(int i) override;
  int NumSubTexmaps() override { return 4; }
  Texmap* GetSubTexmap(int i) override;
  void SetSubTexmap(int i, Texmap* m) override;
  int SubTexmapOn(int i) override;
  MSTR GetSubTexmapSlotName(int i) override;
  void Reset() override;
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle target, PartID&, RefMessage message, BOOL) override;
  void Update(TimeValue t, Interval& valid) override;
  int RenderBegin(TimeValue, ULONG = 0) override;
  int RenderEnd(TimeValue) override;
  ParamDlg* CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) override;
  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;
  void proc(ILoad* iload) override;  // after the scene is loaded
  BaseInterface* GetInterface(Interface_ID id) override;
  using MapBase::GetInterface;
  FPInterfaceDesc* GetDesc() override;

  AColor EvalColor(ShadeContext& sc) override;

  // The scripting face of the node lists.
  Tab<INode*>* msGetList(ExclList& list, int include);
  int msSetList(ExclList& list, Tab<INode*>* nodes, int include);
  // Enables the distribution or the glossiness controls by the mode.
  void applyEnableRules();

  ExclList excludeList, resultAffectList;
  int loadVersion = 1;
  // Older scenes kept both lists as node names: read into these and turned
  // into the lists once the scene's nodes exist (after the load).
  NameTab oldExcludeNames, oldResultAffectNames;
  bool oldExcludeRead = false, oldResultAffectRead = false;
  // Samplings run since the last update (for tests of the cache).
  std::atomic<int> samplings{0};

  struct Cached {
    float radius = 10.0f, distribution = 1.0f, falloff = 0.0f, glossiness = 1.0f;
    int subdivs = 3, ignoreForGI = 1, sameObjectOnly = 0, doubleSided = 0, invertNormal = 0, affectAlpha = 0;
    int workWithTransparency = 0, mode = 0, environment = 0, affectReflectionElements = 1, subdivsAsSamples = 1;
    Point3 bias{0, 0, 0};
    Color occluded{0.0f, 0.0f, 0.0f}, unoccluded{1.0f, 1.0f, 1.0f};
    KaloMaps::MapSlot radiusMap, occludedMap, unoccludedMap, glossinessMap;
  } cache;
  NodeIdList receivers, occluders;

 protected:
  FPStatus _dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* params) override;

 private:
  void freeTables();
  ResultTable* tableOf(const KUtils::KaloContext& rc);

  std::mutex setupLock;
  std::atomic<bool> setupDone{false};
  std::vector<std::unique_ptr<ResultTable>> tables;
};

ClassDesc2* dirtClassDesc();

}  // namespace KaloDirt
