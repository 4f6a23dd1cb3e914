// What the suite calls of Hair Farm, an outside party's hair plug-in: its
// interface (0x06694463, 0x383448f4) on an evaluated hair object, in the
// operations the suite uses, and a small deterministic hair object behind
// it that misbehaves on request. Host types appear only by pointer.
#pragma once

#include <cstdint>
#include <vector>

class Mtl;

namespace HairFarm {

constexpr unsigned long kInterfaceIdA = 0x06694463, kInterfaceIdB = 0x383448f4;

// Start knot at byte 0, end knot at byte 36, start and end widths at 48
// and 52; bytes 12 to 35 are Hair Farm's.
struct SegmentRecord {
  float start[3];
  float reserved[6];
  float end[3];
  float startWidth;
  float endWidth;
};
static_assert(sizeof(SegmentRecord) == 56, "Hair Farm's segment record");

class HairFarmInterface {
 public:
  virtual ~HairFarmInterface() = default;
  virtual int groupCount() = 0;
  virtual int strandCount(int group) = 0;
  // The strand has this many + 1 knots.
  virtual int segmentCount(int group, int strand) = 0;
  virtual void segment(int group, int strand, int segment, SegmentRecord& record) = 0;
  virtual Mtl* groupMaterial(int group) = 0;
  virtual int channelCount(int group) = 0;
  virtual void rootCoordinates(int group, int strand, int channel, float uv[2]) = 0;
  virtual float channelCoordinate(int group, int strand, int segment, float parameter, int channel) = 0;
};

class FakeHairFarm : public HairFarmInterface {
 public:
  struct Strand {
    std::vector<float> knots;   // x y z per knot
    std::vector<float> widths;  // per knot
  };
  struct Group {
    std::vector<Strand> strands;
    Mtl* material = nullptr;
    int channels = 1;
  };
  std::vector<Group> groups;

  // Misbehaviour: the segment count reported for every strand (when not
  // -1); segment writes that leave the widths as they were.
  int reportedSegments = -1;
  bool leavesWidths = false;
  int segmentsAskedPastEnd = 0;

  int groupCount() override { return int(groups.size()); }
  int strandCount(int group) override;
  int segmentCount(int group, int strand) override;
  void segment(int group, int strand, int segment, SegmentRecord& record) override;
  Mtl* groupMaterial(int group) override;
  int channelCount(int group) override;
  // Channel c of strand i: (i, c); the third coordinate along the strand.
  void rootCoordinates(int group, int strand, int channel, float uv[2]) override;
  float channelCoordinate(int group, int strand, int segment, float parameter, int channel) override;

 private:
  const Strand* strandOf(int group, int strand) const;
};

}  // namespace HairFarm
