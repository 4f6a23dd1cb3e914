// The defaults the block declarations ask for: the base's fallbacks, the
// host's three overrides, exact names, shared buckets, and applying the
// set to a parameter set without needless writes.
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "component.h"
#include "gtest/gtest.h"
#include "kutils/hashmap.h"
#include "render/torvindefaults.h"
#include "render/torvinparamsmax.h"
#include "volumegridobject.h"

namespace KaloVolumeGridPlugin {
namespace {

// The base class holds no overrides, so a query returns exactly the fallback the caller passed in;
// the exact comparisons are therefore sound even for floats.
TEST(TorvinDefaultsBase, AnswersEveryFallback) {
  TorvinDefaults d;
  EXPECT_EQ(d.getDefaultInt("prv_particles", 7), 7);
  EXPECT_EQ(d.getDefaultFloat("surflevel", 0.25f), 0.25f);
  const Point3 fallback(0.1f, 0.2f, 0.3f);
  EXPECT_EQ(d.getDefaultColor("prv_t_color2", fallback), fallback);
}

TEST(TorvinDefaultsHost, TheThreeOverridesAndTheFallbacksOfTheRest) {
  TorvinDefaultsMax d;
  // The set starts without entries and gets the host's overrides only through this call. Where an
  // override is expected below, the fallback passed in is a different value, such as 1 against 0
  // for "prv_particles", so the result shows which of the two was used.
  fillHostDefaults(d);
  EXPECT_EQ(d.getDefaultInt("prv_particles", 1), 0);
  EXPECT_EQ(d.getDefaultInt("rendMode", 0), 0);
  EXPECT_EQ(d.getDefaultInt("sarg", 2), 2);
  EXPECT_EQ(d.getDefaultInt("prv_plank_t", 1), 1);
  EXPECT_EQ(d.getDefaultColor("prv_t_color2", Point3(0, 0, 1)), Point3(1, 1, 0));
  const char16_t* text = d.getDefaultString("rendinput", u"$(same_as_output)");
  // Stops the test on null, because building a u16string from a null pointer on the next line
  // would be undefined.
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::u16string(text), u"");
  EXPECT_EQ(d.getDefaultFloat("surflevel", 0.1f), 0.1f);
  EXPECT_EQ(d.getDefaultFloat("prv_t_threshold", 1000.0f), 1000.0f);
  EXPECT_EQ(d.getDefaultFloat("prv_t_threshold2", 10000.0f), 10000.0f);
  // An override lives in its own kind's table only.
  EXPECT_EQ(d.getDefaultFloat("prv_particles", 3.0f), 3.0f);
  // Case matters.
  EXPECT_EQ(d.getDefaultInt("Prv_particles", 1), 1);
  EXPECT_EQ(d.getDefaultInt("PRV_PARTICLES", 1), 1);
  // The right side is a u16string so that the texts are compared; two raw pointers would compare
  // addresses.
  EXPECT_EQ(d.getDefaultString("RendInput", u"x"), std::u16string(u"x"));
  // An invented address that serves only as an identity. It must be passed through and never
  // dereferenced.
  Texmap* map = reinterpret_cast<Texmap*>(0x10);
  EXPECT_EQ(d.getDefaultTexmap("etxt", map), map);
  EXPECT_EQ(d.getDefaultNode("gizmo", nullptr), nullptr);
}

TEST(TorvinDefaultsHost, NamesSharingABucketAreBothFoundAndALaterEntryReplaces) {
  // Two names whose lookup3 hashes meet in one of the 13 first buckets.
  std::map<unsigned, std::string> seen;
  std::string first, second;
  // With 13 buckets, 14 different names must produce a meeting, so the loop ends long before 200.
  for (int i = 0; i < 200 && second.empty(); i++) {
    const std::string n = "param" + std::to_string(i);
    // The hash and the modulus have to match those of the table. If they drift apart, the pair
    // found here need not share a bucket, and the checks below would still pass without testing a
    // collision.
    const unsigned bucket = KUtils::hashKey(n.c_str()) % 13u;
    if (seen.count(bucket)) {
      first = seen[bucket];
      second = n;
    }
    seen[bucket] = n;
  }
  ASSERT_FALSE(second.empty());
  TorvinDefaultsMax d;
  d.setInt(first.c_str(), 11);
  d.setInt(second.c_str(), 22);
  EXPECT_EQ(d.getDefaultInt(first.c_str(), 0), 11);
  EXPECT_EQ(d.getDefaultInt(second.c_str(), 0), 22);
  // Replacing the first name after both are stored checks that the write finds its own entry in
  // the shared bucket: 11 becomes 33 while the neighbour keeps 22.
  d.setInt(first.c_str(), 33);
  EXPECT_EQ(d.getDefaultInt(first.c_str(), 0), 33);
  EXPECT_EQ(d.getDefaultInt(second.c_str(), 0), 22);
  // The key is the set's own copy.
  std::string temporary = "temporary_name";
  d.setFloat(temporary.c_str(), 4.0f);
  // The new text has the same length, 14 characters, so it overwrites the buffer that was passed
  // as the key. A set that had stored only the pointer would no longer find the old name.
  temporary.assign("something_else");
  EXPECT_EQ(d.getDefaultFloat("temporary_name", 0.0f), 4.0f);
}

// A parameter set over plain maps that records its writes.
class RecordingParams : public TorvinParamsMax {
 public:
  // No parameter blocks stand behind this set, so a lookup reports a miss by clearing the block.
  // The accessors below go straight to the maps instead.
  ParamID lookupParam(const char*, IParamBlock2*& block) override {
    block = nullptr;
    return 0;
  }
  // Indexing a map inserts a missing name, so reading an unset integer gives 0 and leaves an entry
  // behind; reads are not recorded in writes.
  int getInt(const char* n, double, int) override { return ints[n]; }
  float getFloat(const char* n, double, int) override { return floats[n]; }
  Point3 getColor(const char* n, double, int) override { return colors[n]; }
  std::string getString(const char* n, double, int) override { return strings[n]; }
  Texmap* getTexmap(const char* n, double, int) override { return maps[n]; }
  INode* getNode(const char* n, double, int) override { return nodes[n]; }
  // The comma chain runs left to right: it records the name, stores the value, and returns the
  // last operand, 1, as the sign of success.
  int setValue(const char* n, double, int v, int) override { return note(n), ints[n] = v, 1; }
  int setValue(const char* n, double, float v, int) override { return note(n), floats[n] = v, 1; }
  int setValue(const char* n, double, const Point3& v, int) override { return note(n), colors[n] = v, 1; }
  // The text is assigned to a std::string, so v must not be null.
  int setValue(const char* n, double, const char* v, int) override { return note(n), strings[n] = v, 1; }
  int setValue(const char* n, double, Texmap* v, int) override { return note(n), maps[n] = v, 1; }
  int setValue(const char* n, double, INode* v, int) override { return note(n), nodes[n] = v, 1; }
  void note(const char* n) { writes.push_back(n); }
  std::map<std::string, int> ints;
  std::map<std::string, float> floats;
  std::map<std::string, Point3> colors;
  std::map<std::string, std::string> strings;
  std::map<std::string, Texmap*> maps;
  std::map<std::string, INode*> nodes;
  // A vector keeps the order and any repeats, and the tests check both.
  std::vector<std::string> writes;
};

TEST(TorvinDefaultsHost, ApplyingWritesOnlyWhatDiffers) {
  TorvinDefaultsMax d;
  fillHostDefaults(d);
  // The host's overrides include no float and no map, so one of each is added to bring those
  // tables into the run.
  d.setFloat("surflevel", 0.5f);
  Texmap* map = reinterpret_cast<Texmap*>(0x20);
  d.setTexmap("etxt", map);
  RecordingParams p;
  // The set is filled with exactly the values the defaults ask for, so the first run has to find
  // no difference and write nothing.
  p.ints["prv_particles"] = 0;
  p.colors["prv_t_color2"] = Point3(1, 1, 0);
  p.strings["rendinput"] = "";
  p.floats["surflevel"] = 0.5f;
  p.maps["etxt"] = map;
  d.applyDefaults(p);
  EXPECT_TRUE(p.writes.empty());

  // Tables in their order: integers, floats, colours, strings, maps.
  p.ints["prv_particles"] = 1;
  // Only blue differs, 0.5 against 0, so a comparison that stopped before the last component would
  // miss this write.
  p.colors["prv_t_color2"] = Point3(1.0f, 1.0f, 0.5f);
  p.strings["rendinput"] = "somewhere";
  p.floats["surflevel"] = std::nan("");
  p.maps["etxt"] = nullptr;
  d.applyDefaults(p);
  // "surflevel" comes before the colour although it was added after it: the order follows the
  // tables, not the calls. The extra parentheses keep the macro from splitting the list at its
  // commas.
  EXPECT_EQ(p.writes, (std::vector<std::string>{"prv_particles", "surflevel", "prv_t_color2", "rendinput", "etxt"}));
  EXPECT_EQ(p.ints["prv_particles"], 0);
  EXPECT_EQ(p.floats["surflevel"], 0.5f);
  EXPECT_EQ(p.colors["prv_t_color2"], Point3(1, 1, 0));
  EXPECT_EQ(p.strings["rendinput"], "");
  EXPECT_EQ(p.maps["etxt"], map);

  // A value that is not a number always differs, also from itself.
  TorvinDefaultsMax n;
  n.setFloat("surflevel", std::nan(""));
  p.writes.clear();
  // Both sides are NaN now. An inequality test on NaN is true, so the value is written again on
  // each run.
  p.floats["surflevel"] = std::nan("");
  n.applyDefaults(p);
  EXPECT_EQ(p.writes, std::vector<std::string>{"surflevel"});
}

TEST(TorvinDefaultsHost, TheGridsBlocksAreDeclaredWithThem) {
  KaloVolumeGrid* g = new KaloVolumeGrid(true);
  // The component is reached through the grid and is not used after DeleteMe.
  RendComponentMax* c = g->component;
  // Read straight after construction, so these values come from the block declarations. They mix
  // both sources: 0 here is the host's override, while 2 for "sarg" is the fallback the
  // declaration passed.
  EXPECT_EQ(c->getInt("prv_particles", 0), 0);
  EXPECT_EQ(c->getColor("prv_t_color2", 0), Point3(1, 1, 0));
  EXPECT_EQ(c->getString("rendinput", 0), "");
  EXPECT_EQ(c->getFloat("surflevel", 0), 0.1f);
  EXPECT_EQ(c->getInt("sarg", 0), 2);
  EXPECT_EQ(c->getInt("rendMode", 0), 0);
  EXPECT_EQ(c->getInt("prv_plank_t", 0), 1);
  EXPECT_EQ(c->getFloat("prv_t_threshold", 0), 1000.0f);
  EXPECT_EQ(c->getFloat("prv_t_threshold2", 0), 10000.0f);
  g->DeleteMe();
}

}  // namespace
}  // namespace KaloVolumeGridPlugin
