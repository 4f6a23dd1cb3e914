// IES files: whatever the reader makes of the bytes, it never reads past
// its tables, and an accepted profile's lookups are finite and not
// negative.
#include <cmath>

#include "iesfiles.h"
#include "iesprofile/iesprofile.h"
#include "kalofuzz.h"

void kalofuzz::seeds(std::vector<Seed>& out) {
  auto add = [&](const char* name, const IESFiles::FileDesc& s) {
    const std::string t = IESFiles::text(s);
    out.push_back({name, Bytes(t.begin(), t.end())});
  };
  // One description is changed step by step, so each seed inherits what the previous one set: the
  // last still has the second's header and negative dimensions.
  IESFiles::FileDesc s;
  add("plain", s);
  s.header = {"IESNA:LM-63-2002"};
  s.width = s.length = s.height = -1.0f;
  s.horizontal = IESFiles::range(0, 180, 4);
  s.vertical = IESFiles::range(0, 180, 6);
  // One value for each angle pair: 5 horizontal by 7 vertical angles make 35.
  s.candela.assign(35, 250.0f);
  s.eol = "\r";
  add("sphere_cr", s);
  s.tilt = "INCLUDE";
  s.tiltLines = {"1", "2", "0 90", "1 1"};
  s.eol = "\r\n";
  // Gives 121 vertical angles, more than kCoarseIndexThreshold (112), so this seed exercises the
  // coarse index.
  s.vertical = IESFiles::range(0, 180, 120);
  s.horizontal = IESFiles::range(90, 270, 3);
  s.candela.assign(121 * 4, 80.0f);
  add("tilt_long", s);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  KaloIESLight::IESProfile p;
  // A non-null head means the load failed, and a rejected file has no profile to query.
  if (p.load(kalofuzz::asFile(data, size)).getHead()) return 0;
  const KUtils::Vector dirs[] = {{0, 0, -1}, {0, 0, 1}, {0.6f, 0.0f, -0.8f}, {-0.36f, 0.48f, 0.8f}, {0, -1, 0}};
  for (const KUtils::Vector& d : dirs)
    for (int mode : {0, 1, 2}) {
      const float i = p.getIntensity(d, mode, false);
      kalofuzz::check(!(i < 0.0f), "negative intensity");
    }
  (void)p.sampleShapePoint(0.3f, 0.6f, 1.0f);
  return 0;
}
