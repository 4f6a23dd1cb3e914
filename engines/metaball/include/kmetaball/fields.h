#pragma once
// The field visitors. A caller builds one on its stack with the query point
// and the particle arrays and hands it to the container's point query; the
// tree calls accumulate once per leaf whose box holds the point, and the
// visitor sums what those leaves' particles contribute. Particles with a
// negative radius subtract their kernel (a negative source carves holes).
// For moving particles every array has a change over the segment and the
// value at segment time t is start + t * change.
#include "kmetaball/kernels.h"
#include "kutils/color.h"
#include "kutils/vector.h"

namespace KMetaball {

// A particle's centre and radius at one time, as the value visitors
// compute them.
struct NearParticle {
  float x, y, z, r;
};

// Of a picked particle, the stretch [from, to] of the line's parameter
// outside which no point that the march places on the line at that
// parameter is within its sphere: wide of the chord by the pick's own
// margin. NaN ends (a NaN particle) skip nothing.
struct NearChord {
  float from, to;
};

// Four picks side by side, as the sum at a sample reads them: lane k is
// the k-th pick's centre, radius and chord. A lane of no pick has radius 0
// and chord [0, 0], and keeps nothing at any point.
struct alignas(16) NearQuad {
  float x[4], y[4], z[4], r[4], from[4], to[4];
};

// The picks with their chords four to a quad, in their order, the last
// quad made up with lanes of no pick; the number of quads, (count + 3) / 4.
int packNearQuads(const NearParticle* particles, const NearChord* chords, int count, NearQuad* out);

// The value visitors' selectNearParticles over a tree leaf's own copy of its
// particles (rows in the leaf's item order: a still leaf's centre and radius,
// a moving leaf's start row and change row for each), to the same picks;
// with `chords`, each pick's chord beside it.
int selectNearRows(const NearParticle* rows, int count, const float origin[3], const float dir[3], NearParticle* out,
                   NearChord* chords = nullptr);
int selectNearMovingRows(const NearParticle* rows, int count, double time, const float origin[3], const float dir[3],
                         NearParticle* out, NearChord* chords = nullptr);

class FieldBase {
 public:
  FieldBase(int kernelType, const KUtils::Vector& p) : type(kernelType), point(p), value(0.0f) {}
  virtual void accumulate(const int* items, int count, double time) = 0;
  // The same for a tree leaf, given also its own copy of its particles
  // (see selectNearRows; null when it keeps none), which a visitor over the
  // container's own arrays may read instead of them: the same values.
  virtual void accumulateLeaf(const int* items, const NearParticle* rows, int count, double time) {
    (void)rows;
    accumulate(items, count, time);
  }
  // Of the items, in their order, those whose sphere of influence at the
  // time comes near enough to the line origin + s * dir that a point placed
  // on it in single precision may be within it; their count. The others
  // add nothing anywhere along the line, so a sum over the kept ones has
  // the bits of a sum over all. This base keeps them all.
  virtual int selectNearLine(const int* items, int count, const float origin[3], const float dir[3], double time,
                             int* out) const;
  // The same particles as selectNearLine's, as their centres and radii at
  // the time, for addNear; -1 from a visitor that sums anything other than
  // the field's value.
  // With `chords`, each pick's chord beside it.
  virtual int selectNearParticles(const int*, int, const float[3], const float[3], double, NearParticle*,
                                  NearChord* chords = nullptr) const {
    (void)chords;
    return -1;
  }
  // What a value visitor's accumulate adds for such particles, to its bits,
  // reading them in a row instead of through the particle arrays (and, for
  // moving particles, without their interpolation at every point).
  void addNear(const NearParticle* particles, int count) {
    const int kernel = type;
    const KUtils::Vector q = point;
    float sum = value;
    for (int k = 0; k < count; k++) {
      const NearParticle& n = particles[k];
      const float dx = n.x - q.x, dy = n.y - q.y, dz = n.z - q.z;
      const float d2 = dx * dx + dy * dy + dz * dz;
      const float r2 = n.r * n.r;
      if (!(r2 > d2)) continue;
      const float w = kernelValue(kernel, d2 / r2);
      if (n.r > 0.0f)
        sum += w;
      else
        sum -= w;
    }
    value = sum;
  }
  // The same over `count` quads of picks (packNearQuads) at the point the
  // march places on their line at the parameter h: the picks whose chord h
  // lies outside add nothing there. A quad's four picks are measured at
  // once and their shares added in their order (a pick that adds nothing
  // adds -0, which leaves every sum as it was), so the bits are the
  // one-by-one sum's: which picks a sample's sphere tests keep is as good
  // as random, and a branch a pick on it cost the march more than the
  // measuring. The picks lie in lanes so that a leaf's, packed once, are
  // read at each of its samples without being rearranged.
  void addNearAt(const NearQuad* quads, int count, float h);

  void reset(const KUtils::Vector& p) {
    point = p;
    value = 0.0f;
  }

  int type;
  KUtils::Vector point;
  float value;

 protected:
  ~FieldBase() {}
};

class FieldValue final : public FieldBase {
 public:
  FieldValue(const KUtils::Vector* positions, const float* radii, const KUtils::Vector& point, int type)
      : FieldBase(type, point), pos(positions), rad(radii) {}
  void accumulate(const int* items, int count, double time) override;
  int selectNearLine(const int* items, int count, const float origin[3], const float dir[3], double time,
                     int* out) const override;
  int selectNearParticles(const int* items, int count, const float origin[3], const float dir[3], double time,
                          NearParticle* out, NearChord* chords = nullptr) const override;

 private:
  auto stillAt(const int* items) const {
    return [this, items](int k, KUtils::Vector& c, float& r) {
      c = pos[items[k]];
      r = rad[items[k]];
    };
  }
  const KUtils::Vector* pos;
  const float* rad;
};

class FieldValueMoving final : public FieldBase {
 public:
  FieldValueMoving(const KUtils::Vector* positions, const KUtils::Vector* positionChanges, const float* radii,
                   const float* radiusChanges, const KUtils::Vector& point, int type)
      : FieldBase(type, point), pos(positions), dpos(positionChanges), rad(radii), drad(radiusChanges) {}
  void accumulate(const int* items, int count, double time) override;
  int selectNearLine(const int* items, int count, const float origin[3], const float dir[3], double time,
                     int* out) const override;
  int selectNearParticles(const int* items, int count, const float origin[3], const float dir[3], double time,
                          NearParticle* out, NearChord* chords = nullptr) const override;

 private:
  // A centre and radius at time t as accumulate interpolates them.
  auto movingAt(const int* items, float t) const {
    return [this, items, t](int k, KUtils::Vector& c, float& r) {
      const int i = items[k];
      c = KUtils::Vector(pos[i].x + t * dpos[i].x, pos[i].y + t * dpos[i].y, pos[i].z + t * dpos[i].z);
      r = rad[i] + t * drad[i];
    };
  }
  const KUtils::Vector* pos;
  const KUtils::Vector* dpos;
  const float* rad;
  const float* drad;
};

class FieldNormal final : public FieldBase {
 public:
  FieldNormal(const KUtils::Vector* positions, const float* radii, const KUtils::Vector& point, int type)
      : FieldBase(type, point), pos(positions), rad(radii) {}
  void accumulate(const int* items, int count, double time) override;
  void accumulateLeaf(const int* items, const NearParticle* rows, int count, double time) override;

  float radiusScale = 1.0f;
  // Set where the arrays are the container's: the leaves' rows are read.
  bool leafRows = false;
  KUtils::Vector gradient{0.0f, 0.0f, 0.0f};

 private:
  const KUtils::Vector* pos;
  const float* rad;
};

class FieldNormalMoving final : public FieldBase {
 public:
  FieldNormalMoving(const KUtils::Vector* positions, const KUtils::Vector* positionChanges, const float* radii,
                    const float* radiusChanges, const KUtils::Vector& point, int type, float scale)
      : FieldBase(type, point), radiusScale(scale), pos(positions), dpos(positionChanges), rad(radii),
        drad(radiusChanges) {}
  void accumulate(const int* items, int count, double time) override;
  void accumulateLeaf(const int* items, const NearParticle* rows, int count, double time) override;

  float radiusScale;
  KUtils::Vector gradient{0.0f, 0.0f, 0.0f};
  // Set where the arrays are the container's: the leaves' rows are read.
  bool leafRows = false;

 private:
  const KUtils::Vector* pos;
  const KUtils::Vector* dpos;
  const float* rad;
  const float* drad;
};

// Kernel-weighted particle colour; negative particles give none.
class FieldColor final : public FieldBase {
 public:
  FieldColor(const KUtils::Vector* positions, const KUtils::Vector* positionChanges, const float* radii,
             const float* radiusChanges, const KUtils::Color* colors, const KUtils::Color* colorChanges, int moving,
             const KUtils::Vector& point, int type, float scale)
      : FieldBase(type, point), radiusScale(scale), isMoving(moving), pos(positions), dpos(positionChanges), rad(radii),
        col(colors), dcol(colorChanges) {
    (void)radiusChanges;
  }
  void accumulate(const int* items, int count, double time) override;
  // colorSum / weightSum, black when the weights sum below 1e-6.
  KUtils::Color result() const;

  float radiusScale;
  int isMoving;
  float weightSum = 0.0f;
  KUtils::Color colorSum{0.0f, 0.0f, 0.0f};

 private:
  const KUtils::Vector* pos;
  const KUtils::Vector* dpos;
  const float* rad;
  const KUtils::Color* col;
  const KUtils::Color* dcol;
};

// The surface's speed along its normal, from the particles' velocities.
class FieldVelocity final : public FieldBase {
 public:
  FieldVelocity(const KUtils::Vector* positions, const KUtils::Vector* positionChanges, const float* radii,
                const float* radiusChanges, const KUtils::Vector* velocities, const KUtils::Vector* velocityChanges,
                int moving, const KUtils::Vector& point, const KUtils::Vector& surfaceNormal, int type, float scale);
  void accumulate(const int* items, int count, double time) override;
  // The normal scaled by the summed speed.
  KUtils::Vector result() const { return normal * speed; }

  float radiusScale;
  int isMoving;
  int present;
  KUtils::Vector normal;
  float speed = 0.0f;

 private:
  const KUtils::Vector* pos;
  const KUtils::Vector* dpos;
  const float* rad;
  const KUtils::Vector* vel;
  const KUtils::Vector* dvel;
};

}  // namespace KMetaball
