// Lights of the renderer core: the light interface every light answers
// ("EXT_LIGHT"), the global light manager BSDFs ask for irradiance and for
// its multiple-importance answer, and the core's built-in lights.
//
// A light lights a shading point through a BRDF: it asks the BRDF's
// getLightMult (nothing to do when the surface reflects nothing), traces its
// shadow rays, calls eval with the light colour and the light's sampling
// density, and multiplyLight(1/n) after n samples. The core calls
// lightFinished(1) after each light. Light colours are radiance divided by
// (pi * pdf per steradian), see kalo/units.h.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kalo/api.h"
#include "kalo/ids.h"
#include "kalo/lightlist.h"
#include "kplugin/plugin.h"
#include "kplugin/pluginbase.h"
#include "kutils/color.h"
#include "kutils/vector.h"

namespace KUtils {

class BRDFSampler;
class KaloContext;
class KaloScene;
class LightSampler;
class TextureInterface;
struct IrradSample;

// "EXT_LIGHT". Slots numbered from 1: the five PluginInterface operations,
// then 6 illuminate ... 17 getRenderChannel.
class KALO_API LightInterface : public PluginInterface {
 public:
  InterfaceID getInterfaceID() override { return ids::kLightInterface; }
  const char* getInterfaceName() override { return "EXT_LIGHT"; }

  virtual Color illuminate(KaloContext& rc, BRDFSampler& brdf, IrradSample* sample, int flags) = 0;  // 6
  virtual int queryInt(int what);                                                                    // 7: 0
  virtual int getNumPhotons();                                                                       // 8: 0
  virtual void emitPhoton(KaloContext& rc, float scale);                                             // 9: nothing
  virtual void queryRange(float& lo, float& hi);                                                     // 10: (1e18, 1e18)
  virtual float queryFloat(int what);                                                                // 11: 1e18
  virtual LightSampler* newLightSampler(KaloContext& rc);                                            // 12: none
  virtual void releaseLightSampler(KaloContext& rc, LightSampler* s);                                // 13: nothing
  virtual int queryFlag(int what);                                                                   // 14: 0
  virtual void addRenderChannel(int id) = 0;                                                         // 15
  virtual int getRenderChannelsCount() = 0;                                                          // 16
  virtual int getRenderChannel(int i) = 0;                                                           // 17
};

// What a light that surrounds the scene (a dome) offers to rays that miss
// everything: its radiance along a direction and the density with which its
// own light loop samples that direction from the context that spawned the ray.
class KALO_API EnvironmentEmitter {
 public:
  // `ray` is the context of the ray that left the scene (its direction is
  // dir), for emitters whose radiance is a texture of the direction.
  virtual Color emittedRadiance(const KaloContext& ray, const Vector& dir) = 0;
  virtual float sampleDensity(const KaloContext& from, const Vector& dir) = 0;

 protected:
  ~EnvironmentEmitter() = default;
};

// The global light manager: the core's brute-force GI engine. BSDFs reach it
// through KaloContext::getLightManager.
class KALO_API KaloGlobalLightManager : public Plugin {
 public:
  virtual void renderBegin(void* renderContext);
  virtual void renderEnd();
  virtual void reserved0();
  virtual void reserved1();
  virtual void renderImage(void* renderContext);
  virtual void reserved2();
  // Diffuse irradiance E at the context, normalised so that a white
  // Lambertian surface in a uniform white environment of radiance 1 gets
  // E = 1: the mean radiance of cosine-weighted GI rays about the facing
  // shading normal. Black when GI is off, doDiffuse is 0 or the diffuse
  // depth has reached the settings' GI depth.
  virtual Color getIrradiance(KaloContext& rc, int doDiffuse);
  virtual Color getIndirect(KaloContext& rc, const Color& filter, int flags);
  // Non-zero when BSDFs are to weight their light samples against sampled
  // directions (GI rays then see sampled lights with the complementary
  // weight). 0 in this core unless the settings' giMIS is set.
  virtual int useMIS(const KaloContext& rc);
  virtual Color getCaustics(const KaloContext& rc);
  // Identity of the GI engine: 0 = brute force.
  virtual int getEngineId();
};

// ---- Built-in lights ----

// How a point, spot or area light moves over an open shutter, by the
// ray's time in it (0 at its opening, 1 at its close): from where it stands
// at the opening it travels `travel` along a straight line and turns by
// turnAngle radians about the unit turnAxis through its centre (the
// right-handed way), both evenly. Still by default; a still light's
// arithmetic is the very one of a light without motion.
struct KALO_API LightMotion {
  Vector travel{0, 0, 0};
  Vector turnAxis{0, 0, 1};
  float turnAngle = 0.0f;
  bool turns() const { return turnAngle != 0.0f; }
  bool moves() const { return travel.x != 0.0f || travel.y != 0.0f || travel.z != 0.0f || turns(); }
  // How far the light has travelled by time t.
  Vector offsetAt(float t) const { return travel * t; }
  // A direction of the light at the opening as it points at time t, and
  // back.
  Vector turn(const Vector& v, float t) const;
  Vector unturn(const Vector& v, float t) const;
};

// The time in the shutter (0 at its opening, 1 at its close) of a
// context's ray, which a moving light takes its pose at: 0 for contexts
// that are not the core's own.
KALO_API float lightShutterTime(const KaloContext& rc);

// Point light: intensity * colour in W/sr-like units, a delta density.
// Illuminating a Lambertian point of colour a at distance d under incidence
// angle theta gives a * I * cos(theta) / (pi d^2). Like every built-in
// light it lights through its own LightSampler (one sample, one shadow ray).
class KALO_API KaloPointLight : public PluginBase, public LightInterface, public LightEmitter {
 public:
  Vector position{0, 0, 0};  // at the shutter's opening
  // Over an open shutter (a spot turns its cone; a point light's turn
  // changes nothing).
  LightMotion motion;
  Vector positionAt(float t) const { return motion.moves() ? position + motion.offsetAt(t) : position; }
  Color color{1, 1, 1};
  float intensity = 1.0f;
  int castShadows = 1;

  PluginBase* getPlugin() override { return this; }
  Color illuminate(KaloContext& rc, BRDFSampler& brdf, IrradSample* sample, int flags) override;
  LightSampler* newLightSampler(KaloContext& rc) override;
  void releaseLightSampler(KaloContext& rc, LightSampler* s) override;
  // The light's intensity towards a point seen along `toPoint` from the
  // light (the spot's cone narrows it).
  virtual float intensityTowards(const Vector& toPoint) const;
  // Uniform directions (the spot: within its fall-off cone).
  int emissionFlags() override;
  bool sampleEmission(KaloContext* rc, const float u[4], EmissionSample& s) override;
  void addRenderChannel(int id) override;
  int getRenderChannelsCount() override;
  int getRenderChannel(int i) override;

 private:
  std::vector<int> channelIds;
};

// Dome light: radiance colour * intensity from every direction, times the
// texture's colour for the direction when it has one (the texture is asked
// at a context whose ray runs along that direction). Its LightSampler
// draws from a mixture of cosine-weighted directions about the facing
// normal (3/4) and uniform directions (1/4); with a texture, half the
// samples come instead from a map of the texture's brightness over the
// sphere (importance sampling; the mixture keeps every direction
// reachable). subdivs^2 samples (the settings' lightSubdivs by default),
// one at hits of GI rays. With `sampled` 0 the light loop leaves the dome
// to the rays that leave the scene (weight 1).
class KALO_API KaloDomeLight : public PluginBase,
                               public LightInterface,
                               public EnvironmentEmitter,
                               public LightEmitter {
 public:
  KaloDomeLight();
  ~KaloDomeLight() override;

  Color color{1, 1, 1};
  float intensity = 1.0f;
  int castShadows = 1;
  int subdivs = -1;  // -1: the settings' lightSubdivs
  int sampled = 1;
  TextureInterface* texture = nullptr;  // not owned

  PluginBase* getPlugin() override { return this; }
  Color illuminate(KaloContext& rc, BRDFSampler& brdf, IrradSample* sample, int flags) override;
  LightSampler* newLightSampler(KaloContext& rc) override;
  void releaseLightSampler(KaloContext& rc, LightSampler* s) override;
  void addRenderChannel(int id) override;
  int getRenderChannelsCount() override;
  int getRenderChannel(int i) override;

  Color emittedRadiance(const KaloContext& ray, const Vector& dir) override;
  // The light loop's density (core units) for dir from the context `from`
  // (0 when the dome is not sampled).
  float sampleDensity(const KaloContext& from, const Vector& dir) override;
  // Uniform directions, from a disc across the scene's bounding sphere.
  int emissionFlags() override;
  bool sampleEmission(KaloContext* rc, const float u[4], EmissionSample& s) override;
  void setSceneBounds(const Vector& centre, float radius) override;
  Vector boundsCentre{0, 0, 0};
  float boundsRadius = 1.0f;

  // The brightness map of the texture is made on first use from the
  // texture's colours; a texture that changes (or another texture) needs
  // it made again.
  void textureChanged();

  // Sampling seed of the dome's light loop.
  static constexpr int kSeedId = 0x4d6f6d65;
  // Columns (longitude) and rows (equal bands of z) of the brightness map.
  static constexpr int kMapWidth = 64, kMapHeight = 32;

  struct Map;
  // The map for the texture, made with the context `rc` if need be; null
  // without a texture or when the texture is black everywhere.
  const Map* brightnessMap(const KaloContext& rc);

 private:
  struct Lazy;
  std::unique_ptr<Lazy> lazy;
  std::vector<int> channelIds;
};

// The weight of an emitter's radiance met by the ray of `ray` (a ray that
// leaves the scene towards a dome, or meets an area light's surface), when
// the light's own loop samples that direction with `lightDensity`: 1 for
// camera and delta rays and where that density is 0 (the loop never counts
// the direction); for GI rays 0 while the light manager's MIS answer
// is 0 (the light loop counted the light already), else the power
// heuristic; for every other sampled ray the power heuristic.
KALO_API float emitterHitWeight(const KaloContext& ray, float lightDensity);

// Spot light: a point light within a cone about `direction` (where it
// shines), full at up to half the hot angle off the axis, falling smoothly
// to nothing at half the fall-off angle (radians, full cones).
class KALO_API KaloSpotLight : public KaloPointLight {
 public:
  Vector direction{0, 0, -1};
  float hotAngle = 0.75f;
  float fallAngle = 0.8f;
  float intensityTowards(const Vector& toPoint) const override;
  // The cone's factor for a point seen along `toPoint` from the light.
  float coneFactor(const Vector& toPoint) const;
};

// Distant light: parallel light arriving from `direction` (towards the
// light) with irradiance colour * intensity on a surface facing it.
class KALO_API KaloDistantLight : public PluginBase, public LightInterface, public LightEmitter {
 public:
  Vector direction{0, 0, 1};
  Color color{1, 1, 1};
  float intensity = 1.0f;
  int castShadows = 1;

  PluginBase* getPlugin() override { return this; }
  Color illuminate(KaloContext& rc, BRDFSampler& brdf, IrradSample* sample, int flags) override;
  LightSampler* newLightSampler(KaloContext& rc) override;
  void releaseLightSampler(KaloContext& rc, LightSampler* s) override;
  void addRenderChannel(int id) override;
  int getRenderChannelsCount() override;
  int getRenderChannel(int i) override;
  // Parallel rays from a disc across the scene's bounding sphere.
  int emissionFlags() override;
  bool sampleEmission(KaloContext* rc, const float u[4], EmissionSample& s) override;
  void setSceneBounds(const Vector& centre, float radius) override;
  Vector boundsCentre{0, 0, 0};
  float boundsRadius = 1.0f;

 private:
  std::vector<int> channelIds;
};

// Area light: a one-sided rectangle or disc emitting radiance
// colour * intensity towards `normal`. Its light loop samples the area
// uniformly (subdivs^2 samples, the settings' lightSubdivs by default, one
// at hits of GI rays); its surface, put in the scene with addToScene, shows
// the radiance to rays that meet it, weighted by emitterHitWeight against
// the light loop's density (with weight 1 when `sampled` is 0: the light
// is then left to the rays that meet it). The surface lets shadow rays
// through and every ray goes on behind it.
class KALO_API KaloAreaLight : public PluginBase, public LightInterface, public LightEmitter {
 public:
  enum Shape { kRectangle = 0, kDisc = 1 };
  KaloAreaLight();
  ~KaloAreaLight() override;

  Shape shape = kRectangle;
  Vector center{0, 0, 0};  // the pose below is the one at the shutter's opening
  // Rectangle: half the sides as vectors in its plane.
  Vector uHalf{0.5f, 0, 0}, vHalf{0, 0.5f, 0};
  float radius = 0.5f;  // disc
  Vector normal{0, 0, -1};
  Color color{1, 1, 1};
  float intensity = 1.0f;
  int castShadows = 1;
  int subdivs = -1;
  int sampled = 1;
  // Over an open shutter: travels and turns about its centre.
  LightMotion motion;

  // Where the light stands at time t in the shutter: its centre, half
  // sides and normal (not made unit); the very fields above while it is
  // still.
  struct Pose {
    Vector center, uHalf, vHalf, normal;
  };
  Pose poseAt(float t) const;

  float area() const;
  // Radiance for a given emitted power (a one-sided Lambertian emitter
  // sends pi * L * area).
  static float radianceForPower(float power, float area);
  // The distance along dir from `from` to the surface's emitting side, or
  // a negative value when the ray misses it within (tmin, tmax).
  double intersect(const double from[3], const Vector& dir, double tmin, double tmax) const;
  // The same of the light as it stands at `time` in the shutter (intersect:
  // at the opening).
  double intersectAt(const double from[3], const Vector& dir, double tmin, double tmax, float time) const;
  // The density with which the light loop samples the direction towards a
  // surface point `dist` away whose cosine to the normal is cosLight.
  float densityFor(double dist, float cosLight) const;
  // Puts the light's surface in a scene (once for each scene); its object
  // index, -1 when the scene takes no more objects.
  int addToScene(KaloScene& scene);

  // For a ray that met the light: the density with which the light's
  // sampler picks its direction (core units) and per unit of area.
  void getDensities(const KaloContext& ray, float& lightDensity, float& areaDensity) const;
  // Uniform points of the area, cosine-weighted directions.
  int emissionFlags() override;
  bool sampleEmission(KaloContext* rc, const float u[4], EmissionSample& s) override;

  PluginBase* getPlugin() override { return this; }
  // Through the light's own sampler (LightSampler::eval).
  Color illuminate(KaloContext& rc, BRDFSampler& brdf, IrradSample* sample, int flags) override;
  // A sampler for the renderer's light-sampling framework (null when the
  // light is not sampled); released with releaseLightSampler.
  LightSampler* newLightSampler(KaloContext& rc) override;
  void releaseLightSampler(KaloContext& rc, LightSampler* s) override;
  void addRenderChannel(int id) override;
  int getRenderChannelsCount() override;
  int getRenderChannel(int i) override;

  // Sampling seed of the light loop.
  static constexpr int kSeedId = 0x41726561;

 private:
  struct Surface;
  std::unique_ptr<Surface> surface;
  std::vector<int> channelIds;
};

}  // namespace KUtils
