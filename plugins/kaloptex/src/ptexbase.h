// The file side of the Ptex texture: the parameters it works from, the
// process-wide Ptex cache, loading a file (filters per render thread,
// channels, gamma), and the evaluation at a shading point: the face and
// (u, v) of a hit, the filter footprint, the filter call, the channels
// mapped to colour and alpha and the colour space decoded.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "imagefilelist.h"
#include "kalo/meshtopology.h"
#include "kutils/progress.h"
#include "kutils/vector.h"
#include "max/core/maths.h"
#include "ptex/ptexture.h"

namespace KUtils {
class KaloInterface;
}

namespace KaloPtex {

struct PtexParams {
  std::string fileName;  // UTF-8
  int filterType = 2;    // the library's filter kind, 0 to 7
  float sharpness = 0.0f, width = 1.0f, blur = 0.0f;
  bool lerp = true;
  bool reverseVertexOrder = false;
  int cacheSizeMB = 200;
  ImageFileList ifl;
  int red = 0, green = 0, blue = 0, alpha = 0;
  bool autoColorChannels = true, autoAlphaChannel = true;
  int alphaType = 0;       // 0 solid, 1 from a channel, 2 from luminance
  int colorSpaceMode = 1;  // 0 none, 1 gamma, 2 sRGB
  float gamma = 1.0f;      // 1 / gamma_value after Update
  float exponent = 1.0f;
  bool applyExponent = false;
  bool anisotropic = true;
};

// What a load takes of the render: the render-thread count, the log, the
// host time of the frame (for image file lists).
struct RenderInfo {
  int threads = 1;
  KUtils::ProgressCallback* log = nullptr;
  int time = 0;
};

// The face and position of a hit, and the footprint's two derivative
// vectors in face coordinates.
struct Lookup {
  int face = 0;
  float u = 0.0f, v = 0.0f;
  float du1 = 0.0f, dv1 = 0.0f, du2 = 0.0f, dv2 = 0.0f;
};

// The cache every Ptex texture of the library shares: made by the first
// load with the largest memory limit the render's textures asked for,
// released by the last holder.
class SharedPtexCache {
 public:
  static constexpr std::uint64_t kDefaultMaxMem = 104857600;  // 100 MB

  static SharedPtexCache& instance();
  // Takes the cache (made when there is none); counts the holder.
  Ptex::PtexCache* take(KUtils::ProgressCallback* log);
  // Gives a holder's share back; the last one releases the cache.
  void drop();
  // The memory limit the next cache is made with; raise only increases it.
  void raiseMaxMem(std::uint64_t bytes);
  void resetMaxMem() { maxMem.store(kDefaultMaxMem); }
  std::uint64_t maxMemory() const { return maxMem.load(); }
  int users() const { return userCount.load(); }
  // The limit of the cache that exists now (0: none).
  std::uint64_t createdWith() const { return created.load() ? createdMaxMem : 0; }

 private:
  std::mutex lock;
  Ptex::PtexCache* cache = nullptr;
  std::atomic<int> userCount{0};
  std::atomic<std::uint64_t> maxMem{kDefaultMaxMem};
  std::atomic<bool> created{false};
  std::uint64_t createdMaxMem = 0;
};

// The cache size a parameter in MB asks for, in bytes: computed in 64 bits
// (1000000 MB is past 32).
inline std::uint64_t cacheBytes(int megabytes) { return megabytes > 0 ? std::uint64_t(megabytes) * 1048576u : 0; }

// Channels chosen automatically for n channels and the file's alpha channel
// a (-1 for none); alpha too when autoAlpha. An alpha channel outside the
// file becomes -1.
void chooseChannels(int n, int a, bool autoAlpha, int& red, int& green, int& blue, int& alpha);

// The colour decoding of the colour-space mode.
float decodeChannel(float c, int mode, bool applyExponent, float exponent);

// The footprint's scale on rays that ask for it: (1 - f) w + f with
// f = (m1 - 1) / m1 * m2 for m1 >= 1, else 0.
float footprintScale(float w, float m1, float m2);
// With anisotropic filtering off, the footprint as a square of the same
// area: (r, 0, 0, r).
void squareFootprint(Lookup& l);

class PtexBase {
 public:
  virtual ~PtexBase();
  virtual void loadMeshData() {}
  // The full path of name: the host's file resolution, else name itself.
  virtual std::string resolvePath(const std::string& name, KUtils::ProgressCallback* log);
  virtual void afterLoad() {}

  void load(const RenderInfo& info);
  void release();
  // The colour at the context's hit; (1, 1, 1, 1) for every failure.
  AColor eval(KUtils::KaloInterface& rc);
  // The face and (u, v) of the hit at barycentrics (b1, b2) through the
  // mesh's topology; false when the hit lies outside the file's faces.
  bool findFaceUV(KUtils::KaloInterface& rc, float b1, float b2, KUtils::MeshTopologyQuery& q, Lookup& out);
  // The query's own mapping.
  bool directLookup(KUtils::KaloInterface& rc, float b1, float b2, KUtils::MeshTopologyQuery& q, Lookup& out);

  // The filter call with the footprint as the parameters make it.
  void filter(KUtils::KaloInterface& rc, Lookup l, float* values);

  PtexParams params;
  Ptex::PtexCache* cache = nullptr;
  Ptex::PtexTexture* texture = nullptr;
  std::vector<Ptex::PtexFilter*> filters;  // one per render thread
  std::string loadedPath;
  int firstChannel = 0, lastChannel = 0;

 protected:
  // The first face of every polygon of a quad mesh.
  int firstFaceOf(KUtils::MeshTopologyQuery& q, float t, int polygon);
  float alphaOf(const float* values) const;

  std::vector<int> polygonFaces;
  std::atomic<bool> polygonFacesBuilt{false};
  std::mutex polygonLock;
};

}  // namespace KaloPtex
