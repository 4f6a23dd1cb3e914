// kalo-test: threads FurRender
// The fur rendered on a plane: hits marked as hair, W along the strands,
// the two ways to the core agreeing, the hit data, and the render object's
// geometry samples.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "furfixture.h"
#include "kalo/camera.h"
#include "kalo/flags.h"
#include "kalo/hairshadedata.h"
#include "kalo/interface.h"
#include "kalo/render.h"
#include "kalo/shade.h"
#include "kalo/shadedata.h"
#include "kalo/surfaceproperties.h"
#include "khair/hairpools.h"
#include "krender/globalcontext.h"
#include "krender/log.h"

using namespace furtest;
using KUtils::KaloInterface;
using KUtils::RayRecord;
using KUtils::Vector;

namespace {

// White, and what each hit it shades looked like.
struct Recorder : KUtils::Shadeable {
  std::mutex lock;
  int hits = 0, unflagged = 0;
  float worstW = 0.0f, worstUV = 0.0f, minW = 2.0f, maxW = -1.0f;
  int channel = 1, uvChannel = 0;
  std::set<int> materialIds;
  // The ids the context itself carries (core and host face), and the
  // instance ids the hits answer.
  std::set<int> contextMtlIds, instanceIds;
  // From the common hair shade data.
  int noHairData = 0, badSegment = 0, notUp = 0;
  float worstCoordinate = 0.0f;
  std::set<float> randoms;
  void shade(KaloInterface& ctx) override {
    auto* hair = ctx.shadeData ? static_cast<KUtils::KaloHairCommonShadeData*>(
                                     ctx.shadeData->getInterface(KUtils::ids::kHairCommonShadeData))
                               : nullptr;
    KUtils::HairShadingRecord record;
    float coordinate = -1.0f, random = -1.0f;
    int segment = -1;
    if (hair) {
      hair->getHairShadingRecord(ctx, record);
      coordinate = hair->getStrandCoordinate(ctx);
      random = hair->getStrandRandom(ctx, 3);
      segment = hair->getSegmentIndex(ctx);
    }
    const auto* data = dynamic_cast<const FurShadeData*>(ctx.shadeData);
    const int mtl = data ? data->getMaterialId(ctx) : -1;
    const Point3 uvw = ctx.UVW(channel);
    const double z = ctx.hitPoint[2];
    float uvError = 0.0f;
    if (uvChannel) {
      // The coordinates of the strand's root: about the hit's x and y on
      // upright strands.
      const Point3 uv = ctx.UVW(uvChannel);
      uvError = std::fmax(std::fabs(uv.x - float((ctx.hitPoint[0] + 1) * 0.5)),
                          std::fabs(uv.y - float((ctx.hitPoint[1] + 1) * 0.5)));
    }
    {
      std::lock_guard<std::mutex> g(lock);
      hits++;
      materialIds.insert(mtl);
      contextMtlIds.insert(ctx.mtlId);
      contextMtlIds.insert(ctx.mtlNum);
      instanceIds.insert(KUtils::instanceIdOf(ctx));
      if (!hair || std::string(hair->getInterfaceName()) != "EXT_KALO_COMMON_HAIR_SHADE_DATA") noHairData++;
      if (segment < 0 || segment > 3) badSegment++;
      // Upright strands: the direction is up, scaled by the strand's width.
      if (!(record.direction.z > 0.0f) || std::fabs(record.direction.x) > 1e-4f) notUp++;
      worstCoordinate = std::fmax(worstCoordinate, std::fabs(coordinate - float(z)));
      randoms.insert(random);
      if (!(ctx.hairFlags & kHairHitFlag)) unflagged++;
      worstW = std::fmax(worstW, std::fabs(uvw.z - float(z)));
      worstUV = std::fmax(worstUV, uvError);
      minW = std::fmin(minW, uvw.z);
      maxW = std::fmax(maxW, uvw.z);
    }
    ctx.result.setOpaqueBlack();
    ctx.result.color = KUtils::Color(1, 1, 1);
  }
};

// Seen from the side, level with the strands.
void renderSideOn(FurOnPlane& s, int size) {
  KUtils::KaloOrthoCamera cam;
  cam.setFrame(Vector(0, -6, 0.5f), Vector(0, 1, 0), Vector(0, 0, 1));
  cam.fieldWidth = 2.4f;
  s.f.core.getSequenceData()->camera = &cam;
  s.f.render(size, size);
  s.f.core.getSequenceData()->camera = nullptr;
}

// Hits of a grid of rays across the strands, from the side and from above.
std::vector<RayRecord> rayGrid(FurScenePrimitive& prim) {
  std::vector<RayRecord> out;
  for (int i = 0; i < 160; i++)
    for (int j = 0; j < 80; j++) {
      RayRecord r;
      const bool above = (i + j) % 2 == 1;
      if (above) {
        r.origin[0] = -1.0 + 2.0 * (i + 0.5) / 160;
        r.origin[1] = -1.0 + 2.0 * (j + 0.5) / 80;
        r.origin[2] = 3.0;
        r.dir = Vector(0.1f, 0.05f, -1.0f);
      } else {
        r.origin[0] = -1.0 + 2.0 * (i + 0.5) / 160;
        r.origin[1] = -4.0;
        r.origin[2] = (j + 0.5) / 80;
        r.dir = KUtils::safeNormalize(Vector(0.02f, 1.0f, 0.01f));
      }
      r.hitDist = r.tmax = 100.0;
      prim.intersectRay(r);
      out.push_back(r);
    }
  return out;
}

}  // namespace

TEST(FurRender, HitsAreHairWithWRunningRootToTip) {
  FurOnPlane s;
  Recorder rec;
  s.start(&rec);
  ASSERT_NE(s.inst->primitive, nullptr);
  // 2 faces of area 2: floor(2 x 150) + 1 strands each.
  EXPECT_EQ(s.inst->primitive->strandTotal(), 2 * 301);
  renderSideOn(s, 96);
  ASSERT_GT(rec.hits, 500);
  EXPECT_EQ(rec.unflagged, 0);
  // Upright strands of length 1: W is the height of the hit.
  EXPECT_LT(rec.worstW, 0.03f);
  EXPECT_LT(rec.minW, 0.05f);
  EXPECT_GT(rec.maxW, 0.95f);
  // The same hits through the common hair shade data.
  EXPECT_EQ(rec.noHairData, 0);
  EXPECT_EQ(rec.badSegment, 0);
  EXPECT_EQ(rec.notUp, 0);
  EXPECT_LT(rec.worstCoordinate, 0.03f);
  // One random per strand: many strands are seen, each random in [0, 1).
  EXPECT_GT(rec.randoms.size(), 50u);
  EXPECT_GE(*rec.randoms.begin(), 0.0f);
  EXPECT_LT(*rec.randoms.rbegin(), 1.0f);
}

TEST(FurRender, WOnAChannelTheMeshLacksAndTheRootsCoordinates) {
  FurOnPlane s;
  s.fur->blocks[kParamsBlock]->SetValue(kWChannel, 0, 3);
  Recorder rec;
  rec.channel = 3;
  rec.uvChannel = 1;
  s.start(&rec);
  renderSideOn(s, 64);
  ASSERT_GT(rec.hits, 200);
  EXPECT_LT(rec.worstW, 0.03f);
  // Channel 1 keeps the mesh's coordinates at the strand's root; strands
  // are 0.02 thick.
  EXPECT_LT(rec.worstUV, 0.02f);
}

TEST(FurRender, TheHairTreeAndTheFacesOnDemandHitTheSameStrands) {
  FurOnPlane s;
  Recorder rec;
  s.start(&rec);
  ASSERT_EQ(s.inst->path, FurPath::HairTree);
  const std::vector<RayRecord> tree = rayGrid(*s.inst->scenePrimitive);
  std::vector<FurHit> treeHits;
  std::vector<Vector> treeG, treeN;
  for (const RayRecord& r : tree) {
    treeHits.push_back(r.hitPrim ? s.inst->primitive->hitData(r) : FurHit());
    // As the scene asks: from the ray and the distance alone.
    RayRecord q;
    for (int a = 0; a < 3; a++) q.origin[a] = r.origin[a];
    q.dir = r.dir;
    q.hitDist = r.hitDist;
    treeG.push_back(r.hitPrim ? KUtils::safeNormalize(s.inst->scenePrimitive->geometricNormal(q)) : Vector(0, 0, 0));
    treeN.push_back(r.hitPrim ? KUtils::safeNormalize(s.inst->scenePrimitive->shadingNormal(q)) : Vector(0, 0, 0));
  }
  s.furNode->SetUserPropString(u"Kalo_FurOnDemand", u"1");
  s.frame();
  ASSERT_EQ(s.inst->path, FurPath::OnDemand);
  const std::vector<RayRecord> faces = rayGrid(*s.inst->scenePrimitive);
  ASSERT_EQ(tree.size(), faces.size());
  int agree = 0, hits = 0, sameStrand = 0;
  for (std::size_t i = 0; i < tree.size(); i++) {
    const bool a = tree[i].hitPrim != nullptr, b = faces[i].hitPrim != nullptr;
    if (a == b) agree++;
    if (!a || !b) continue;
    hits++;
    EXPECT_NEAR(tree[i].hitDist, faces[i].hitDist, 1e-4);
    const FurHit h = s.inst->primitive->hitData(faces[i]);
    ASSERT_TRUE(h.valid);
    // The same source face, segment and root on both ways.
    if (h.face == treeHits[i].face && h.segment == treeHits[i].segment && h.root[0] == treeHits[i].root[0] &&
        h.root[1] == treeHits[i].root[1])
      sameStrand++;
    EXPECT_NEAR(h.t, treeHits[i].t, 1e-3f);
    // Both ways give the ribbon's normal facing the ray, and one tube
    // normal.
    RayRecord q;
    for (int a = 0; a < 3; a++) q.origin[a] = faces[i].origin[a];
    q.dir = faces[i].dir;
    q.hitDist = faces[i].hitDist;
    const Vector g = KUtils::safeNormalize(s.inst->scenePrimitive->geometricNormal(q));
    const Vector n = KUtils::safeNormalize(s.inst->scenePrimitive->shadingNormal(q));
    EXPECT_LT(KUtils::dot(treeG[i], q.dir), 0.0f);
    EXPECT_GT(KUtils::dot(g, treeG[i]), 0.99f);
    EXPECT_GT(KUtils::dot(n, treeN[i]), 0.99f);
  }
  EXPECT_GT(hits, 1000);
  EXPECT_GE(double(agree), 0.999 * double(tree.size()));
  EXPECT_GE(double(sameStrand), 0.999 * double(hits));
}

TEST(FurRender, OnDemandFacesExpandAndCollapseThroughTheirServer) {
  FurOnPlane s;
  s.furNode->SetUserPropString(u"Kalo_FurOnDemand", u"1");
  Recorder rec;
  s.start(&rec);
  renderSideOn(s, 48);
  EXPECT_GT(rec.hits, 100);
  EXPECT_EQ(rec.unflagged, 0);
  ASSERT_NE(s.inst->server, nullptr);
  EXPECT_GT(s.inst->server->peakBytes(), 0);
  // Every knot block goes back with the collapse.
  s.inst->server->collapseAll(0);
  EXPECT_EQ(s.inst->server->bytesHeld(), 0);
  EXPECT_EQ(s.inst->primitive->knotPool().blocksMade(), 0);
  EXPECT_EQ(KUtils::staticStrandPool().getBlockCount(), 0);
  EXPECT_EQ(KUtils::staticSegmentLinePool().getBlockCount(), 0);
}

TEST(FurRender, ASourceLessFurRendersNothingAndRecovers) {
  FurOnPlane s;
  INode* source = s.source;
  s.fur->blocks[kParamsBlock]->SetValue(kSourceNode, 0, static_cast<INode*>(nullptr));
  Recorder rec;
  s.start(&rec);
  EXPECT_EQ(s.inst->primitive, nullptr);
  EXPECT_EQ(s.inst->sceneIndex, -1);
  s.fur->blocks[kParamsBlock]->SetValue(kSourceNode, 0, source);
  s.fur->renderBegin(0, &s.f.core);
  s.frame();
  EXPECT_NE(s.inst->primitive, nullptr);
  EXPECT_GE(s.inst->sceneIndex, 0);
}

TEST(FurRender, HitsAnswerTheirMaterialAndInstanceIds) {
  struct Case {
    bool override;
    int instanceId;
    std::set<int> ids;
  } const cases[] = {
      {false, 3, {0, 4}},  // face 0 carries id 4, face 1 id 0
      {true, 12, {2}},     // override_mtlID 3, zero-based
  };
  for (const Case& c : cases) {
    FurOnPlane s;
    s.fur->blocks[kParamsBlock]->SetValue(kOverrideMtlIdOn, 0, c.override ? 1 : 0);
    s.fur->blocks[kParamsBlock]->SetValue(kOverrideMtlId, 0, 3);
    Recorder rec;
    s.start(&rec);
    s.inst->setInstanceID(c.instanceId);
    renderSideOn(s, 48);
    EXPECT_EQ(rec.materialIds, c.ids) << c.override;
    // What the material and the maps read of the context.
    EXPECT_EQ(rec.contextMtlIds, c.ids) << c.override;
    EXPECT_EQ(rec.instanceIds, std::set<int>{c.instanceId}) << c.override;
  }
}

TEST(FurRender, StrandRandomsAreOnePerStrandAndSeed) {
  EXPECT_EQ(FurShadeData::strandRandom(7, 1), FurShadeData::strandRandom(8, 0));
  EXPECT_EQ(FurShadeData::strandRandom(-3, 5), FurShadeData::strandRandom(2, 0));
  constexpr int kN = 20000, kBins = 20;
  std::vector<int> bins(kBins, 0);
  for (int s = 0; s < kN; s++) {
    const float r = FurShadeData::strandRandom(s, 0);
    ASSERT_GE(r, 0.0f);
    ASSERT_LT(r, 1.0f);
    bins[std::size_t(r * kBins)]++;
  }
  double chi2 = 0;
  const double e = double(kN) / kBins;
  for (int b : bins) chi2 += (b - e) * (b - e) / e;
  // 19 degrees of freedom: p < 0.001 beyond 43.8.
  EXPECT_LT(chi2, 43.8);
}

TEST(FurRender, MotionBlurSamplesTheIntervalsEnds) {
  FurOnPlane s;
  Recorder rec;
  s.start(&rec);
  KUtils::KaloSequenceData* seq = s.f.core.getSequenceData();
  KUtils::KaloFrameData* frame = s.f.core.getFrameData();
  ASSERT_NE(frame, nullptr);
  seq->moblur.on = 1;
  seq->moblur.geometrySamples = 1;
  frame->shutterOpen = 40.0;
  frame->shutterClose = 200.0;
  s.fur->frameBegin(120, &s.f.core);
  EXPECT_EQ(s.fur->sampleTimes, (std::vector<TimeValue>{40, 200}));
  ASSERT_EQ(s.fur->sampleMeshes.size(), 2u);
  EXPECT_EQ(s.fur->sampleMeshes[1]->numFaces(), 2);
  seq->moblur.on = 0;

  s.fur->buildGeometrySamples(nullptr, 0.0, 160.0, 3, nullptr);
  ASSERT_EQ(s.fur->sampleTimes, (std::vector<TimeValue>{0, 80, 160}));
  struct Case {
    TimeValue t;
    int sample;
  } const cases[] = {{-50, 0}, {0, 0}, {39, 0}, {40, 1}, {119, 1}, {120, 2}, {160, 2}, {1000, 2}};
  for (const Case& c : cases) EXPECT_EQ(s.fur->findGeometrySample(c.t), c.sample) << c.t;
}

TEST(FurRender, AnOverflowingFaceIsToldOnceAndGetsOneStrand) {
  FurOnPlane s(1.0f);
  // A plane 2e5 across: each face's area (2e10) passes 2^31 - 1.
  Mesh& m = static_cast<TriObject*>(s.source->GetObjectRef())->GetMesh();
  for (int v = 0; v < m.getNumVerts(); v++) m.setVert(v, m.getVert(v) * 1e5f);
  s.furNode->SetName(u"Fuzzy");
  KUtils::KaloLog log;
  s.f.core.setProgressCallback(&log);
  Recorder rec;
  s.start(&rec);
  ASSERT_NE(s.inst->primitive, nullptr);
  EXPECT_EQ(s.inst->primitive->strandTotal(), 2);
  // The table is written from the same counts: the message is not given
  // again, and no more strands are written than counted.
  s.inst->primitive->buildStrandTable();
  EXPECT_EQ(s.inst->primitive->strandTable().numStrands(), 2);
  int told = 0;
  for (const auto& m : log.messages())
    if (m.text == "[Fuzzy] Maximum fur strand number exceeded! Number of strands per face set to 1.") {
      told++;
      EXPECT_EQ(m.level, KUtils::levelWarning);
    }
  EXPECT_EQ(told, 2);  // once for each of the two faces
  s.f.core.setProgressCallback(nullptr);
}

TEST(FurRender, TheStrandTableHoldsEveryStrandOnce) {
  FurOnPlane s(20.0f);
  Recorder rec;
  s.start(&rec);
  StaticFurPrimitive& p = *s.inst->primitive;
  const KUtils::HairStrandTable& t = p.strandTable();
  ASSERT_EQ(t.numStrands(), p.strandTotal());
  ASSERT_EQ(t.numStrands(), 2 * 41);
  std::set<std::pair<int, float>> roots;
  for (int i = 0; i < t.numStrands(); i++) {
    EXPECT_EQ(t.knotCounts[i], 5);
    EXPECT_EQ(t.firstKnots[i], 5 * i);
    // Knot 0 is the root, on the face the table names.
    const float* w = p.tableStrandRoot(i);
    const int face = p.tableStrandFace(i);
    ASSERT_TRUE(face == 0 || face == 1);
    Vector c[3], n[3];
    p.faceCorners(face, c, n);
    const Vector root = c[0] * w[0] + c[1] * w[1] + c[2] * w[2];
    EXPECT_NEAR((t.positions[5 * i] - root).length(), 0.0f, 1e-5f);
    // Widths are the strands' diameters: twice the thickness.
    EXPECT_NEAR(t.widths[5 * i], 0.04f, 1e-6f);
    EXPECT_TRUE(roots.insert({face, w[1]}).second);
  }
}

TEST(FurRender, LevelsOfDetailAreMeasuredFromTheFramesCamera) {
  // While the host renders, the core's frame data is the last frame's (or
  // none at all): the camera is the renderer's frame information's.
  const Vector near(0, 0, 3), far(0, 0, 500);
  struct Case {
    const char* name;
    bool hostRenders;
    Vector frameInfo, coreFrame, expected;
  } const cases[] = {
      {"host, near", true, near, far, near},
      {"host, far", true, far, near, far},
      {"core, near", false, far, near, near},
      {"core, far", false, near, far, far},
  };
  int strands[2] = {-1, -1};  // near, far
  for (const Case& c : cases) {
    FurOnPlane s(150.0f);
    IParamBlock2* p = s.fur->blocks[kParamsBlock];
    p->SetValue(kLodOn, 0, 1);
    p->SetValue(kLodStartDistance, 0, 2.0f);
    p->SetValue(kLodRate, 0, 1.0f);
    for (int a = 0; a < 3; a++) s.f.core.getFrameData()->camToWorld.offs[a] = c.coreFrame[a];
    if (c.hostRenders) {
      ASSERT_EQ(s.f.session.begin(s.f.scene, 0), 1);
      // A camera at the position looking down at the plane.
      s.f.session.globalContext().frame.worldToCam =
          TransMatrix(Point3(c.frameInfo.x, c.frameInfo.y, c.frameInfo.z)).Inverse();
    }
    Recorder rec;
    s.start(&rec);
    const Vector got = s.inst->primitive->cameraPosition;
    EXPECT_NEAR((got - c.expected).length(), 0.0f, 1e-4f) << c.name;
    const int total = s.inst->primitive->strandTotal();
    int& seen = strands[c.expected.z == near.z ? 0 : 1];
    // Both sources give the same fur for the same camera.
    if (seen >= 0) {
      EXPECT_EQ(total, seen) << c.name;
    }
    seen = total;
    if (c.hostRenders) s.f.session.end();
  }
  // Thinned to about a half at 3 units, to next to nothing at 500.
  EXPECT_GT(strands[0], 100);
  EXPECT_LT(strands[1], strands[0] / 20);
}

namespace {

// The surface properties fur hits carry, and where a ray spawned from
// them starts.
struct SurfaceRecorder : KUtils::Shadeable {
  std::mutex lock;
  int hits = 0;
  std::set<const KUtils::KaloSurfaceProperties*> records;
  std::set<double> offsets, spawnStarts;
  void shade(KaloInterface& ctx) override {
    KUtils::KaloContext* child =
        ctx.newSpawnContext(KUtils::raykind::kSpawned, KUtils::Color(1.0f), 0x8002, Vector(0, 0, 1));
    const double start = child->tmin;
    child->releaseContext();
    {
      std::lock_guard<std::mutex> g(lock);
      hits++;
      records.insert(ctx.surfaceProperties);
      if (ctx.surfaceProperties) offsets.insert(ctx.surfaceProperties->rayOffset);
      spawnStarts.insert(start);
    }
    ctx.result.setOpaqueBlack();
  }
};

}  // namespace

TEST(FurRender, HitsCarryTheInstancesSurfacePropertiesOfTheFrame) {
  for (const bool onDemand : {false, true}) {
    FurOnPlane s;
    if (onDemand) s.furNode->SetUserPropString(u"Kalo_FurOnDemand", u"1");
    SurfaceRecorder rec;
    s.f.core.getSettings().surfaceRayOffset = 0.05;
    s.start(&rec);
    // Each frame's setting reaches the frame's hits.
    for (const double offset : {0.05, 0.2}) {
      s.f.core.getSettings().surfaceRayOffset = offset;
      s.frame();
      rec.records.clear();
      rec.offsets.clear();
      rec.spawnStarts.clear();
      rec.hits = 0;
      renderSideOn(s, 32);
      ASSERT_GT(rec.hits, 20) << onDemand;
      EXPECT_EQ(rec.records, std::set<const KUtils::KaloSurfaceProperties*>{&s.inst->surfaceProperties}) << onDemand;
      EXPECT_EQ(rec.offsets, std::set<double>{offset}) << onDemand;
      EXPECT_EQ(rec.spawnStarts, std::set<double>{offset}) << onDemand;
    }
  }
}
