// The photometric record of one IES light, read from an IES LM-63 file
// (1995 and 2002 editions): angle tables, candela table, symmetry flags,
// the luminous opening and the total flux. Evaluated by any number of
// render threads at once; only loading writes it.
#pragma once

#include <cstdio>
#include <memory>

#include "kutils/errorcode.h"
#include "kutils/vector.h"

namespace KaloIESLight {

// Luminous-opening codes (the flags' bits 10-14).
enum IESShape {
  kShapePoint = 0,
  kShapeRectangle = 1,
  kShapeDisc = 2,
  kShapeSphere = 3,
  kShapeVerticalCylinder = 4,
  kShapeHorizontalCylinderLength = 5,
  kShapeHorizontalCylinderWidth = 6,
  kShapeEllipse = 7,
  kShapeEllipseNegativeLength = 8,
  kShapeEllipsoid = 9,
  kShapeEllipsoidNegativeLength = 10,
  kShapeVerticalEllipticCylinder = 11,
  kShapeHorizontalEllipticCylinderLength = 12,
  kShapeHorizontalEllipticCylinderWidth = 13,
  kShapeVerticalDisc = 14,
  kShapeVerticalEllipse = 15,
  kShapeBox = 16,
};

// Interpolation modes of getIntensity.
enum IESMode { kModeLower = 0, kModeBilinear = 1, kModeSmooth = 2 };

// Tables longer than this carry a 16-entry coarse index before their first
// angle.
constexpr int kCoarseIndexThreshold = 112;
constexpr int kCoarseIndexSize = 16;

class IESProfile {
 public:
  IESProfile();
  ~IESProfile();
  IESProfile(const IESProfile&) = delete;
  IESProfile& operator=(const IESProfile&) = delete;

  // Frees the tables; back to the empty profile (type B, no tables).
  void reset();
  // parse under the "C" numeric locale.
  KUtils::ErrorCode load(const char* path);
  KUtils::ErrorCode parse(const char* path);

  float getLumens() const { return lumens; }
  // The opening in metres (width, length, height) and its shape code.
  void getShape(KUtils::Vector& dimensions, int& shape) const;
  // Dimensions in metres; the older shape rules apply from here on.
  void setDimensions(const KUtils::Vector& dimensions);
  void updateShape();
  // The flux integrated over the sphere (mean candela x 4 pi).
  float computeLumens(bool cutUpper) const;

  // Max(0, interpolated candela) / pi toward the light-space direction d
  // (pointing away from the light); 1 without a table or a known type; 0
  // for an unknown mode.
  float getIntensity(const KUtils::Vector& d, int mode, bool cutUpper) const;
  // The direction's horizontal and vertical angles (degrees) by type; false
  // for a type C direction cut by cutUpper.
  bool directionToAngles(const KUtils::Vector& d, bool cutUpper, float& horizontal, float& vertical) const;
  // The candela value (multipliers applied, not divided by pi) at the
  // angles, in the mode; the bracket search runs here.
  float intensityAtAngles(float horizontal, float vertical, int mode) const;
  float interpolateSmooth(float horizontal, float vertical, int hIndex, int vIndex) const;
  float interpolateSmoothHorizontal(float horizontal, float vertical, int hIndex, int vIndex) const;
  float interpolateBilinear(float horizontal, float vertical, int hIndex, int vIndex) const;
  float getMaxIntensity() const;
  // A point of the opening for u, v in [0, 1), light space, in metres /
  // scale.
  KUtils::Vector sampleShapePoint(float u, float v, float scale) const;

  void setPhotometricType(int type) { flags = (flags & ~3u) | (static_cast<unsigned>(type) & 3u); }
  int getPhotometricType() const { return static_cast<int>(flags & 3u); }
  void setFoldY(bool on) { flags = on ? flags | 4u : flags & ~4u; }
  bool getFoldY() const { return flags & 4u; }
  void setFoldX(bool on) { flags = on ? flags | 8u : flags & ~8u; }
  bool getFoldX() const { return flags & 8u; }
  void setUnits(int u) { flags = (flags & ~0x60u) | ((static_cast<unsigned>(u) & 3u) << 5); }
  int getUnits() const { return static_cast<int>(flags >> 5 & 3u); }
  void setVersion(int v) { flags = (flags & ~0x300u) | ((static_cast<unsigned>(v) & 3u) << 8); }
  int getVersion() const { return static_cast<int>(flags >> 8 & 3u); }
  void setShapeCode(int s) { flags = (flags & ~0x7C00u) | ((static_cast<unsigned>(s) & 31u) << 10); }
  int getShapeCode() const { return static_cast<int>(flags >> 10 & 31u); }

  unsigned flags = 2;
  int horizontalCount = 0;
  int horizontalPad = 0;
  float* horizontalAngles = nullptr;  // after the pad's coarse index
  int verticalCount = 0;
  int verticalPad = 0;
  float* verticalAngles = nullptr;
  float* candela = nullptr;  // horizontalCount rows of verticalCount values
  float horizontalOffset = 0.0f;
  float lastHorizontalAngle = 0.0f;
  float firstHorizontalAngle = 0.0f;
  float lumens = 0.0f;
  float width = 0.0f, length = 0.0f, height = 0.0f;

 private:
  std::unique_ptr<float[]> horizontalBlock, verticalBlock, candelaBlock;
};

// The index of the last angle not above value (0 below the first, n - 1
// above the last); a table with pad 16 narrows the search through its
// coarse index (the 16 floats before table[0]).
int findAngleBracket(const float* table, int n, int pad, float value);

// One line of at most size - 1 characters; a carriage return that ends a
// line on its own (not followed by a line feed) ends the piece read, and
// the rest goes back to the stream. True when a line was read.
bool readProfileLine(char* buffer, int size, std::FILE* file);

}  // namespace KaloIESLight
