// Lens files: whatever the profile reader accepts, the writer writes, and
// what it wrote reads back to the same file; the measured-data reader and
// the opening by kind never read past what they were given.
#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "kalofuzz.h"
#include "physcamera/measureddistortion.h"

namespace {

std::string scratch(const char* stem) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir && *dir ? dir : "/tmp") + "/kalofuzz_" + stem + std::to_string(getpid()) + ".kllens";
}

kalofuzz::Bytes saved(const KUtils::DistortionProfile& p) {
  const std::string path = scratch("profile");
  if (KUtils::saveDistortionProfile(path.c_str(), p).getHead()) return {};
  return kalofuzz::takeFile(path);
}

}  // namespace

void kalofuzz::seeds(std::vector<Seed>& out) {
  KUtils::DistortionProfile p;
  KUtils::CalibrationPhoto r;
  r.focalLength = 24.0f;
  r.flags = 1;
  r.params.k1 = 0.05;
  std::snprintf(r.calibrationPhotoFile, sizeof(r.calibrationPhotoFile), "wide.jpg");
  p.append(r);
  r.focalLength = 50.0f;
  r.params.k1 = -0.02;
  r.params.lambda_y = 0.01;
  p.append(r);
  out.push_back({"profile", saved(p)});
  std::string grid = "LensProfile\nFormat: 0 0 640 480\nArry: -2 -2 2 2\nData: X Y scrPosX scrPosY dstPosX dstPosY\n";
  char line[160];
  for (int j = -2; j <= 2; j++)
    for (int i = -2; i <= 2; i++) {
      const double x = 320 + i * 60, y = 240 + j * 60, r2 = (i * i + j * j) * 0.01;
      std::snprintf(line, sizeof(line), "%d %d %.4f %.4f %.4f %.4f\n", i, j, 320 + (x - 320) * (1 + r2),
                    240 + (y - 240) * (1 + r2), x, y);
      grid += line;
    }
  out.push_back({"measured", Bytes(grid.begin(), grid.end())});
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  KUtils::DistortionProfile p;
  if (!KUtils::parseDistortionProfile(text, size, p).getHead() && p.count() > 0) {
    const kalofuzz::Bytes once = saved(p);
    kalofuzz::check(!once.empty(), "an accepted profile could not be written");
    KUtils::DistortionProfile q;
    kalofuzz::check(
        !KUtils::parseDistortionProfile(reinterpret_cast<const char*>(once.data()), once.size(), q).getHead(),
        "the writer's profile is refused");
    kalofuzz::check(q.count() == p.count(), "a round trip changed the record count");
    // Finite values read back to what was printed, so a second round trip
    // writes the same bytes.
    bool finite = true;
    for (int i = 0; i < q.count(); i++)
      for (int k = 0; k < 6; k++) finite = finite && std::isfinite(q[i].params[k]) && std::fabs(q[i].params[k]) < 1e6;
    if (finite) kalofuzz::check(saved(q) == once, "a second round trip wrote other bytes");
  }
  KUtils::MeasuredCameraDistortion d;
  KUtils::LensDataPoints points;
  if (!d.parseLensProfile(text, size, points).getHead())
    kalofuzz::check(points.count() >= 5, "too few points accepted");
  // Opening by kind, from a file; a measured file is fitted (bounded work:
  // the fit's iterations are fixed), so only small ones go that far.
  if (size < 4096) {
    KUtils::MeasuredCameraDistortion e;
    e.init(kalofuzz::asFile(data, size));
  }
  return 0;
}
