// Diagram files: the reader stops at the end of what it was given, and
// whatever it accepts the writer writes back to an equal file.
#include "controls/pointfiles.h"
#include "kalofuzz.h"

void kalofuzz::seeds(std::vector<Seed>& out) {
  DiagramFileData d;
  d.points = {{0.1f, 0.5f}, {0.2f, 0.5f}, {0.3f, 0.5f}};
  out.push_back({"bezier", encodeDiagramFile(d)});
  d.style = 0x0200;
  d.hasSplines = true;
  d.xSpline.flags = 2;
  d.xSpline.knots = {{0, 0, 1, 0.1f}, {0, 0, 1, 0.9f}};
  d.ySpline.knots = {{0, 0, 0, 0.5f}, {0, 0, 0, 0.5f}};
  out.push_back({"spline", encodeDiagramFile(d)});
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  DiagramFileData d;
  if (!decodeDiagramFile(data, size, d)) return 0;
  kalofuzz::check(d.points.size() <= kMaxDiagramPoints, "a count outside the limits");
  kalofuzz::check(d.xSpline.knots.size() == d.ySpline.knots.size(), "curves of different lengths");
  const std::vector<unsigned char> again = encodeDiagramFile(d);
  DiagramFileData e;
  kalofuzz::check(decodeDiagramFile(again.data(), again.size(), e), "the writer's file is refused");
  kalofuzz::check(encodeDiagramFile(e) == again, "a round trip changed the curve");
  return 0;
}
