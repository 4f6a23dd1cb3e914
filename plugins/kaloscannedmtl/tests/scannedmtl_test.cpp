// The scanned material and its BSDF at single shading points: the host
// material's binding, settings and scene version, and the BSDF's values,
// coat and sampling against its reported density.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "hostentry/assetrecorder.h"
#include "kalotest/tempfolder.h"
#include "krender/log.h"
#include "materials_testing.h"
#include "max/core/hold.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "max/scene/triobject.h"
#include "max/ui/pickmode.h"
#include "max/ui/pickview.h"
#include "max/ui/viewexp.h"
#include "scanned/holdercache.h"
#include "scanned/scanfile.h"
#include "scannedmtl.h"
#include "scantesting.h"
#include "threadpool.h"
#include "win32/driver.h"

using namespace KaloScanned;
using KaloMaterialsTesting::TestContext;
using KColor = KUtils::Color;
using KUtils::Vector;
using MatScanned::SyntheticScan;

namespace {

// A material bound to a synthesised file, its render begun with one pool.
class Bound {
 public:
  explicit Bound(const SyntheticScan& scan, std::function<void(IParamBlock2&)> params = nullptr) {
    path = ScanTest::writeScan(dir, "m.klscan", scan);
    mtl = new ScannedMaterial();
    pb().SetValue(kFilename, 0, MSTR::FromUTF8(path).data());
    if (params) params(pb());
    Interval v = FOREVER;
    mtl->Update(0, v);
    mtl->renderBegin(0, nullptr);
  }
  ~Bound() {
    mtl->renderEnd(nullptr);
    mtl->DeleteMe();
  }
  IParamBlock2& pb() { return *mtl->GetParamBlock(0); }
  // The BSDF of a point of the plane z = 0 seen along `ray`.
  ScannedBSDF* at(TestContext& rc, const Vector& ray, int backSide = 0) {
    rc.normal = rc.gnormal = rc.origNormal = Vector(0, 0, 1);
    rc.rayDir = normalize(ray);
    rc.backSide = backSide;
    rc.hitState = 1;
    rc.hitDist = 5.0;
    KUtils::BSDFSampler* b = mtl->getBSDF(rc, 0);
    return b ? static_cast<ScannedBSDF*>(b) : nullptr;
  }

  KaloTest::TempFolder dir;
  std::string path;
  ScannedMaterial* mtl;
};

Vector polar(float thetaDeg, float phiDeg) {
  const float t = thetaDeg * float(M_PI) / 180, p = phiDeg * float(M_PI) / 180;
  return Vector(std::sin(t) * std::cos(p), std::sin(t) * std::sin(p), std::cos(t));
}

}  // namespace

TEST(ScannedMtl, MeanColourTimesDirectMultiplier) {
  // A constant-colour file in mean-colour mode: every light direction above
  // the surface, to grazing, gives the colour times the direct multiplier.
  SyntheticScan s;
  Bound b(s, [](IParamBlock2& p) {
    p.SetValue(kPlain, 0, 1);
    p.SetValue(kDirectMul, 0, 2.5f);
  });
  EXPECT_EQ(b.mtl->renderSettings().mappingMode, 1);
  TestContext rc;
  for (const Vector& ray : {Vector(0, 0, -1), polar(140, 30), polar(170, 250)}) {
    ScannedBSDF* f = b.at(rc, ray);
    ASSERT_TRUE(f && f->getBRDF(0));
    for (float th : {0.0f, 20.0f, 45.0f, 70.0f, 80.0f, 85.0f, 89.0f})
      for (float ph : {0.0f, 100.0f, 230.0f}) {
        KColor light(1.0f), orig(1.0f);
        const Vector d = polar(th, ph);
        const KColor c = f->eval(rc, d, light, orig, 1e18f, 1);
        // The file sees light along its surface (its grazing flag): below a
        // cosine of 0.15 the shots fade out with it.
        const float fade = d.z < 0.15f ? d.z / 0.15f : 1.0f;
        for (int k = 0; k < 3; k++) EXPECT_NEAR(c[k], s.color[k] * 2.5f * fade, 2e-5f) << th << " " << ph;
        EXPECT_EQ(light, KColor(0.0f));
        EXPECT_EQ(orig, KColor(0.0f));
      }
    // Below the shading normal: black on a one-sided material.
    KColor light(1.0f), orig(1.0f);
    EXPECT_EQ(f->eval(rc, polar(100, 0), light, orig, 1e18f, 1), KColor(0.0f));
    b.mtl->releaseBSDF(rc, f);
  }
  // A back face of a one-sided material gets no BRDF.
  ScannedBSDF* back = b.at(rc, Vector(0, 0, 1), 1);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->getBRDF(1), nullptr);
  b.mtl->releaseBSDF(rc, back);
}

TEST(ScannedMtl, EvalFlagsAndCorrections) {
  SyntheticScan s;
  s.pattern = true;
  s.imageSize = 8;
  Bound b(s, [](IParamBlock2& p) { p.SetValue(kSaturation, 0, 0.0f); });
  TestContext rc;
  ScannedBSDF* f = b.at(rc, polar(160, 10));
  ASSERT_TRUE(f);
  KColor light(1.0f), orig(0.5f);
  // Bit 1 without bit 0: black, both lights cleared.
  EXPECT_EQ(f->eval(rc, polar(30, 0), light, orig, 1e18f, 2), KColor(0.0f));
  EXPECT_EQ(light, KColor(0.0f));
  EXPECT_EQ(orig, KColor(0.0f));
  // Saturation 0: grey. Random directions never give negative light.
  std::mt19937 g(4);
  std::uniform_real_distribution<float> u(0, 1);
  int lit = 0;
  for (int i = 0; i < 2000; i++) {
    KColor l(1.0f), o(1.0f);
    const Vector d = polar(89.9f * u(g), 360 * u(g));
    const KColor c = f->eval(rc, d, l, o, 2.0f * u(g), 3);
    ASSERT_GE(std::min(c.r, std::min(c.g, c.b)), 0.0f);
    ASSERT_TRUE(std::isfinite(c.r + c.g + c.b));
    EXPECT_NEAR(c.r, c.g, 1e-5f);
    EXPECT_NEAR(c.g, c.b, 1e-5f);
    if (c.r > 0) lit++;
  }
  EXPECT_GT(lit, 1500);
  b.mtl->releaseBSDF(rc, f);
}

TEST(ScannedMtl, CoatAtNormalIncidence) {
  SyntheticScan s;
  s.preset0 = 1.5f;
  s.extraRecords = [](MatScanned::ScanFileWriter& w) {
    MatScanned::PresetValue p[16];
    MatScanned::DataHolder::defaultPreset(p);
    p[0].f = 1.5f;
    p[12].f = 3.0f;
    w.tag(12);
    w.i32(64);
    w.raw(p, 64);
  };
  Bound b(s);
  // The file's preset set the index of refraction.
  EXPECT_FLOAT_EQ(b.pb().GetFloat(kCcIor), 1.5f);
  EXPECT_FLOAT_EQ(b.mtl->renderSettings().coatIOR, 1.5f);
  TestContext rc;
  ScannedBSDF* f = b.at(rc, Vector(0, 0, -1));
  ASSERT_TRUE(f);
  EXPECT_NEAR(f->coatWeight, 0.04f * 3.0f, 1e-6f);
  EXPECT_NEAR(f->coatDirection.z, 1.0f, 1e-6f);
  // A point light on the mirror direction adds the highlight with weight
  // 1000 in place of the delta density.
  KColor light(1.0f), orig(1.0f);
  const KColor c = f->eval(rc, Vector(0, 0, 1), light, orig, 1e18f, 1);
  EXPECT_GT(c.r, 100.0f);
  b.mtl->releaseBSDF(rc, f);
  // An index of 1.001 is no coat; a coat disabled by ccenable is none.
  b.pb().SetValue(kCcIor, 0, 1.001f);
  Interval v = FOREVER;
  b.mtl->Update(0, v);
  f = b.at(rc, Vector(0, 0, -1));
  EXPECT_EQ(f->coatWeight, -1.0f);
  b.mtl->releaseBSDF(rc, f);
}

TEST(ScannedMtl, FileWithoutCoatKeepsCoatOff) {
  // A file whose clear-coat index is exactly 1.0 leaves coatIOR at 1.0
  // whatever ccior and ccenable say.
  Bound b(SyntheticScan{}, [](IParamBlock2& p) { p.SetValue(kCcIor, 0, 1.5f); });
  EXPECT_EQ(b.mtl->renderSettings().coatIOR, 1.0f);
}

TEST(ScannedMtl, SettingsFromParameters) {
  Bound b(SyntheticScan{}, [](IParamBlock2& p) {
    p.SetValue(kSubdivs, 0, 8);
    p.SetValue(kGamma, 0, 2.0f);
    p.SetValue(kTraceDepth, 0, -1);
  });
  const auto& s = b.mtl->renderSettings();
  EXPECT_EQ(s.samples, 64);
  EXPECT_FLOAT_EQ(s.colorPower, 0.5f);
  EXPECT_EQ(s.traceDepth, -1);
  EXPECT_EQ(s.mapChannel, 1);
  EXPECT_FLOAT_EQ(s.tileSize, 0.066f);
  // Naming a missing file unbinds it and leaves the settings as they were.
  b.pb().SetValue(kFilename, 0, u"/nonexistent/file.klscan");
  b.pb().SetValue(kSubdivs, 0, 2);
  Interval v = FOREVER;
  b.mtl->Update(0, v);
  EXPECT_EQ(s.samples, 64);
  EXPECT_EQ(s.holder, nullptr);
  TestContext rc;
  EXPECT_EQ(b.at(rc, Vector(0, 0, -1)), nullptr);
}

// The identifier under which a material's rays draw their samples follows
// its name: a material of the same name made again (elsewhere in memory)
// draws the same samples, so a scene renders alike run after run; another
// name draws others.
TEST(ScannedMtl, SamplerIdentifierFollowsTheName) {
  const auto idOf = [](const char16_t* name, int padding) {
    std::vector<std::unique_ptr<char[]>> moved;  // moves the next material elsewhere
    for (int i = 0; i < padding; i++) moved.emplace_back(new char[sizeof(ScannedMaterial)]);
    Bound b(SyntheticScan{});
    b.mtl->SetName(name);
    b.mtl->renderEnd(nullptr);
    b.mtl->renderBegin(0, nullptr);
    return b.mtl->renderSettings().samplerId;
  };
  const int cloth = idOf(u"cloth", 0);
  EXPECT_EQ(idOf(u"cloth", 3), cloth);
  EXPECT_EQ(idOf(u"cloth", 17), cloth);
  EXPECT_NE(idOf(u"coated", 0), cloth);
  EXPECT_GE(cloth, 0);
  EXPECT_GE(idOf(u"", 0), 0);
}

TEST(ScannedMtl, DepthAndSampling) {
  Bound b(SyntheticScan{}, [](IParamBlock2& p) {
    p.SetValue(kTraceDepth, 0, 5);
    p.SetValue(kSubdivs, 0, 0);
  });
  TestContext rc;
  struct Case {
    int depth;
    bool noSampling;
  };
  for (const Case& c : {Case{5, true}, Case{4, false}}) {
    rc.rayDepth = c.depth;
    ScannedBSDF* f = b.at(rc, Vector(0, 0, -1));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->noSampling, c.noSampling) << c.depth;
    int id = 0;
    // subdivs 0: no reflection samples.
    EXPECT_EQ(f->getNewContext(rc, id, 1), nullptr);
    b.mtl->releaseBSDF(rc, f);
  }
}

TEST(ScannedMtl, PoolReusesOneBlock) {
  Bound b(SyntheticScan{});
  TestContext rc;
  for (int i = 0; i < 100; i++) {
    ScannedBSDF* f = b.at(rc, Vector(0, 0, -1));
    ASSERT_TRUE(f);
    b.mtl->releaseBSDF(rc, f);
  }
  b.mtl->releaseBSDF(rc, nullptr);
  EXPECT_EQ(b.mtl->pools().blockCount(0), 1);
  EXPECT_EQ(b.mtl->pools().inUse(0), 0);
}

TEST(ScannedMtl, TwoMaterialsShareTheirFile) {
  KaloTest::TempFolder dir;
  const std::string path = ScanTest::writeScan(dir, "s.klscan", SyntheticScan{});
  ScanTest::LogCapture log;
  auto* a = new ScannedMaterial();
  auto* c = new ScannedMaterial();
  a->GetParamBlock(0)->SetValue(kFilename, 0, MSTR::FromUTF8(path).data());
  c->GetParamBlock(0)->SetValue(kFilename, 0, MSTR::FromUTF8(path).data());
  ASSERT_EQ(a->renderSettings().holder, c->renderSettings().holder);
  EXPECT_EQ(a->renderSettings().holder->refCount, 2);
  EXPECT_EQ(log.countOf("holder found " + path + "\n"), 1);
  Interval v = FOREVER;
  a->Update(0, v);
  EXPECT_EQ(log.countOf("skip load\n"), 1);
  a->DeleteMe();
  EXPECT_EQ(log.countOf("scanmat: unload"), 0);
  c->DeleteMe();
  EXPECT_EQ(log.countOf("scanmat: unload " + path + "\n"), 1);
}

TEST(ScannedMtl, TheDataFileReachesAssetTracking) {
  auto* m = new ScannedMaterial();
  KaloHostEntry::testing::AssetRecorder none;
  m->EnumAuxFiles(none, 0);
  EXPECT_TRUE(none.paths.empty());
  m->GetParamBlock(0)->SetValue(kFilename, 0, u"/scans/leather.kscan");
  KaloHostEntry::testing::AssetRecorder byPath, tracker;
  m->EnumAuxFiles(byPath, 0);
  ASSERT_EQ(byPath.paths.size(), 1u);
  EXPECT_EQ(byPath.paths[0].first, MSTR(u"/scans/leather.kscan"));
  EXPECT_EQ(byPath.paths[0].second, 7);
  tracker.repathTo = MSTR(u"/archive/leather.kscan");
  m->EnumAuxFiles(tracker, FILE_ENUM_ACCESSOR_INTERFACE);
  ASSERT_EQ(tracker.accessors.size(), 1u);
  EXPECT_TRUE(tracker.accessors[0].input);
  EXPECT_EQ(MSTR(m->GetParamBlock(0)->GetStr(kFilename, 0)), MSTR(u"/archive/leather.kscan"));
  m->DeleteMe();
}

TEST(ScannedMtl, OldScenesConvertThePlainOption) {
  auto saved = [](ScannedMaterial& m, bool withVersion) {
    MemorySave s;
    if (withVersion) {
      m.Save(&s);
    } else {
      s.BeginChunk(KaloMaterials::kMtlBaseChunk);
      m.MtlBase::Save(&s);
      s.EndChunk();
    }
    return s.Bytes();
  };
  struct Case {
    bool withVersion;
    int nouv;
    int plain;
  };
  for (const Case& c : {Case{false, 1, 2}, Case{false, 0, 1}, Case{true, 1, 1}}) {
    auto* src = new ScannedMaterial();
    const std::vector<unsigned char> bytes = saved(*src, c.withVersion);
    src->DeleteMe();
    ScanTest::LogCapture log;
    auto* m = new ScannedMaterial();
    m->GetParamBlock(0)->SetValue(kPlain, 0, 1);
    m->GetParamBlock(0)->SetValue(kNoUV, 0, c.nouv);
    MemoryLoad load(bytes.data(), bytes.size());
    ASSERT_EQ(m->Load(&load), IO_OK);
    load.RunPostLoadCallbacks();
    EXPECT_EQ(m->GetParamBlock(0)->GetInt(kPlain), c.plain) << c.withVersion << c.nouv;
    EXPECT_EQ(m->sceneVersion(), c.withVersion ? 1 : 0);
    EXPECT_EQ(log.countOf("scene ver0 converted plain option\n"), c.plain == 2 ? 1 : 0);
    m->DeleteMe();
  }
}

TEST(ScannedMtl, SampledDirectionsFollowTheReportedDensity) {
  // Chi-square of the shot-distribution sampling against its density: the
  // directions drawn for a view fall into coarse bins (8 elevation bands x
  // 16 azimuth sectors of cells) as the density times the cells' shares
  // says, for views from the normal to grazing.
  KaloTest::TempFolder dir;
  SyntheticScan s;
  s.pattern = true;
  s.imageSize = 8;
  MatScanned::DataHolder h;
  ASSERT_TRUE(MatScanned::load(h, ScanTest::writeScan(dir, "c.klscan", s).c_str()));
  const int n = h.shots.count - 1;
  for (float theta : {0.0f, 40.0f, 75.0f, 88.0f}) {
    const Vector view = polar(theta, 60);
    const int cell = MatScanned::directionToCell(view);
    float cdf[MatScanned::kMaxRegularShots];
    for (int i = 0; i < n; i++) cdf[i] = h.shotWeights[std::size_t(n) * cell + i] / 65535.0f;
    std::vector<double> expected(128, 0.0), seen(128, 0.0);
    double total = 0.0;
    for (int c = 0; c < MatScanned::kCellCount; c++) {
      float share;
      MatScanned::cellDirection(c, nullptr, &share);
      const double p = double(KUtils::KaloScannedMtl::lightShotPdf(h, c, cdf)) * share;
      expected[std::size_t((c >> 10) / 32 * 16 + (c & 1023) / 64)] += p;
      total += p;
    }
    // The density integrates to the probability the last shot reaches.
    EXPECT_NEAR(total, cdf[n - 1], 2e-3) << theta;
    const int N = 200000;
    std::mt19937 g(unsigned(theta * 10));
    std::uniform_real_distribution<float> u(0, 1);
    for (int i = 0; i < N; i++) {
      float pdf;
      const Vector d = KUtils::KaloScannedMtl::sampleShotDirection(h, cdf, u(g) * cdf[n - 1], u(g), pdf);
      ASSERT_GT(pdf, 0.0f);
      ASSERT_GE(d.z, 0.0f);
      // The cell whose corner the direction is (the direction rule's
      // integer arctangent would move some of them a few sectors).
      const double w = M_PI / 512;
      const int band = int(std::lround(std::asin(std::min(1.0f, d.z)) / w));
      const int sector = int(std::lround(std::atan2(double(d.y), double(d.x)) / w + 2048)) % 1024;
      const int c = sector + 1024 * band;
      seen[std::size_t((c >> 10) / 32 * 16 + (c & 1023) / 64)] += 1;
    }
    double chi2 = 0.0;
    int dof = 0;
    for (int k = 0; k < 128; k++) {
      const double e = expected[k] / total * N;
      if (e < 5) continue;
      chi2 += (seen[k] - e) * (seen[k] - e) / e;
      dof++;
    }
    // Well above the 99.9% point of the distribution for dof degrees of
    // freedom only when the sampling disagrees with the density.
    EXPECT_LT(chi2, dof + 4.5 * std::sqrt(2.0 * dof)) << theta << " dof " << dof;
  }
}

TEST(ScannedMtl, RolloutTexts) {
  const std::string n43(43, 'a'), n44 = std::string(4, 'b') + std::string(40, 'c');
  EXPECT_EQ(fileLineText(n43), n43);
  EXPECT_EQ(fileLineText(n44), "..." + std::string(40, 'c'));
  // The information text and the coat controls follow the bound file.
  SyntheticScan s;
  s.imageSize = 4;
  s.sampleSpacing = 0.5f;
  Bound b(s);
  EXPECT_EQ(b.mtl->fileInfo(), "sample size:\t2cm x 2cm\r\n");
  EXPECT_FALSE(b.mtl->coatControlsEnabled());
  b.pb().SetValue(kFilename, 0, u"/nonexistent.klscan");
  EXPECT_EQ(b.mtl->fileInfo(), "No valid file");
  EXPECT_FALSE(b.mtl->coatControlsEnabled());
}

TEST(ScannedMtl, IndirectRaysUseTheDiffuseEstimate) {
  SyntheticScan s;
  s.pattern = true;
  s.imageSize = 8;
  Bound b(s, [](IParamBlock2& p) { p.SetValue(kDisplMul, 0, 5.0f); });
  b.mtl->renderSettings().giAvailable = 1;
  TestContext rc;
  rc.rayFlags = 0x10;
  ScannedBSDF* f = b.at(rc, polar(150, 20));
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->indirectRay && f->diffuseShortcut && f->diffuseOnly);
  EXPECT_FALSE(f->passThrough);
  EXPECT_EQ(f->getNumSamples(rc, 1), 0);
  const MatScanned::DataHolder& h = *b.mtl->renderSettings().holder;
  for (float th : {0.0f, 50.0f, 85.0f}) {
    KColor light(1.0f), orig(1.0f);
    const Vector d = polar(th, 40);
    const KColor c = f->eval(rc, d, light, orig, 1e18f, 1);
    for (int k = 0; k < 3; k++) EXPECT_NEAR(c[k], h.diffuse[k] * d.z, 1e-6f) << th;
  }
  b.mtl->releaseBSDF(rc, f);
  // A camera ray with GI available but primary GI off shades through samples.
  rc.rayFlags = 0x1;
  f = b.at(rc, polar(150, 20));
  EXPECT_FALSE(f->diffuseShortcut);
  b.mtl->releaseBSDF(rc, f);
}

TEST(ScannedMtl, ScrambleTilesStayPut) {
  Bound b(SyntheticScan{}, [](IParamBlock2& p) { p.SetValue(kPlain, 0, 3); });
  TestContext rc;
  auto frameAt = [&](double x, double y) {
    rc.hitPoint[0] = x;
    rc.hitPoint[1] = y;
    rc.hitPoint[2] = 0.0;
    ScannedBSDF* f = b.at(rc, Vector(0, 0, -1));
    EXPECT_TRUE(f);
    const Vector u = f->frameU;
    const float uv[2] = {f->uvw[0], f->uvw[1]};
    b.mtl->releaseBSDF(rc, f);
    return std::make_pair(u, std::make_pair(uv[0], uv[1]));
  };
  // Tiles of 0.066 cm over 2.54 cm per unit.
  const auto a = frameAt(0.001, 0.001), c = frameAt(0.004, 0.002), next = frameAt(0.03, 0.001);
  EXPECT_EQ(a.first, c.first);
  EXPECT_NE(a.second, c.second);
  EXPECT_NE(a.first, next.first);
}

TEST(ScannedMtl, ReflectionSamples) {
  // Every accepted sample leaves above both normals with a positive
  // density and a finite, non-negative filter, for views to grazing; with
  // uniform reflection the density is 1 and the filter twice the measured
  // colour times the multiplier.
  SyntheticScan s;
  for (int uniform : {0, 1}) {
    Bound b(s, [&](IParamBlock2& p) {
      p.SetValue(kPlain, 0, 1);
      p.SetValue(kReflMul, 0, 0.5f);
      p.SetValue(kUniformRefl, 0, uniform);
    });
    for (float theta : {180.0f, 150.0f, 110.0f, 92.0f}) {
      TestContext rc, nc;
      ScannedBSDF* f = b.at(rc, polar(theta, 30));
      ASSERT_TRUE(f);
      EXPECT_EQ(f->useShotCdf, uniform == 0);
      int accepted = 0;
      for (int i = 0; i < 400; i++) {
        nc.setSampleIndex(i, 400);
        nc.samplerId = 9;
        const float uc = (float(i) + 0.5f) / 400.0f;
        if (f->setupContext(rc, nc, uc, 1) <= 0.0f) continue;
        accepted++;
        EXPECT_GE(dot(nc.rayDir, rc.gnormal), 0.0f);
        EXPECT_GT(nc.sampleWeight, 0.0f);
        const KColor w = nc.rayWeight;
        ASSERT_TRUE(std::isfinite(w.r + w.g + w.b));
        ASSERT_GE(std::min(w.r, std::min(w.g, w.b)), 0.0f);
        if (uniform) {
          EXPECT_EQ(nc.sampleWeight, 1.0f);
          EXPECT_LE(w.r, 2.0f * 0.5f * s.color.r + 1e-5f);
          EXPECT_NEAR(w.g * s.color.r, w.r * s.color.g, 1e-5f);
        }
      }
      EXPECT_GT(accepted, 300) << theta << " " << uniform;
      b.mtl->releaseBSDF(rc, f);
    }
  }
}

TEST(ScannedMtl, CloneBindsItsOwnReference) {
  Bound b(SyntheticScan{}, [](IParamBlock2& p) { p.SetValue(kSubdivs, 0, 3); });
  RemapDir& remap = NewDefaultRemapDir();
  auto* copy = static_cast<ScannedMaterial*>(b.mtl->Clone(remap));
  remap.DeleteThis();
  ASSERT_TRUE(copy);
  EXPECT_NE(copy->GetParamBlock(0), b.mtl->GetParamBlock(0));
  Interval v = FOREVER;
  copy->Update(0, v);
  EXPECT_EQ(copy->renderSettings().holder, b.mtl->renderSettings().holder);
  EXPECT_EQ(copy->renderSettings().samples, 9);
  EXPECT_EQ(b.mtl->renderSettings().holder->refCount, 2);
  copy->DeleteMe();
  EXPECT_EQ(b.mtl->renderSettings().holder->refCount, 1);
}

// A file the reader refuses is named, with the reader's reason, in the
// render's log and the host's, once (not at every update).
TEST(ScannedMaterialFile, ARefusedFileIsNamedOnceWithTheReason) {
  KaloTest::TempFolder dir("scanrefused");
  const std::string bad = dir.write("bad.klscan", "not a scan at all");
  auto* mtl = new ScannedMaterial();
  KUtils::KaloLog log;
  log.setEchoLevel(-1);
  KUtils::setKaloProgressCallback(&log);
  LogSys* hostLog = GetCOREInterface()->Log();
  hostLog->Clear();
  mtl->GetParamBlock(0)->SetValue(kFilename, 0, MSTR::FromUTF8(bad).data());
  for (int i = 0; i < 3; i++) {
    Interval v = FOREVER;
    mtl->Update(0, v);
  }
  const std::string head = "scanned material file \"" + bad + "\" is refused: ";
  int named = 0;
  std::string text;
  for (const auto& m : log.messages())
    if (m.text.rfind(head, 0) == 0) named++, text = m.text;
  EXPECT_EQ(named, 1) << text;
  EXPECT_GT(text.size(), head.size());  // and why
  int inHostLog = 0;
  for (const auto& e : hostLog->Entries()) inHostLog += e.text.ToUTF8() == text;
  EXPECT_EQ(inHostLog, 1);
  KUtils::setKaloProgressCallback(nullptr);
  hostLog->Clear();
  mtl->DeleteMe();
}

namespace {

// A shading point with texture coordinates: the UVW of every channel, the
// channel asked for last.
class UVContext final : public TestContext {
 public:
  Point3 uvw{0, 0, 0};
  int channelAsked = -1;
  Point3 UVW(int channel) override {
    channelAsked = channel;
    return uvw;
  }
  void DPdUVW(Point3 dP[3], int channel) override {
    channelAsked = channel;
    dP[0] = Point3(1, 0, 0);
    dP[1] = Point3(0, 1, 0);
    dP[2] = Point3(0, 0, 1);
  }
};

UVGen* generatorOf(ScannedMaterial& m) { return m.uvwGenerator(); }

}  // namespace

TEST(ScannedMtl, AUVWGeneratorOfItsOwnAsReferenceOne) {
  auto* m = new ScannedMaterial();
  UVGen* g = generatorOf(*m);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(m->NumRefs(), 2);
  EXPECT_EQ(m->GetReference(1), g);
  EXPECT_EQ(g->ClassID(), Class_ID(STDUV_CLASS_ID, 0));
  EXPECT_EQ(g->GetCoordMapping(0), 0);
  EXPECT_EQ(m->NumSubs(), 2);
  EXPECT_EQ(m->SubAnim(1), g);
  EXPECT_EQ(m->SubAnimName(1), MSTR(u"UVW generator"));
  EXPECT_EQ(m->SubAnimName(2), MSTR());
  // Only a UVW generator goes in its slot.
  m->SetReference(1, m->GetParamBlock(0));
  EXPECT_EQ(m->uvwGenerator(), nullptr);
  m->SetReference(1, g);
  // A clone has a copy of its own, with the same tiling.
  g->SetUScl(2.0f, 0);
  RemapDir& remap = NewDefaultRemapDir();
  auto* copy = static_cast<ScannedMaterial*>(m->Clone(remap));
  remap.DeleteThis();
  ASSERT_TRUE(copy && copy->uvwGenerator());
  EXPECT_NE(copy->uvwGenerator(), g);
  EXPECT_EQ(copy->uvwGenerator()->GetUScl(0), 2.0f);
  copy->DeleteMe();
  m->DeleteMe();
}

TEST(ScannedMtl, TheUVWGeneratorDrivesTheLookups) {
  // Tiled 2 x 3, a point at (u, v) reads the sample where an untiled
  // material reads it at (2u, 3v): the woven pattern repeats 2 x 3 times
  // over the unit square. Its map channel is the one asked for.
  SyntheticScan s;
  s.pattern = true;
  s.imageSize = 8;
  Bound tiled(s), plain(s);
  UVGen* g = generatorOf(*tiled.mtl);
  ASSERT_NE(g, nullptr);
  g->SetUScl(2.0f, 0);
  g->SetVScl(3.0f, 0);
  g->SetMapChannel(2);
  Interval v = FOREVER;
  tiled.mtl->Update(0, v);
  EXPECT_EQ(tiled.mtl->renderSettings().mapChannel, 2);
  EXPECT_EQ(plain.mtl->renderSettings().mapChannel, 1);
  int differ = 0;
  for (float u : {0.05f, 0.2f, 0.3f, 0.45f, 0.7f})
    for (float w : {0.05f, 0.15f, 0.25f, 0.6f}) {
      UVContext a, b;
      a.uvw = Point3(u, w, 0.0f);
      b.uvw = Point3(2 * u, 3 * w, 0.0f);
      ScannedBSDF* ft = tiled.at(a, polar(150, 20));
      ScannedBSDF* fp = plain.at(b, polar(150, 20));
      ASSERT_TRUE(ft && fp);
      EXPECT_EQ(a.channelAsked, 2);
      EXPECT_EQ(b.channelAsked, 1);
      EXPECT_FLOAT_EQ(ft->uvw[0], 2 * u);
      EXPECT_FLOAT_EQ(ft->uvw[1], 3 * w);
      KColor l1(1.0f), o1(1.0f), l2(1.0f), o2(1.0f);
      const KColor ct = ft->eval(a, polar(30, 60), l1, o1, 1e18f, 1);
      const KColor cp = fp->eval(b, polar(30, 60), l2, o2, 1e18f, 1);
      for (int k = 0; k < 3; k++) EXPECT_FLOAT_EQ(ct[k], cp[k]) << u << "," << w;
      // (Untiled at (u, v) the pattern is elsewhere: the tiling matters.)
      UVContext c;
      c.uvw = Point3(u, w, 0.0f);
      ScannedBSDF* fu = plain.at(c, polar(150, 20));
      KColor l3(1.0f), o3(1.0f);
      differ += fu->eval(c, polar(30, 60), l3, o3, 1e18f, 1) == ct ? 0 : 1;
      tiled.mtl->releaseBSDF(a, ft);
      plain.mtl->releaseBSDF(b, fp);
      plain.mtl->releaseBSDF(c, fu);
    }
  EXPECT_GT(differ, 0);
}

TEST(ScannedMtl, TheTilingToolAppliesWhatItMeasuresWithUndo) {
  // A 100 x 50 quad in centimetre units under a sample of 4 x 4 texels of
  // 0.01 cm: tiling 100 / 0.04 = 2500 and 50 / 0.04 = 1250.
  Interface* ip = GetCOREInterface();
  const float unit = ip->GetMasterScaleMetres();
  ip->SetMasterScaleMetres(0.01f);
  Mesh quad;
  quad.setNumVerts(4);
  quad.setNumFaces(2);
  quad.setNumTVerts(4);
  quad.setNumTVFaces(2);
  const float corners[4][2] = {{0, 0}, {100, 0}, {100, 50}, {0, 50}};
  for (int i = 0; i < 4; i++) {
    quad.setVert(i, Point3(corners[i][0], corners[i][1], 0.0f));
    quad.setTVert(i, corners[i][0] / 100.0f, corners[i][1] / 50.0f, 0.0f);
  }
  quad.faces[0].setVerts(0, 1, 2);
  quad.faces[1].setVerts(0, 2, 3);
  quad.tvFace[0].setTVerts(0, 1, 2);
  quad.tvFace[1].setTVerts(0, 2, 3);
  TilingRequest down;
  down.origin[0] = 30;
  down.origin[1] = 10;
  down.origin[2] = 10;
  down.direction = Vector(0, 0, -1);

  // No file bound: the pick goes on, nothing changes.
  auto* loose = new ScannedMaterial();
  EXPECT_FALSE(loose->adjustTiling(quad, down, nullptr));
  EXPECT_EQ(loose->uvwGenerator()->GetUScl(0), 1.0f);
  loose->DeleteMe();

  Bound b(SyntheticScan{});
  UVGen* g = generatorOf(*b.mtl);
  ASSERT_NE(g, nullptr);
  theHold.ClearUndoHistory();
  TilingResult r;
  ASSERT_TRUE(b.mtl->adjustTiling(quad, down, nullptr, &r));
  ASSERT_EQ(r.status, TilingResult::kMeasured);
  EXPECT_NEAR(g->GetUScl(0), 2500.0f, 0.05f);
  EXPECT_NEAR(g->GetVScl(0), 1250.0f, 0.05f);
  ASSERT_EQ(theHold.UndoCount(), 1);
  EXPECT_EQ(theHold.UndoName(0), MSTR(u"Scanned material adjust uv"));
  // The render sees the measured tiling.
  Interval v = FOREVER;
  b.mtl->Update(0, v);
  EXPECT_NEAR(b.mtl->renderSettings().uvwMatrix[0][0], 2500.0f, 0.05f);
  EXPECT_NEAR(b.mtl->renderSettings().uvwMatrix[1][1], 1250.0f, 0.05f);
  // One undo puts both back.
  ASSERT_TRUE(theHold.Undo());
  EXPECT_EQ(g->GetUScl(0), 1.0f);
  EXPECT_EQ(g->GetVScl(0), 1.0f);
  // A miss measures nothing and changes nothing.
  TilingRequest away = down;
  away.origin[0] = 500;
  ASSERT_TRUE(b.mtl->adjustTiling(quad, away, nullptr, &r));
  EXPECT_NE(r.status, TilingResult::kMeasured);
  EXPECT_EQ(g->GetUScl(0), 1.0f);
  // Without a generator the measurement runs and nothing is set.
  b.mtl->ReplaceReference(1, nullptr);
  ASSERT_TRUE(b.mtl->adjustTiling(quad, down, nullptr, &r));
  EXPECT_EQ(r.status, TilingResult::kMeasured);
  theHold.ClearUndoHistory();
  ip->SetMasterScaleMetres(unit);
}

namespace {

// A quad of 100 x 50 object units with a 0..1 mapping on a node scaled 2
// and moved to x = 300, seen from the top in a parallel view of one world
// unit per pixel whose window centre is the world's origin.
struct PickScene {
  PickScene() {
    tri = CreateNewTriObject();
    Mesh& quad = tri->GetMesh();
    quad.setNumVerts(4);
    quad.setNumFaces(2);
    quad.setNumTVerts(4);
    quad.setNumTVFaces(2);
    const float corners[4][2] = {{0, 0}, {100, 0}, {100, 50}, {0, 50}};
    for (int i = 0; i < 4; i++) {
      quad.setVert(i, Point3(corners[i][0], corners[i][1], 0.0f));
      quad.setTVert(i, corners[i][0] / 100.0f, corners[i][1] / 50.0f, 0.0f);
    }
    quad.faces[0].setVerts(0, 1, 2);
    quad.faces[1].setVerts(0, 2, 3);
    quad.tvFace[0].setTVerts(0, 1, 2);
    quad.tvFace[1].setTVerts(0, 2, 3);
    node = GetCOREInterface()->CreateObjectNode(tri);
    Matrix3 tm(true);
    tm.Scale(Point3(2, 2, 2));
    tm.SetTrans(Point3(300, 0, 0));
    node->SetNodeTM(0, tm);
    plain = GetCOREInterface()->CreateObjectNode(nullptr);
    Matrix3 eye(true);
    eye.SetTrans(Point3(0, 0, -10));
    view.SetView(VIEW_TOP, eye, false, 1000.0f, 1000, 1000);
    unit = GetCOREInterface()->GetMasterScaleMetres();
    GetCOREInterface()->SetMasterScaleMetres(0.01f);
  }
  ~PickScene() {
    ClearPickMode(static_cast<IObjParam*>(GetCOREInterface()));
    GetCOREInterface()->SetMasterScaleMetres(unit);
    node->Delete(0);
    plain->Delete(0);
  }
  // The window point over world (x, y).
  static IPoint2 over(int x, int y) { return IPoint2(500 + x, 500 - y); }

  TriObject* tri;
  INode* node;
  INode* plain;
  ViewExp view;
  float unit;
};

}  // namespace

TEST(ScannedMtl, ThePickModeMeasuresTheTilingOnTheClickedObject) {
  PickScene s;
  Bound b(SyntheticScan{});
  UVGen* g = generatorOf(*b.mtl);
  ASSERT_NE(g, nullptr);
  theHold.ClearUndoHistory();
  win32::ClearMessageBoxLog();
  ASSERT_TRUE(b.mtl->startPicking());
  EXPECT_EQ(GetCurPickMode(), &b.mtl->picker());
  // Not a mesh: no hit, the mode goes on.
  EXPECT_FALSE(ClickNodeInView(s.plain, &s.view, PickScene::over(360, 20)));
  EXPECT_EQ(GetCurPickMode(), &b.mtl->picker());
  // On the quad (object point (30, 10)): 4 x 4 texels of 0.01 cm per
  // repeat over 200 x 100 world centimetres.
  EXPECT_TRUE(ClickNodeInView(s.node, &s.view, PickScene::over(360, 20)));
  EXPECT_EQ(GetCurPickMode(), nullptr) << "the pick ends the mode";
  EXPECT_NEAR(g->GetUScl(0), 5000.0f, 0.5f);
  EXPECT_NEAR(g->GetVScl(0), 2500.0f, 0.5f);
  EXPECT_TRUE(win32::MessageBoxLog().empty());
  ASSERT_EQ(theHold.UndoCount(), 1);
  ASSERT_TRUE(theHold.Undo());
  EXPECT_EQ(g->GetUScl(0), 1.0f);
  EXPECT_EQ(g->GetVScl(0), 1.0f);
  // Beside the quad (x = 280 is left of it): "No intersection", the mode
  // ends, nothing changes.
  ASSERT_TRUE(b.mtl->startPicking());
  EXPECT_TRUE(ClickNodeInView(s.node, &s.view, PickScene::over(280, 20)));
  ASSERT_EQ(win32::MessageBoxLog().size(), 1u);
  EXPECT_EQ(win32::MessageBoxLog()[0].text, u"No intersection");
  EXPECT_EQ(win32::MessageBoxLog()[0].caption, u"Scanned material");
  EXPECT_EQ(GetCurPickMode(), nullptr);
  EXPECT_EQ(g->GetUScl(0), 1.0f);
  theHold.ClearUndoHistory();
}

TEST(ScannedMtl, ThePickModeWaitsForABoundFile) {
  PickScene s;
  auto* loose = new ScannedMaterial();
  EXPECT_FALSE(loose->startPicking()) << "no file: the button does nothing";
  EXPECT_EQ(GetCurPickMode(), nullptr);
  // Were the mode running, a click is ignored and the mode stays.
  IObjParam* ip = static_cast<IObjParam*>(GetCOREInterface());
  SetPickMode(ip, &loose->picker());
  EXPECT_TRUE(ClickNodeInView(s.node, &s.view, PickScene::over(360, 20)));
  EXPECT_EQ(GetCurPickMode(), &loose->picker());
  EXPECT_EQ(loose->uvwGenerator()->GetUScl(0), 1.0f);
  loose->DeleteMe();
  EXPECT_EQ(GetCurPickMode(), nullptr) << "a deleted material's mode goes with it";
}
