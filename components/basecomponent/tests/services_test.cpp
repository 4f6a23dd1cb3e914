// The component base's services: durations as text, one-tick validity,
// boxes through a transform, blocks by parameter id, the node collection
// with its filters, the particle subset it draws, and a clone that keeps
// an empty reference empty.
#include <string>
#include <vector>

#include "basecomponent/basecomponent.h"
#include "gtest/gtest.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"

namespace KaloComponents {
namespace {

TEST(ComponentServices, DurationsShowTheLargestUnitAndTheNext) {
  // Units are cut off, not rounded: 86399 is one second short of a day and shows 23h 59m, and
  // 90061.7 is a day, an hour and 61.7 seconds, of which the last part is dropped. Under a minute
  // there is one decimal, and a negative duration takes that form too.
  const struct {
    double seconds;
    const char* text;
  } cases[] = {
      {0.5, "0.5s"},     {0.0, "0.0s"},      {59.94, "59.9s"}, {60, "1m 0s"},      {65, "1m 5s"},
      {3599, "59m 59s"}, {3600, "1h 0m"},    {3660, "1h 1m"},  {86399, "23h 59m"}, {86400, "1d 0h"},
      {90000, "1d 1h"},  {90061.7, "1d 1h"}, {-3.0, "-3.0s"},
  };
  for (const auto& c : cases) {
    char buffer[32];
    formatDuration(buffer, sizeof(buffer), c.seconds);
    EXPECT_STREQ(buffer, c.text) << c.seconds;
  }
  // A short buffer is cut, never overrun.
  char small[4] = {'x', 'x', 'x', 'x'};
  // The size counts the terminator: 3 leaves room for two characters of "1m 5s".
  formatDuration(small, 3, 65);
  EXPECT_STREQ(small, "1m");
}

// Records what the subset draws.
class Particles : public ParticleSet {
 public:
  explicit Particles(int n) : n(n) {}
  int count() override { return n; }
  // x is the particle's index, so a target can tell from a position alone which particle was
  // drawn. The velocity below likewise makes the speed equal to the index.
  Point3 position(int i) override { return Point3(float(i), 0.0f, 1.0f); }
  Point3 velocity(int i) override { return Point3(float(i), 0.0f, 0.0f); }
  int n;
};

class Target : public ParticleDrawTarget {
 public:
  explicit Target(int capacity) : capacity(capacity) {}
  // A capacity of 0 means there is no marker buffer, and the drawing falls back to line.
  int markerCapacity() override { return capacity; }
  // The index is recovered from x, and the four bytes are copied out because the array belongs to
  // the caller.
  void addMarker(const Point3& p, const unsigned char bgra[4]) override {
    drawn.push_back(int(p.x));
    colours.push_back({bgra[0], bgra[1], bgra[2], bgra[3]});
  }
  void flushMarkers() override { flushes++; }
  // The third argument is a colour, not a point. Only the latest is kept, while start indices and
  // end points are collected for each line.
  void line(const Point3& a, const Point3& b, const Point3& c) override {
    drawn.push_back(int(a.x));
    ends.push_back(b);
    lineColour = c;
  }
  int capacity;
  std::vector<int> drawn;
  std::vector<std::vector<int>> colours;
  std::vector<Point3> ends;
  Point3 lineColour;
  int flushes = 0;
};

TEST(ComponentServices, TheSubsetIsSpreadEvenlyOverTheParticles) {
  // The fraction sets how many are drawn: 7 x 0.3 = 2.1 gives two, spread as 0 and 4 rather than
  // taken from the front, and 3 x 0.1 = 0.3 gives none. Fractions above 1 draw every particle
  // once, and negative ones draw nothing.
  const struct {
    int n;
    float fraction;
    std::vector<int> drawn;
  } cases[] = {
      {10, 0.5f, {0, 2, 4, 6, 8}},
      {10, 1.0f, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {10, 2.0f, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {10, 0.0f, {}},
      {0, 1.0f, {}},
      {3, 0.1f, {}},
      {7, 0.3f, {0, 4}},
      {10, -1.0f, {}},
  };
  for (const auto& c : cases) {
    Particles set(c.n);
    Target target(100);
    // The null segment and the speed scale of 0 switch off both other effects, so the fraction
    // alone decides.
    drawParticleSubset(set, Point3(1, 0, 0), c.fraction, target, nullptr, 0.0f);
    EXPECT_EQ(target.drawn, c.drawn) << c.n << " x " << c.fraction;
  }
}

TEST(ComponentServices, MarkersCarryTheColourSwappedOrBlendedBySpeed) {
  Particles set(4);
  Target plain(100);
  drawParticleSubset(set, Point3(1.0f, 0.5f, 0.0f), 1.0f, plain, nullptr, 0.0f);
  ASSERT_EQ(plain.colours.size(), 4u);
  // Channels are cut to whole bytes: 0.5 x 255 = 127.5 becomes 127. The order is reversed from the
  // Point3, with red third.
  EXPECT_EQ(plain.colours[3], (std::vector<int>{0, 127, 255, 255})) << "blue, green, red, alpha";
  EXPECT_EQ(plain.flushes, 1);
  // Speed i over scale 2: particle 1 half way to white, 2 and 3 white.
  Target blended(100);
  drawParticleSubset(set, Point3(0.0f, 0.0f, 0.0f), 1.0f, blended, nullptr, 2.0f);
  // Particle 0 is at rest and keeps the base colour, here black.
  EXPECT_EQ(blended.colours[0], (std::vector<int>{0, 0, 0, 255}));
  EXPECT_EQ(blended.colours[1], (std::vector<int>{127, 127, 127, 255}));
  // 3 / 2 would be 1.5; the blend stops at 1, so the channel cannot run past 255.
  EXPECT_EQ(blended.colours[3], (std::vector<int>{255, 255, 255, 255}));
  // A full buffer is flushed as it fills and once more at the end.
  Target small(3);
  Particles many(7);
  drawParticleSubset(many, Point3(1, 1, 1), 1.0f, small, nullptr, 0.0f);
  EXPECT_EQ(small.drawn.size(), 7u);
  // Seven markers at a capacity of 3: flushed after the third and the sixth, then once for the one
  // left over.
  EXPECT_EQ(small.flushes, 3);
}

TEST(ComponentServices, WithoutABufferEachParticleIsAShortLineDown) {
  Particles set(3);
  Target lines(0);
  drawParticleSubset(set, Point3(0.2f, 0.3f, 0.4f), 1.0f, lines, nullptr, 5.0f);
  EXPECT_EQ(lines.drawn, (std::vector<int>{0, 1, 2}));
  ASSERT_EQ(lines.ends.size(), 3u);
  // The line starts at the particle's z of 1 and ends 0.1 lower.
  EXPECT_FLOAT_EQ(lines.ends[1].z, 0.9f);
  // The speed scale of 5 has no effect here: lines keep the plain colour even for particles that
  // move.
  EXPECT_EQ(lines.lineColour, Point3(0.2f, 0.3f, 0.4f));
  EXPECT_EQ(lines.flushes, 0);
}

TEST(ComponentServices, ASegmentKeepsTheParticlesThatProjectOntoIt) {
  Particles set(10);
  Target target(100);
  // The first point is the start, the second the direction with its length, not an end point. A
  // particle is kept when it projects between 0 and 1 along it, both ends included: x = 2 gives 0
  // and x = 6 gives 1. The distance from the segment, here 5 in y, does not matter.
  const ParticleSegment seg{Point3(2, 5, 0), Point3(4, 0, 0)};  // x from 2 to 6
  drawParticleSubset(set, Point3(1, 1, 1), 1.0f, target, &seg, 0.0f);
  EXPECT_EQ(target.drawn, (std::vector<int>{2, 3, 4, 5, 6}));
  // A segment of no length keeps nothing.
  Target none(100);
  const ParticleSegment point{Point3(2, 0, 0), Point3(0, 0, 0)};
  // How far along a particle lies has no answer when the length is 0, so even particle 2, whose x
  // matches the point, is left out.
  drawParticleSubset(set, Point3(1, 1, 1), 1.0f, none, &point, 0.0f);
  EXPECT_TRUE(none.drawn.empty());
}

TEST(ComponentServices, ABoxThroughATransformBoundsItsCorners) {
  Matrix3 tm;
  // The turn comes before the translation: rotating a matrix that already holds one would swing
  // the translation round the origin as well.
  tm.RotateZ(3.14159265f / 4.0f);
  tm.SetTrans(Point3(10, 0, 0));
  const Box3 out = transformBox(tm, Box3(Point3(-1, -1, 0), Point3(1, 1, 2)));
  // All eight corners have to be transformed. The low and high corner alone both land on x = 10
  // after this turn, which would give a box of no width; the other two pairs reach 1.414 to either
  // side.
  EXPECT_NEAR(out.pmin.x, 10.0f - 1.41421356f, 1e-5);
  EXPECT_NEAR(out.pmax.x, 10.0f + 1.41421356f, 1e-5);
  EXPECT_NEAR(out.pmin.y, -1.41421356f, 1e-5);
  EXPECT_NEAR(out.pmax.z, 2.0f, 1e-6);
  // An empty box has no real corners, so it must be passed through as empty instead of becoming
  // bounds around its extremes.
  EXPECT_TRUE(transformBox(tm, Box3()).IsEmpty());
}

// Objects that say who they are, for the collection's filters.
class Tagged : public GeomObject {
 public:
  Tagged(Class_ID id, SClass_ID super, ULONG iface) : id(id), super(super), iface(iface) {}
  Class_ID ClassID() override { return id; }
  SClass_ID SuperClassID() override { return super; }
  // An iface of 0 means no interface, so the second test keeps a query for 0 from matching.
  // Overriding this overload hides the base's others, which the using line brings back.
  void* GetInterface(ULONG i) override { return i == iface && iface ? this : nullptr; }
  using GeomObject::GetInterface;
  // Evaluates to itself, so a filter sees the same ids whether it looks at the object or at its
  // evaluated state.
  ObjectState Eval(TimeValue) override { return ObjectState(this); }
  Class_ID id;
  SClass_ID super;
  ULONG iface;
};

TEST(ComponentServices, NodesAreCollectedDepthFirstThroughTheFilter) {
  // root - a - b
  //      \ c (no object)
  //      \ d
  INode* root = new INode();
  INode* a = new INode();
  INode* b = new INode();
  INode* c = new INode();
  INode* d = new INode();
  root->SetName(u"root");
  a->SetName(u"a");
  b->SetName(u"b");
  c->SetName(u"c");
  d->SetName(u"d");
  // a and d share a class id but not a super class, and b and d the reverse, so the class and
  // super class filters must pick different pairs. Only b has an interface.
  a->SetObjectRef(new Tagged(Class_ID(1, 2), GEOMOBJECT_CLASS_ID, 0));
  b->SetObjectRef(new Tagged(Class_ID(3, 4), HELPER_CLASS_ID, 77));
  d->SetObjectRef(new Tagged(Class_ID(1, 2), HELPER_CLASS_ID, 0));
  root->AttachChild(a);
  a->AttachChild(b);
  root->AttachChild(c);
  root->AttachChild(d);
  auto names = [&](const Class_ID* filter) {
    Tab<INode*> out;
    collectNodes(root, out, filter);
    std::string s;
    for (int i = 0; i < out.Count(); i++) s += MSTR(out[i]->GetName()).ToUTF8();
    return s;
  };
  // b comes before c because a's children are visited before its siblings. Without a filter, nodes
  // with no object, root and c, are included too.
  EXPECT_EQ(names(nullptr), "rootabcd");
  // The filter is a Class_ID used in two ways: with one of the two marker constants as first part,
  // the second part is a super class or interface id; otherwise both parts must equal the object's
  // class id. Root and c have no object and so pass no filter.
  const Class_ID byClass(1, 2), bySuper(kFilterBySuperClass, HELPER_CLASS_ID), byIface(kFilterByInterface, 77),
      nothing(kFilterByInterface, 78);
  EXPECT_EQ(names(&byClass), "ad");
  EXPECT_EQ(names(&bySuper), "bd");
  EXPECT_EQ(names(&byIface), "b");
  EXPECT_EQ(names(&nothing), "");
  // Children go before parents, b before a and root last, so no node is deleted while nodes still
  // hang below it.
  for (INode* n : {b, a, c, d, root}) n->Delete(0, 0);
}

// A component with a second reference that may stay empty.
class TwoRefs : public CBaseComponent {
 public:
  ReferenceTarget* second = nullptr;
  ClassDesc2* getClassDesc() override;
  // Must count both slots even while the second is empty; a walk over the references would
  // otherwise miss it once it is filled.
  int NumRefs() override { return 2; }
  RefTargetHandle GetReference(int i) override { return i == 0 ? pblock2 : i == 1 ? second : nullptr; }
  void SetReference(int i, RefTargetHandle t) override {
    // The cast is unchecked, so slot 0 may only be given the parameter block.
    if (i == 0) pblock2 = static_cast<IParamBlock2*>(t);
    if (i == 1) second = t;
  }
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }
};

class TwoRefsDesc : public ClassDesc2 {
 public:
  int IsPublic() override { return 0; }
  void* Create(BOOL) override { return static_cast<Animatable*>(new TwoRefs()); }
  const MCHAR* ClassName() override { return u"TwoRefs"; }
  SClass_ID SuperClassID() override { return GEOMOBJECT_CLASS_ID; }
  Class_ID ClassID() override { return Class_ID(0x7777, 0x1111); }
  const MCHAR* Category() override { return u""; }
} theTwoRefsDesc;

ClassDesc2* TwoRefs::getClassDesc() { return &theTwoRefsDesc; }

TEST(ComponentServices, ACloneKeepsAnEmptyReferenceEmpty) {
  ClassDirectory& dir = ClassDirectory::GetInstance();
  if (!dir.FindClass(GEOMOBJECT_CLASS_ID, theTwoRefsDesc.ClassID()))
    dir.AddClass(&theTwoRefsDesc, MSTR(u"services_tests"));
  auto* original = new TwoRefs();
  const Interval v = original->ObjectValidity(160);
  EXPECT_EQ(v.Start(), 160);
  EXPECT_EQ(v.End(), 161);
  auto* other = new TwoRefs();
  // Cloning now meets a null in slot 1 and has to leave it null in the copy.
  original->ReplaceReference(1, nullptr);
  RemapDir& remap = NewDefaultRemapDir();
  auto* copy = dynamic_cast<TwoRefs*>(original->Clone(remap));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->second, nullptr);
  EXPECT_EQ(copy->ClassID(), Class_ID(0x7777, 0x1111));
  // A filled one is the remap's clone, not the original.
  original->ReplaceReference(1, other);
  auto* copy2 = dynamic_cast<TwoRefs*>(original->Clone(remap));
  // Released only now because both clones went through it.
  remap.DeleteThis();
  ASSERT_NE(copy2, nullptr);
  ASSERT_NE(copy2->second, nullptr);
  // Sharing the target would tie the copy to the original's object.
  EXPECT_NE(copy2->second, other);
  EXPECT_EQ(copy2->second->ClassID(), other->ClassID());
  // The original's reference goes with it (nothing else holds it).
  for (TwoRefs* t : {copy2, copy, original}) t->DeleteMe();
}

TEST(ComponentServices, TheBlockWithAParameterIsFound) {
  TwoRefs none;
  // Starts as a non-null address that is never dereferenced, so the check below proves that a
  // failed search resets the result to null.
  IParamBlock2* found = reinterpret_cast<IParamBlock2*>(&none);
  EXPECT_FALSE(findBlockWithParam(1, &none, found));
  EXPECT_EQ(found, nullptr);
  // A null owner is a plain "not found", too.
  EXPECT_FALSE(findBlockWithParam(1, nullptr, found));
}

}  // namespace
}  // namespace KaloComponents
