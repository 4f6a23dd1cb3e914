// Gradient files: whatever the reader accepts, the writer writes back to the
// same bytes' meaning, and a cut into an accepted file's marks or view is
// never accepted (the 4-byte end marker after them is written, not read).
#include "controls/pointfiles.h"
#include "kalofuzz.h"

void kalofuzz::seeds(std::vector<Seed>& out) {
  GradientFileData g;
  g.marks = {{0, 0, 0, 0}, {1, 1, 1, 1}};
  out.push_back({"default", encodeGradientFile(g)});
  g.marks = {{-0.5f, 1, 0, 0}, {0.25f, 0.5f, 0.5f, 0}, {2, 0, 0, 1}};
  g.viewRange = 3;
  g.viewMin = -1;
  out.push_back({"three", encodeGradientFile(g)});
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  GradientFileData d;
  if (!decodeGradientFile(data, size, d)) return 0;
  kalofuzz::check(!d.marks.empty() && d.marks.size() <= kMaxGradientMarks, "a count outside the limits");
  const std::vector<unsigned char> again = encodeGradientFile(d);
  GradientFileData e;
  kalofuzz::check(decodeGradientFile(again.data(), again.size(), e), "the writer's file is refused");
  kalofuzz::check(encodeGradientFile(e) == again, "a round trip changed the marks");
  kalofuzz::check(decodeGradientFile(again.data(), again.size() - 4, e), "a file without its end marker was refused");
  kalofuzz::check(!decodeGradientFile(again.data(), again.size() - 5, e), "a cut file was accepted");
  return 0;
}
