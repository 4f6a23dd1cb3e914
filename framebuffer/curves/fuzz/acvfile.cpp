// The Photoshop curves reader on any bytes: a loaded curve has at most 16
// finite keys; a refusal keeps the set and the position.
#include <cmath>
#include <memory>
#include <vector>

#include "kalofuzz.h"
#include "kfbcurves/beziercurve.h"
#include "kutils/memorystream.h"

// A new curve already has its two end keys, so these seeds hold two, three and six keys. The
// inserted ones lie inside the unit range, the last at x = 4/6 and y = 4/7.
void kalofuzz::seeds(std::vector<Seed>& out) {
  for (int keys : {0, 1, 4}) {
    BezierCurve c;
    for (int i = 1; i <= keys; i++) c.insertPoint(float(i) / 6.0f, float(i) / 7.0f, 1, false, false);
    PMemStream s(256);
    s.open();
    writeAcvFile(s, c);
    Bytes b(static_cast<std::size_t>(s.getSize()));
    s.seek(0);
    int n = 0;
    s.read(b.data(), int(b.size()), n);
    out.push_back({"keys" + std::to_string(keys), b});
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The stream gets a copy it may hold as writable memory, and a null pointer when there are no
  // bytes.
  std::vector<unsigned char> copy(data, data + size);
  PBufStream s;
  s.setBuffer(copy.empty() ? nullptr : copy.data(), int(copy.size()));
  s.open();
  std::vector<std::unique_ptr<BezierCurve>> set;
  // The set starts with one default curve of two keys; the refusal branch recognises an untouched
  // set by exactly these counts.
  set.push_back(std::make_unique<BezierCurve>());
  if (readAcvFile(s, set)) {
    kalofuzz::check(set.size() == 1, "one curve");
    const BezierCurve& c = *set[0];
    kalofuzz::check(c.count() >= 2 && c.count() <= 16, "two to sixteen keys");
    for (int i = 0; i < c.count(); i++)
      kalofuzz::check(std::isfinite(c.point(i).inHandle[1]) && std::isfinite(c.point(i).outHandle[1]),
                      "finite handles");
  } else {
    kalofuzz::check(set.size() == 1 && set[0]->count() == 2, "a refused file keeps the set");
    kalofuzz::check(s.tell() == 0, "a refused file leaves the position");
  }
  return 0;
}
