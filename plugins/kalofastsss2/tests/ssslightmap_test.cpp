// The prepass map of the subsurface material: registered once per prepass
// id, loaded from its per-frame file, its samples reset at frame end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kalo/core.h"
#include "kalo/irradiancemap.h"
#include "kalotest/tempfolder.h"
#include "kutils/messagesink.h"
#include "max/params/iparamm2.h"
#include "sssmtl.h"

namespace {

using namespace KaloFastSSS2;

class Sink : public KUtils::MessageSink {
 public:
  std::vector<std::pair<int, std::string>> lines;
  void received(int level, const std::string& text) override { lines.emplace_back(level, text); }
  int count(const std::string& part) const {
    int n = 0;
    for (const auto& l : lines) n += l.second.find(part) != std::string::npos;
    return n;
  }
};

SkeletonTexmap* newMaterial(int multipleScattering, int prepassId, const MCHAR* name) {
  auto* m = static_cast<SkeletonTexmap*>(static_cast<Mtl*>(sssClassDesc().Create(FALSE)));
  m->SetName(MSTR(name));
  m->paramBlock()->SetValue(kMultipleScattering, 0, multipleScattering);
  m->paramBlock()->SetValue(kPrepassId, 0, prepassId);
  return m;
}

struct Render {
  KUtils::KaloCore core;
  Sink log;
  std::vector<SkeletonTexmap*> mtls;
  Render() { core.setProgressCallback(&log); }
  ~Render() {
    for (auto* m : mtls) m->renderEnd(&core);
    core.endRender();
    for (auto* m : mtls) m->DeleteMe();
  }
  void begin() {
    for (auto* m : mtls) m->renderBegin(0, &core);
  }
};

TEST(SSS2PrepassMap, MaterialsWithOnePrepassIdShareOneMap) {
  const struct {
    int mode, id;
    int owners, messages;
    bool shared;
  } cases[] = {
      {0, 5, 1, 1, true},   // the first registers and logs, the second uses its map
      {0, 0, 2, 0, false},  // id 0: each its own, without a message
      {2, 5, 0, 0, false},  // ray traced: no map at all
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " id " << c.id);
    Render r;
    r.mtls = {newMaterial(c.mode, c.id, u"first"), newMaterial(c.mode, c.id, u"second")};
    r.begin();
    EXPECT_EQ(r.core.getIrradianceMapOwnerCount(), c.owners);
    EXPECT_EQ(r.log.count("Registering SSS prepass illumination map for material \"first\""), c.messages);
    EXPECT_EQ(r.log.count("Registering"), c.messages);
    if (c.shared) {
      EXPECT_EQ(r.mtls[1]->lightMapInUse(), &r.mtls[0]->ownLightMap());
      EXPECT_EQ(r.mtls[0]->lightMapInUse(), &r.mtls[0]->ownLightMap());
    } else if (c.owners) {
      EXPECT_EQ(r.mtls[1]->lightMapInUse(), &r.mtls[1]->ownLightMap());
    } else {
      EXPECT_EQ(r.mtls[0]->lightMapInUse(), nullptr);
      r.mtls[0]->frameEnd(&r.core);  // nothing to reset
    }
  }
}

// A map saved by one render loads, in the "From file" mode, from the name
// with the frame number before its extension; its samples fill the store.
TEST(SSS2PrepassMap, FromFileLoadsTheFramesMap) {
  KaloTest::TempFolder dir("sss2map");
  ASSERT_TRUE(dir.made());
  KUtils::IrradianceMap* written = KUtils::newDefaultIrradianceMap();
  KUtils::IrradianceMapSettings s;
  s.setDefaults();
  written->init(1, s, 1);
  for (int i = 0; i < 3; i++) {
    KUtils::IrradianceMapSample x{};
    x.position[0] = float(i);
    x.normal[2] = 1.0f;
    x.footprint = 0.1f;
    x.color[0] = x.color[1] = x.color[2] = 128;
    x.color[3] = 129;
    x.key = std::uint64_t(i);
    written->insert(x, 0);
  }
  written->finish(0x7fff);
  ASSERT_TRUE(written->save(dir.file("a0012.klsssmap").c_str()));
  KUtils::deleteDefaultIrradianceMap(written);

  Render r;
  SkeletonTexmap* m = newMaterial(0, 0, u"m");
  r.mtls = {m};
  m->paramBlock()->SetValue(kPrepassMode, 0, 2);
  const std::string name = dir.file("a.klsssmap");
  m->paramBlock()->SetValue(kPrepassFileName, 0, MSTR::FromUTF8(name).data());
  r.begin();
  ASSERT_EQ(m->lightMapInUse(), &m->ownLightMap());
  KUtils::IrradianceMap* map = m->ownLightMap().createIrradianceMap(12);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(r.log.count("loaded successfully"), 1) << (r.log.lines.empty() ? "" : r.log.lines.back().second);
  EXPECT_EQ(m->ownLightMap().sampleStore().sampleCount(), 3);
  EXPECT_TRUE(m->ownLightMap().isDone());
  m->ownLightMap().deleteIrradianceMap(map);
  // Another frame has no file: a warning, and the map is computed instead.
  map = m->ownLightMap().createIrradianceMap(13);
  ASSERT_NE(map, nullptr);
  EXPECT_EQ(r.log.count("Unable to read SSS illumination map file \"" + dir.file("a0013.klsssmap") + "\"."), 1);
  m->ownLightMap().deleteIrradianceMap(map);
  // A damaged file is refused the same way.
  dir.write("a0014.klsssmap", std::string(40, '\x7f'));
  map = m->ownLightMap().createIrradianceMap(14);
  EXPECT_EQ(r.log.count("Unable to read"), 2);
  m->ownLightMap().deleteIrradianceMap(map);
  m->frameEnd(&r.core);
  EXPECT_EQ(m->ownLightMap().sampleStore().sampleCount(), 0);
}

TEST(SSS2PrepassMap, AnUnboundedSampleDensityIsCappedAndLogged) {
  Render r;
  SkeletonTexmap* m = newMaterial(1, 0, u"dense");
  r.mtls = {m};
  m->paramBlock()->SetValue(kAutoDensity, 0, 1);
  m->paramBlock()->SetValue(kScatterColor, 0, ::Color(0.0f, 0.5f, 0.5f));
  r.begin();
  EXPECT_EQ(m->params().samplesPerUnitArea, KUtils::kMaxSamplesPerUnitArea);
  EXPECT_EQ(r.log.count("SSS sample density of material \"dense\" limited to 1e+06 samples per unit area."), 1);
  EXPECT_EQ(m->lightMapInUse(), &m->ownLightMap());
  EXPECT_EQ(r.core.getIrradianceMapOwnerCount(), 0) << "object-based samples need no prepass";
  // A bounded density says nothing.
  m->renderEnd(&r.core);
  m->paramBlock()->SetValue(kScatterColor, 0, ::Color(1.0f, 0.5f, 0.5f));
  r.log.lines.clear();
  r.begin();
  EXPECT_EQ(r.log.count("limited"), 0);
  EXPECT_LT(m->params().samplesPerUnitArea, KUtils::kMaxSamplesPerUnitArea);
}

}  // namespace
