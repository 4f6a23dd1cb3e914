// What the suite calls of Ornatrix, an outside party's hair plug-in: its
// hair interface (0x1113D) and width-settings interface (0x1113E), asked of
// an evaluated hair object, in the operations the suite uses. Host types
// appear only by pointer.
#pragma once

#include <cstdint>

class Mesh;
class Texmap;

namespace Ornatrix {

constexpr unsigned long kHairInterfaceId = 0x1113D;
constexpr unsigned long kWidthInterfaceId = 0x1113E;

// The first value a strand group, the second the root face on the
// distribution mesh.
struct RootRecord {
  std::uint16_t group = 0;
  std::int32_t face = 0;
};

class HairInterface {
 public:
  virtual ~HairInterface() = default;
  virtual int strandCount() = 0;
  virtual bool hasRootFaces() = 0;
  // Three axis rows and a translation row.
  virtual void strandFrame(float frame[4][3], int strand) = 0;
  virtual bool hasGroups() = 0;
  virtual const RootRecord* rootRecord(int strand) = 0;
  virtual int knotCount(int strand) = 0;
  virtual int totalKnots() = 0;
  // The knot's position in its strand's frame; `knot` counts over every
  // knot of every strand.
  virtual const float* knot(int knot) = 0;
  virtual int mappingChannels() = 0;
  virtual void mapping(float uvw[3], int strand, int knot, int channel) = 0;
  virtual Mesh* distributionMesh() = 0;
};

class WidthCurve {
 public:
  virtual ~WidthCurve() = default;
  virtual float eval(float position) = 0;
};

class WidthSettings {
 public:
  virtual ~WidthSettings() = default;
  virtual float baseWidth() = 0;
  virtual Texmap* widthMap() = 0;
  virtual WidthCurve* widthCurve() = 0;
};

class WidthInterface {
 public:
  virtual ~WidthInterface() = default;
  virtual WidthSettings* settings(int group) = 0;
};

}  // namespace Ornatrix
