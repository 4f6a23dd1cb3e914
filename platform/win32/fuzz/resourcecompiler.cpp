// The resource compiler (kalorc) on any description, in process: it writes
// a table or refuses the description, and a refused one leaves neither the
// output nor its temporary behind. Descriptions may name the bitmap a.ppm
// beside them (a small binary PPM).
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "kalofuzz.h"

// The program itself, its entry point renamed: one implementation, reached
// as the build reaches it.
#define main kalorcMain
#include "../tools/kalorc.cpp"
#undef main

namespace {

const std::string& folder() {
  static const std::string dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string d = std::string(tmp && *tmp ? tmp : "/tmp") + "/kalofuzz_rc_" + std::to_string(getpid());
    ::mkdir(d.c_str(), 0700);
    std::ofstream ppm(d + "/a.ppm", std::ios::binary);
    ppm << "P6\n2 2\n255\n";
    for (int i = 0; i < 12; i++) ppm.put(static_cast<char>(i * 20));
    return d;
  }();
  return dir;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

void kalofuzz::seeds(std::vector<Seed>& out) {
  const std::string krc =
      "# comment\nSTRING 1 \"Gr\xC3\xBC\xC3\x9F"
      "e\\n\\t\\\"\"\nSTRING 2 \"\"\nBITMAP 3 a.ppm\n"
      "DIALOG 100 0 0 217 40 \"Title\" \"MS Sans Serif\" 8\n"
      "  CONTROL -1 \"Static\" \"Label\" SS_LEFT 4 4 50 8\n"
      "  CONTROL 1000 \"Button\" \"\" BS_AUTOCHECKBOX|WS_DISABLED 4 24 10 10\nEND\n";
  out.push_back({"krc_all", Bytes(krc.begin(), krc.end())});
  const std::string small = "STRING 7 \"x\"\n";
  out.push_back({"krc_string", Bytes(small.begin(), small.end())});
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string in = folder() + "/in.krc", out = folder() + "/out.cpp";
  {
    std::ofstream f(in, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    if (!f) kalofuzz::fail("cannot write the description");
  }
  std::remove(out.c_str());
  std::string a0 = "kalorc", a1 = in, a2 = out;
  char* argv[] = {a0.data(), a1.data(), a2.data(), nullptr};
  // Its complaints go nowhere: the exit code says enough here.
  std::streambuf* keep = std::cerr.rdbuf(nullptr);
  const int rc = kalorcMain(3, argv);
  std::cerr.rdbuf(keep);
  std::cerr.clear();
  kalofuzz::check(rc == 0 || rc == 1, "the compiler answered neither success nor failure");
  if (rc == 0) {
    std::ifstream f(out);
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    kalofuzz::check(text.find("const win32::ResourceTable table") != std::string::npos,
                    "a description compiled into no table");
  } else {
    kalofuzz::check(!exists(out), "a refused description left an output");
  }
  kalofuzz::check(!exists(out + ".tmp" + std::to_string(getpid())), "a temporary left beside the output");
  return 0;
}
