// The cache of open files and the textures it hands out.

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <mutex>

#include "kutils/outsidefile.h"
#include "ptex/ptexture.h"
#include "ptexlayout.h"

namespace Ptex {

namespace {

// Keeps decoded Ptex files in memory by path and hands out counted pointers to them. Cache::get
// looks a path up under the mutex; on a miss it reads the file, runs parse and builds a Texture
// with the lock released, then takes the lock again to enter it. Texture::release goes back
// through Cache::drop, and both get and drop can call trim, which deletes unheld textures while
// the total is above the limit. A MetaData refers to the entries of the Texture that contains it,
// so the pointers it gives out last only as long as that texture.
class MetaData final : public PtexMetaData {
 public:
  explicit MetaData(const std::vector<PtexData::Meta>& m) : meta(m) {}
  int numKeys() override { return int(meta.size()); }
  bool getValue(const char* key, const float*& v, int& count) override { return array(key, mdt_float, v, count); }
  bool getValue(const char* key, const double*& v, int& count) override { return array(key, mdt_double, v, count); }
  bool getValue(const char* key, const std::int8_t*& v, int& count) override { return array(key, mdt_int8, v, count); }
  bool getValue(const char* key, const std::int16_t*& v, int& count) override {
    return array(key, mdt_int16, v, count);
  }
  bool getValue(const char* key, const std::int32_t*& v, int& count) override {
    return array(key, mdt_int32, v, count);
  }
  bool getValue(const char* key, const char*& v) override {
    v = nullptr;
    for (const auto& m : meta)
      if (key && m.key == key) {
        // The first entry with the key decides; a later one with the same key is not looked at.
        // parse lets only terminated strings through, so v can be read as a C string.
        if (m.type != mdt_string) return false;
        v = reinterpret_cast<const char*>(m.bytes.data());
        return true;
      }
    return false;
  }
  void release() override {}

 private:
  // The values are read in place: the texture keeps them aligned.
  template <typename T>
  bool array(const char* key, MetaDataType type, const T*& v, int& count) {
    // Cleared first, so a false return leaves v null and count 0.
    v = nullptr;
    count = 0;
    for (const auto& m : meta)
      if (key && m.key == key) {
        if (m.type != type) return false;
        // An entry without bytes still counts as found: true, with v null and count 0.
        v = m.bytes.empty() ? nullptr : reinterpret_cast<const T*>(m.bytes.data());
        // parse refuses a size that is no multiple of the type's, so nothing is cut off: 12 bytes
        // of float give 3.
        count = int(m.bytes.size() / sizeof(T));
        return true;
      }
    return false;
  }
  // A reference, not a copy: the list must stay where it is while this object lives. It does, as
  // both are members of one Texture, which is made with new and not moved.
  const std::vector<PtexData::Meta>& meta;
};

// Texture calls into Cache and Cache needs the whole of Texture, so only the name comes first and
// Texture::release is defined after both.
class Cache;

class Texture final : public PtexTexture {
 public:
  Texture(Cache& c, std::string p, PtexData d) : cache(c), filePath(std::move(p)), data(std::move(d)), meta(data.meta) {
    // Meta data values are read in place: each in storage of its own, which
    // is aligned for any type.
    for (auto& m : data.meta) m.bytes.reserve(m.bytes.size() + 8);
  }
  const char* path() override { return filePath.c_str(); }
  MeshType meshType() override { return data.meshType; }
  DataType dataType() override { return data.dataType; }
  int alphaChannel() override { return data.alphaChannel; }
  int numChannels() override { return data.numChannels; }
  int numFaces() override { return int(data.faces.size()); }
  bool hasMipMaps() override { return data.numLevels > 1; }
  const FaceInfo& getFaceInfo(int faceid) override {
    // An id outside the file gets this shared default face, 1 x 1 with no neighbours, so the
    // reference is valid for any faceid.
    static const FaceInfo none;
    return faceid >= 0 && faceid < numFaces() ? data.faces[std::size_t(faceid)] : none;
  }
  void getPixel(int faceid, int u, int v, float* result, int firstchan, int nchannels) override {
    // Zeros go in before the checks, so an early return or a skipped channel leaves a defined
    // result.
    for (int c = 0; c < nchannels; c++) result[c] = 0.0f;
    if (faceid < 0 || faceid >= numFaces()) return;
    const Res res = data.faces[std::size_t(faceid)].res;
    if (u < 0 || v < 0 || u >= res.u() || v >= res.v()) return;
    const int ds = dataSize(data.dataType);
    const std::vector<std::uint8_t>& face = data.texels[std::size_t(faceid)];
    const std::size_t px = std::size_t(data.numChannels) * std::size_t(ds);
    // A constant face holds its one texel.
    const std::size_t at = face.size() == px ? 0 : (std::size_t(v) * std::size_t(res.u()) + std::size_t(u)) * px;
    // For a 4 x 2 face of 3 uint8 channels px is 3, and texel (1, 1) starts at (1 * 4 + 1) * 3 =
    // 15.
    const std::uint8_t* texel = &face[at];
    for (int c = 0; c < nchannels; c++) {
      const int ch = firstchan + c;
      if (ch < 0 || ch >= data.numChannels) continue;
      const std::uint8_t* p = texel + std::size_t(ch) * std::size_t(ds);
      switch (data.dataType) {
        case dt_uint8: result[c] = float(p[0]) / 255.0f; break;
        case dt_uint16: result[c] = float(std::uint16_t(p[0] | (p[1] << 8))) / 65535.0f; break;
        case dt_half: result[c] = layout::halfToFloat(std::uint16_t(p[0] | (p[1] << 8))); break;
        case dt_float: std::memcpy(&result[c], p, 4); break;
      }
    }
  }
  PtexMetaData* getMetaData() override { return data.meta.empty() ? nullptr : &meta; }
  void release() override;

  std::size_t bytes() const { return data.bytes() + filePath.size() + sizeof(*this); }
  // Once the texture is in the cache this changes only under the cache's mutex, which is what lets
  // trim trust a count of 0.
  std::atomic<int> holders{0};

 private:
  Cache& cache;
  std::string filePath;
  PtexData data;
  MetaData meta;
};

// Reads a regular file whole; anything else (a folder, a FIFO, a device) is
// refused before it is read, so nothing blocks or grows without bound.
bool readRegularFile(const std::string& path, std::vector<std::uint8_t>& bytes, std::string& error) {
  std::string why;
  std::uint64_t size = 0;
  FILE* f = KUtils::openOutsideFile(path.c_str(), KUtils::kAnyFileSize, why, &size);
  if (!f) {
    // A missing file is told from other failures by comparing the reason with the system's text
    // for ENOENT.
    error = why == std::strerror(ENOENT) ? "Can't find ptex file: " + path
                                         : "Can't open ptex file: " + path + " (" + why + ")";
    return false;
  }
  bytes.clear();
  std::uint8_t buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    // A file that grows while it is read is read up to the size it had.
    if (bytes.size() + n > std::size_t(size)) n = std::size_t(size) - bytes.size();
    bytes.insert(bytes.end(), buf, buf + n);
    if (bytes.size() >= std::size_t(size)) break;
  }
  // Asked before fclose, after which the stream can't be used. A file that ends early is no error
  // here; parse judges the bytes that came.
  const bool bad = std::ferror(f) != 0;
  std::fclose(f);
  if (bad) {
    error = "Can't read ptex file: " + path;
    return false;
  }
  return true;
}

class Cache final : public PtexCache {
 public:
  explicit Cache(std::size_t mem) : limit(mem) {}
  // Textures go whether held or not, so each holder must have released its own before the cache is
  // released.
  ~Cache() override {
    for (auto& e : entries) delete e.second;
  }

  PtexTexture* get(const char* path, std::string& error) override {
    error.clear();
    const std::string key = path ? path : "";
    {
      std::lock_guard<std::mutex> lock(mutex);
      auto it = entries.find(key);
      if (it != entries.end()) {
        // Counted while the lock is still held; otherwise trim in another thread could delete the
        // texture between finding and counting it.
        it->second->holders.fetch_add(1);
        touch(key);
        return it->second;
      }
    }
    // Read and decode outside the lock; a second reader of the same path
    // loses the race and takes the first one's texture.
    std::vector<std::uint8_t> bytes;
    if (key.empty()) {
      error = "Can't find ptex file: ";
      return nullptr;
    }
    if (!readRegularFile(key, bytes, error)) return nullptr;
    PtexData data;
    std::string why;
    if (!parse(bytes.data(), bytes.size(), data, why)) {
      error = "Can't open ptex file: " + key + " (" + why + ")";
      return nullptr;
    }
    auto* tex = new Texture(*this, key, std::move(data));
    std::lock_guard<std::mutex> lock(mutex);
    auto it = entries.find(key);
    if (it != entries.end()) {
      // This copy is in neither entries nor order and was not added to used, so deleting it is all
      // there is to undo.
      delete tex;
      it->second->holders.fetch_add(1);
      touch(key);
      return it->second;
    }
    // Must come before trim, which would otherwise see a count of 0 and could delete the texture
    // about to be returned. A file larger than the whole limit is therefore still handed out.
    tex->holders.store(1);
    entries[key] = tex;
    // trim later subtracts bytes() again, so its value must not change while the texture is in the
    // cache.
    used += tex->bytes();
    order.push_back(key);
    trim();
    return tex;
  }
  std::size_t maxMem() const override { return limit; }
  std::size_t memUsed() override {
    std::lock_guard<std::mutex> lock(mutex);
    return used;
  }
  void release() override { delete this; }

  void drop(Texture* t) {
    std::lock_guard<std::mutex> lock(mutex);
    // fetch_sub gives the count before the call, so 1 means the last holder has left. trim may
    // then delete t, which must not be used afterwards.
    if (t->holders.fetch_sub(1) == 1) trim();
  }

 private:
  void touch(const std::string& key) {
    // Moves the key to the back, so that each key stands in order once. The caller holds the
    // mutex.
    order.remove(key);
    order.push_back(key);
  }
  // Above the limit, files no one holds go, least recently asked for first.
  void trim() {
    // With a limit of 100, an unheld file of 60 and a held one of 70, the first goes and the loop
    // stops at 70. If all are held, used stays above the limit until a later drop or get.
    for (auto it = order.begin(); it != order.end() && used > limit;) {
      auto e = entries.find(*it);
      if (e != entries.end() && e->second->holders.load() == 0) {
        used -= e->second->bytes();
        delete e->second;
        entries.erase(e);
        it = order.erase(it);
      } else {
        ++it;
      }
    }
  }

  // Guards used, entries, order and the holder counts. limit is set once, so maxMem reads it
  // without the lock.
  std::mutex mutex;
  std::size_t limit;
  std::size_t used = 0;
  std::map<std::string, Texture*> entries;
  std::list<std::string> order;
};

// drop may delete this texture, so nothing may follow the call.
void Texture::release() { cache.drop(this); }

}  // namespace

// Only maxMem shapes the cache. The caller ends it with release(), which deletes it.
PtexCache* PtexCache::create(int, std::size_t maxMem, bool, PtexInputHandler*, PtexErrorHandler*) {
  return new Cache(maxMem);
}

}  // namespace Ptex
