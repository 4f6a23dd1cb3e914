// Pictures read back by the Windows stand-in's driver (golden pictures of
// the tests): any bytes give pixels that match the size read, or an error.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "kalofuzz.h"
#include "win32/driver.h"

void kalofuzz::seeds(std::vector<Seed>& out) {
  const std::string path = "/tmp/kalo_fuzz_readpng_seed" + std::to_string(getpid()) + ".png";
  const std::vector<COLORREF> pixels{RGB(1, 2, 3), RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), 0, 0x00FFFFFF};
  std::string error;
  if (!win32::WritePng(path, pixels, 3, 2, error)) return;
  out.push_back({"rgb3x2", takeFile(path)});
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<COLORREF> pixels;
  int w = 0, h = 0;
  std::string error;
  if (win32::ReadPng(kalofuzz::asFile(data, size), pixels, w, h, error))
    kalofuzz::check(w > 0 && h > 0 && pixels.size() == static_cast<size_t>(w) * static_cast<size_t>(h),
                    "pixels match the size read");
  else
    kalofuzz::check(pixels.empty() && error.size() > 0, "a refused picture leaves nothing and says why");
  return 0;
}
