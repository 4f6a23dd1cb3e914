// The shading language's readers of outside bytes beyond shader text: a
// point cloud file (refused with a reason, or read so that it writes back
// the same bytes and answers searches), a volume field file (the same, then
// looked up under every wrap mode) and a dictionary (XML or JSON, parsed or
// refused with a reason, then queried). The first byte picks.
#include <cmath>
#include <string>

#include "../src/stores.h"
#include "kalofuzz.h"

namespace {

std::string cloudSeed() {
  OSL_Kalo::detail::PointCloud c;
  c.positions = {0, 0, 0, 1, 0, 0};
  OSL_Kalo::detail::CloudAttribute a;
  a.name = "temp";
  a.cells = {0x3f800000u, 0x40000000u};
  c.attributes.push_back(a);
  return OSL_Kalo::detail::pointCloudBytes(c);
}

std::string fieldSeed() {
  OSL_Kalo::detail::Field f;
  f.n[0] = 2;
  f.channels = 2;
  f.values = {0, 1, 2, 3};
  return OSL_Kalo::detail::fieldBytes(f);
}

const char* const kDictionaries[] = {
    "<?xml version=\"1.0\"?><a k=\"1\"><b x=\"1 2 3\">t</b><!-- c --><b><![CDATA[<x>]]></b></a>",
    "{\"a\": {\"b\": [{\"x\": 1}, {\"x\": \"y\"}], \"c\": true, \"d\": null}}",
};

}  // namespace

void kalofuzz::seeds(std::vector<Seed>& out) {
  const std::string c = "c" + cloudSeed();
  out.push_back({"cloud", Bytes(c.begin(), c.end())});
  const std::string f = "f" + fieldSeed();
  out.push_back({"field", Bytes(f.begin(), f.end())});
  int i = 0;
  for (const char* d : kDictionaries) {
    const std::string s = std::string("d") + d;
    out.push_back({"dictionary_" + std::to_string(i++), Bytes(s.begin(), s.end())});
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string why;
  if (data[0] == 'c') {
    OSL_Kalo::detail::PointCloud cloud;
    if (!OSL_Kalo::detail::parsePointCloud(bytes, cloud, why)) {
      kalofuzz::check(!why.empty(), "point cloud refused without a reason");
      return 0;
    }
    kalofuzz::check(OSL_Kalo::detail::pointCloudBytes(cloud) == bytes, "point cloud does not write back as read");
    std::vector<int> found;
    std::vector<float> distances;
    const float at[3] = {0, 0, 0};
    cloud.search(at, 1e30f, 16, found, distances);
    kalofuzz::check(found.size() <= 16 && found.size() <= cloud.size(), "search found more than asked");
    for (int f : found)
      kalofuzz::check(f >= 0 && static_cast<std::size_t>(f) < cloud.size(), "search out of the cloud");
    return 0;
  }
  if (data[0] == 'f') {
    OSL_Kalo::detail::Field field;
    if (!OSL_Kalo::detail::parseField(bytes, field, why)) {
      kalofuzz::check(!why.empty(), "field refused without a reason");
      return 0;
    }
    kalofuzz::check(OSL_Kalo::detail::fieldBytes(field) == bytes, "field does not write back as read");
    const float points[][3] = {{0.5f, 0.5f, 0.5f}, {-1e30f, 3.0f, 1e-30f}, {NAN, 0, 0}, {INFINITY, 2, 1e9f}};
    for (int wrap = 0; wrap < OIIO::TextureOpt::WrapLast; wrap++)
      for (const auto& p : points) {
        OIIO::TextureOpt opt;
        opt.swrap = opt.twrap = opt.rwrap = static_cast<OIIO::TextureOpt::Wrap>(wrap);
        opt.interpmode = wrap % 2 ? OIIO::TextureOpt::InterpClosest : OIIO::TextureOpt::InterpBilinear;
        opt.firstchannel = wrap;
        float out[4];
        field.lookup(opt, p, 4, out);
      }
    return 0;
  }
  OSL_Kalo::detail::Dictionaries d;
  // Text of a dictionary is told from a file name by its first character.
  const std::string text = "<" == bytes.substr(0, 1) || "{" == bytes.substr(0, 1) ? bytes : "<" + bytes;
  const int n = d.find(text, "//*", why);
  kalofuzz::check(n >= 0 || !why.empty(), "dictionary refused without a reason");
  if (n <= 0) return 0;
  std::string v;
  int steps = 0;
  for (int k = n; k > 0 && steps < 64; k = d.next(k), steps++) {
    d.value(k, "", v);
    d.find(k, "*[1]", why);
    d.find(k, "..", why);
  }
  return 0;
}
