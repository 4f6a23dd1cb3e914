// The render parameter set: the argument channels, the curves it reads,
// the four tables on the blackbody table at the ends of their domain, the
// grid placement, the channel extraction and the transfer into a volume
// shader (a recording one here).
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "controls/blackbody.h"
#include "gtest/gtest.h"
#include "volumegrid/framedata.h"
#include "volumegrid/torvinparams.h"

namespace {

// Parameters kept in maps by name; tables as vectors.
class MapParams : public TorvinParams {
 public:
  std::map<std::string, std::vector<float>> values;
  std::map<std::string, std::vector<std::vector<float>>> points;
  // What physicalScale and cellFactor answer; the expected table values below divide by the first
  // and multiply by the second.
  float scale = 1500.0f, cells = 1.0f;
  float physicalScale(double) override { return scale; }
  float cellFactor() override { return cells; }
  // Integers are stored as floats and truncated, which is exact for the small whole numbers used
  // here.
  int getInt(const char* n, double t, int i) override { return int(getFloat(n, t, i)); }
  // A missing name or an index past the end reads as 0, so a parameter that a test does not set
  // counts as 0 or off. A negative index turns into a huge size_t and also gives 0.
  float getFloat(const char* n, double, int i) override {
    auto it = values.find(n);
    return it == values.end() || size_t(i) >= it->second.size() ? 0.0f : it->second[size_t(i)];
  }
  // The point index is checked but the component index is not, so every colour given to a test
  // must have three floats.
  void getPoint3(const char* n, double, float out[3], int i) override {
    auto it = points.find(n);
    for (int k = 0; k < 3; k++)
      out[k] = it == points.end() || size_t(i) >= it->second.size() ? 0.0f : it->second[size_t(i)][size_t(k)];
  }
  // A count of 0 means the name is unknown or its list is empty; callers cannot tell the two
  // apart. A name present in both maps is counted from the values.
  int getCount(const char* n) override {
    if (auto it = values.find(n); it != values.end()) return int(it->second.size());
    if (auto it = points.find(n); it != points.end()) return int(it->second.size());
    return 0;
  }
  void set(const char* n, float v) { values[n] = {v}; }
  // Writes a curve as three parallel lists: positions, values and point kinds. They are cleared
  // first, so a second call for the same base replaces the curve instead of extending it.
  void power(const char* base, std::vector<std::pair<float, float>> pts, int kind = 1) {
    const std::string b = base;
    // These references stay valid while the next lines insert further names, because a std::map
    // never moves its elements.
    auto& p = values[b + "_p"];
    auto& v = values[b + "_v"];
    auto& k = values[b + "_i"];
    p.clear();
    v.clear();
    k.clear();
    for (auto [x, y] : pts) {
      p.push_back(x);
      v.push_back(y);
      k.push_back(float(kind));
    }
  }
  // Colour curves use the suffixes p and c without an underscore, and keep their positions and
  // colours in different maps.
  void colours(const char* base, std::vector<std::pair<float, std::vector<float>>> pts) {
    const std::string b = base;
    values[b + "p"].clear();
    points[b + "c"].clear();
    for (auto& [x, c] : pts) {
      values[b + "p"].push_back(x);
      points[b + "c"].push_back(c);
    }
  }
};

// A selector becomes a channel number or a negative code: -1 when no frame channel drives the
// argument, -2 for emission 5 and smoke colour 6. The same number differs by argument: 5 is -2 for
// emission but -1 for the smoke colour, and transparency 0 means channel 2.
TEST(TorvinParams, ArgumentChannelMapping) {
  const struct {
    int earg, darg, targ;
    int out[3];
  } cases[] = {
      {4, 5, 0, {-1, -1, 2}}, {5, 6, 4, {-2, -2, -1}}, {0, 0, 1, {-1, -1, 1}},
      {1, 2, 10, {1, 2, 10}}, {10, 4, 3, {10, -1, 3}}, {3, 1, 2, {3, 1, 2}},
  };
  for (const auto& c : cases) {
    MapParams p;
    p.set("earg", float(c.earg));
    p.set("darg", float(c.darg));
    p.set("targ", float(c.targ));
    int out[3];
    p.getArgChannels(out);
    EXPECT_EQ(out[0], c.out[0]) << c.earg;
    EXPECT_EQ(out[1], c.out[1]) << c.darg;
    EXPECT_EQ(out[2], c.out[2]) << c.targ;
  }
}

TEST(TorvinParams, CurvesAreReadPerChannel) {
  MapParams p;
  p.power("epower_s.epower_s", {{0.5f, 1.0f}, {0.1f, 0.2f}}, 3);
  CurveData c;
  EXPECT_TRUE(p.getPowerCurve(c, 0, 0, 2));
  ASSERT_EQ(c.pointCount(), 2);
  // Power curves keep the stored order, 0.5 before 0.1, so code that searches by position must
  // prepare the curve first. Colour curves are sorted on insertion instead.
  EXPECT_EQ(c.x[0], 0.5f) << "in the order stored until prepared";
  EXPECT_EQ(c.types[1], 3);
  CurveData none;
  EXPECT_FALSE(p.getPowerCurve(none, 0, 0, 4)) << "texture has no curves";
  EXPECT_FALSE(p.getPowerCurve(none, 0, 1, 1)) << "kind 1 is no power curve";
  EXPECT_TRUE(p.getPowerCurve(none, 0, 2, 1)) << "missing lists read as no points";
  EXPECT_EQ(none.pointCount(), 0);
  // Only the list of kinds exists now, with one entry against no positions or values. Lists of
  // unequal length must be refused, since reading them in parallel would run past the shorter
  // ones.
  p.values["tpower_t.tpower_t_i"] = {1};
  EXPECT_FALSE(p.getPowerCurve(none, 0, 2, 1)) << "lists of different lengths";
  p.colours("dcolor_f.dcolor_f", {{1.0f, {0, 0, 1}}, {0.0f, {1, 0, 0}}});
  ColorCurveData g;
  EXPECT_TRUE(p.getColorCurve(g, 0, 1, 10));
  ASSERT_EQ(g.pointCount(), 2);
  EXPECT_EQ(g.position.knots[0].value, 0.0f) << "sorted as inserted";
  EXPECT_FALSE(p.getColorCurve(g, 0, 1, 5));
  EXPECT_EQ(TorvinParams::olderPowerCurveName(0, 1), "epower_t");
  EXPECT_EQ(TorvinParams::olderPowerCurveName(2, 10), "transp_f");
  EXPECT_EQ(TorvinParams::olderColourCurveName(1, 2, true), "dcolory_s");
  EXPECT_EQ(TorvinParams::olderColourCurveName(0, 3, false), "ecolorx_v");
  EXPECT_EQ(TorvinParams::olderPowerCurveName(1, 1), "");
  EXPECT_EQ(TorvinParams::olderColourCurveName(0, 4, false), "");
}

// A flat power curve of 1 and a white gradient over the emission range.
void flatEmission(MapParams& p, int channel, float lo, float ext) {
  // The channel's letter appears twice in the name: channel 1 gives "epower_t.epower_t".
  const std::string s(1, channelSuffix(channel));
  p.set("earg", float(channel));
  p.power(("epower_" + s + ".epower_" + s).c_str(), {{lo, 1.0f}, {lo + ext, 1.0f}});
  p.colours(("ecolor_" + s + ".ecolor_" + s).c_str(), {{lo, {1, 1, 1}}, {lo + ext, {1, 1, 1}}});
  // A range is stored as its start and its extent, not its end, which is why the last curve point
  // sits at lo + ext.
  p.ranges[0][0] = lo;
  p.ranges[0][1] = ext;
  p.set("emult", 1.0f);
}

// With a curve of 1 and a white gradient, whatever differs from 1 in the table comes from the
// blackbody step.
TEST(TorvinParams, BlackbodyOffGivesThePowerCurveAloneOnGivesLuminance) {
  MapParams p;
  flatEmission(p, 1, 0.0f, 12000.0f);
  p.set("blackbody", 0.0f);
  p.buildEmissionTable(0);
  // The table holds three floats per entry, so entry i starts at 3 * i.
  for (int i : {0, 1000, 4000, 7999}) EXPECT_NEAR(p.emissionTable[3 * i], 1.0f, 1e-5f) << i;
  p.set("blackbody", 1.0f);
  p.scale = 2000.0f;
  p.buildEmissionTable(0);
  const BlackBodyTable* bb = getBlackBodyTable();
  for (int i : {200, 1000, 4000, 6000}) {
    // Entry i stands for 12000 * i / 8000 kelvin: entry 200 is 300 K and entry 6000 is 9000 K.
    const float kelvin = 12000.0f * float(i) / 8000.0f;
    const float y = bb->rgb[int(std::floor(kelvin + 0.5f))][1];
    // The tolerance grows with y because the table's values span a wide range, and a fixed one
    // would be too strict for the large values.
    EXPECT_NEAR(p.emissionTable[3 * i + 1], y * 683.0f / 2000.0f, 1e-3f * (1 + y)) << kelvin;
  }
  // The domain's ends: 150.4 K rounds below 151, and 10000 K and above.
  for (float kelvin : {150.4f, 10000.0f, 11000.0f, -5.0f}) {
    // Starts from 9 so that the zeros prove the function writes the colour even outside its
    // domain, negative temperatures included.
    float c[3] = {9, 9, 9};
    TorvinParams::blackbodyColour(kelvin, c);
    EXPECT_EQ(c[0] + c[1] + c[2], 0.0f) << kelvin;
  }
  float warm[3];
  TorvinParams::blackbodyColour(9999.4f, warm);
  EXPECT_GT(warm[0] + warm[1] + warm[2], 0.0f) << "9999 K is on the table";
  // The first entry past the table: 10000 / 12000 * 8000 = 6666.7, so entry 6667, which stands for
  // 10000.5 K.
  const int black = int(10000.0f / 12000.0f * 8000.0f) + 1;
  EXPECT_EQ(p.emissionTable[3 * black], 0.0f);
  // The range runs past the blackbody table on purpose; any read beyond it could leave garbage,
  // infinities or NaN in these entries.
  for (int i = 0; i < 3 * kTableSize; i++) ASSERT_TRUE(p.emissionTable[i] >= 0.0f && std::isfinite(p.emissionTable[i]));
}

TEST(TorvinParams, TheChannelScalesTakeValuesToKelvin) {
  // The smoke channel (2) scales by 3000: value 1 is 3000 K.
  MapParams p;
  // With a range of 0 to 2, entry 4000 stands for value 1 and therefore 3000 K.
  flatEmission(p, 2, 0.0f, 2.0f);
  p.set("blackbody", 1.0f);
  p.buildEmissionTable(0);
  float c[3];
  TorvinParams::blackbodyColour(3000.0f, c);
  EXPECT_NEAR(p.emissionTable[3 * 4000 + 1], c[1] * 683.0f / 1500.0f, 1e-4f);
  // Texture (4) has no temperature and no curves: the table stays.
  MapParams q;
  // The marker value shows that the builder returns without touching the table, so whatever an
  // earlier build left there remains.
  q.set("earg", 4.0f);
  q.emissionTable[0] = 5.0f;
  q.buildEmissionTable(0);
  EXPECT_EQ(q.emissionTable[0], 5.0f);
}

// An entry is the cell factor times the logarithm of the transparency, which is held between
// 0.000001 and 1 first. Without the lower limit a transparency of 0 would give minus infinity.
// Mode 1 treats the value as opacity: 1 becomes 1 - 1 = 0, is raised to 0.000001, and the
// logarithm is doubled for a cell factor of 2.
TEST(TorvinParams, TransparencyNeverReachesInfinity) {
  const struct {
    float value;
    int transpmode;
    float cells;
    float entry;
  } cases[] = {
      {0.0f, 0, 1.0f, std::log(0.000001f)},
      {0.0f, 0, 3.0f, 3.0f * std::log(0.000001f)},
      {0.0f, 1, 1.0f, 0.0f},
      {1.0f, 0, 1.0f, 0.0f},
      {1.0f, 1, 2.0f, 2.0f * std::log(0.000001f)},
      {0.5f, 0, 1.0f, std::log(0.5f)},
      {7.0f, 0, 1.0f, 0.0f},
  };
  for (const auto& c : cases) {
    MapParams p;
    p.set("targ", 1.0f);
    p.set("transpmode", float(c.transpmode));
    p.cells = c.cells;
    p.power("tpower_t.tpower_t", {{0.0f, c.value}, {1.0f, c.value}});
    p.ranges[2][0] = 0.0f;
    p.ranges[2][1] = 1.0f;
    p.buildTransparencyTable(0);
    // The curve is flat, so the first, middle and last entries must agree; a fault at either end
    // of the table would show.
    for (int i : {0, 4000, 7999}) {
      EXPECT_NEAR(p.transparencyTable[i], c.entry, 1e-4f) << c.value << " mode " << c.transpmode;
      EXPECT_TRUE(std::isfinite(p.transparencyTable[i]));
    }
  }
  // "targ" 0 leaves the table as it was.
  MapParams simple;
  simple.transparencyTable[5] = 42.0f;
  simple.buildTransparencyTable(0);
  EXPECT_EQ(simple.transparencyTable[5], 42.0f);
}

TEST(TorvinParams, FireOpacityAndSmokeColourTables) {
  MapParams p;
  flatEmission(p, 1, 0.0f, 1000.0f);
  p.set("blackbody", 0.0f);
  p.set("etmult", 0.5f);
  p.buildFireTables(0);
  ASSERT_NE(p.fireOpacityTable, nullptr);
  // The entry is the logarithm of what the fire lets through, 1 - 0.5. With a multiplier of 5 that
  // remainder would be -4, so it is raised to 0.000001 before the logarithm.
  EXPECT_NEAR(p.fireOpacityTable[100], std::log(0.5f), 1e-5f);
  EXPECT_NEAR(p.emissionTable[0], 3.5f, 1e-5f);
  p.set("etmult", 5.0f);
  p.buildFireTables(0);
  EXPECT_NEAR(p.fireOpacityTable[100], std::log(0.000001f), 1e-4f);
  p.set("darg", 1.0f);
  p.colours("dcolor_t.dcolor_t", {{0.0f, {0, 0, 1}}, {1.0f, {1, 0, 0}}});
  p.ranges[1][0] = 0.0f;
  p.ranges[1][1] = 1.0f;
  p.buildSmokeColorTable(0);
  EXPECT_NEAR(p.smokeColourTable[2], 1.0f, 1e-4f);
  // The last entry lies just short of position 1, so the colour is nearly but not exactly red;
  // hence the looser tolerance.
  EXPECT_NEAR(p.smokeColourTable[3 * 7999], 1.0f, 1e-2f);
}

// Counts below 1 become 1 and a cell size of 0 becomes 0.001. The matrix holds the reciprocal of
// the cell size, so a size of 0 would make it infinite; with the floor it is 1000.
TEST(TorvinParams, GridPlacement) {
  const struct {
    int nx, ny, nz;
    float cell;
    int res[3];
    float size;
    float offset[2];
  } cases[] = {
      {0, 1, 50, 0.0f, {1, 1, 50}, 0.001f, {500, 500}},
      {100, 40, 7, 1.0f, {100, 40, 7}, 1.0f, {50, 20}},
      {5, -3, 2, 2.0f, {5, 1, 2}, 2.0f, {2, 1}},
  };
  for (const auto& c : cases) {
    MapParams p;
    p.setGrid(c.nx, c.ny, c.nz, c.cell);
    for (int a = 0; a < 3; a++) EXPECT_EQ(p.gridRes[a], c.res[a]) << c.nx;
    EXPECT_FLOAT_EQ(p.gridCellSize, c.size);
    EXPECT_FLOAT_EQ(p.gridMatrix[0], 1.0f / c.size);
    EXPECT_FLOAT_EQ(p.gridMatrix[1], 0.0f);
    EXPECT_FLOAT_EQ(p.gridOffset[0], c.offset[0]);
    EXPECT_FLOAT_EQ(p.gridOffset[1], c.offset[1]);
    EXPECT_EQ(p.gridOffset[2], 0.0f);
  }
}

// Values are written as (value - start) / extent, and the range is kept in the parameter set for
// the tables to use.
TEST(TorvinParams, ExtractionNormalisesAndFollowsTheFrame) {
  TorvinFrame::TorvinFrameData f;
  f.setResolution(4, 2, 1);
  ASSERT_TRUE(f.storeChannel(2, {-2, 0, 2, 4, 6, 8, 10, 14}));
  ASSERT_TRUE(f.storeChannel(7, std::vector<float>(8, 0.25f)));
  MapParams p;
  p.set("targ", 0.0f);
  p.set("earg", 5.0f);
  // Room for three floats in each of the 8 cells, which the RGB case needs; a single channel fills
  // only the first 8.
  std::vector<float> out(24, -1.0f);
  // Transparency on the smoke channel: the negative minimum becomes 0.
  EXPECT_EQ(p.extractArgumentChannel(2, out.data(), f, true, 0, 1), 8);
  EXPECT_EQ(p.ranges[2][0], 0.0f);
  EXPECT_EQ(p.ranges[2][1], 14.0f);
  // The stored -2 lies below the lifted start and is clamped to 0, not written as a negative
  // number.
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_NEAR(out[3], 4.0f / 14.0f, 1e-6f);
  EXPECT_EQ(out[7], 1.0f);
  // Emission on RGB: three floats a cell from channels 7, 8, 9.
  EXPECT_EQ(p.extractArgumentChannel(0, out.data(), f, true, 0, 1), 24);
  EXPECT_EQ(out[0], 0.25f);
  EXPECT_EQ(out[1], 0.0f) << "the green channel is absent";
  // A disabled argument gives zeros; a reduction samples every c cells.
  p.set("darg", 0.0f);
  EXPECT_EQ(p.extractArgumentChannel(1, out.data(), f, false, 0, 1), 8);
  EXPECT_EQ(out[5], 0.0f);
  p.set("targ", 2.0f);
  // Sampling every second cell turns 4 x 2 x 1 into 2 x 1 x 1, which reads -2 and 2. The start is
  // now -2 and the extent 16, so the second value is (2 + 2) / 16 = 0.25.
  EXPECT_EQ(p.extractArgumentChannel(2, out.data(), f, true, 0, 2), 2);
  EXPECT_NEAR(out[0], 0.0f, 1e-6f);
  EXPECT_NEAR(out[1], 4.0f / 16.0f, 1e-6f);
  EXPECT_EQ(p.ranges[2][0], -2.0f) << "only with targ 0 is the minimum lifted";
}

class RecordingShader : public VolumeShaderSettings {
 public:
  // Reading a name that was never set inserts false or 0, so an expected 0 would pass even without
  // a call. The expectations below are all nonzero or true for that reason to matter.
  std::map<std::string, bool> flags;
  std::map<std::string, double> values;
  bool textures[4] = {false, false, false, false};
  const float* tables[4] = {nullptr, nullptr, nullptr, nullptr};
  std::vector<std::pair<int, int>> bound;
  float ranges[4][2] = {};
  void setFlag(const char* n, bool on) override { flags[n] = on; }
  void setValue(const char* n, double v) override { values[n] = v; }
  // The bounds check allows a query for any argument number; setRange has none and relies on an
  // index of 0 to 3.
  bool hasTexture(int a) override { return a >= 0 && a < 4 && textures[a]; }
  void setGrid(const int*, const float*, const float*) override {}
  void setRange(int a, float s, float o) override {
    ranges[a][0] = s;
    ranges[a][1] = o;
  }
  // Keeps the pointers, not the contents, so a test can check which table was handed over. The
  // parameter set has to outlive the recorder.
  void setTables(const float* e, const float* f, const float* s, const float* t) override {
    tables[0] = e;
    tables[1] = f;
    tables[2] = s;
    tables[3] = t;
  }
  void bindChannel(int a, int c) override { bound.push_back({a, c}); }
};

TEST(TorvinParams, TheTransferConvertsAndChoosesTables) {
  MapParams p;
  p.set("earg", 1.0f);
  p.set("darg", 5.0f);
  p.set("targ", 0.0f);
  p.set("rendstep", 80.0f);
  p.set("gridreduct", 5.0f);
  p.set("transpmode", 1.0f);
  p.set("smoketransp", 0.25f);
  p.set("stoptransp", 0.999f);
  p.set("skiptransp", 0.001f);
  p.set("al_enable", 1.0f);
  p.set("selfshadow", 2.0f);
  p.set("subred", 5.0f);
  p.cells = 2.0f;
  p.points["simple_color"] = {{0.2f, 0.3f, 0.4f}};
  RecordingShader s;
  const int bits = p.transferShaderSettings(s, nullptr, 0, false);
  EXPECT_EQ(bits, 1) << "emission without texture, no smoke table, no RGB";
  // The step arrives as a percentage (80 / 100 = 0.8), while the grid reduction is inverted: 100 /
  // 5 = 20.
  EXPECT_DOUBLE_EQ(s.values["rendstep"], 0.8);
  EXPECT_DOUBLE_EQ(s.values["gridreduct"], 20.0);
  // No test value is set for "bounces", so it reads as 0, and the shader receives the largest int
  // in its place.
  EXPECT_DOUBLE_EQ(s.values["bounces"], 2147483647.0);
  EXPECT_DOUBLE_EQ(s.values["subred"], 0.999);
  // With transpmode 1 the 0.25 is an opacity, so the logarithm is taken of 0.75 and multiplied by
  // the cell factor of 2. The stop value is turned round in the same way: 1 - 0.999 = 0.001.
  EXPECT_NEAR(s.values["smoketransp"], std::log(0.75) * 2.0, 1e-6);
  EXPECT_NEAR(s.values["stoptransp"], 0.001, 1e-6);
  EXPECT_TRUE(s.flags["selfshadow"]);
  EXPECT_EQ(s.tables[0], p.emissionTable);
  EXPECT_EQ(s.tables[2], nullptr) << "constant smoke colour";
  EXPECT_EQ(s.tables[3], nullptr) << "simple smoke";
  EXPECT_FLOAT_EQ(float(s.values["smoke_g"]), 0.3f);
  EXPECT_EQ(p.ranges[2][1], 1.0f);
  bool smokeBound = false;
  for (auto [a, c] : s.bound) smokeBound |= a == 2 && c == 2;
  // Follows from the channel mapping: "targ" 0 has no table, yet argument 2 must still be bound to
  // channel 2.
  EXPECT_TRUE(smokeBound) << "the smoke channel drives transparency";
  // RGB emission and a smoke colour table.
  p.set("earg", 5.0f);
  p.set("darg", 1.0f);
  p.set("targ", 1.0f);
  // A fresh recorder, so nothing recorded by the first transfer can satisfy these checks.
  RecordingShader r;
  const int rgbBits = p.transferShaderSettings(r, nullptr, 0, false);
  // 0x70 marks RGB emission, 2 the smoke colour table and 1 emission without a texture. RGB
  // emission brings its own colours, so no emission table is passed.
  EXPECT_EQ(rgbBits, 0x70 | 2 | 1);
  EXPECT_EQ(r.tables[0], nullptr);
  EXPECT_EQ(r.tables[2], p.smokeColourTable);
  EXPECT_EQ(r.tables[3], p.transparencyTable);
}

}  // namespace
