// The toon effect: at every shaded point four probe rays a line radius
// around the pixel are traced and compared with the point; a silhouette
// against the background or another object, a crease between differently
// facing parts of one object or an overlap of an object with itself draws
// the line colour over the point.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "atmosscaffold/skeletonatmos.h"

class Texmap;
class INode;
class ParamMap2UserDlgProc;

namespace KUtils {
class KaloContext;
struct KaloHitRecord;
}  // namespace KUtils

namespace KaloToonFx {

constexpr Class_ID kToonClassId(0x5c9c6d5f, 0x14f65c43);

enum ToonParam : ParamID {
  color = 0,
  normalThreshold = 1,
  linePixels = 2,
  overlapThreshold = 3,
  doSecondaryRays = 4,
  traceBias = 5,
  widthType = 6,
  opacity = 7,
  lineWorld = 8,
  excludeList = 9,
  excludeType = 10,
  hideInnerEdges = 11,
  compensateCameraExposure = 12,
  excludeListType = 13,
  excludeLayers = 14,
  texmap_color = 100,
  texmap_width = 101,
  texmap_distortion = 102,
  texmap_opacity = 103,
  texmap_color_on = 150,
  texmap_width_on = 151,
  texmap_distortion_on = 152,
  texmap_opacity_on = 153,
  texmap_color_multiplier = 200,
  texmap_width_multiplier = 201,
  texmap_distortion_multiplier = 202,
  texmap_opacity_multiplier = 203,
};
enum WidthType { kPixels = 0, kWorld = 1 };

// A map of the toon with its strength (percent); it applies when set,
// switched on and of a strength other than 0.
struct ToonMap {
  Texmap* map = nullptr;
  float strength = 100.0f;
  bool applies() const { return map && strength != 0.0f; }
};

// The per-frame copy of the parameters.
struct ToonSettings {
  float normalThreshold = 0.7f;
  Color lineColor{0.0f, 0.0f, 0.0f};
  float linePixels = 1.5f;
  float overlapComplement = 0.05f;  // 1 - overlapThreshold
  bool secondaryRays = false;
  float traceBias = 0.2f;
  float opacity = 1.0f;
  bool hideInnerEdges = false;
  int widthType = kPixels;
  float lineWorld = 1.0f;
  bool compensateExposure = false;
  ToonMap colorMap, widthMap, distortionMap, opacityMap;
  // Render ids of the listed nodes, ascending, and whether the list
  // includes (else it excludes).
  std::vector<int> listedIds;
  bool includeList = false;
};

// Whether the object of a render id gets outlines: every object while the
// list is empty, else the listed ones (include) or the others (exclude). A
// negative id (an object the renderer gives none) counts as included.
bool isIncluded(const ToonSettings& s, int renderId);

// What one probe found against the current point: the current hit (or none)
// and the probe's, in world space.
struct ToonPoint {
  bool hit = false;
  int object = -1;  // the renderer's geometry id
  double p[3] = {0, 0, 0};
  double dist = 0;
  float n1[3] = {0, 0, 1};  // shading normal
  float n2[3] = {0, 0, 1};  // geometric normal
  bool included = true;     // the object takes part in outlining
};

// Whether the probe marks an outline at the current point. probeDir is the
// probe's unit direction, probeOrigin its start.
bool isEdge(const ToonSettings& s, const ToonPoint& current, const ToonPoint& probe, const double probeOrigin[3],
            const float probeDir[3]);

// What the last shaded point of one trace depth on one render thread hit:
// the continuation of a ray past a see-through hit takes its probes from
// there (the point and how it moves per pixel), not from the continuation's
// own start, whose differentials were never carried to the hit. Key 0: not
// yet written.
struct ToonHitRecord {
  std::uint64_t key = 0;
  float dist = 0.0f;
  double aux = 0.0;
  float dPdx[3] = {0, 0, 0};
  float dPdy[3] = {0, 0, 0};
  float p[3] = {0, 0, 0};
};

// One table of hit records per render thread, indexed by trace depth. Made
// on the first shading after an update; each thread touches only its own.
class ToonHitCache {
 public:
  // Makes the tables (once, whichever thread comes first).
  void ensure(int threads);
  void reset();
  bool ready() const { return isReady.load(std::memory_order_acquire); }
  int threads() const { return count; }
  // The record of depth d on thread i, or null when it was never written.
  const ToonHitRecord* find(int thread, int depth) const;
  void store(int thread, int depth, const ToonHitRecord& r);

 private:
  std::atomic<bool> isReady{false};
  std::mutex lock;
  std::unique_ptr<std::vector<ToonHitRecord>[]> tables;
  int count = 0;
};

class SkeletonAtmospheric final : public KaloAtmos::SkeletonAtmosBase {
 public:
  static constexpr const MCHAR* kClassName = u"KaloToon";
  static constexpr Class_ID kClassID = kToonClassId;
  SkeletonAtmospheric();
  ~SkeletonAtmospheric() override;
  void GetClassName(MSTR& s) override { s = u"KaloToon"; }
  Class_ID ClassID() override { return kToonClassId; }
  MSTR GetName() override { return u"KaloToon"; }
  RefTargetHandle Clone(RemapDir& remap) override;
  void Update(TimeValue t, Interval& valid) override;
  void Shade(ShadeContext& sc, const Point3& p0, const Point3& p1, Color& color, Color& trans, BOOL isBG) override;
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID, RefMessage message,
                             BOOL propagate) override;

  // The include/exclude part of the rollout (dialog `dlg`): the sorted list
  // of the listed objects or layers, the group's caption, the Add and
  // Remove buttons.
  void fillList(HWND dlg);
  void showCaption(HWND dlg);
  void updateRemove(HWND dlg);
  // Add: layer mode offers the scene's layers not yet listed; object mode
  // starts picking nodes in the viewports.
  void addToList(HWND dlg);
  void removeSelected(HWND dlg);
  // Whether `node` may join the node list (not yet listed, no reference
  // loop), and taking it.
  bool acceptsNode(INode* node);
  void appendNode(INode* node);
  bool layerMode() const;

  const ToonSettings& settings() const { return frame; }
  // Whether shading reads the hit cache (on by default; off only to compare
  // pictures against it).
  void useHitCache(bool on) { cacheOn = on; }
  const ToonHitCache& hitCache() const { return cache; }

 private:
  void rebuildList(TimeValue t);
  // The parameter-list index behind every list-box item, in item order.
  std::vector<int> listItems;
  // The Add or Remove button is changing the lists: the change
  // notification leaves the list box to them.
  bool listBusy = false;
  ToonSettings frame;
  ToonHitCache cache;
  bool cacheOn = true;
};

ClassDesc2* toonClassDesc();
// The rollout's dialog procedure: the include/exclude list.
ParamMap2UserDlgProc* toonDlgProc();

}  // namespace KaloToonFx
