// The strand source a strand primitive asks for its knot count and for
// whether shading keeps the flat ribbon normal.
#pragma once

namespace KUtils {

class HairGeneratorBase {
 public:
  virtual ~HairGeneratorBase() = default;
  // Knots of one strand; by default every strand has the common count.
  virtual int knotCount(int strand) {
    (void)strand;
    return commonKnotCount();
  }
  virtual int commonKnotCount() { return 0; }
  // Nonzero keeps the flat ribbon normal in shading.
  virtual int flatNormals() { return 0; }
};

}  // namespace KUtils
