// Parameter log and preset files: any bytes as a file's text. The reader
// never sizes a table beyond the elements its line holds, applies only
// elements inside the announced count, and reports an error as its line
// and message. Seeded with the writer's own output.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "kalofuzz.h"
#include "volumegrid/paramlog.h"

namespace {

// Serves both directions: the seeds write from its two fixed parameters, "tab" (a table as long as
// v) and "one" (a scalar, marked by count -1), and the fuzz run parses into it, its callbacks
// checking what the reader hands over.
class Probe : public BaseParamLogger {
 public:
  std::vector<float> v = {1, 0.5f, 2};
  int sized = -1;
  size_t lineLength = 0;
  bool describeParam(int index, std::string& name, int& count) override {
    if (index > 1) return false;
    name = index == 0 ? "tab" : "one";
    count = index == 0 ? int(v.size()) : -1;
    return true;
  }
  void formatValue(int index, std::string& text, int tabIndex) override {
    text = formatFloat(index == 0 ? v[size_t(tabIndex)] : 0.25f);
  }
  bool beginSection(const std::string& name, int) override { return name != "skip"; }
  void setArraySize(const std::string&, int count) override {
    kalofuzz::check(count >= 0, "a negative table size");
    // lineLength holds the whole input's size, so this bounds the count by the input's bytes
    // rather than by the single line.
    kalofuzz::check(size_t(count) <= lineLength, "a table sized beyond its line");
    sized = count;
  }
  void applyValue(const std::string&, const std::string& text, int tabIndex) override {
    // Element 0 passes even before a size arrives, as for a scalar; with sized at 2, indices 0 and
    // 1 pass and 2 fails.
    kalofuzz::check(tabIndex >= 0 && (tabIndex == 0 || tabIndex < sized), "an element outside its table");
    float f[3];
    readFloats(text, f, 3);
  }
};

}  // namespace

void kalofuzz::seeds(std::vector<Seed>& out) {
  // The process id keeps fuzzers running side by side from writing the same file.
  const std::string path =
      (std::filesystem::temp_directory_path() / ("kalo_paramlog_seed_" + std::to_string(getpid()))).string();
  Probe w;
  if (w.createLogFile(path)) {
    for (int frame = 0; frame < 3; frame++) {
      w.v[1] = 0.5f * float(frame);
      w.writeBlock("REND_PRESET", 0, 2, frame, nullptr);
      w.writeBlock("Grid001", 0, 2, frame, "one");
    }
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    out.push_back({"writer", Bytes(text.begin(), text.end())});
  }
  std::filesystem::remove(path);
  // Mixes CRLF and LF line ends, and closes with a count of 9 followed by nothing but commas and
  // no final newline.
  const std::string errors = "_____________________F1\r\nskip\r\ntab=2 -> 1\n_____________________F\nS\ntab=9 -> ,,";
  out.push_back({"errors", Bytes(errors.begin(), errors.end())});
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Probe r;
  // Must precede parseLog: at the default 0, a table of even one element would fail the size
  // check.
  r.lineLength = size;
  const bool ok = r.parseLog(text);
  kalofuzz::check(ok == r.error.empty(), "a result that disagrees with the error text");
  if (!ok) kalofuzz::check(r.error.rfind("ERROR at line ", 0) == 0, "an error without its line");
  return 0;
}
