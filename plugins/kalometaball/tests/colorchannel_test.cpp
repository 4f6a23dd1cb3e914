// The colour channel's particle count through Particle Flow's amount
// operations, its merge rules, and its scene chunks.
#include <gtest/gtest.h>

#include <memory>

#include "colorchannel.h"
#include "max/io/isave.h"

namespace KaloMetaballPlugin {
namespace {

// Builds the bit arrays handed to Delete and Split: bitsOf(4, {1, 3}) gives false, true, false,
// true. An index in the set has to be below size, since b[i] does no range check.
std::vector<bool> bitsOf(size_t size, std::initializer_list<size_t> set) {
  std::vector<bool> b(size, false);
  for (size_t i : set) b[i] = true;
  return b;
}

TEST(ColorChannel, StartsEmptyAndOpaqueBlack) {
  ParticleChannelAColor c;
  EXPECT_EQ(c.Count(), 0);
  EXPECT_EQ(c.GetValue(), AColor(0.0f, 0.0f, 0.0f, 1.0f));
  EXPECT_EQ(c.MemoryUsed(), 20);
  EXPECT_EQ(c.GetClassID(), Class_ID(0x74F93B07, 0x3BEB049F));
  EXPECT_EQ(c.readId, Interface_ID(0x3FAD1386, 0x3BEB049D));
  EXPECT_EQ(c.writeId, Interface_ID(0x3FAD1386, 0x3BEB049E));
}

TEST(ColorChannel, DeleteByRangeAndByBits) {
  // In each row left stands for both the answer of Delete and the count after it: Delete returns
  // how many particles remain, not how many went. In the first row 5 + 10 runs past 8, so only
  // particles 5, 6 and 7 go and 5 remain.
  struct Range {
    int count, start, number, left;
  } ranges[] = {
      {8, 5, 10, 5},  // runs past the end: cut at start
      {8, 2, 3, 5},   // inside
      {8, 9, 1, 8},   // starts past the end: nothing
      {8, 8, 1, 8},   // starts at the end: nothing
      {8, 0, 8, 0},   // reaches the end exactly
      {8, 3, 0, 8},   // none
      {8, -1, 2, 8},  // a negative start deletes nothing
  };
  for (const Range& r : ranges) {
    ParticleChannelAColor c;
    c.SetCount(r.count);
    EXPECT_EQ(c.Delete(r.start, r.number), r.left) << r.start << "+" << r.number;
    EXPECT_EQ(c.Count(), r.left);
  }
  // The bits and the particles may differ in number. Of the 100 bits only 0 and 9 fall on one of
  // the 10 particles, so 8 remain; with 4 bits for 10 particles, those past the array's end are
  // kept and 10 - 2 = 8.
  struct Bits {
    int count;
    std::vector<bool> bits;
    int left;
  } bits[] = {
      {10, bitsOf(100, {0, 9, 10, 50, 99}), 8},  // only the first 10 bits count
      {10, bitsOf(4, {1, 3}), 8},                // a short array
      {3, bitsOf(3, {0, 1, 2}), 0},
      {5, {}, 5},
  };
  for (const Bits& b : bits) {
    ParticleChannelAColor c;
    c.SetCount(b.count);
    EXPECT_EQ(c.Delete(b.bits), b.left);
  }
}

TEST(ColorChannel, SplitKeepsTheColourOnBothSides) {
  ParticleChannelAColor c;
  c.SetCount(10);
  c.SetValue(AColor(0.25f, 0.5f, 0.75f, 0.5f));
  // The channel that Split returns belongs to the caller, here to the unique_ptr. Bit 11 lies
  // beyond the 10 particles, so 1, 4, 6 and 9 move to the new channel and 6 stay behind.
  std::unique_ptr<ParticleChannelAColor> other(c.Split(bitsOf(12, {1, 4, 6, 9, 11})));
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(c.Count(), 6);
  EXPECT_EQ(other->Count(), 4);
  EXPECT_EQ(other->GetValue(), AColor(0.25f, 0.5f, 0.75f, 0.5f));
  EXPECT_EQ(c.GetValue(), AColor(0.25f, 0.5f, 0.75f, 0.5f));
}

TEST(ColorChannel, SpawnAndAppend) {
  // Entry i of the table is what particle i turns into, and the new count is the sum over the
  // particles there are: 2 + 0 + 1 = 3 for three particles, 2 + 0 = 2 for two, and 5 + 7 = 12 with
  // the 100 left out. An empty table leaves none.
  struct Spawn {
    int count;
    std::vector<int> table;
    int after;
  } spawns[] = {
      {3, {2, 0, 1}, 3}, {2, {2, 0, 1}, 2}, {0, {2, 0, 1}, 0}, {4, {}, 0}, {2, {5, 7, 100}, 12},
  };
  for (const Spawn& s : spawns) {
    ParticleChannelAColor c;
    c.SetCount(s.count);
    // True also where no particle is left, so the answer says nothing about the count.
    EXPECT_TRUE(c.Spawn(s.table));
    EXPECT_EQ(c.Count(), s.after) << s.count;
  }
  ParticleChannelAColor a, b, foreign, empty;
  a.SetCount(3);
  a.SetValue(AColor(1.0f, 0.0f, 0.0f, 1.0f));
  b.SetCount(4);
  b.SetValue(AColor(0.0f, 1.0f, 0.0f, 1.0f));
  EXPECT_TRUE(a.Append(&empty)) << "an empty group merges as nothing";
  EXPECT_EQ(a.Count(), 3);
  EXPECT_TRUE(a.Append(&b));
  EXPECT_EQ(a.Count(), 7);
  EXPECT_EQ(a.GetValue(), AColor(1.0f, 0.0f, 0.0f, 1.0f)) << "the merged group keeps this colour";
  foreign.SetCount(2);
  // A different read id alone is enough for a refusal, and the two foreign particles are not
  // added: the count is still 7 below.
  foreign.readId = Interface_ID(1, 2);
  EXPECT_FALSE(a.Append(&foreign));
  EXPECT_FALSE(a.Append(nullptr));
  EXPECT_EQ(a.Count(), 7);
  // Raises the count with no other channel involved: 7 + 5 = 12.
  EXPECT_TRUE(a.AppendNum(5));
  EXPECT_EQ(a.Count(), 12);
}

TEST(ColorChannel, SavedChunksLoadBack) {
  ParticleChannelAColor c;
  // The count, the colour and both ids differ from those of a fresh channel, so a chunk that Load
  // missed could not pass for a loaded one.
  c.SetCount(42);
  c.SetValue(AColor(0.1f, 0.2f, 0.3f, 0.4f));
  c.readId = Interface_ID(7, 8);
  c.writeId = Interface_ID(9, 10);
  c.transferable = false;
  c.privateChannel = true;
  c.creatorHandle = 1234;
  MemorySave out;
  ASSERT_EQ(c.Save(&out), IO_OK);
  ASSERT_TRUE(out.Balanced());
  MemoryLoad in(out.Bytes().data(), out.Bytes().size());
  ParticleChannelAColor back;
  ASSERT_EQ(back.Load(&in), IO_OK);
  EXPECT_EQ(back.Count(), 42);
  EXPECT_EQ(back.GetValue(), AColor(0.1f, 0.2f, 0.3f, 0.4f));
  EXPECT_EQ(back.readId, Interface_ID(7, 8));
  EXPECT_EQ(back.writeId, Interface_ID(9, 10));
  EXPECT_FALSE(back.transferable);
  EXPECT_TRUE(back.privateChannel);
  EXPECT_EQ(back.creatorHandle, 1234u);
  // The order on disk: 1020, 1030, 1040, 1050, 1055, 1056, 1057.
  MemoryLoad walk(out.Bytes().data(), out.Bytes().size());
  std::vector<int> ids;
  // Steps over the chunks without reading their contents, until OpenChunk finds no further one.
  // The ids are compared as a sequence, so a change of the order fails as well as a lost chunk.
  while (walk.OpenChunk() == IO_OK) {
    ids.push_back(walk.CurChunkID());
    walk.CloseChunk();
  }
  EXPECT_EQ(ids, (std::vector<int>{1020, 1030, 1040, 1050, 1055, 1056, 1057}));
}

TEST(ColorChannel, MissingColourKeepsTheDefaultOthersAreSkipped) {
  MemorySave out;
  const int count = 5;
  out.BeginChunk(kChunkCount);
  ULONG n;
  out.Write(&count, 4, &n);
  out.EndChunk();
  out.BeginChunk(0x7777);  // unknown: skipped
  out.Write(&count, 4, &n);
  out.EndChunk();
  MemoryLoad in(out.Bytes().data(), out.Bytes().size());
  ParticleChannelAColor c;
  ASSERT_EQ(c.Load(&in), IO_OK);
  EXPECT_EQ(c.Count(), 5);
  EXPECT_EQ(c.GetValue(), AColor(0.0f, 0.0f, 0.0f, 1.0f));
}

TEST(ColorChannel, DamagedOrFailingStreamsAreReported) {
  // A colour chunk shorter than four floats.
  MemorySave out;
  // Two floats are 8 bytes where the colour needs 16. The load has to fail and leave the default
  // whole, not a mix such as 1, 1, 0, 1.
  const float two[2] = {1, 1};
  ULONG n;
  out.BeginChunk(kChunkColor);
  out.Write(two, 8, &n);
  out.EndChunk();
  MemoryLoad in(out.Bytes().data(), out.Bytes().size());
  ParticleChannelAColor c;
  EXPECT_NE(c.Load(&in), IO_OK);
  EXPECT_EQ(c.GetValue(), AColor(0.0f, 0.0f, 0.0f, 1.0f));
  // A save stops at the first failed write.
  for (long after : {0L, 1L, 3L, 6L}) {
    MemorySave failing;
    // The limit is moved along the save, so the error has to be passed on from the first write as
    // well as from later ones.
    failing.FailWritesAfter(after);
    EXPECT_NE(c.Save(&failing), IO_OK) << after;
  }
}

}  // namespace
}  // namespace KaloMetaballPlugin
