// The transfer curves of the volume grid's render settings: the scalar
// multi-curve (keys that are linear, spline or Bezier points, Bezier keys
// with their handles) and the colour gradient. Every edit keeps the curve
// valid or leaves it as it was.
#pragma once

#include <cstdint>
#include <vector>

#include "controls/spline.h"

namespace TrxRenderSets {
enum MultiCurvePointType : int {
  kLinear = 1,
  kSpline = 3,
  kFreeBezier = 4,
  kSmoothBezier = 5,
  kInHandle = 6,
  kOutHandle = 7,
};
}  // namespace TrxRenderSets

class CurveData {
 public:
  using Kind = TrxRenderSets::MultiCurvePointType;
  CurveData();
  CurveData(const CurveData& other);
  CurveData& operator=(const CurveData& other);

  int pointCount() const { return int(x.size()); }
  bool isValidIndex(int i) const { return i >= 0 && i < pointCount(); }
  void clearSelection();
  bool hasSelection() const;

  void resize(int n, float fillX, float fillY, int fillType, bool fillSelected);
  // Sorted by x; the keys' linear and spline interpolants refilled.
  void prepare();
  void sortPoints();
  void insertPointAt(int i, int kind, float px, float py);
  void removePointAt(int i);
  int keyAtOrBefore(float px) const;
  int inHandleOf(int i) const;
  int outHandleOf(int i) const;
  int keyOfHandle(int i) const;

  bool isValid() const;
  // Mode 2 clamps at the ends.
  float evaluate(float px, int mode) const;
  int insertPoint(float px, float py);
  bool setKind(int i, int kind, float spacingHint);
  int setPoint(int i, float px, float py);
  int moveSelected(float dx, float dy, int focus, int mode);
  void deleteSelected();
  bool equals(const CurveData& other) const;

  static bool isKey(int kind) { return kind == 1 || kind == 3 || kind == 4 || kind == 5; }
  static bool isBezier(int kind) { return kind == 4 || kind == 5; }
  static bool isHandle(int kind) { return kind == 6 || kind == 7; }

  std::vector<int> types;
  std::vector<float> x, y;
  std::vector<char> selected;
  float clampBox[4] = {-3.4028235e38f, -3.4028235e38f, 3.4028235e38f, 3.4028235e38f};

 private:
  struct Snapshot {
    std::vector<int> types;
    std::vector<float> x, y;
    std::vector<char> selected;
  };
  Snapshot snapshot() const { return Snapshot{types, x, y, selected}; }
  void restore(const Snapshot& s);
  float linearAt(float px) const;
  float splineAt(float px) const;
  std::vector<float> linearX_, linearY_;
  CSpline splineX_, splineY_;
};

struct Rgb {
  float r = 0, g = 0, b = 0;
};

class ColorCurveData {
 public:
  ColorCurveData() = default;
  ColorCurveData(const ColorCurveData& other) { *this = other; }
  ColorCurveData& operator=(const ColorCurveData& other);

  int pointCount() const { return position.count; }
  bool isValidIndex(int i) const { return i >= 0 && i < pointCount(); }
  void clearSelection();
  bool hasSelection() const;
  int insertPoint(float px, const Rgb& c);
  void deleteSelected();
  void sortPoints();
  int moveSelected(float dx, int focus);
  Rgb evalColor(float px) const;
  bool equals(const ColorCurveData& other) const;

  CSpline position, red, green, blue;
  std::vector<unsigned char> selected;

 private:
  void recompute();
};
