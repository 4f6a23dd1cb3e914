// The forwarding context on a context whose every answer is its own: each
// question about the shading point gets the wrapped context's answer, not
// the host's default; setters reach the wrapped point; what is the
// context's own (G-buffer id, texture caches) stays its own; the two ways
// of making one copy the wrapped state or leave it fresh.
#include "shadecontexts/forwarding.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <functional>
#include <sstream>
#include <string>

namespace {

// mark(1) is (1, 1.5, 1.25). The three components differ, so a swapped or lost one shows, and the
// fractions are exact in binary. Each answer below uses its own k, so a method forwarded to the
// wrong neighbour shows too.
Point3 mark(float k) { return Point3(k, k + 0.5f, k + 0.25f); }

// Every answer distinct from the host's default and from every other.
class Marked : public ShadeContext {
 public:
  Class_ID ClassID() override { return Class_ID(0x7e57, 0x5c); }
  BOOL InMtlEditor() override { return TRUE; }
  int Antialias() override { return 3; }
  int ProjType() override { return 4; }
  // The pointers in this class are made-up numbers that are compared as integers and must not be
  // dereferenced. The index is part of the value: Light(3) is 0x1003.
  LightDesc* Light(int n) override { return reinterpret_cast<LightDesc*>(static_cast<std::uintptr_t>(0x1000 + n)); }
  TimeValue CurTime() override { return 4800; }
  int NodeID() override { return 77; }
  INode* Node() override { return reinterpret_cast<INode*>(static_cast<std::uintptr_t>(0x2000)); }
  Object* GetEvalObject() override { return reinterpret_cast<Object*>(static_cast<std::uintptr_t>(0x3000)); }
  Point3 BarycentricCoords() override { return mark(1); }
  int FaceNumber() override { return 12; }
  // Normal, view and IOR are answered from fields, so that a setter called through the forwarding
  // context leaves a trace here.
  Point3 Normal() override { return normal; }
  void SetNormal(Point3 n) override { normal = n; }
  Point3 OrigNormal() override { return mark(3); }
  Point3 GNormal() override { return mark(4); }
  float Curve() override { return 0.125f; }
  Point3 V() override { return view; }
  void SetView(Point3 v) override { view = v; }
  Point3 OrigView() override { return mark(6); }
  Point3 ReflectVector() override { return mark(7); }
  // Scaling by the argument shows whether it was passed on: for 1.5 the answer is (12, 12.75,
  // 12.375). The parameter hides the field of the same name.
  Point3 RefractVector(float ior) override { return mark(8) * ior; }
  void SetIOR(float v) override { ior = v; }
  float GetIOR() override { return ior; }
  Point3 CamPos() override { return mark(9); }
  Point3 P() override { return mark(10); }
  // Different marks for the two outputs reveal swapped references.
  void DP(Point3& dx, Point3& dy) override {
    dx = mark(11);
    dy = mark(12);
  }
  Point3 DP() override { return mark(13); }
  Point3 PObj() override { return mark(14); }
  Point3 DPObj() override { return mark(15); }
  Box3 ObjectBox() override { return Box3(mark(16), mark(17)); }
  Point3 PObjRelBox() override { return mark(18); }
  Point3 DPObjRelBox() override { return mark(19); }
  void ScreenUV(Point2& uv, Point2& duv) override {
    uv = Point2(20, 21);
    duv = Point2(22, 23);
  }
  IPoint2 ScreenCoord() override { return IPoint2(24, 25); }
  Point2 SurfacePtScreen() override { return Point2(26, 27); }
  // The channel shifts the mark, so UVW(2) is mark(30) and a dropped channel would give mark(28).
  // DUVW starts at 38, which keeps the two apart for channels 0 to 9.
  Point3 UVW(int channel) override { return mark(28 + channel); }
  Point3 DUVW(int channel) override { return mark(38 + channel); }
  void DPdUVW(Point3 dP[3], int channel) override { dP[0] = dP[1] = dP[2] = mark(48 + channel); }
  int BumpBasisVectors(Point3 dP[2], int axis, int channel) override {
    dP[0] = dP[1] = mark(58);
    // Axis and channel have different weights: axis 1 with channel 2 gives 112, while the two
    // swapped would give 121.
    return 100 + axis * 10 + channel;
  }
  BOOL IsSuperSampleOn() override { return TRUE; }
  BOOL IsTextureSuperSampleOn() override { return TRUE; }
  int GetNSuperSample() override { return 9; }
  float GetSampleSizeScale() override { return 2.5f; }
  Point3 UVWNormal(int channel) override { return mark(60 + channel); }
  float RayDiam() override { return 0.375f; }
  float RayConeAngle() override { return 0.0625f; }
  // The direction comes back as the colour. EvalGlobalEnvironMap reverses the components and uses
  // another alpha, so (1, 2, 3) tells the two lookups apart.
  AColor EvalEnvironMap(Texmap*, Point3 dir) override { return AColor(dir.x, dir.y, dir.z, 0.5f); }
  void GetBGColor(Color& bg, Color& transp, BOOL fogBG) override {
    // Blue depends on the flag: 0.3 with fog and 0.4 without.
    bg = Color(0.1f, 0.2f, fogBG ? 0.3f : 0.4f);
    transp = Color(0.5f, 0.6f, 0.7f);
  }
  float CamNearRange() override { return 70.0f; }
  float CamFarRange() override { return 71.0f; }
  // The reference frame is added to the mark, and the bases of these six methods lie four apart,
  // so neither a wrong method nor a wrong frame goes unnoticed while f is between 0 and 3.
  Point3 PointTo(const Point3& p, RefFrame f) override { return p + mark(72 + f); }
  Point3 PointFrom(const Point3& p, RefFrame f) override { return p + mark(76 + f); }
  Point3 VectorTo(const Point3& p, RefFrame f) override { return p + mark(80 + f); }
  Point3 VectorFrom(const Point3& p, RefFrame f) override { return p + mark(84 + f); }
  Point3 VectorToNoScale(const Point3& p, RefFrame f) override { return p + mark(88 + f); }
  Point3 VectorFromNoScale(const Point3& p, RefFrame f) override { return p + mark(92 + f); }
  AColor EvalGlobalEnvironMap(Point3 dir) override { return AColor(dir.z, dir.y, dir.x, 0.25f); }
  int NRenderElements() override { return 5; }
  IRenderElement* GetRenderElement(int n) override {
    return reinterpret_cast<IRenderElement*>(static_cast<std::uintptr_t>(0x4000 + n));
  }
  Color DiffuseIllum() override { return Color(0.7f, 0.8f, 0.9f); }
  // Claims a hit for any map, so a forwarding context that passed the call on would return TRUE
  // and this colour.
  BOOL GetCache(Texmap*, AColor& c) override {
    c = AColor(9.0f, 9.0f, 9.0f, 9.0f);
    return TRUE;
  }
  // Records the call instead of touching the output; -1 in the field means that no id has arrived.
  void SetGBufferID(int id) override { gbufferSet = id; }

  // Marks 2 and 5 are the ones left out of the fixed answers above, so the starting values are
  // distinct as well.
  Point3 normal = mark(2), view = mark(5);
  float ior = 1.75f;
  int gbufferSet = -1;
};

// The base's constructors are protected, so a derived class is needed to make one. This one
// overrides no answers, which leaves the plain forwarding behaviour to be tested.
class Forward final : public KaloShading::ForwardingShadeContext {
 public:
  explicit Forward(ShadeContext& wrapped) : ForwardingShadeContext(wrapped) {}
  // The bool merely selects this overload; its value is ignored, so false would give a fresh state
  // too.
  Forward(ShadeContext& wrapped, bool fresh) : ForwardingShadeContext(wrapped, FreshState()) { (void)fresh; }
};

// Answers are compared as text, which lets one query type serve every return type. The stream's
// default six significant digits are enough for the marks used here, such as 30.25.
std::string text(const Point3& p) {
  std::ostringstream s;
  s << p.x << ',' << p.y << ',' << p.z;
  return s.str();
}
std::string text(const Point2& p) { return std::to_string(p.x) + ',' + std::to_string(p.y); }
// Alpha is appended because Point3 holds three components; without it a wrong alpha would pass.
std::string text(const AColor& c) { return text(Point3(c.r, c.g, c.b)) + ',' + std::to_string(c.a); }
std::string text(const Color& c) { return text(Point3(c.r, c.g, c.b)); }

// A question as a function on the base class: virtual dispatch lets the same one be put to the
// wrapped, the forwarding and the plain context. The name also becomes part of the test's name.
struct Query {
  const char* name;
  std::function<std::string(ShadeContext&)> ask;
};

// A newly forwarded method needs a row here to be covered, and Marked has to answer it differently
// from the plain ShadeContext, or the test fails before it looks at the forwarding. Where a method
// takes a channel, index or flag, the rows pass a value other than 0 or the default, so an
// argument lost on the way changes the text.
const Query kQueries[] = {
    {"ClassID",
     [](ShadeContext& c) { return std::to_string(c.ClassID().PartA()) + '/' + std::to_string(c.ClassID().PartB()); }},
    {"InMtlEditor", [](ShadeContext& c) { return std::to_string(c.InMtlEditor()); }},
    {"Antialias", [](ShadeContext& c) { return std::to_string(c.Antialias()); }},
    {"ProjType", [](ShadeContext& c) { return std::to_string(c.ProjType()); }},
    {"Light", [](ShadeContext& c) { return std::to_string(reinterpret_cast<std::uintptr_t>(c.Light(3))); }},
    {"CurTime", [](ShadeContext& c) { return std::to_string(c.CurTime()); }},
    {"NodeID", [](ShadeContext& c) { return std::to_string(c.NodeID()); }},
    {"Node", [](ShadeContext& c) { return std::to_string(reinterpret_cast<std::uintptr_t>(c.Node())); }},
    {"GetEvalObject",
     [](ShadeContext& c) { return std::to_string(reinterpret_cast<std::uintptr_t>(c.GetEvalObject())); }},
    {"BarycentricCoords", [](ShadeContext& c) { return text(c.BarycentricCoords()); }},
    {"FaceNumber", [](ShadeContext& c) { return std::to_string(c.FaceNumber()); }},
    {"Normal", [](ShadeContext& c) { return text(c.Normal()); }},
    {"OrigNormal", [](ShadeContext& c) { return text(c.OrigNormal()); }},
    {"GNormal", [](ShadeContext& c) { return text(c.GNormal()); }},
    {"Curve", [](ShadeContext& c) { return std::to_string(c.Curve()); }},
    {"V", [](ShadeContext& c) { return text(c.V()); }},
    {"OrigView", [](ShadeContext& c) { return text(c.OrigView()); }},
    {"ReflectVector", [](ShadeContext& c) { return text(c.ReflectVector()); }},
    {"RefractVector", [](ShadeContext& c) { return text(c.RefractVector(1.5f)); }},
    {"GetIOR", [](ShadeContext& c) { return std::to_string(c.GetIOR()); }},
    {"CamPos", [](ShadeContext& c) { return text(c.CamPos()); }},
    {"P", [](ShadeContext& c) { return text(c.P()); }},
    {"DP pair",
     [](ShadeContext& c) {
       // Both outputs go into the text, here and for ScreenUV, so filling in just one of them is
       // not enough.
       Point3 dx, dy;
       c.DP(dx, dy);
       return text(dx) + ';' + text(dy);
     }},
    {"DP", [](ShadeContext& c) { return text(c.DP()); }},
    {"PObj", [](ShadeContext& c) { return text(c.PObj()); }},
    {"DPObj", [](ShadeContext& c) { return text(c.DPObj()); }},
    {"ObjectBox", [](ShadeContext& c) { return text(c.ObjectBox().pmin) + ';' + text(c.ObjectBox().pmax); }},
    {"PObjRelBox", [](ShadeContext& c) { return text(c.PObjRelBox()); }},
    {"DPObjRelBox", [](ShadeContext& c) { return text(c.DPObjRelBox()); }},
    {"ScreenUV",
     [](ShadeContext& c) {
       Point2 uv, duv;
       c.ScreenUV(uv, duv);
       return text(uv) + ';' + text(duv);
     }},
    {"ScreenCoord",
     [](ShadeContext& c) { return std::to_string(c.ScreenCoord().x) + ',' + std::to_string(c.ScreenCoord().y); }},
    {"SurfacePtScreen", [](ShadeContext& c) { return text(c.SurfacePtScreen()); }},
    {"UVW channel 2", [](ShadeContext& c) { return text(c.UVW(2)); }},
    {"DUVW channel 3", [](ShadeContext& c) { return text(c.DUVW(3)); }},
    {"DPdUVW channel 1",
     [](ShadeContext& c) {
       // The first and last elements are read, to see that the caller's whole array was handed on.
       // Channel 1 makes each of them mark(49).
       Point3 d[3];
       c.DPdUVW(d, 1);
       return text(d[0]) + ';' + text(d[2]);
     }},
    {"BumpBasisVectors",
     [](ShadeContext& c) {
       Point3 d[2];
       // Expected from Marked: 112 as the result and mark(58) in d[1].
       const int r = c.BumpBasisVectors(d, 1, 2);
       return std::to_string(r) + ';' + text(d[1]);
     }},
    {"IsSuperSampleOn", [](ShadeContext& c) { return std::to_string(c.IsSuperSampleOn()); }},
    {"IsTextureSuperSampleOn", [](ShadeContext& c) { return std::to_string(c.IsTextureSuperSampleOn()); }},
    {"GetNSuperSample", [](ShadeContext& c) { return std::to_string(c.GetNSuperSample()); }},
    {"GetSampleSizeScale", [](ShadeContext& c) { return std::to_string(c.GetSampleSizeScale()); }},
    {"UVWNormal channel 4", [](ShadeContext& c) { return text(c.UVWNormal(4)); }},
    {"RayDiam", [](ShadeContext& c) { return std::to_string(c.RayDiam()); }},
    {"RayConeAngle", [](ShadeContext& c) { return std::to_string(c.RayConeAngle()); }},
    {"EvalEnvironMap", [](ShadeContext& c) { return text(c.EvalEnvironMap(nullptr, Point3(1, 2, 3))); }},
    {"GetBGColor",
     [](ShadeContext& c) {
       Color bg, tr;
       // FALSE is the opposite of the parameter's default, so a forwarding that left the argument
       // out would bring back blue 0.3 instead of 0.4.
       c.GetBGColor(bg, tr, FALSE);
       return text(bg) + ';' + text(tr);
     }},
    {"CamNearRange", [](ShadeContext& c) { return std::to_string(c.CamNearRange()); }},
    {"CamFarRange", [](ShadeContext& c) { return std::to_string(c.CamFarRange()); }},
    {"PointTo", [](ShadeContext& c) { return text(c.PointTo(Point3(1, 1, 1), REF_WORLD)); }},
    {"PointFrom", [](ShadeContext& c) { return text(c.PointFrom(Point3(1, 1, 1), REF_OBJECT)); }},
    {"VectorTo", [](ShadeContext& c) { return text(c.VectorTo(Point3(1, 1, 1), REF_WORLD)); }},
    {"VectorFrom", [](ShadeContext& c) { return text(c.VectorFrom(Point3(1, 1, 1), REF_OBJECT)); }},
    {"VectorToNoScale", [](ShadeContext& c) { return text(c.VectorToNoScale(Point3(1, 1, 1), REF_WORLD)); }},
    {"VectorFromNoScale", [](ShadeContext& c) { return text(c.VectorFromNoScale(Point3(1, 1, 1), REF_OBJECT)); }},
    {"EvalGlobalEnvironMap", [](ShadeContext& c) { return text(c.EvalGlobalEnvironMap(Point3(1, 2, 3))); }},
    {"NRenderElements", [](ShadeContext& c) { return std::to_string(c.NRenderElements()); }},
    {"GetRenderElement",
     [](ShadeContext& c) { return std::to_string(reinterpret_cast<std::uintptr_t>(c.GetRenderElement(2))); }},
    {"DiffuseIllum", [](ShadeContext& c) { return text(c.DiffuseIllum()); }},
};

// Gives each query a test of its own, so a failure names the method concerned and does not hide
// the others.
class Forwarding : public ::testing::TestWithParam<Query> {};

TEST_P(Forwarding, AnswersTheWrappedContextsAnswerNotTheDefault) {
  Marked wrapped;
  Forward forward(wrapped);
  // Supplies the host's default answers for comparison.
  ShadeContext plain;
  const Query& q = GetParam();
  const std::string own = q.ask(wrapped);
  // The case shows the fault only where the wrapped answer is not the
  // host's default.
  ASSERT_NE(own, q.ask(plain));
  // Equality means something only together with the assertion before it: a context that did not
  // forward would fall back to the default, which is known to differ.
  EXPECT_EQ(q.ask(forward), own);
}

// The generator turns names into what googletest accepts: "UVW channel 2" becomes "UVW_channel_2".
// Names must stay unique after this, so two that differ only in punctuation would clash.
INSTANTIATE_TEST_SUITE_P(EveryQuery, Forwarding, ::testing::ValuesIn(kQueries), [](const auto& info) {
  std::string n = info.param.name;
  // The cast to unsigned char is needed because isalnum is undefined for negative values other
  // than EOF, and char may be signed.
  for (char& ch : n)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return n;
});

// Reads the wrapped object's fields directly rather than asking through the forwarding context, so
// a setter that kept the value in the forwarder would be caught.
TEST(ForwardingSetters, ReachTheWrappedPoint) {
  Marked wrapped;
  Forward forward(wrapped);
  forward.SetNormal(Point3(0, 1, 0));
  forward.SetView(Point3(1, 0, 0));
  forward.SetIOR(2.25f);
  EXPECT_EQ(text(wrapped.normal), text(Point3(0, 1, 0)));
  EXPECT_EQ(text(wrapped.view), text(Point3(1, 0, 0)));
  // 2.25 is exact in binary, so plain equality is right for this float.
  EXPECT_EQ(wrapped.ior, 2.25f);
  EXPECT_EQ(forward.wrapped(), &wrapped);
}

TEST(ForwardingOwnParts, GBufferIdAndTextureCacheStayTheContextsOwn) {
  Marked wrapped;
  Forward forward(wrapped);
  forward.SetGBufferID(9);
  // The base class's own SetGBufferID wrote to this context's output, while the wrapped one's
  // field still holds its initial -1.
  EXPECT_EQ(forward.out.gbufId, 9);
  EXPECT_EQ(wrapped.gbufferSet, -1);
  AColor c(0.0f, 0.0f, 0.0f, 0.0f);
  // A cached colour belongs to the coordinates the context reports, which a
  // derived context changes: the wrapped one's cache is never read.
  EXPECT_FALSE(forward.GetCache(nullptr, c));
  // Proves that the wrapped context would have reported a hit, so the miss above really comes from
  // the forwarding context itself.
  EXPECT_TRUE(wrapped.GetCache(nullptr, c));
}

TEST(ForwardingState, ACopyTakesTheWrappedStateAFreshOneTheHostsDefaults) {
  Marked wrapped;
  // The values set here differ from the defaults expected of the fresh context below; otherwise a
  // copy and a fresh state could not be told apart.
  wrapped.mode = SCMODE_SHADOW;
  wrapped.rayLevel = 4;
  wrapped.nLights = 3;
  wrapped.mtlNum = 2;
  wrapped.out.gbufId = 6;
  // The copy is taken at construction: the base copies the ShadeContext part of wrapped, so these
  // fields must be set beforehand.
  Forward copy(wrapped);
  EXPECT_EQ(copy.mode, ULONG(SCMODE_SHADOW));
  EXPECT_EQ(copy.rayLevel, 4);
  EXPECT_EQ(copy.nLights, 3);
  EXPECT_EQ(copy.mtlNum, 2);
  EXPECT_EQ(copy.out.gbufId, 6);
  Forward fresh(wrapped, true);
  EXPECT_EQ(fresh.mode, ULONG(SCMODE_NORMAL));
  EXPECT_EQ(fresh.rayLevel, 0);
  EXPECT_EQ(fresh.nLights, 0);
  EXPECT_EQ(fresh.out.gbufId, 0);
  // Fresh or copied, the point is the wrapped one's.
  EXPECT_EQ(text(fresh.P()), text(wrapped.P()));
}

}  // namespace
