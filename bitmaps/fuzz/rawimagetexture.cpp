// Raw render images served as textures: load, every lookup over the image
// and the registration of stored mip levels, bucket by bucket through a
// cache that loads on first use.
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

#include "kalofuzz.h"
#include "kbitmaps/klimgbmpbuffer.h"
#include "kimage/imagesavers.h"
#include "kimage/rawimageformat.h"

namespace {

// Runs raw image files through the texture reader with a minimal resource cache behind it. A
// bucket is loaded by its first acquire and stays loaded until it is unregistered, since release
// does nothing. The seeds come from saving a small PNG and letting the reader turn it into a
// .klimg file, once plain and once with mip levels prepared. The cache is declared before the
// reader in each scope, so the reader is destroyed first and can still unregister its resources.
class Cache final : public KUtils::ResourceManager {
 public:
  ~Cache() override {
    // The records live inside this map, so resources still registered have their pointers cleared
    // before it goes; they must still be alive here.
    for (auto& kv : items) kv.first->cacheRecord = nullptr;
  }
  void beginRegistration(int, int, int) override {}
  void endRegistration(int) override {}
  void registerResource(int, KUtils::Resource* r, void* context) override {
    items[r].context = context;
    // Map nodes do not move when others are added or erased, so this pointer holds until the
    // resource's own entry is erased.
    r->cacheRecord = &items[r].record;
  }
  void unregisterResource(int thread, KUtils::Resource* r) override {
    auto i = items.find(r);
    if (i == items.end()) return;
    // Unloading comes first, while the record and context still exist.
    if (i->second.loaded) r->unload(this, thread, i->second.context);
    r->cacheRecord = nullptr;
    items.erase(i);
  }
  void acquire(int thread, KUtils::Resource* r) override {
    auto i = items.find(r);
    kalofuzz::check(i != items.end(), "a bucket read that was never registered");
    if (!i->second.loaded) {
      const std::int64_t n = r->load(this, thread, i->second.context);
      kalofuzz::check(n >= 0 && n <= (std::int64_t(1) << 30), "a bucket larger than any file");
      i->second.loaded = true;
    }
  }
  void release(int, KUtils::Resource*) override {}
  void beginThread(int) override {}
  void endThread(int) override {}
  // count is tested first because items[r] would insert an entry for an unknown resource.
  int queryResident(KUtils::Resource* r) override { return items.count(r) && items[r].loaded; }

 private:
  struct Item {
    KUtils::ResourceCacheRecord record;
    void* context = nullptr;
    bool loaded = false;
  };
  std::map<KUtils::Resource*, Item> items;
};

}  // namespace

void kalofuzz::seeds(std::vector<Seed>& out) {
  // A writable array, as mkdtemp replaces the X's in place.
  char dir[] = "/tmp/kalo_fuzz_rawtex_XXXXXX";
  if (!mkdtemp(dir)) return;
  const std::string png = std::string(dir) + "/seed.png";
  IMGINFO info;
  info.width = 150;
  info.height = 20;
  std::vector<std::uint32_t> px(150 * 20);
  // Scatters the index over the colour bits under full alpha, so neighbouring pixels differ: i = 1
  // gives 0xFF9E3779.
  for (size_t i = 0; i < px.size(); i++) px[i] = 0xFF000000u | static_cast<std::uint32_t>(i * 2654435761u >> 8);
  if (KImage::SavePNGFile(png.c_str(), info, px.data()).getHead()) return;
  {
    Cache cache;
    KUtils::KLImgBmpBuffer reader(&cache, nullptr, 0);
    reader.load(png.c_str(), nullptr, nullptr, 0);
  }
  out.push_back({"tiles.klimg", takeFile(png + ".klimg")});
  {
    Cache cache;
    KUtils::KLImgBmpBuffer reader(&cache, nullptr, 1);
    reader.load(png.c_str(), nullptr, nullptr, 0);
    reader.prepareMipMaps(1);
  }
  out.push_back({"levels.klimg", takeFile(png + ".klimg")});
  unlink(png.c_str());
  rmdir(dir);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* path = kalofuzz::asFile(data, size);
  if (!isRawImageFile(path)) return 0;  // other files would be converted beside the input
  Cache cache;
  KUtils::KLImgBmpBuffer reader(&cache, nullptr, 0);
  if (reader.load(path, nullptr, nullptr, 0).getHead()) return 0;
  reader.prepareMipMaps(1);
  KUtils::AColor c;
  // The 17 by 17 points include both edges, 0 and 1, and the masks cycle the level argument
  // through 0 to 3.
  for (int i = 0; i <= 16; i++)
    for (int j = 0; j <= 16; j++) {
      const KUtils::TexUV uv{i / 16.0f, j / 16.0f};
      reader.getNearestColor(c, uv, i & 3);
      reader.getColor(c, uv, j & 3);
      reader.getIsotropicColor(c, uv, KUtils::TexUV{i / 8.0f, j / 8.0f}, (i + j) & 3);
    }
  return 0;
}
