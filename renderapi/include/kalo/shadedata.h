// Shade data: what a hit object hands its shading points beside the hit
// itself (KaloContext::shadeData, from the object's description). Each
// kind answers its number to the kind query; the renderer's particle
// primitives carry the particles' own colours, one per particle, indexed
// by the hit's primitive index.
#pragma once

#include "kalo/api.h"
#include "kplugin/pluginbase.h"
#include "kutils/color.h"
#include "kutils/vector.h"

namespace KUtils {

class KaloContext;

namespace shadedatakind {
constexpr int kParticles = 4914;        // particles of a particle system
constexpr int kMovingParticles = 4915;  // the same with their velocities
constexpr int kFaceCorners = 4916;      // coordinates from a face's corners
}  // namespace shadedatakind

// What a shade data adds to its render instance's id at a shading point
// (its interface ids::kInstanceIdOffset): copies of one instance that one
// object renders apart, each with an id of its own.
class InstanceIdOffsetInterface : public PluginInterface {
 public:
  virtual int getInstanceIdOffset(const KaloContext& ctx) = 0;
};

class KALO_API ShadeData : public PluginBase {
 public:
  virtual int getShadeDataKind() const = 0;
  // The identifier the hit's render instance keeps (-1: none).
  virtual int getInstanceId(const KaloContext& ctx) const;
  // The map bases (dP/du, dP/dv, dP/dw) of a hit on a channel, in place of
  // the hit object's own: false (the default) leaves them to the object.
  virtual bool answerUVWbases(const KaloContext& ctx, int channel, Vector out[3]) const;
  // The change of the hit's coordinates on a channel over the context's
  // two screen steps (dP/dx, dP/dy), in place of the one the core derives
  // from the bases: false (the default) leaves it to the core. Shade data
  // whose bases are only directions answer it, so that texture filtering
  // sees the true footprint.
  virtual bool answerUVWderivs(const KaloContext& ctx, int channel, Vector out[2]) const;
};

// The particle record: particleCount particles, colourCount colours (not
// owned), which the particles have one each of only when the counts agree.
struct ParticleRecord {
  int particleCount = 0;
  int colourCount = 0;
  const Color* colours = nullptr;
};

class KALO_API ParticleShadeData : public ShadeData {
 public:
  explicit ParticleShadeData(int kind = shadedatakind::kParticles);
  ~ParticleShadeData() override;
  int getShadeDataKind() const override;
  const ParticleRecord& getParticles() const { return particles; }

  ParticleRecord particles;

 private:
  int kind;
};

// Shade data whose hits take their map coordinates from three face
// corners: the derived kind names the corners of a hit's face on a channel
// and where in the face the hit counts as lying; the coordinates of the
// hit are the corners weighted by those barycentrics. The shading context
// asks it for UVW before the hit object's own coordinates.
class KALO_API DefaultShadeData : public ShadeData {
 public:
  int getShadeDataKind() const override;
  // The corners on `channel`; nonzero on success.
  virtual int getFaceTexCoords(Vector corners[3], int channel, const KaloContext& ctx) const = 0;
  // The weights of the corners at the hit (the context's by default).
  virtual void hitBarycentrics(const KaloContext& ctx, float out[3]) const;
  // The hit's coordinates on a channel, zero when it has none.
  Vector getUVWcoords(const KaloContext& ctx, int channel) const;
};

// The shade data of a context as ShadeData, or null when it has none or
// it is of no kind.
KALO_API const ShadeData* shadeDataOf(const KaloContext& rc);
// The instance identifier of a context's hit: its shade data's answer, -1
// without one.
KALO_API int instanceIdOf(const KaloContext& rc);

}  // namespace KUtils
