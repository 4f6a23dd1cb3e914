// The OSL object's UVW generator: the UV values and UV derivatives of each
// render thread's current shading point. It is the objects' "EXT_UVWGEN"
// face: the renderer and other plug-ins read the same values through it.
#pragma once

#include <vector>

#include "kalo/uvwgen.h"
#include "oslengine/rendererservice.h"

namespace KUtils {
class KaloContext;
}

namespace KaloOSL {

struct UVWRecord {
  float u = 0, v = 0, dx = 0, dy = 0;
};

class MaxUVWGenerator final : public KUtils::UVWGenInterface {
 public:
  // Grows the table to n cleared records; a smaller n keeps it and its values.
  void setThreadCount(int n);
  // Ignored for a thread outside the table.
  void setThreadUVW(const UVWRecord& r, int thread);
  int capacity() const { return static_cast<int>(records.size()); }

  // (u, v, 0) and (dx, dy, 0) of the context's render thread; zeros and
  // valid = false for a thread outside the table.
  void getUVWcoords(const KUtils::KaloContext& ctx, float out[3], bool& valid) const;
  void getUVWderivs(const KUtils::KaloContext& ctx, float out[3], bool& valid) const;
  // The inverse of the point's map-channel-1 UVW bases (rows normalised),
  // no translation; the identity and valid = false without shade data, the
  // zero matrix and valid = false when the bases are degenerate.
  TransformRecord getUVWbases(KUtils::KaloContext& ctx, bool& valid) const;

  // The interface's view of the same: the coordinates, the derivatives as
  // the footprint, and the bases as the matrix (rows) and its translation.
  KUtils::Vector uvwAt(const KUtils::KaloContext& rc) override;
  KUtils::Vector uvwFilterSize(const KUtils::KaloContext& rc) override;
  bool uvwTransformAt(const KUtils::KaloContext& rc, KUtils::Matrix& m, KUtils::Vector& q) override;

 private:
  std::vector<UVWRecord> records;
};

}  // namespace KaloOSL
