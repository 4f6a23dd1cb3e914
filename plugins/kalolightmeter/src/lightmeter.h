// The light meter: a helper grid of measuring points that measures the
// light at every point through the renderer (a bake of a temporary plane
// that carries one vertex per point), keeps the results in its block,
// shows them in the viewports and writes them to a CSV file.
#pragma once

#include <string>
#include <vector>

#include "basecomponent/basecomponent.h"
#include "max/core/ifnpub.h"

class INode;

namespace KaloLightMeter {

constexpr Class_ID kMeterClassId(0x77ec0e7b, 0x66981e11);
constexpr Class_ID kPlaneClassId(0x70de25da, 0x359f1e50);
constexpr Interface_ID kMeterInterface(0x771141b0, 0x653c1ad0);
constexpr Class_ID kRendererClassId(0x73bab286, 0x77f8fd0c);
constexpr Class_ID kRendererMtlClassId(0x37bf3f2f, 0x7034695c);
constexpr Class_ID kSkyClassId(0x48480b4e, 0x62ff5a90);
// The renderer's bake elements (super class 0x1151): the total and the
// direct light reaching the surface, before any exposure.
constexpr Class_ID kBakeTotalClassId(0x10054126, 0x71c716c7);
constexpr Class_ID kBakeDirectClassId(0x72235166, 0x2f165f0f);

enum ParamId : ParamID {
  kActive = 1,
  kWidth = 2,
  kLength = 3,
  kWsegs = 4,
  kLsegs = 5,
  kOrient = 6,
  kColors = 7,
  kText = 8,
  kDispValue = 9,
  kLog = 11,
  kMin = 12,
  kMax = 13,
  kNodeName = 14,
  kTotal = 40,
  kDirect = 41,
  kIndirect = 42,
  kDaylight = 43,
  kTotalDir = 50,
  kDirectDir = 51,
  kIndirectDir = 52,
};

// Values of `dispvalue`.
enum DisplayValue { kShowTotal = 0, kShowDirect = 1, kShowIndirect = 2, kShowDaylight = 3 };

// Grid point i of a w x l grid of extent W x L (row by row from the -x, -y
// corner), in the meter's own coordinates.
Point3 gridPoint(int i, int w, int l, float W, float L);

// The display colour of a value: blue at `min` (0 % daylight), green at the
// middle, red at `max` (100 %), to black half a range below and white half
// a range above; always finite.
Point3 displayColor(float value, int dispValue, bool logScale, float minValue, float maxValue);

// "hh:mm" on a 24-hour clock, "hh:mm AM"/"PM" on a 12-hour one; minutes
// that round to 60 carry into the hour.
std::string formatTime(float hours, float minutes, bool twelveHour);
// The date in the locale's order ('0' month-day-year, '1' day-month-year,
// '2' year-month-day; anything else "-") with the locale's month name; a
// month outside 1-12 has no name (the date is "-").
std::string formatDate(float month, float day, float year, char16_t order);

// 3 x 3 matrices, row-major, in place.
void transposeMatrix3x3(float m[9]);
void invertMatrix3x3(float m[9]);

// What one measurement asks of the renderer: a bake of the plane node into
// the two elements (total and direct light before any exposure) of w x l
// floating-point RGBA texels, row 0 at the top.
class BakeService {
 public:
  virtual ~BakeService() = default;
  // The private renderer instance; false when it cannot be made.
  virtual bool open(int w, int l) = 0;
  // One bake at t; `daylight`: under an overcast sky with the environment
  // lighting the scene. False when the bake failed; an element without an
  // image is left empty.
  virtual bool bake(INode* plane, TimeValue t, bool daylight, std::vector<float>& total,
                    std::vector<float>& direct) = 0;
  virtual void close() = 0;
};
// The service measurements use (not owned); null: the host's renderer.
void setBakeService(BakeService* service);
BakeService* bakeService();

class KaloLightMeterFPInterface : public FPMixinInterface {
 public:
  FPInterfaceDesc* GetDesc() override;
  virtual void Calculate() = 0;
  // False (with the reason) when the file cannot be written.
  virtual bool SaveCSV(const MCHAR* fileName, MSTR& error) = 0;

 protected:
  FPStatus _dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* params) override;
};

class LightMeter : public KaloComponents::CBaseComponent, public KaloLightMeterFPInterface {
 public:
  static constexpr const MCHAR* kClassName = u"KaloLightMeter";
  static constexpr Class_ID kClassID = kMeterClassId;
  static constexpr SClass_ID kSuperClassID = HELPER_CLASS_ID;
  static constexpr const MCHAR* kCategory = u"Kalo";
  LightMeter();
  ~LightMeter() override;

  BaseInterface* GetInterface(Interface_ID id) override;
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle target, PartID& partID, RefMessage message,
                             BOOL propagate) override;
  int Display(TimeValue t, INode* node, ViewExp* vpt, int flags) override;
  void GetLocalBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) override;
  const MCHAR* GetObjectName() override { return u"KaloLightMeter"; }
  void BuildMesh(TimeValue t) override;
  BOOL OKtoDisplay(TimeValue) override { return FALSE; }
  ClassDesc2* getClassDesc() override;
  unsigned short getComponentType() override { return 0x8002; }

  void Calculate() override;
  bool SaveCSV(const MCHAR* fileName, MSTR& error) override;

  // Measures the grid with the node that holds it.
  void calculate(INode* meterNode);
  // The whole CSV text, lines ended by CR LF.
  std::string csvText();
  // The rollout's save button: the Save dialog, then the file.
  void saveCSVWithDialog();
  void updateDisplayControls();
  // Whether the result lists match the grid.
  bool resultsValid();
};

class RendPlane : public KaloComponents::CBaseComponent {
 public:
  static constexpr const MCHAR* kClassName = u"RendPlane";
  static constexpr const MCHAR* kInternalName = u"rendplane";
  static constexpr Class_ID kClassID = kPlaneClassId;
  static constexpr SClass_ID kSuperClassID = GEOMOBJECT_CLASS_ID;
  static constexpr const MCHAR* kCategory = u"Kalo";
  static constexpr int kIsPublic = 0;
  RendPlane();
  int wsegs = 2, lsegs = 2;
  float width = 0.0f, length = 0.0f;
  Class_ID ClassID() override { return kPlaneClassId; }
  void GetLocalBoundBox(TimeValue t, INode* node, ViewExp* vpt, Box3& box) override;
  int IsRenderable() override { return TRUE; }
  void BuildMesh(TimeValue t) override;
  ClassDesc2* getClassDesc() override;
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
  // Every vertex's normal along `dir` (the plane's coordinates).
  void setVertexNormals(const Point3& dir);
  std::vector<Point3> vertexNormals;
};

// The grid mesh of a w x l grid of extent W x L into `c`.
void buildGridMesh(KaloComponents::CBaseComponent& c, int w, int l, float W, float L);

ClassDesc2* lightMeterClassDesc();
ClassDesc2* rendPlaneClassDesc();

}  // namespace KaloLightMeter
