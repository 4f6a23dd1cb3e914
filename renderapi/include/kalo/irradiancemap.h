// The core's irradiance maps: samples of a colour (light that reached a
// surface, as a material's sampler computes it) at points of the scene,
// gathered in the prepass and interpolated when the image is shaded.
//
// A material owns a map through an IrradianceMapOwner it registers with the
// core at render begin (KaloCore::registerIrradianceMapOwner). Before each
// frame's image the core asks every owner for its map, runs the prepass
// (camera rays at the map's rate, marked as prepass contexts: while a map is
// being built, each lookup computes a sample through the caller's sampler
// at the point and keeps it), tells the owner the map is finished, and
// after the frame gives the map back to the owner to delete.
//
// Sample colours are kept in four bytes: three mantissas and a shared
// exponent (packRGBE). A map can be saved to a file of its own and loaded
// back (the sample records as they are).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "kalo/api.h"
#include "kutils/color.h"
#include "kutils/vector.h"

namespace KUtils {

class KaloContext;

// Four bytes: red, green and blue mantissas and the exponent byte. A
// colour whose largest magnitude is below 1e-32 packs as four zeros.
// (1, 0.5, 0) packs as (64, 32, 0, 129).
KALO_API void packRGBE(const Color& c, unsigned char out[4]);
KALO_API Color unpackRGBE(const unsigned char in[4]);

// The 44 four-byte fields a map is initialised with. The map reads the
// fields below; the others are kept as given.
//   5  interpolation samples: how many of the nearest samples a lookup
//      blends at most (at least 1)
//   13, 14 minimum and maximum rate: the prepass traces 2^rate camera rays
//      per pixel side (negative: one ray per 2^-rate pixels)
union IrradianceMapField {
  float f;
  std::int32_t i;
};

struct KALO_API IrradianceMapSettings {
  static constexpr int kFieldCount = 44;
  IrradianceMapField fields[kFieldCount];

  // Every field 0; then setDefaults gives the core's defaults.
  IrradianceMapSettings();
  // The defaults: 0 = 0.16, 1 = 0.5, 2 = 0.1, 3 = 0.8 (floats); 4 = 0,
  // 5 = 20, 6 = 15, 7 = 1, 8 = 0, 9 = 3, 10 = 1, 11 = 0, 12 = 1, 13 = -3,
  // 14 to 16 = 0, 19 to 21 = 0; 22 to 24 = 1.0; 25 = 0; 26 = 1.0; 27 to
  // 29 = 0; 30 = 1.0; 31 to 33 = 0; 34 = 1.0; 36 to 43 = 0. Fields 17, 18
  // and 35 are left as they are.
  void setDefaults();

  int interpolationSamples() const { return fields[5].i; }
  int minRate() const { return fields[13].i; }
  int maxRate() const { return fields[14].i; }
};

// One sample of a map: where it is, the surface's normal there, the size of
// the prepass footprint it stands for (world units) and its packed colour.
// `key` orders the samples whatever thread made them (the prepass sets it
// from the camera sample).
struct IrradianceMapSample {
  float position[3];
  float normal[3];
  float footprint;
  unsigned char color[4];  // packRGBE
  std::uint64_t key;

  Vector getPosition() const { return Vector(position[0], position[1], position[2]); }
  Color getColor() const { return unpackRGBE(color); }
};

// What a map asks its caller for: the value of a sample at the context's
// point (sample record given: the sampler stores its colour in it), and
// the radius over which a lookup blends (world units).
class KALO_API IrradianceMapSampler {
 public:
  virtual Color sample(KaloContext& rc, int a, int b, IrradianceMapSample* record) = 0;  // slot 0
  virtual float getRadius() = 0;                                                         // slot 1

 protected:
  ~IrradianceMapSampler() = default;
};

// Called for every sample of a map in its order; answering 0 stops.
class KALO_API EnumIrradianceSamplesCallback {
 public:
  virtual int sample(const IrradianceMapSample& s) = 0;

 protected:
  ~EnumIrradianceSamplesCallback() = default;
};

class KALO_API IrradianceMap {
 public:
  virtual ~IrradianceMap();

  // Sets up an empty map for `threads` render threads. 0 for a record it
  // cannot use (thread count below 1).
  virtual int init(int threads, const IrradianceMapSettings& settings, int flags) = 0;  // slot 0
  // Adds a sample (any thread; the thread index selects where it waits
  // until finish).
  virtual void insert(const IrradianceMapSample& s, int threadIndex) = 0;  // slot 1
  // While the map is being built (before finish): computes the sample at
  // the context's point through the sampler, keeps it when the context is a
  // prepass context, and answers its value. Once finished: the colour
  // blended from the samples around the point within the sampler's radius
  // (widened to twice the local spacing of the samples). A layer colour that is
  // given and black answers black without a search. `level` and `extra`
  // are kept for callers that pass 0.
  virtual Color lookup(KaloContext& rc, IrradianceMapSampler& sampler, float level, const Color* layerColor,
                       void* extra) = 0;  // slot 2
  // Every sample in the map's order; answers the number visited.
  virtual int enumerateSamples(EnumIrradianceSamplesCallback& cb) = 0;  // slot 3
  // Ends the build: samples in key order, the search structure made.
  // `arg` is kept for callers that pass 0x7fff.
  virtual void finish(int arg) = 0;  // slot 4
  // Replaces the samples with those of a map file (flags bit 0: finish the
  // map). 0 and a message (lastError) for a file that cannot be read, is
  // not a map file, is cut or damaged; the map is then unchanged.
  virtual int load(const char* path, int flags, float reserved) = 0;  // slot 5
  // Writes the samples to a map file, through a temporary beside it renamed
  // on success. 0 and a message when it cannot.
  virtual int save(const char* path) = 0;  // slot 6
  virtual int getSampleCount() const = 0;  // slot 7
  virtual int isFinished() const = 0;      // slot 8
  virtual const char* lastError() const = 0;
  virtual const IrradianceMapSettings& getSettings() const = 0;

 protected:
  IrradianceMap() = default;
};

// The core's map.
KALO_API IrradianceMap* newDefaultIrradianceMap();
KALO_API void deleteDefaultIrradianceMap(IrradianceMap* map);

// What a material registers with the core to have a map built in the
// prepass of each frame. Operations in slot order.
class KALO_API IrradianceMapOwner {
 public:
  // A new map for the frame (initialised), or null for none this frame.
  virtual IrradianceMap* createIrradianceMap(int frame) = 0;  // slot 0
  virtual void deleteIrradianceMap(IrradianceMap* map) = 0;   // slot 1
  virtual void reserved2() {}                                 // slot 2
  virtual void reserved3() {}                                 // slot 3
  // After the prepass: finishes the map (its slot 4 with 0x7fff).
  virtual void irradianceMapFinished(IrradianceMap* map);  // slot 4
  virtual int reserved5() { return 0; }                    // slot 5

 protected:
  ~IrradianceMapOwner() = default;
};

// Whether the context belongs to the prepass: a camera ray of the prepass
// the core runs before a frame's image.
KALO_API int isPrepassContext(const KaloContext& rc);
// The width of the surface a prepass camera ray stands for at its hit
// (world units): the pixel footprint at the hit distance times the
// prepass's pixel step. 0 outside the prepass or without ray differentials.
KALO_API float prepassFootprint(const KaloContext& rc);
// The order of a prepass sample among the map's samples: from the camera
// sample's pixel and index and the ray's depth.
KALO_API std::uint64_t prepassSampleKey(const KaloContext& rc);

namespace irradiancemap {
// The map file: "KIRM", format version, sample count, then the records.
constexpr char kMagic[4] = {'K', 'I', 'R', 'M'};
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kHeaderBytes = 16;
constexpr std::size_t kRecordBytes = 40;
// More samples than this in one file are refused as damaged.
constexpr std::uint64_t kMaxSamples = std::uint64_t(1) << 26;
}  // namespace irradiancemap

}  // namespace KUtils
