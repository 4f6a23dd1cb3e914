// The render parameter set on the grid's blocks: names found through the
// blocks, times rounded for reads and truncated for writes, the answers for
// names no block declares, wide names, tables and resets.
#include <cmath>
#include <string>

#include "component.h"
#include "gtest/gtest.h"
#include "max/core/interface.h"
#include "max/params/iparamb2.h"
#include "max/scene/control.h"
#include "max/scene/inode.h"
#include "paramblocks.h"
#include "render/torvinparamsmax.h"
#include "volumegridobject.h"

namespace KaloVolumeGridPlugin {
namespace {

// Gives each test a fresh grid with its component and two of its parameter blocks. The tests write
// through the component and often read back through a block, or the other way round, so the two
// paths check each other.
class ParamSet : public ::testing::Test {
 protected:
  void SetUp() override {
    g = new KaloVolumeGrid(true);
    c = g->component;
    pb = g->GetParamBlock(0);
    prv = g->GetParamBlock(2);
  }
  void TearDown() override {
    // Animate mode belongs to the host and not to the grid. Switching it off here keeps a test
    // that stopped at a failed assertion from making later tests write keys.
    AnimateOff();
    g->DeleteMe();
  }
  // A name the block lacks gives -1, which stays negative through the cast; callers can test for
  // that before using the id.
  ParamID id(IParamBlock2* b, const char* n) { return ParamID(paramIdByName(b, n)); }
  KaloVolumeGrid* g = nullptr;
  // This pointer and the two blocks below are obtained from the grid and are not used once
  // TearDown has called DeleteMe.
  RendComponentMax* c = nullptr;
  IParamBlock2* pb = nullptr;
  IParamBlock2* prv = nullptr;
};

TEST(ParamSetTicks, ReadsRoundInSinglePrecisionWritesTruncate) {
  // Reads behave like the floor of time + 0.5 in float, so halves go up: 2.5 gives 3, -0.5 gives 0
  // and -0.6 gives -1. Writes drop the fraction towards zero, so -1.9 gives -1. 16777217 is 2^24 +
  // 1, which a float cannot hold, so only the read loses the 1. Times beyond the integer range
  // stop at its ends.
  const struct {
    double time;
    TimeValue read, write;
  } cases[] = {{0.0, 0, 0},
               {0.49, 0, 0},
               {0.5, 1, 0},
               {1.9, 2, 1},
               {2.5, 3, 2},
               {-0.5, 0, 0},
               {-0.6, -1, 0},
               {-1.9, -2, -1},
               {16777217.0, 16777216, 16777217},
               {4800.4, 4800, 4800},
               {1e12, 2147483647, 2147483647},
               {-1e12, -2147483647 - 1, -2147483647 - 1}};
  for (const auto& k : cases) {
    EXPECT_EQ(readTick(k.time), k.read) << k.time;
    EXPECT_EQ(writeTick(k.time), k.write) << k.time;
  }
  // Converting NaN to an integer is undefined in C++, so both functions need an explicit answer
  // for it, and that answer is 0.
  const double nan = std::nan("");
  EXPECT_EQ(readTick(nan), 0);
  EXPECT_EQ(writeTick(nan), 0);
}

TEST_F(ParamSet, AnAnimatedValueIsReadAtTheNearestTickAndWrittenAtTheTruncatedOne) {
  const ParamID e = id(pb, "emult");
  ASSERT_GE(e, 0);
  // Writes create keys only while animate mode is on, and the keys are what reveal the tick each
  // write went to.
  AnimateOn();
  ASSERT_EQ(c->setValue("emult", 0.0, 2.0f), 1);
  ASSERT_EQ(c->setValue("emult", 1.9, 8.0f), 1);   // the key goes to tick 1
  ASSERT_EQ(c->setValue("emult", -1.9, 4.0f), 1);  // and this one to -1
  AnimateOff();
  // Rounding would have put the keys at 2 and -2, so each pair of checks tells truncation from
  // rounding.
  EXPECT_TRUE(pb->KeyFrameAtTime(e, 1));
  EXPECT_FALSE(pb->KeyFrameAtTime(e, 2));
  EXPECT_TRUE(pb->KeyFrameAtTime(e, -1));
  EXPECT_FALSE(pb->KeyFrameAtTime(e, -2));
  // A precondition for the reads below: if ticks 0 and 1 held the same value, they could not show
  // which tick was read.
  ASSERT_NE(pb->GetFloat(e, 0), pb->GetFloat(e, 1));
  EXPECT_EQ(c->getFloat("emult", 0.49), pb->GetFloat(e, 0));
  EXPECT_EQ(c->getFloat("emult", 0.5), pb->GetFloat(e, 1));
  EXPECT_EQ(c->getFloat("emult", -0.6), pb->GetFloat(e, -1));
}

TEST_F(ParamSet, ANameNoBlockDeclaresAnswersNothingAndWritesNothing) {
  const char* unknown = "no_such_parameter";
  EXPECT_EQ(c->getInt(unknown, 0), 0);
  EXPECT_EQ(c->getFloat(unknown, 0), 0.0f);
  EXPECT_EQ(c->getColor(unknown, 0), Point3(0, 0, 0));
  EXPECT_EQ(c->getString(unknown, 0), "");
  EXPECT_EQ(c->getTexmap(unknown, 0), nullptr);
  EXPECT_EQ(c->getNode(unknown, 0), nullptr);
  EXPECT_EQ(c->getCount(unknown), 0);
  EXPECT_EQ(c->setValue(unknown, 0, 3), 0);
  EXPECT_EQ(c->setValue(unknown, 0, 3.0f), 0);
  EXPECT_EQ(c->setValue(unknown, 0, Point3(1, 2, 3)), 0);
  EXPECT_EQ(c->setValue(unknown, 0, "text"), 0);
  // The cast picks the overload; a bare nullptr would be ambiguous between the text, map and node
  // versions.
  EXPECT_EQ(c->setValue(unknown, 0, static_cast<Texmap*>(nullptr)), 0);
  EXPECT_EQ(c->setValue(unknown, 0, static_cast<INode*>(nullptr)), 0);
  EXPECT_EQ(c->setCount(unknown, 4), 0);
  EXPECT_EQ(c->deleteElements(unknown, 0, 1), 0);
  INode* nodes[2] = {nullptr, nullptr};
  EXPECT_EQ(c->append(unknown, 2, nodes), 0);
  EXPECT_EQ(c->append(unknown, 1, 1), 0);
  EXPECT_EQ(c->append(unknown, 1, 1.0f), 0);
  EXPECT_EQ(c->append(unknown, 1, Point3(1, 1, 1)), 0);
  EXPECT_EQ(c->append(unknown, 1, "x"), 0);
  c->resetParam(unknown, -1);
  // Starts at a real block so that the null afterwards must come from the lookup. The block is the
  // clear sign of a miss here, because lookupParam returns 0 where paramIdByName returns -1.
  IParamBlock2* block = pb;
  EXPECT_EQ(c->lookupParam(unknown, block), 0);
  EXPECT_EQ(block, nullptr);
  EXPECT_EQ(paramIdByName(pb, unknown), -1);
  EXPECT_EQ(paramIdByName(nullptr, "rendMode"), -1);
  // A name that differs only in case is another name.
  EXPECT_EQ(paramIdByName(pb, "rendmode"), -1);
}

TEST_F(ParamSet, NamesAreFoundInTheirOwnBlockEveryTime) {
  IParamBlock2* block = nullptr;
  EXPECT_EQ(c->lookupParam("rendMode", block), 289);
  EXPECT_EQ(block, pb);
  // The same call finds names in different blocks and reports through its second argument which
  // block the id belongs to; an id must be used with that block.
  EXPECT_EQ(c->lookupParam("gpu_lightnodes", block), kGpuLightNodes);
  EXPECT_EQ(block, prv);
  EXPECT_EQ(paramIdByName(pb, "rendMode"), 289);
  EXPECT_EQ(paramIdByName(prv, "rendMode"), -1);
  // Nothing is remembered: a block that goes away takes its names along.
  c->previewBlock = nullptr;
  EXPECT_EQ(c->getCount("gpu_lightnodes"), 0);
  c->previewBlock = prv;
  EXPECT_EQ(c->setCount("gpu_lightnodes", 2), 1);
  EXPECT_EQ(prv->Count(kGpuLightNodes), 2);
}

TEST_F(ParamSet, WideNamesAnswerAsTheNarrowOnes) {
  ASSERT_EQ(c->setValue("rendMode", 0, 3), 1);
  ASSERT_EQ(c->setValue("emult", 0, 6.5f), 1);
  ASSERT_EQ(c->setValue("prv_t_color2", 0, Point3(0.25f, 0.5f, 0.75f)), 1);
  // The time 0.4 rounds to tick 0 on both paths, so the wide version has to treat time just as the
  // narrow one does.
  EXPECT_EQ(c->getIntW(u"rendMode", 0.4), c->getInt("rendMode", 0.4));
  EXPECT_EQ(c->getIntW(u"rendMode", 0), 3);
  EXPECT_EQ(c->getFloatW(u"emult", 0), 6.5f);
  EXPECT_EQ(c->getColorW(u"prv_t_color2", 0), Point3(0.25f, 0.5f, 0.75f));
  EXPECT_EQ(c->getCountW(u"epower_t.epower_t_p"), c->getCount("epower_t.epower_t_p"));
  EXPECT_EQ(c->getTexmapW(u"etxt", 0), nullptr);
  EXPECT_EQ(c->getNodeW(u"gizmo", 0), nullptr);
  // A wide text far longer than any name is no name either.
  const std::u16string longName(4000, u'r');
  EXPECT_EQ(c->getIntW(longName.c_str(), 0), 0);
  EXPECT_EQ(c->getIntW(nullptr, 0), 0);
}

TEST_F(ParamSet, StringsRoundTripAndAnUnsetTextIsEmpty) {
  // The two escaped bytes are one non-ASCII letter in UTF-8. Getting the same bytes back shows
  // that the text survives the way into the block and out again.
  ASSERT_EQ(c->setValue("rendinput", 0, "caches/fl\xc3\xbcssig_####.zfc"), 1);
  EXPECT_EQ(c->getString("rendinput", 0), "caches/fl\xc3\xbcssig_####.zfc");
  // Written on the block directly to leave a null text in it. getString returns a std::string,
  // which cannot be built from null, so it has to turn this into an empty one.
  pb->SetValue(id(pb, "usrchmap"), 0, static_cast<const MCHAR*>(nullptr));
  EXPECT_EQ(c->getString("usrchmap", 0), "");
}

TEST_F(ParamSet, TablesGrowShrinkAndAppendInOrder) {
  Interface* ip = GetCOREInterface();
  KaloVolumeGrid* a = new KaloVolumeGrid(true);
  KaloVolumeGrid* b = new KaloVolumeGrid(true);
  INode* na = ip->CreateObjectNode(a);
  INode* nb = ip->CreateObjectNode(b);
  INode* both[2] = {na, nb};
  ASSERT_EQ(c->append("gpu_lightnodes", 2, both), 1);
  ASSERT_EQ(c->getCount("gpu_lightnodes"), 2);
  EXPECT_EQ(c->getNode("gpu_lightnodes", 0, 0), na);
  EXPECT_EQ(c->getNode("gpu_lightnodes", 0, 1), nb);
  // Deletes one element from index 0, and the later ones move down: nb goes from index 1 to 0.
  EXPECT_EQ(c->deleteElements("gpu_lightnodes", 0, 1), 1);
  ASSERT_EQ(c->getCount("gpu_lightnodes"), 1);
  EXPECT_EQ(c->getNode("gpu_lightnodes", 0, 0), nb);
  // A start beyond the last element is refused with 0, whereas a count that runs too far, 9 with
  // one element left, is shortened and succeeds.
  EXPECT_EQ(c->deleteElements("gpu_lightnodes", 5, 1), 0) << "past the end";
  EXPECT_EQ(c->deleteElements("gpu_lightnodes", 0, 9), 1) << "cut to what is there";
  EXPECT_EQ(c->getCount("gpu_lightnodes"), 0);

  // The table may already hold entries, so the count before the append is the index at which the
  // new name must appear. The checks on the other tables use the new count less one for the same
  // reason.
  const int names = c->getCount("prv_prt_name");
  EXPECT_EQ(c->append("prv_prt_name", 1, "Sparks"), 1);
  EXPECT_EQ(c->append("prv_prt_wspeed", 1, 12.5f), 1);
  EXPECT_EQ(c->append("prv_prt_color", 1, Point3(1.0f, 0.5f, 0.0f)), 1);
  EXPECT_EQ(c->append("dontshow", 1, 0x40), 1);
  EXPECT_EQ(c->getString("prv_prt_name", 0, names), "Sparks");
  EXPECT_EQ(c->getFloat("prv_prt_wspeed", 0, c->getCount("prv_prt_wspeed") - 1), 12.5f);
  EXPECT_EQ(c->getColor("prv_prt_color", 0, c->getCount("prv_prt_color") - 1), Point3(1.0f, 0.5f, 0.0f));
  EXPECT_EQ(c->getInt("dontshow", 0, c->getCount("dontshow") - 1), 0x40);
  // One value at a time: any other count appends nothing.
  const int before = c->getCount("dontshow");
  EXPECT_EQ(c->append("dontshow", 2, 1), 0);
  EXPECT_EQ(c->append("dontshow", 0, 1), 0);
  EXPECT_EQ(c->getCount("dontshow"), before);

  EXPECT_EQ(c->setCount("dontshow", 0), 1);
  EXPECT_EQ(c->getCount("dontshow"), 0);
  // TearDown releases only the fixture's own grid, so the two nodes created in this test have to
  // be removed here.
  na->Delete(0, 0);
  nb->Delete(0, 0);
}

TEST_F(ParamSet, AResetPutsTheDeclaredDefaultBack) {
  ASSERT_EQ(c->setValue("emult", 0, 7.0f), 1);
  // An index of -1 resets the parameter as a whole; the call with index 2 further down touches a
  // single table element.
  c->resetParam("emult", -1);
  EXPECT_EQ(c->getFloat("emult", 0), 1.0f);
  ASSERT_EQ(c->setValue("epower_t.epower_t_v", 0, 9.0f, 2), 1);
  c->resetParam("epower_t.epower_t_v", 2);
  EXPECT_EQ(c->getCount("epower_t.epower_t_v"), 5) << "one element: the table keeps its length";
  EXPECT_NE(c->getFloat("epower_t.epower_t_v", 0, 2), 9.0f);
  c->resetParam("rendinput", -1);
  EXPECT_EQ(c->getString("rendinput", 0), "") << "the host's override is the default";
}

}  // namespace
}  // namespace KaloVolumeGridPlugin
