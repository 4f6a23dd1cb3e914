// The Bezier curve file reader on any bytes: a load replaces the set with
// curves the model can hold, a refusal keeps the set and the position.
#include <cmath>
#include <memory>
#include <vector>

#include "kalofuzz.h"
#include "kfbcurves/beziercurve.h"
#include "kutils/memorystream.h"

namespace {
// Winds the stream back after writing, because the read starts at the current position.
kalofuzz::Bytes written(const std::vector<const BezierCurve*>& curves) {
  PMemStream s(1024);
  s.open();
  writeBezierFile(s, curves);
  kalofuzz::Bytes out(static_cast<std::size_t>(s.getSize()));
  s.seek(0);
  int n = 0;
  if (!out.empty()) s.read(out.data(), int(out.size()), n);
  return out;
}
}  // namespace

void kalofuzz::seeds(std::vector<Seed>& out) {
  // a stays the default curve, while b gets two keys of different kinds whose y falls from 0.75 to
  // 0.1, so the seeds cover a set of one and a set of two.
  BezierCurve a, b;
  b.insertPoint(0.25f, 0.75f, 2, false, false);
  b.insertPoint(0.5f, 0.1f, 1, false, false);
  out.push_back({"default", written({&a})});
  out.push_back({"two", written({&a, &b})});
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<unsigned char> copy(data, data + size);
  PBufStream s;
  s.setBuffer(copy.empty() ? nullptr : copy.data(), int(copy.size()));
  s.open();
  std::vector<std::unique_ptr<BezierCurve>> set;
  set.push_back(std::make_unique<BezierCurve>());
  if (readBezierFile(s, set)) {
    for (const auto& c : set) {
      kalofuzz::check(c->count() >= 2, "a loaded curve has its end keys");
      // Two keys may share an x; only a step backwards is an error.
      for (int i = 1; i < c->count(); i++) kalofuzz::check(c->point(i - 1).x <= c->point(i).x, "keys in order");
      // The results are dropped: evaluating at both ends and the middle is meant to run the lookup
      // on whatever keys were loaded, before the table's size is checked.
      for (float x : {0.0f, 0.5f, 1.0f}) (void)c->evalCached(x);
      kalofuzz::check(c->tableSize() <= 1000001, "a table the model would make");
    }
  } else {
    // One curve with two keys is the set as it was filled above, so a partly loaded set would be
    // noticed here.
    kalofuzz::check(set.size() == 1 && set[0]->count() == 2, "a refused file keeps the set");
    kalofuzz::check(s.tell() == 0, "a refused file leaves the position");
  }
  return 0;
}
