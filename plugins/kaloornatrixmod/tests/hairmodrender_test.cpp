// kalo-test: threads HairModRender
// Ornatrix strands through the hair-modifier render instances: they reach
// the scene as the core's hair tree, hits agree with a brute-force search
// over the strands, report the strand coordinate (0 at the root, 1 at the
// tip) and the strand's material id, and shade as hair hits; motion-blurred
// hair moves with its samples, brought to one topology.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <set>
#include <vector>

#include "hairmod/strandqueries.h"
#include "hairmodinstance.h"
#include "host_doubles.h"
#include "kalo/camera.h"
#include "kalo/context.h"
#include "kalo/hairshadedata.h"
#include "kalo/interface.h"
#include "kalo/objectspace.h"
#include "kalo/render.h"
#include "kalo/shadedata.h"
#include "kalo/surfaceproperties.h"
#include "max/core/interface.h"
#include "max/core/notify.h"
#include "max/render/renderer.h"
#include "max/scene/inode.h"
#include "max/scene/mesh.h"
#include "max/scene/modifier.h"
#include "ornatrix/fakehair.h"
#include "ornatrixmod.h"
#include "render_setup.h"

namespace {

using namespace KaloOrnatrix;
using KUtils::KaloInterface;
using KUtils::RayRecord;
using KUtils::Vector;

// A scene object that answers both the hair and the width interface from the one FakeHair it
// holds, so a test changes its strands by editing `hair`.
class OrnatrixObject : public KUtils::testing::TestGeomObject {
 public:
  Ornatrix::FakeHair hair;
  Class_ID ClassID() override { return kOrnatrixHairClassId; }
  void* GetInterface(ULONG id) override {
    if (id == Ornatrix::kHairInterfaceId) return static_cast<Ornatrix::HairInterface*>(&hair);
    if (id == Ornatrix::kWidthInterfaceId) return static_cast<Ornatrix::WidthInterface*>(&hair);
    return TestGeomObject::GetInterface(id);
  }
};

using RendererDesc = KUtils::testing::TestRendererDesc;

constexpr int kRows = 6;   // strands along x
constexpr int kKnots = 5;  // upright, from z = 0 to z = 1
constexpr float kWidth = 0.08f;

// The strands stand at the centres of equal cells between -1 and 1, 1/3 apart: strand 0 at -0.833,
// strand 1 at -0.5 and strand 5 at 0.833.
float strandX(int s) { return -1.0f + 2.0f * (float(s) + 0.5f) / float(kRows); }

// Upright strands in a row along x at y = 0, each rooted on face s of a
// distribution mesh whose face s carries material id 10 + s; strand 2
// misbehaves with a single knot (no strand at all).
struct HairScene {
  KUtils::testing::RenderSetup f;
  RendererDesc kalo{kKaloRendererClassId};
  Interface* ip = GetCOREInterface();
  OrnatrixObject* object = new OrnatrixObject();
  KaloOrnatrixMod* mod = new KaloOrnatrixMod();
  INode* hair = nullptr;
  Mesh mesh;
  // Both pointers stay null until start() has run, and the destructor tells by `inst` whether
  // there is a render to end.
  KaloOrnatrixGeom* geom = nullptr;
  KUtils::KRenderInstance* inst = nullptr;

  HairScene() {
    // The modifier puts its node in for a render with the suite's renderer, so that class is made
    // current first; the destructor clears it again, as `kalo` goes away with the scene.
    ip->SetCurrentRendererClassDesc(&kalo);
    mesh.setNumVerts(3);
    mesh.setNumFaces(kRows);
    for (int s = 0; s < kRows; s++) {
      // The faces share the same three corners because their shape plays no part; just their
      // number and material id are read.
      mesh.faces[s].setVerts(0, 1, 2);
      mesh.faces[s].setMatID(MtlID(10 + s));
    }
    object->hair.mesh = &mesh;
    object->hair.widths[0].base = kWidth;
    for (int s = 0; s < kRows; s++) {
      Ornatrix::FakeHair::Strand st;
      // With one knot, strand 2 falls short of the two that a drawn strand needs. The hair then
      // reports 26 knots, of which 25 are taken.
      const int knots = s == 2 ? 1 : kKnots;
      for (int k = 0; k < knots; k++) {
        st.knots.push_back(strandX(s));
        st.knots.push_back(0.0f);
        // The lone knot gets height 0 directly, since knots - 1 would be a division by zero.
        st.knots.push_back(knots > 1 ? float(k) / float(knots - 1) : 0.0f);
      }
      st.root.face = s;
      object->hair.strands.push_back(st);
    }
    IDerivedObject* derived = CreateDerivedObject(object);
    // The modifier sits on a derived object above the hair, so the hair object itself stays
    // unchanged.
    derived->AddModifier(mod);
    hair = ip->CreateObjectNode(derived);
  }
  // The render's notifications, the temporary node's render object and its
  // instance, and the first frame.
  void start(KUtils::Shadeable* material) {
    RendParams rp;
    mod->preRender(&rp);
    INode* temp = mod->temporaryNode();
    // A failed ASSERT leaves only start(), with `inst` still null, which is why the tests check
    // hairInstance() afterwards.
    ASSERT_NE(temp, nullptr);
    geom = dynamic_cast<KaloOrnatrixGeom*>(temp->GetObjectRef());
    ASSERT_NE(geom, nullptr);
    // The order matters from here on: the geometry is set up before it makes its instance, and
    // both begin the frame before the instance compiles its primitives into the scene.
    geom->init(ObjectState(geom), temp, &f.core);
    geom->renderBegin(0, &f.core);
    inst = geom->newRenderInstance(temp, &f.core, 0);
    inst->shadeable = material;
    inst->renderBegin(0, &f.core);
    geom->frameBegin(0, &f.core);
    inst->frameBegin(0, &f.core);
    inst->compileGeometry(&f.core, f.scene);
  }
  KUtils::KaloHairModInstanceBase* hairInstance() { return dynamic_cast<KUtils::KaloHairModInstanceBase*>(inst); }
  ~HairScene() {
    // Taken down in the reverse order of start(): the instance ends and is deleted before its
    // geometry ends the render.
    if (inst) {
      inst->frameEnd(&f.core);
      inst->renderEnd(&f.core);
      geom->deleteRenderInstance(inst);
      geom->renderEnd(&f.core);
    }
    // Puts the hair node back and deletes the temporary node, so that the hair node can then be
    // deleted by itself.
    mod->postRender();
    hair->Delete(0, 0);
    ip->SetCurrentRendererClassDesc(nullptr);
  }
};

// The nearest strand a horizontal ray along +y at (x, z) meets, by brute
// force over the strands: upright cylinders of the strands' width.
int bruteForceStrand(double x, double z) {
  if (z < 0.0 || z > 1.0) return -1;
  for (int s = 0; s < kRows; s++) {
    // Strand 2 has a single knot and so nothing a ray could meet.
    if (s == 2) continue;
    // The half width is 0.04, drawn in to 0.0392. With strands 1/3 apart at most one can match, so
    // the first one found is also the nearest.
    if (std::fabs(x - strandX(s)) < kWidth * 0.5 * 0.98) return s;
  }
  return -1;
}
// Tells which rays to leave out because rounding could decide them: those within 0.02 of a root or
// tip, at the height of an inner knot (0.25, 0.5 or 0.75), or within 0.004 of a strand's side. The
// last band, 0.036 to 0.044 from the centre, covers the gap between 0.0392 and the true half
// width.
bool nearAnEdge(double x, double z) {
  if (std::fabs(z) < 0.02 || std::fabs(z - 1.0) < 0.02) return true;
  // Exactly level with an inner knot, where the core's ribbons meet.
  for (int k = 1; k < kKnots - 1; k++)
    if (std::fabs(z - double(k) / (kKnots - 1)) < 1e-4) return true;
  for (int s = 0; s < kRows; s++)
    if (std::fabs(std::fabs(x - strandX(s)) - kWidth * 0.5) < 0.004) return true;
  return false;
}

// Works out from each hit's position what the hit should report, and keeps counts of disagreements
// and the largest errors for the test to check once the render is over.
struct Recorder : KUtils::Shadeable {
  std::mutex lock;
  int hits = 0, unflagged = 0, noHairData = 0, wrongMtl = 0, wrongStrand = 0;
  // Mapping channel 0: U the strand's number (the fake's), W along it.
  float worstU = 0.0f, worstW = 0.0f;
  // The smallest and largest coordinate start outside 0 to 1, at 2 and -1, so the first hit
  // replaces both.
  float worstCoordinate = 0.0f, minCoordinate = 2.0f, maxCoordinate = -1.0f, worstDirection = 0.0f;
  void shade(KaloInterface& ctx) override {
    auto* hair = ctx.shadeData ? static_cast<KUtils::KaloHairCommonShadeData*>(
                                     ctx.shadeData->getInterface(KUtils::ids::kHairCommonShadeData))
                               : nullptr;
    const double x = ctx.hitPoint[0], z = ctx.hitPoint[2];
    // The strand the hit lies on, told by where it is.
    int nearest = 0;
    // Strands are 1/3 apart and 0.08 wide, so the nearest centre is the strand that was hit,
    // whichever side of it the ray met.
    for (int s = 1; s < kRows; s++)
      if (std::fabs(x - strandX(s)) < std::fabs(x - strandX(nearest))) nearest = s;
    // Render threads may shade at the same time, so the counters and extremes are changed under
    // the lock.
    std::lock_guard<std::mutex> g(lock);
    hits++;
    if (!(ctx.hairFlags & KUtils::kHairModHitFlag)) unflagged++;
    if (!hair) {
      noHairData++;
    } else {
      const float c = hair->getStrandCoordinate(ctx);
      // The strands are straight, evenly knotted and run from z = 0 to z = 1, so coordinate and
      // height should be equal.
      worstCoordinate = std::fmax(worstCoordinate, std::fabs(c - float(z)));
      minCoordinate = std::fmin(minCoordinate, c);
      maxCoordinate = std::fmax(maxCoordinate, c);
      if (hair->getStrandIndex(ctx) != nearest) wrongStrand++;
      KUtils::HairShadingRecord r;
      hair->getHairShadingRecord(ctx, r);
      const float len = r.direction.length();
      // A direction of length zero counts as an error of 1, which fails the test instead of
      // dividing by zero.
      worstDirection = std::fmax(worstDirection, len > 0.0f ? std::fabs(r.direction.z / len - 1.0f) : 1.0f);
    }
    // Strand s is rooted on face s, and that face carries material id 10 + s.
    if (ctx.mtlId != 10 + nearest) wrongMtl++;
    const Point3 uvw = ctx.UVW(0);
    worstU = std::fmax(worstU, std::fabs(uvw.x - float(nearest)));
    worstW = std::fmax(worstW, std::fabs(uvw.z - float(z)));
    ctx.result.setOpaqueBlack();
    ctx.result.color = KUtils::Color(1, 1, 1);
  }
};

TEST(HairModRender, StrandsRenderAsHairHitsWithTheirCoordinateAndMaterialId) {
  HairScene s;
  Recorder rec;
  // Has to be set before start(), because preRender copies the settings from the parameter block
  // into the geometry.
  s.mod->pblock->SetValue(kGenerateWCoord, 0, TRUE);
  s.start(&rec);
  ASSERT_NE(s.hairInstance(), nullptr);
  ASSERT_EQ(s.hairInstance()->scenePrimitives.size(), 1u) << "one hair tree for the static hair";
  KUtils::KaloOrthoCamera cam;
  // Looks along +y with z up. The field reaches from -1.2 to 1.2, past the outermost strands at
  // -0.833 and 0.833.
  cam.setFrame(Vector(0, -6, 0.5f), Vector(0, 1, 0), Vector(0, 0, 1));
  cam.fieldWidth = 2.4f;
  s.f.core.getSequenceData()->camera = &cam;
  const std::vector<float> image = s.f.render(120, 120);
  // The camera is a local variable, so the sequence must let go of it before the test returns.
  s.f.core.getSequenceData()->camera = nullptr;
  ASSERT_FALSE(image.empty());
  // A pixel is 2.4 / 120 = 0.02 wide, so five strands 4 pixels across and 50 high cover about 1000
  // pixels, well over the 200 asked for.
  ASSERT_GT(rec.hits, 200);
  EXPECT_EQ(rec.unflagged, 0);
  EXPECT_EQ(rec.noHairData, 0);
  EXPECT_EQ(rec.wrongStrand, 0);
  EXPECT_EQ(rec.wrongMtl, 0) << "the hit strand's root face material id";
  // Upright strands of length 1: the coordinate is the hit's height.
  EXPECT_LT(rec.worstCoordinate, 0.02f);
  // Hits near both ends show that the coordinate runs over the whole strand; a constant or halved
  // one would fail here.
  EXPECT_LT(rec.minCoordinate, 0.05f);
  EXPECT_GT(rec.maxCoordinate, 0.95f);
  EXPECT_LT(rec.worstDirection, 1e-3f) << "the strand direction runs root to tip";
  EXPECT_LT(rec.worstU, 1e-4f) << "the hit strand's mapping";
  EXPECT_LT(rec.worstW, 0.02f) << "W generated from root to tip";
}

TEST(HairModRender, HitsAgreeWithABruteForceSearch) {
  // As delivered, and cut again for the camera (the straight strands keep
  // their shape).
  for (int tessellated = 0; tessellated < 2; tessellated++) {
    // Each pass needs a scene of its own, since the settings are copied into the geometry when the
    // render starts.
    HairScene s;
    Recorder rec;
    s.mod->pblock->SetValue(kDynamicTesselation, 0, tessellated);
    s.mod->pblock->SetValue(kEdgeLength, 0, 2.0f);
    // The cut depends on the frame's width and the camera's place, so both are set before start()
    // begins the first frame.
    s.f.core.getFrameData()->width = 200;
    s.f.core.getFrameData()->camToWorld.offs[1] = -5.0;
    s.start(&rec);
    auto* inst = s.hairInstance();
    ASSERT_NE(inst, nullptr);
    ASSERT_EQ(inst->scenePrimitives.size(), 1u);
    // Shows that the setting came all the way from the modifier's parameter block through the
    // geometry into the strand data.
    ASSERT_EQ(inst->samples[0]->dynamicTesselation, tessellated);
    KUtils::HairModScenePrimitive& prim = *inst->scenePrimitives[0];
    // The table that the hits' segment numbers refer to; when the strands were cut again its knot
    // counts differ from those delivered.
    const KUtils::HairStrandTable& table = KUtils::queryTable(*inst->samples[0]);
    if (tessellated) {
      EXPECT_NE(table.knotCounts[0], kKnots) << "the camera's cut";
    }
    int checked = 0, hits = 0;
    for (int i = 0; i < 400; i++)
      for (int j = 0; j < 60; j++) {
        // A grid of 400 by 60 rays over x from -1.1 to 1.1 and z from -0.1 to 1.1, wider than the
        // hair on each side so that misses are tried as well.
        const double x = -1.1 + 2.2 * (i + 0.5) / 400, z = -0.1 + 1.2 * (j + 0.5) / 60;
        if (nearAnEdge(x, z)) continue;
        RayRecord r;
        r.origin[0] = x;
        r.origin[1] = -5.0;
        r.origin[2] = z;
        r.dir = Vector(0, 1, 0);
        r.hitDist = r.tmax = 100.0;
        const bool hit = prim.intersectRay(r) != 0;
        const int expected = bruteForceStrand(x, z);
        checked++;
        ASSERT_EQ(hit, expected >= 0) << "x " << x << " z " << z;
        // A miss leaves no hit data to look at, and that it was expected has just been checked.
        if (!hit) continue;
        hits++;
        const KUtils::HairModHit h = prim.hitData(r);
        ASSERT_TRUE(h.valid);
        EXPECT_EQ(h.strand, expected);
        // Strand coordinate from the hit's segment and parameter.
        const float c = (float(h.segment) + h.t) / float(table.knotCounts[h.strand] - 1);
        // The camera's knots are not evenly spaced: the coordinate counts
        // knots, so it only follows the height loosely there.
        EXPECT_NEAR(c, z, tessellated ? 0.25 : 0.01) << "x " << x << " z " << z << " tessellated " << tessellated;
        // Rays start at y = -5 and the front of a strand of half width 0.04 lies 4.96 away. The
        // tolerance allows 4.92 to 5, from a round front to a flat ribbon through the axis.
        EXPECT_NEAR(r.hitDist, 5.0 - kWidth * 0.5, kWidth * 0.5);
        // The mapping carried back to the delivered knots (V is the knot) at
        // the same place along the strand.
        const Vector uvw = KUtils::strandUVW(*h.data, 0, h.strand, h.segment, h.t);
        // V counts the five delivered knots from 0 to 4, so half way along, at c = 0.5, it should
        // be 2, however many knots the camera's cut has.
        EXPECT_NEAR(uvw.y, c * (kKnots - 1), 1e-3) << "x " << x << " z " << z << " tessellated " << tessellated;
      }
    // These two guard against a test that passes because nearly all rays were skipped or missed.
    EXPECT_GT(hits, 100);
    EXPECT_GT(checked, 10000);
  }
}

TEST(HairModRender, NoHairNoGeometryAndTheSceneAsBeforeAfterTheRender) {
  HairScene s;
  Recorder rec;
  // Emptied before start(), so the first frame already reads hair without strands.
  s.object->hair.strands.clear();
  s.start(&rec);
  ASSERT_NE(s.hairInstance(), nullptr);
  EXPECT_TRUE(s.hairInstance()->scenePrimitives.empty());
  // A fake that reports knots it never fills is refused whole.
  s.object->hair.strands.push_back(Ornatrix::FakeHair::Strand());
  // Two knots, from z = 0 to z = 1, would by themselves make a strand that is drawn; the extra
  // knots below are what has it refused.
  s.object->hair.strands.back().knots = {0, 0, 0, 0, 0, 1};
  s.object->hair.extraKnotsPerStrand = 3;
  // A new frame on the same instance reads the strands again, so the changed hair is seen without
  // another start().
  s.inst->frameBegin(0, &s.f.core);
  s.inst->compileGeometry(&s.f.core, s.f.scene);
  EXPECT_TRUE(s.hairInstance()->scenePrimitives.empty());
}

// Strands of an adapter that moves them along x with time and gives the
// last sample other knot counts.
struct MovingAccess : KUtils::HairModAccess {
  INode* node = nullptr;
  double speed = 0.0;  // x per tick
  int calls = 0;
  INode* getHairNode(KUtils::KaloCore*, KUtils::KRenderInstance*) override { return node; }
  void getHair(KUtils::KaloCore*, INode*, Object*, KUtils::HairModStrandData& d, TimeValue t, const Matrix3&) override {
    // The adapter may be handed data that was filled before, so it empties it first.
    d.release();
    calls++;
    const int n = kRows;
    // Only the sample at the shutter's opening, t = 0, has 5 knots; a later one has 3. Both
    // describe the same straight strand, so bringing them to one count does not change its shape.
    const int knots = t > 0 ? 3 : kKnots;
    int* kc = d.sourceStrands.knotCounts.create(n);
    Vector* p = d.strandSample.positions.create(n * knots);
    float* w = d.sourceStrands.widths.create(n * knots);
    int* ids = d.materialIds.create(n);
    for (int s = 0; s < n; s++) {
      kc[s] = knots;
      ids[s] = 10 + s;
      for (int k = 0; k < knots; k++) {
        p[s * knots + k] = Vector(strandX(s) + float(speed * double(t)), 0.0f, float(k) / float(knots - 1));
        w[s * knots + k] = kWidth;
      }
    }
    d.sourceStrands.computeOffsets();
  }
};

TEST(HairModRender, MovingHairFollowsItsSamples) {
  KUtils::testing::RenderSetup f;
  KUtils::KaloSequenceData* seq = f.core.getSequenceData();
  // Has to be on before the instance is made, as the test expects the moving kind of instance from
  // newHairModInstance.
  seq->moblur.on = 1;
  seq->moblur.geometrySamples = 1;  // still two samples
  f.core.getFrameData()->shutterOpen = 0.0;
  f.core.getFrameData()->shutterClose = 160.0;
  OrnatrixObject* object = new OrnatrixObject();
  INode* node = GetCOREInterface()->CreateObjectNode(object);
  MovingAccess access;
  access.node = node;
  access.speed = 0.1 / 160.0;  // 0.1 over the shutter
  KaloOrnatrixGeom geom;
  KUtils::KRenderInstance* inst = KUtils::newHairModInstance(&geom, node, &f.core, 0, &access, 1);
  auto* moving = dynamic_cast<KUtils::KaloHairModInstanceMoving*>(inst);
  ASSERT_NE(moving, nullptr);
  inst->frameBegin(0, &f.core);
  inst->compileGeometry(&f.core, f.scene);
  // One call for each of the two samples, at the opening and at the close.
  EXPECT_EQ(access.calls, 2);
  ASSERT_EQ(moving->samples.size(), 2u);
  // The end sample's 3 knots are resampled to the start's 5.
  EXPECT_TRUE(moving->samples[1]->consistent());
  EXPECT_EQ(moving->samples[1]->sourceStrands.knotCounts[0], kKnots);
  ASSERT_EQ(moving->scenePrimitives.size(), 1u);
  KUtils::HairModScenePrimitive& prim = *moving->scenePrimitives[0];
  struct Row {
    float time;
    // The shift grows evenly with time: half way through the shutter it is half of the 0.1 covered
    // in all.
    double shift;
  } rows[] = {{0.0f, 0.0}, {0.5f, 0.05}, {1.0f, 0.1}};
  for (const Row& row : rows) {
    // Through the middle of strand 1 where it is then, and beside where it
    // was at the opening.
    for (int side = 0; side < 2; side++) {
      const double x = strandX(1) + row.shift + (side ? 0.0 : 0.0);
      RayRecord r;
      // A ray 0.07 to the left of the strand passes its half width of 0.04 and must miss. At time
      // 1 it runs at x = -0.47, only 0.03 from where the strand stood at the opening, so strands
      // that failed to move would be hit.
      r.origin[0] = side ? strandX(1) + row.shift - 0.07 : x;
      r.origin[1] = -5.0;
      r.origin[2] = 0.6;
      r.dir = Vector(0, 1, 0);
      r.hitDist = r.tmax = 100.0;
      // The ray's time is a fraction of the shutter, 0 at the opening and 1 at the close, not a
      // number of ticks.
      r.time = row.time;
      const bool hit = prim.intersectRay(r) != 0;
      EXPECT_EQ(hit, side == 0) << "time " << row.time << " side " << side;
      if (!hit) continue;
      const KUtils::HairModHit h = prim.hitData(r);
      ASSERT_TRUE(h.valid);
      EXPECT_EQ(h.strand, 1);
      // The ray's height of 0.6 lies in segment 2 at 0.4 of its length: (2 + 0.4) / 4 = 0.6.
      EXPECT_NEAR((float(h.segment) + h.t) / float(kKnots - 1), 0.6f, 0.01f) << row.time;
    }
  }
  // The instance refers to the geometry, the node and the adapter, so it is ended and deleted
  // before the node goes.
  inst->renderEnd(&f.core);
  delete inst;
  node->Delete(0, 0);
}

// Upright strands moving along x with time; the times asked are kept.
struct SlidingAccess : KUtils::HairModAccess {
  INode* node = nullptr;
  double speed = 0.0;  // x per tick
  std::vector<TimeValue> asked;
  INode* getHairNode(KUtils::KaloCore*, KUtils::KRenderInstance*) override { return node; }
  void getHair(KUtils::KaloCore*, INode*, Object*, KUtils::HairModStrandData& d, TimeValue t, const Matrix3&) override {
    d.release();
    // The times are kept in the order of the calls, which the velocity test compares as well as
    // their values.
    asked.push_back(t);
    const int n = kRows;
    int* kc = d.sourceStrands.knotCounts.create(n);
    Vector* p = d.strandSample.positions.create(n * kKnots);
    float* w = d.sourceStrands.widths.create(n * kKnots);
    for (int s = 0; s < n; s++) {
      kc[s] = kKnots;
      for (int k = 0; k < kKnots; k++) {
        // The whole strand moves along x by the same amount, so its shape and height never change.
        p[s * kKnots + k] = Vector(strandX(s) + float(speed * double(t)), 0.0f, float(k) / float(kKnots - 1));
        w[s * kKnots + k] = kWidth;
      }
    }
    d.sourceStrands.computeOffsets();
  }
};

// What the object space of each hit answers.
struct MotionRecorder : KUtils::Shadeable {
  std::mutex lock;
  int hits = 0, noSpace = 0;
  float worstIdentity = 0.0f;
  // Lowest and highest start the wrong way round, so the first hit sets both in each axis.
  Vector minVelocity{1e9f, 1e9f, 1e9f}, maxVelocity{-1e9f, -1e9f, -1e9f};
  void shade(KaloInterface& ctx) override {
    KUtils::ObjectSpaceInterface* os = KUtils::getObjectSpace(ctx);
    std::lock_guard<std::mutex> g(lock);
    hits++;
    // A hit without an object space, or without the instance it belongs to, is counted and adds
    // nothing to the velocities.
    if (!os || !ctx.shadeInstance) {
      noSpace++;
    } else {
      const Vector p(float(ctx.hitPoint[0]), float(ctx.hitPoint[1]), float(ctx.hitPoint[2]));
      // The strands are given in world space, so going to object space or back should leave a
      // point where it is.
      worstIdentity = std::fmax(worstIdentity, (os->pointToObject(ctx, p) - p).length());
      worstIdentity = std::fmax(worstIdentity, (os->pointFromObject(ctx, p) - p).length());
      const Vector v = os->velocity(ctx);
      for (int a = 0; a < 3; a++) {
        minVelocity[a] = std::fmin(minVelocity[a], v[a]);
        maxVelocity[a] = std::fmax(maxVelocity[a], v[a]);
      }
    }
    ctx.result.setOpaqueBlack();
  }
};

TEST(HairModRender, AVelocityChannelTakesASampleEightTicksOnAndHitsMoveByIt) {
  struct Case {
    int alias;  // 0: no channel; 7 another channel
  } const cases[] = {{0}, {113}, {9199}, {7}};
  for (const Case& c : cases) {
    KUtils::testing::RenderSetup f;
    // The channel is added before frameBegin, where the instance decides whether to take a second
    // sample.
    if (c.alias) f.addChannel(c.alias);
    OrnatrixObject* object = new OrnatrixObject();
    INode* node = GetCOREInterface()->CreateObjectNode(object);
    SlidingAccess access;
    access.node = node;
    access.speed = 0.002;
    KaloOrnatrixGeom geom;
    KUtils::KRenderInstance* inst = KUtils::newHairModInstance(&geom, node, &f.core, 0, &access, 1);
    // Motion blur is left off here, so the static kind of instance is expected; the velocity comes
    // from an extra sample and not from moving primitives.
    auto* hair = dynamic_cast<KUtils::KaloHairModInstanceStatic*>(inst);
    ASSERT_NE(hair, nullptr);
    MotionRecorder rec;
    inst->shadeable = &rec;
    inst->frameBegin(160, &f.core);
    // Two of the ids are expected to bring the extra sample; 7 is there to show that a channel as
    // such does not.
    const bool velocity = c.alias == 113 || c.alias == 9199;
    // The later sample first, then the frame's.
    const std::vector<TimeValue> expected = velocity ? std::vector<TimeValue>{168, 160} : std::vector<TimeValue>{160};
    EXPECT_EQ(access.asked, expected) << c.alias;
    EXPECT_EQ(hair->velocitySample != nullptr, velocity) << c.alias;
    inst->compileGeometry(&f.core, f.scene);
    KUtils::KaloOrthoCamera cam;
    cam.setFrame(Vector(0, -6, 0.5f), Vector(0, 1, 0), Vector(0, 0, 1));
    cam.fieldWidth = 2.4f;
    f.core.getSequenceData()->camera = &cam;
    ASSERT_FALSE(f.render(60, 60).empty());
    f.core.getSequenceData()->camera = nullptr;
    ASSERT_GT(rec.hits, 50) << c.alias;
    EXPECT_EQ(rec.noSpace, 0) << "world space is the strands' object space";
    EXPECT_LT(rec.worstIdentity, 1e-6f);
    // The motion per frame: 0.002 a tick, 160 ticks a frame.
    const float vx = velocity ? float(0.002 * GetTicksPerFrame()) : 0.0f;
    // Lowest and highest are both held to the same value, so no single hit may have a velocity of
    // its own.
    EXPECT_NEAR(rec.minVelocity.x, vx, 1e-3f) << c.alias;
    EXPECT_NEAR(rec.maxVelocity.x, vx, 1e-3f) << c.alias;
    for (int a = 1; a < 3; a++) {
      EXPECT_NEAR(rec.minVelocity[a], 0.0f, 1e-5f) << c.alias;
      EXPECT_NEAR(rec.maxVelocity[a], 0.0f, 1e-5f) << c.alias;
    }
    inst->renderEnd(&f.core);
    EXPECT_EQ(hair->velocitySample, nullptr) << "released at the render's end";
    delete inst;
    node->Delete(0, 0);
  }
}

TEST(HairModRender, TheVelocitySampleIsCutForTheCameraWhenTheStrandsAre) {
  KUtils::testing::RenderSetup f;
  f.addChannel(113);
  f.core.getFrameData()->width = 200;
  f.core.getFrameData()->camToWorld.offs[1] = -5.0;
  struct Tessellating : SlidingAccess {
    void getHair(KUtils::KaloCore* core, INode* n, Object* o, KUtils::HairModStrandData& d, TimeValue t,
                 const Matrix3& tm) override {
      // The base call empties the data before filling it, so the tessellation settings are put in
      // afterwards.
      SlidingAccess::getHair(core, n, o, d, t, tm);
      d.dynamicTesselation = 1;
      d.edgeLength = 2.0f;
    }
  } access;
  OrnatrixObject* object = new OrnatrixObject();
  INode* node = GetCOREInterface()->CreateObjectNode(object);
  access.node = node;
  KaloOrnatrixGeom geom;
  KUtils::KRenderInstance* inst = KUtils::newHairModInstance(&geom, node, &f.core, 0, &access, 1);
  auto* hair = dynamic_cast<KUtils::KaloHairModInstanceStatic*>(inst);
  ASSERT_NE(hair, nullptr);
  inst->frameBegin(0, &f.core);
  ASSERT_NE(hair->velocitySample, nullptr);
  // Refers into the velocity sample, so it may be read only until renderEnd releases that sample.
  const KUtils::HairStrandTable& later = hair->velocitySample->tessellatedStrands;
  ASSERT_EQ(later.numStrands(), kRows);
  EXPECT_NE(later.knotCounts[0], kKnots) << "cut for the camera as the frame's strands are";
  // With equal counts, a knot in one sample has the knot of the same number in the other to be
  // compared with.
  EXPECT_EQ(later.knotCounts[0], hair->samples[0]->tessellatedStrands.knotCounts[0]);
  inst->renderEnd(&f.core);
  delete inst;
  node->Delete(0, 0);
}

// Two upright strands of length 1 at x = 0 and x = 4, cut for the camera.
struct TwoStrandsAccess : KUtils::HairModAccess {
  INode* node = nullptr;
  INode* getHairNode(KUtils::KaloCore*, KUtils::KRenderInstance*) override { return node; }
  void getHair(KUtils::KaloCore*, INode*, Object*, KUtils::HairModStrandData& d, TimeValue, const Matrix3&) override {
    d.release();
    int* kc = d.sourceStrands.knotCounts.create(2);
    Vector* p = d.strandSample.positions.create(2 * kKnots);
    float* w = d.sourceStrands.widths.create(2 * kKnots);
    for (int s = 0; s < 2; s++) {
      kc[s] = kKnots;
      for (int k = 0; k < kKnots; k++) {
        // Strand 0 stands in the middle of the view used below and strand 1 at x = 4, far past its
        // edge at 1.2.
        p[s * kKnots + k] = Vector(4.0f * float(s), 0.0f, float(k) / float(kKnots - 1));
        w[s * kKnots + k] = kWidth;
      }
    }
    d.sourceStrands.computeOffsets();
    d.dynamicTesselation = 1;
    d.edgeLength = 1.0f;
  }
};

TEST(HairModRender, TheCameraCutsStrandsOutsideItsViewCoarser) {
  // The knot counts of both strands, cut with and without a render camera
  // (whose view holds only the first).
  int counts[2][2] = {};
  // The first pass runs without a camera and the second with one.
  for (int withCamera = 0; withCamera < 2; withCamera++) {
    KUtils::testing::RenderSetup f;
    // The frame's width and camera position are the same in both passes, so a difference in the
    // counts can come only from the camera object.
    f.core.getFrameData()->width = 400;
    f.core.getFrameData()->camToWorld.offs[1] = -5.0;
    f.core.getFrameData()->camToWorld.offs[2] = 0.5;
    KUtils::KaloOrthoCamera cam;
    cam.setFrame(Vector(0, -5, 0.5f), Vector(0, 1, 0), Vector(0, 0, 1));
    cam.fieldWidth = 2.4f;
    cam.width = cam.height = 400;
    if (withCamera) f.core.getSequenceData()->camera = &cam;
    OrnatrixObject* object = new OrnatrixObject();
    INode* node = GetCOREInterface()->CreateObjectNode(object);
    TwoStrandsAccess access;
    access.node = node;
    KaloOrnatrixGeom geom;
    KUtils::KRenderInstance* inst = KUtils::newHairModInstance(&geom, node, &f.core, 0, &access, 1);
    auto* hair = dynamic_cast<KUtils::KaloHairModInstanceStatic*>(inst);
    ASSERT_NE(hair, nullptr);
    inst->frameBegin(0, &f.core);
    ASSERT_EQ(hair->samples.size(), 1u);
    const KUtils::HairStrandTable& t = hair->samples[0]->tessellatedStrands;
    ASSERT_EQ(t.numStrands(), 2);
    for (int s = 0; s < 2; s++) counts[withCamera][s] = t.knotCounts[s];
    // Cleared in both passes, since the camera ends with this turn of the loop while the setup
    // still exists.
    f.core.getSequenceData()->camera = nullptr;
    inst->renderEnd(&f.core);
    delete inst;
    node->Delete(0, 0);
  }
  // With very few knots, a cut to a quarter could not be told from rounding.
  EXPECT_GT(counts[0][0], 8) << "cut finely enough to tell";
  EXPECT_EQ(counts[1][0], counts[0][0]) << "in view: the same detail";
  EXPECT_LT(counts[1][1], counts[0][1]) << "out of view: coarser";
  // A strand has one piece fewer than knots, and adding 3 before dividing by 4 rounds up. If the
  // strand had 40 pieces without a camera, at most 10 + 1 = 11 would pass.
  EXPECT_LE(counts[1][1] - 1, (counts[0][1] - 1 + 3) / 4 + 1) << "a quarter of the pieces";
  // The callback itself: the frustum's distance, -1 without a camera.
  KUtils::KaloOrthoCamera cam;
  cam.setFrame(Vector(0, -5, 0.5f), Vector(0, 1, 0), Vector(0, 0, 1));
  cam.fieldWidth = 2.4f;
  KUtils::CameraFrustrumCallbackImpl none(nullptr), some(&cam);
  EXPECT_EQ(none.detailFactor(Vector(0, 0, 0)), -1.0f);
  // The field of 2.4 ends 1.2 from the middle, so a point at x = 4 lies 2.8 outside it; a point
  // within the view gives a negative value.
  EXPECT_NEAR(some.detailFactor(Vector(4, 0, 0.5f)), 4.0f - 1.2f, 1e-5f);
  EXPECT_LT(some.detailFactor(Vector(0, 0, 0.5f)), 0.0f);
}

// What hits carry of their instance: its surface properties and its id.
struct SurfaceRecorder : KUtils::Shadeable {
  std::mutex lock;
  // Sets keep each distinct value once, so a set of one element means that all hits agreed.
  std::set<const KUtils::KaloSurfaceProperties*> records;
  std::set<double> offsets;
  std::set<int> instanceIds;
  int hits = 0;
  void shade(KaloInterface& ctx) override {
    std::lock_guard<std::mutex> g(lock);
    hits++;
    records.insert(ctx.surfaceProperties);
    // A missing record still enters `records` as a null pointer and fails the comparison there;
    // only its offset is left out.
    if (ctx.surfaceProperties) offsets.insert(ctx.surfaceProperties->rayOffset);
    instanceIds.insert(KUtils::instanceIdOf(ctx));
    ctx.result.setOpaqueBlack();
  }
};

TEST(HairModRender, HitsCarryTheInstancesSurfacePropertiesAdjustedEachFrame) {
  HairScene s;
  SurfaceRecorder rec;
  s.f.core.getSettings().surfaceRayOffset = 0.05;
  s.start(&rec);
  ASSERT_NE(s.hairInstance(), nullptr);
  // Set once before the three frames. The ids are not cleared between them, so the last check
  // covers all of them together.
  s.inst->setInstanceID(17);
  KUtils::KaloOrthoCamera cam;
  cam.setFrame(Vector(0, -6, 0.5f), Vector(0, 1, 0), Vector(0, 0, 1));
  cam.fieldWidth = 2.4f;
  s.f.core.getSequenceData()->camera = &cam;
  for (double offset : {0.05, 0.25, -1.0}) {
    s.f.core.getSettings().surfaceRayOffset = offset;
    // The frame in progress is ended before the next begins; the new offset is picked up by
    // frameBegin.
    s.inst->frameEnd(&s.f.core);
    s.inst->frameBegin(0, &s.f.core);
    s.inst->compileGeometry(&s.f.core, s.f.scene);
    // Cleared so that each comparison sees the hits of its own frame and not the offsets of the
    // one before.
    rec.records.clear();
    rec.offsets.clear();
    ASSERT_FALSE(s.f.render(48, 48).empty());
    ASSERT_GT(rec.hits, 20);
    EXPECT_EQ(rec.records, std::set<const KUtils::KaloSurfaceProperties*>{&s.inst->surfaceProperties}) << offset;
    // A negative offset would start rays behind their hit: none.
    EXPECT_EQ(rec.offsets, std::set<double>{offset > 0.0 ? offset : 0.0}) << offset;
  }
  s.f.core.getSequenceData()->camera = nullptr;
  EXPECT_EQ(rec.instanceIds, std::set<int>{17});
}

}  // namespace
