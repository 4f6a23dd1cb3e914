// The illumination samples of a prepass map or of one object, in a tree of
// bounding boxes whose nodes carry irradiance-weighted centroids and sums,
// so that a lookup takes far-away light as a few aggregated nodes and
// weights every node by the dipole profile at its distance.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "carpaint/flakemap.h"
#include "kutils/color.h"
#include "subsurface/scattercoefficients.h"

namespace KUtils {

// One illumination sample: the compact kind (a shared-exponent irradiance
// as the renderer's irradiance map keeps it) or the geometry kind (three
// floats). Positions are those of the frame the samples were made in,
// relative to its scene origin; the store places them in absolute
// coordinates, where lookups are made (kalo/render.h, sceneOffset).
struct SSSSample {
  float position[3];
  float irradiance[3];
  std::uint8_t rgbe[4];
};

struct SSSSampleNode {
  float weightedPosition[3];
  float irradianceSum[3];
  float boxMin[3], boxMax[3];
  SSSSampleNode* left = nullptr;
  SSSSampleNode* right = nullptr;
  int count = 0;
  float weightSum = 0.0f;
};

class SSSSampleStore {
 public:
  enum Kind { kCompact = 0, kGeometry = 1 };

  SSSSampleStore();
  ~SSSSampleStore();
  SSSSampleStore(const SSSSampleStore&) = delete;
  SSSSampleStore& operator=(const SSSSampleStore&) = delete;

  // The samples the next build uses; `origin` (the scene origin of the
  // frame they were made in) is added to their positions.
  void setSamples(std::vector<SSSSample> s, Kind kind, const double origin[3] = nullptr);
  void setInverseAccuracy(float v) { inverseAccuracy = v; }
  float getInverseAccuracy() const { return inverseAccuracy; }

  // Builds the tree over the samples (the preview path has no tree here).
  void build();
  // The profile-weighted irradiance at q, per channel.
  Color lookup(const float q[3], const FastSSS2Coeffs& k) const;
  // The preview's points instead of the tree: the flake map's point store
  // over the sample positions (records of the centre, the direction
  // (0, 0, 1), a zero radius and the sample's index).
  void buildPreview();
  // The preview point nearest to the line through p along d, within
  // squared distance bound2; null when none.
  const FlakeRecord* nearestPreview(const Vector& p, const Vector& d, float bound2, float& dist2) const {
    return preview.nearest(p, d, bound2, dist2);
  }
  int previewCount() const { return preview.count(); }
  // Frees the tree, the preview points and clears the samples.
  void reset();

  const SSSSampleNode* root() const { return rootNode; }
  int sampleCount() const { return static_cast<int>(samples.size()); }
  // The irradiance a sample stands for (the shared exponent decoded).
  Color irradianceOf(const SSSSample& s) const;
  // A sample's absolute position (the origin added).
  void positionOf(const SSSSample& s, float out[3]) const;

 private:
  SSSSampleNode* newNode();
  SSSSampleNode* buildNode(int first, int count, const float lo[3], const float hi[3], int depth);

  std::vector<SSSSample> samples;
  Kind kind = kCompact;
  double origin[3] = {0.0, 0.0, 0.0};
  SSSSampleNode* rootNode = nullptr;
  float inverseAccuracy = 1.0f;
  // Nodes come in blocks and go with the store.
  std::vector<std::unique_ptr<SSSSampleNode[]>> blocks;
  FlakesMapData preview;
  int usedInBlock = 0;
};

}  // namespace KUtils
