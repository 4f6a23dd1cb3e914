// The correction panel's two stored forms on any bytes: the global
// correction file (.kccglb) and the scene block of per-panel records. A
// window without its panels checks every record and then refuses to apply
// them; neither reader may read past what it holds.
#include <cstdint>
#include <string>
#include <vector>

#include "kalofuzz.h"
#include "kfbcorrections/background.h"
#include "kfbcorrections/ccwnd.h"
#include "kfbcorrections/exposure.h"
#include "kfbcorrections/huesat.h"
#include "kfbcorrections/icc.h"
#include "kfbcorrections/levels.h"
#include "kfbcorrections/lut.h"
#include "kfbcorrections/ocio.h"
#include "kfbcurves/curveset.h"
#include "kutils/memorystream.h"

namespace {

void word(PStream& s, std::uint32_t v) {
  const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                              static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
  int n = 0;
  s.write(b, 4, n);
}

kalofuzz::Bytes contents(PMemStream& s) {
  kalofuzz::Bytes out(static_cast<std::size_t>(s.getSize()));
  s.seek(0);
  int n = 0;
  if (!out.empty()) s.read(out.data(), static_cast<int>(out.size()), n);
  return out;
}

// A global file of default records in the file's order, at a version.
kalofuzz::Bytes defaultGlobalFile(std::uint32_t version) {
  PMemStream s(4096);
  s.open();
  word(s, version);
  if (version >= 2) word(s, 0x30000020u);
  KFBCorrections::ExposureCorrection().save(&s);
  KFBCorrections::LevelsModel().save(&s);
  BezierBaseControl().writeBezierFile(s);
  KFBCorrections::LutCorrection().save(&s);
  KFBCorrections::IccCorrection().save(&s);
  KFBCorrections::OcioCorrection().save(&s);
  if (version >= 2) {
    KFBCorrections::HueSatCorrection().save(&s);
    KFBCorrections::ColorBalanceCorrection().save(&s);
  }
  if (version >= 3) KFBCorrections::WhiteBalanceCorrection().save(&s);
  if (version >= 4) KFBCorrections::BackgroundCorrection().save(&s);
  return contents(s);
}

}  // namespace

void kalofuzz::seeds(std::vector<Seed>& out) {
  for (std::uint32_t v = 1; v <= 4; v++) out.push_back({"global_v" + std::to_string(v), defaultGlobalFile(v)});
  // The scene block: version, kind count, then (kind, version, length, body).
  PMemStream s(4096);
  s.open();
  word(s, 1);
  word(s, 2);
  PMemStream body(256);
  body.open();
  KFBCorrections::ExposureCorrection().save(&body);
  const Bytes b = contents(body);
  word(s, 0);
  word(s, 1);
  word(s, static_cast<std::uint32_t>(b.size()));
  int n = 0;
  s.write(b.data(), static_cast<int>(b.size()), n);
  word(s, 77);
  word(s, 1);
  word(s, 0);
  out.push_back({"block", contents(s)});
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  KFBCorrections::CCWnd wnd;
  kalofuzz::check(!wnd.readGlobalCorrections(data, size), "a window without panels applies no file");
  std::vector<unsigned char> copy(data, data + size);
  PBufStream in;
  in.setBuffer(copy.empty() ? nullptr : copy.data(), static_cast<int>(copy.size()));
  in.open();
  wnd.readCorrections(&in);
  kalofuzz::check(in.tell() >= 0 && in.tell() <= static_cast<std::int64_t>(size), "the block reader stays inside");
  return 0;
}
