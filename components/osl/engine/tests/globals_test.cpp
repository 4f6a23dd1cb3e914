// The globals of a renderer shading point that come from the surface: the
// UVW bases behind dPdu, dPdv and the shader space, and the object space of
// the hit instance.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

#include "kalo/objectspace.h"
#include "materials_testing.h"
#include "oslengine/oslintegrator.h"
#include "oslengine/rendererservice.h"
#include "oslengine/uvwgenerator.h"

namespace {

// A point whose map channel 1 has the given bases; other channels none.
struct BasesContext : KaloMaterialsTesting::TestContext {
  explicit BasesContext(int thread) : TestContext(thread) { shadeData = &data; }
  void DPdUVW(Point3 dP[3], int channel) override {
    for (int i = 0; i < 3; i++) dP[i] = channel == 1 ? bases[i] : Point3(0, 0, 0);
  }
  Point3 bases[3] = {Point3(1, 0, 0), Point3(0, 1, 0), Point3(0, 0, 1)};
  PluginBase data;
};

KaloOSL::TransformRecord basesOf(const float (&b)[3][3], bool& valid, bool withData = true) {
  BasesContext ctx(0);
  for (int i = 0; i < 3; i++) ctx.bases[i] = Point3(b[i][0], b[i][1], b[i][2]);
  if (!withData) ctx.shadeData = nullptr;
  KaloOSL::MaxUVWGenerator g;
  return g.getUVWbases(ctx, valid);
}

TEST(UVWBases, NormalisedInvertedOrRefused) {
  struct Case {
    const char* what;
    float b[3][3];
    bool data, valid;
    float expect[3][3];
  } cases[] = {
      {"scaled axes are normalised",
       {{2, 0, 0}, {0, 3, 0}, {0, 0, 0.5f}},
       true,
       true,
       {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
      {"a rotation inverts to its transpose",
       {{0, 2, 0}, {-1, 0, 0}, {0, 0, 1}},
       true,
       true,
       {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}},
      {"parallel bases give zeros", {{1, 1, 0}, {2, 2, 0}, {0, 0, 1}}, true, false, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
      {"no shade data: identity", {{0, 2, 0}, {-1, 0, 0}, {0, 0, 1}}, false, false, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
  };
  for (const Case& c : cases) {
    bool valid = !c.valid;
    const KaloOSL::TransformRecord r = basesOf(c.b, valid, c.data);
    EXPECT_EQ(valid, c.valid) << c.what;
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) EXPECT_NEAR(r.m[i][j], c.expect[i][j], 1e-6f) << c.what << " " << i << j;
    for (float t : r.t) EXPECT_EQ(t, 0.0f) << c.what;
  }
}

TEST(UVWBases, TheInterfaceHandsOutTheSameBases) {
  // A rotation: through "EXT_UVWGEN" the rows of the inverted bases, no
  // translation, valid; a degenerate point answers false.
  BasesContext ctx(0);
  ctx.bases[0] = Point3(0, 2, 0);
  ctx.bases[1] = Point3(-1, 0, 0);
  KaloOSL::MaxUVWGenerator g;
  KUtils::UVWGenInterface& face = g;
  KUtils::Matrix m = KUtils::Matrix::zero();
  KUtils::Vector q(5, 5, 5);
  ASSERT_TRUE(face.uvwTransformAt(ctx, m, q));
  EXPECT_EQ(m.getRow(0), KUtils::Vector(0, -1, 0));
  EXPECT_EQ(m.getRow(1), KUtils::Vector(1, 0, 0));
  EXPECT_EQ(m.getRow(2), KUtils::Vector(0, 0, 1));
  EXPECT_EQ(q, KUtils::Vector(0, 0, 0));
  ctx.bases[1] = Point3(0, 4, 0);
  EXPECT_FALSE(face.uvwTransformAt(ctx, m, q));
  // Coordinates and footprint of the context's thread.
  g.setThreadCount(1);
  g.setThreadUVW({0.125f, 0.5f, 0.25f, 1.0f}, 0);
  EXPECT_EQ(face.uvwAt(ctx), KUtils::Vector(0.125f, 0.5f, 0.0f));
  EXPECT_EQ(face.uvwFilterSize(ctx), KUtils::Vector(0.25f, 1.0f, 0.0f));
}

// The hit object: scaled by 2 and moved by (1, 2, 3).
struct MovedObject : PluginBase, KUtils::ObjectSpaceInterface {
  PluginInterface* getInterface(InterfaceID id) override {
    return id == KUtils::ids::kObjectShadeInstance ? static_cast<ObjectSpaceInterface*>(this) : nullptr;
  }
  PluginBase* getPlugin() override { return this; }
  KUtils::Vector pointToObject(const KUtils::KaloContext&, const KUtils::Vector& p) override {
    return (p - KUtils::Vector(1, 2, 3)) * 0.5f;
  }
  KUtils::Vector vectorToObject(const KUtils::KaloContext&, const KUtils::Vector& v) override { return v * 0.5f; }
  KUtils::Vector vectorFromObject(const KUtils::KaloContext&, const KUtils::Vector& v) override { return v * 2.0f; }
  KUtils::Vector normalToObject(const KUtils::KaloContext&, const KUtils::Vector& n) override { return n; }
};

struct Shader {
  std::string dir = "/tmp/kalo_oslglobals_" + std::to_string(getpid());
  KaloOSL::OSLIntegrator e;
  KaloOSL::KaloRendererService services{2};
  KaloOSL::MaxUVWGenerator uvw;
  // own: services of the test's in place of the plain ones.
  explicit Shader(const std::string& source, KaloOSL::KaloRendererService* own = nullptr) {
    std::system(("mkdir -p " + dir).c_str());
    std::ofstream(dir + "/s.osl") << source;
    e.services = own ? own : &services;
    e.includePath = dir;
    e.setShaderFile(dir + "/s.osl");
    e.colourOutput = "c";
    e.createShadingSystem(2);
    e.buildShaderGroup();
    uvw.setThreadCount(2);
  }
  ~Shader() { std::system(("rm -rf " + dir).c_str()); }
};

TEST(SurfaceGlobals, TheBasesGiveDPduDPdvAndTheShaderSpace) {
  Shader s("surface b(output color c = 0) { c = transform(\"shader\", \"common\", point(1, 0, 0)); }");
  ASSERT_TRUE(s.e.shaderValid());
  BasesContext ctx(1);
  ctx.bases[0] = Point3(0, 2, 0);
  ctx.bases[1] = Point3(-1, 0, 0);
  s.e.frameOrigin[0] = 10;
  KUtils::Color c, a;
  // Without a generator: no bases.
  s.e.execute(ctx, c, a);
  EXPECT_EQ(s.e.globalsOf(1).dPdu.y, 0.0f);
  EXPECT_EQ(c, KUtils::Color(1, 0, 0));
  s.e.uvwGenerator = &s.uvw;
  s.e.execute(ctx, c, a);
  const OSL::ShaderGlobals& g = s.e.globalsOf(1);
  EXPECT_EQ(g.dPdu.x, 0.0f);
  EXPECT_EQ(g.dPdu.y, 1.0f);
  EXPECT_EQ(g.dPdv.x, -1.0f);
  EXPECT_EQ(g.dPdv.y, 0.0f);
  // (1, 0, 0) goes along dPdu = (0, 1, 0); the frame origin (10, 0, 0)
  // taken through the bases moves it by -(0, 10, 0).
  EXPECT_EQ(c, KUtils::Color(0, -9, 0));
}

TEST(SurfaceGlobals, TheObjectSpaceOfTheHitInstance) {
  Shader s("surface o(output color c = 0) { c = transform(\"object\", \"common\", point(1, 0, 0)); }");
  ASSERT_TRUE(s.e.shaderValid());
  MovedObject object;
  KaloMaterialsTesting::TestContext ctx(0);
  s.e.frameOrigin[2] = 100;
  KUtils::Color c, a;
  s.e.execute(ctx, c, a);
  EXPECT_EQ(c, KUtils::Color(1, 0, 100));
  ctx.shadeInstance = &object;
  s.e.execute(ctx, c, a);
  EXPECT_EQ(c, KUtils::Color(3, 2, 103));
}

// A flat point's spaces are the identity on a thread whose last hit stored
// others in the same slots, and the hit after it has its own again.
TEST(SurfaceGlobals, AFlatPointAfterAHitHasIdentitySpaces) {
  for (const char* space : {"shader", "object"}) {
    Shader s(std::string("surface t(output color c = 0) { c = transform(\"") + space +
             "\", \"common\", point(1, 0, 0)); }");
    ASSERT_TRUE(s.e.shaderValid()) << space;
    BasesContext ctx(1);
    ctx.bases[0] = Point3(0, 2, 0);
    ctx.bases[1] = Point3(-1, 0, 0);
    MovedObject object;
    ctx.shadeInstance = &object;
    s.e.uvwGenerator = &s.uvw;
    const KUtils::Color atHit = std::string(space) == "shader" ? KUtils::Color(0, 1, 0) : KUtils::Color(3, 2, 3);
    KUtils::Color c, a;
    for (int pass = 0; pass < 2; pass++) {
      s.e.execute(ctx, c, a);
      EXPECT_EQ(c, atHit) << space << " pass " << pass;
      s.e.executeAtUV(0.5f, 0.5f, 0, 0, 1, c, a, nullptr);
      EXPECT_EQ(c, KUtils::Color(1, 0, 0)) << space << " pass " << pass;
      s.e.executeAtUV(0.5f, 0.5f, 0, 0, 1, c, a, nullptr);
      EXPECT_EQ(c, KUtils::Color(1, 0, 0)) << space << " pass " << pass;
    }
  }
}

TEST(SurfaceGlobals, TheFootprintOfThePointReachesDx) {
  Shader s(
      "surface d(output color c = 0) {\n"
      "  c = color(Dx(P)[0] + Dy(P)[1], Dx(I)[2] + Dy(I)[0], 0) + color(0, 0, Dx(u * 2) + Dy(v * 3));\n"
      "}");
  ASSERT_TRUE(s.e.shaderValid());
  KaloMaterialsTesting::TestContext ctx(0);
  ctx.dPdx = KUtils::Vector(0.5f, 0, 0);
  ctx.dPdy = KUtils::Vector(0, 0.25f, 0);
  ctx.rayDiffs.dDdx = KUtils::Vector(0, 0, 0.125f);
  ctx.rayDiffs.dDdy = KUtils::Vector(1, 0, 0);
  s.e.uvwGenerator = &s.uvw;
  KaloOSL::UVWRecord r;
  r.dx = 0.01f;
  r.dy = 0.02f;
  s.uvw.setThreadUVW(r, 0);
  KUtils::Color c, a;
  s.e.execute(ctx, c, a);
  EXPECT_FLOAT_EQ(c.r, 0.75f);
  EXPECT_FLOAT_EQ(c.g, 1.125f);
  EXPECT_FLOAT_EQ(c.b, 0.02f + 0.06f);
}

}  // namespace

namespace {

// Field by field (the padding between them holds anything).
void expectSameFields(const OSL::ShaderGlobals& a, const OSL::ShaderGlobals& b, const std::string& what) {
#define KALO_SAME(f) EXPECT_EQ(std::memcmp(&a.f, &b.f, sizeof a.f), 0) << #f << " " << what
  KALO_SAME(P);
  KALO_SAME(dPdx);
  KALO_SAME(dPdy);
  KALO_SAME(dPdz);
  KALO_SAME(I);
  KALO_SAME(dIdx);
  KALO_SAME(dIdy);
  KALO_SAME(N);
  KALO_SAME(Ng);
  KALO_SAME(u);
  KALO_SAME(dudx);
  KALO_SAME(dudy);
  KALO_SAME(v);
  KALO_SAME(dvdx);
  KALO_SAME(dvdy);
  KALO_SAME(dPdu);
  KALO_SAME(dPdv);
  KALO_SAME(time);
  KALO_SAME(dtime);
  KALO_SAME(dPdtime);
  KALO_SAME(Ps);
  KALO_SAME(dPsdx);
  KALO_SAME(dPsdy);
  KALO_SAME(renderstate);
  KALO_SAME(tracedata);
  KALO_SAME(objdata);
  KALO_SAME(context);
  KALO_SAME(renderer);
  KALO_SAME(object2common);
  KALO_SAME(shader2common);
  KALO_SAME(Ci);
  KALO_SAME(surfacearea);
  KALO_SAME(raytype);
  KALO_SAME(flipHandedness);
  KALO_SAME(backfacing);
#undef KALO_SAME
}

}  // namespace

// What a shading point does not set starts at zero, whatever the record held
// before: the same globals after a record of zeros and after one of ones.
TEST(SurfaceGlobals, EveryFieldAShadeDoesNotSetStartsAtZero) {
  Shader s("surface z(output color c = 0) { c = color(u, v, 0); }");
  ASSERT_TRUE(s.e.shaderValid());
  KaloMaterialsTesting::TestContext ctx(1);
  const OSL::ShaderGlobals& g = s.e.globalsOf(1);
  KUtils::Color c, a;
  for (int way = 0; way < 2; way++) {
    OSL::ShaderGlobals after[2];
    for (int fill : {0x00, 0xff}) {
      std::memset(static_cast<void*>(&s.e.globalsToWrite(1)), fill, sizeof g);
      if (way == 0)
        s.e.execute(ctx, c, a);
      else
        s.e.executeAtUV(0.25f, 0.5f, 0.01f, 0.02f, 1, c, a, nullptr);
      after[fill ? 1 : 0] = g;
    }
    expectSameFields(after[0], after[1], way ? "at a texture coordinate" : "at a hit");
  }
}

// A flat point's record is the one it has after a record of zeros, whatever
// ran on the thread before it: a flat point elsewhere, a hit with every
// field of its own (after flat points, whose record the next one keeps),
// one that reads an alpha too, one of another colour name.
TEST(SurfaceGlobals, AFlatPointKeepsNothingOfWhatRanBeforeIt) {
  Shader s(
      "surface z(output color c = 0, output color k = 0, output float f = 0) {\n"
      "  c = color(u, v, 0);\n"
      "  k = color(N);\n"
      "}");
  ASSERT_TRUE(s.e.shaderValid());
  KaloMaterialsTesting::TestContext ctx(1);
  ctx.hitPoint[0] = 3;
  ctx.hitPoint[1] = -4;
  ctx.hitPoint[2] = 5;
  ctx.normal = KUtils::Vector(0, 1, 0);
  ctx.gnormal = KUtils::Vector(1, 0, 0);
  ctx.rayDir = KUtils::Vector(0, -1, 0);
  ctx.dPdx = KUtils::Vector(0.5f, 0.5f, 0.5f);
  ctx.time = 0.75f;
  ctx.rayFlags = 0x1f;
  ctx.backSide = 1;
  ctx.normalFlipped = 1;
  s.e.colourOutput = "c";
  const OSL::ShaderGlobals& g = s.e.globalsOf(1);
  KUtils::Color c, a;
  std::memset(static_cast<void*>(&s.e.globalsToWrite(1)), 0, sizeof g);
  s.e.executeAtUV(0.25f, 0.5f, 0.01f, 0.02f, 1, c, a, nullptr);
  const OSL::ShaderGlobals fresh = g;
  ASSERT_EQ(c, KUtils::Color(0.25f, 0.5f, 0));
  struct Case {
    const char* what;
    std::function<void()> before;
  };
  const Case cases[] = {
      {"a flat point elsewhere", [&] { s.e.executeAtUV(0.75f, 0.125f, 0.5f, 0.25f, 1, c, a, &ctx); }},
      {"a hit", [&] { s.e.execute(ctx, c, a); }},
      {"a flat point with an alpha",
       [&] {
         s.e.alphaOutput = "f";
         s.e.executeAtUV(0.75f, 0.125f, 0.5f, 0.25f, 1, c, a, &ctx);
         s.e.alphaOutput.clear();
       }},
      {"a flat point of another colour",
       [&] {
         s.e.colourOutput = "k";
         s.e.executeAtUV(0.75f, 0.125f, 0.5f, 0.25f, 1, c, a, &ctx);
         EXPECT_EQ(c, KUtils::Color(0, 0, 1));
         s.e.colourOutput = "c";
       }},
  };
  for (int round = 0; round < 2; round++)
    for (const Case& k : cases) {
      k.before();
      s.e.executeAtUV(0.25f, 0.5f, 0.01f, 0.02f, 1, c, a, nullptr);
      EXPECT_EQ(c, KUtils::Color(0.25f, 0.5f, 0)) << k.what;
      expectSameFields(g, fresh, std::string("after ") + k.what);
    }
}

// Services a shader calls may write to the record: the next flat point
// does not see what they wrote, nor when the group before was one whose
// record a flat point keeps.
TEST(SurfaceGlobals, AFlatPointKeepsNothingTheServicesWrote) {
  struct Scribbling : KaloOSL::KaloRendererService {
    Scribbling() : KaloRendererService(2) {}
    bool get_attribute(OSL::ShaderGlobals* sg, bool, OSL::ustring, OSL::TypeDesc, OSL::ustring, void*) override {
      sg->N = {7, 7, 7};
      sg->u = 5;
      return false;
    }
  } scribbling;
  Shader s("surface n(output color c = 0) { c = color(N); }", &scribbling);
  ASSERT_TRUE(s.e.shaderValid());
  KUtils::Color c, a;
  for (int i = 0; i < 2; i++) {
    s.e.executeAtUV(0.25f, 0.5f, 0.01f, 0.02f, 1, c, a, nullptr);
    EXPECT_EQ(c, KUtils::Color(0, 0, 1)) << "before, call " << i;
  }
  std::ofstream(s.dir + "/s.osl") << "surface g(output color c = 0) {\n"
                                     "  color n = color(N);\n"
                                     "  float x = 0;\n"
                                     "  getattribute(\"anything\", x);\n"
                                     "  c = n + color(0, 0, x);\n"
                                     "}";
  s.e.setShaderFile(s.dir + "/s.osl");
  s.e.buildShaderGroup();
  ASSERT_TRUE(s.e.shaderValid());
  for (int i = 0; i < 3; i++) {
    s.e.executeAtUV(0.25f, 0.5f, 0.01f, 0.02f, 1, c, a, nullptr);
    EXPECT_EQ(c, KUtils::Color(0, 0, 1)) << "call " << i;
  }
}
