// Ornatrix's own hair object classes as the suite meets them when an object
// answers neither of Ornatrix's interfaces: the object's operations, its
// default width settings and per-group width records, and (for the class
// that keeps them) its root table and distribution mesh. What is known of
// these classes is their Class_ID; an object with one of those ids has
// this layout. The width curve is evaluated by a function that Ornatrix's
// core library exports, looked up only when that library is in the process.
#pragma once

#include <vector>

#include "max/scene/mesh.h"
#include "max/scene/object.h"
#include "ornatrix/fakehair.h"
#include "ornatrix/ornahair.h"

class Texmap;

namespace Ornatrix {

// The classes read through their own operations.
constexpr Class_ID kHairObjectClassId{0x0bfd4d76, 0x5dc22b67};
constexpr Class_ID kGuidesObjectClassId{0x2737ea1d, 0x3fe4aea7};
constexpr Class_ID kRootedHairObjectClassId{0x65c071fc, 0x27dc3eb0};
bool isOrnaObjectClass(const Class_ID& id);

// The core library and the curve evaluation it exports (a member function
// of the curve taking the position along the strand).
constexpr const char16_t* kCoreLibrary = u"OrnaCore.dll";
constexpr const char* kCurveEvalName = "?Eval@OrnaCurveDiagramData@@QEAAMM@Z";

// A width curve: linear from `root` at 0 to `tip` at 1.
class OrnaCurveDiagramData {
 public:
  float root = 1.0f, tip = 1.0f;
  std::vector<float> asked;  // the positions evaluated
};
using CurveEvalFn = float (*)(OrnaCurveDiagramData*, float);
// What the core library's export does.
float evalCurveDiagram(OrnaCurveDiagramData* curve, float position);

struct WidthRecord {
  float base = 1.0f;
  Texmap* map = nullptr;
  OrnaCurveDiagramData* curve = nullptr;
};

// The object's operations; the trailing zero arguments are Ornatrix's.
class OrnaHairObject : public GeomObject {
 public:
  virtual int strandCountOp(int) = 0;
  virtual int totalKnotsOp(int) = 0;
  virtual int knotCountOp(int strand, int) = 0;
  // Ornatrix's running numbering over every knot of every strand.
  virtual const float* knotPositionOp(int knot, int) = 0;
  virtual void strandFrameOp(float frame[4][3], int strand, int) = 0;
  virtual void mappingOp(float uvw[3], int strand, int knot, int) = 0;
  // Counted from 1; 0 for none.
  virtual int strandGroupOp(int strand) = 0;

  WidthRecord defaultWidth;
  std::vector<WidthRecord> groupWidths;
  // Only the rooted class keeps these: one record per strand.
  std::vector<RootRecord> roots;
  Mesh* rootMesh = nullptr;
};

// An Ornatrix object of any of the three classes whose strands are a
// FakeHair's (knots, frames, root records; channel 0 of its mapping), the
// group of strand i its root record's group + 1 when the hair has groups.
class FakeOrnaObject : public OrnaHairObject {
 public:
  explicit FakeOrnaObject(Class_ID id = kHairObjectClassId) : classId(id) {}
  FakeHair hair;
  Class_ID classId;
  Mesh empty;

  void DeleteThis() override { delete this; }
  Class_ID ClassID() override { return classId; }
  void GetClassName(MSTR& s) override { s = u"OrnatrixObject"; }
  ObjectState Eval(TimeValue) override { return ObjectState(this); }
  Interval ObjectValidity(TimeValue) override { return FOREVER; }
  int CanConvertToType(Class_ID) override { return 0; }
  Object* ConvertToType(TimeValue, Class_ID) override { return nullptr; }
  Mesh* GetRenderMesh(TimeValue, INode*, View&, BOOL& needDelete) override;

  int strandCountOp(int) override { return hair.strandCount(); }
  int totalKnotsOp(int) override { return hair.totalKnots(); }
  int knotCountOp(int strand, int) override { return hair.knotCount(strand); }
  const float* knotPositionOp(int knot, int) override { return hair.knot(knot); }
  void strandFrameOp(float frame[4][3], int strand, int) override { hair.strandFrame(frame, strand); }
  void mappingOp(float uvw[3], int strand, int knot, int) override { hair.mapping(uvw, strand, knot, 0); }
  int strandGroupOp(int strand) override;
  // The root table from the hair's root records (the rooted class only).
  void takeRoots();
};

}  // namespace Ornatrix
