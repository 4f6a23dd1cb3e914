// The volume shader's pre-passes and their jobs: the grid reduction, the
// lights gathered from a reduced grid, and the self-illumination job whose
// transport kernels carry the light of each emitting cell through the
// reduced grid. A pass builds its job object on its own stack, runs it on
// the process-wide worker pool and destroys it; only job 0 publishes
// progress, and jobs poll for an abort at fixed intervals.
#pragma once

#include <atomic>
#include <cstdint>

#include "controls/iarray.h"
#include "controls/ibitarray.h"
#include "controls/mtjobs.h"
#include "kutils/color.h"
#include "kutils/locks.h"
#include "kutils/matrix.h"
#include "volumeshader/alight.h"
#include "volumeshader/volumeshader.h"

struct IntPoint {
  int v[3];
};

// Emitted lights ordered by colour sum, largest first. Above six lights the
// order is a stable merge sort; at six or fewer a pairwise exchange sort,
// which may swap lights of equal sums.
class LightSort : public iArray<ALight, int, 0> {
 public:
  LightSort() : iArray<ALight, int, 0>(0, 4) {}
  // a goes after b: a's colour sum is the smaller.
  static bool goesAfter(const ALight& a, const ALight& b);
  // False (order unchanged) when the merge buffer cannot be had.
  bool sort();
};

float colorSum(const KUtils::Color& c);
bool colorSumBelow(const KUtils::Color& c, float v);
// Whether the grid-space point lies inside the clipping geometry: the
// crossings of a ray along +z, counted.
bool clippingContains(ClippingGeometry& geometry, const KUtils::Vector& p);

// One point light per reduced cell whose colour sum exceeds the threshold;
// job i visits cells i, i + jobs, ... and appends to lists[i].
class MTGatherLights : public MTJobs {
 public:
  MTGatherLights() : MTJobs(nullptr) {}
  ~MTGatherLights() override;
  void execute(Job* job) override;
  const char* getName() override { return "MTGatherLights"; }

  float radius = 0;
  float scale = 1;
  float threshold = 0;
  KUtils::Transform transform = KUtils::Transform::identity();
  const KUtils::Color* colours = nullptr;
  int size[3] = {0, 0, 0};
  iArray<ALight, int, 0>* lists = nullptr;
  // Set when a job's list could not grow (lights were lost).
  std::atomic<int> listFailed{0};
};

// Reduces the shader's grid: every fine cell splats its quantity (mode 0:
// emitted colour; mode 2: log transmittance) trilinearly into the reduced
// grid. Jobs add without locks, kept apart by lower and upper halves of
// their slice ranges and ordered turns.
class MTDownsampleGrid : public MTJobs {
 public:
  MTDownsampleGrid() : MTJobs(nullptr) {}
  ~MTDownsampleGrid() override;
  void execute(Job* job) override;
  const char* getName() override { return "MTDownsampleGrid"; }

  // The quantity of one fine cell; false when it adds nothing.
  bool emittedColour(int i, int j, int k, long long J, KUtils::Color& out) const;
  bool logTransmittance(int i, int j, int k, long long J, float& out) const;

  VolumeShader* shader = nullptr;
  KUtils::Color* colourOut = nullptr;
  float* densityOut = nullptr;
  int fineSize[3] = {0, 0, 0};
  KUtils::Transform gizmoTransform = KUtils::Transform::identity();
  int reducedSize[3] = {0, 0, 0};
  float coordinateScale = 1;
  float weight = 1;
  float threshold = 0;
  float multiplier = 1;
  // ln(1 - skipTransparency), computed once per run.
  float logSkip = 0;

 private:
  // Adds a fine cell's share to the reduced cells around it whose slice
  // lies in [ownFirst, ownEnd).
  template <class Add>
  void splat(int i, int j, int k, int ownFirst, int ownEnd, Add add) const;
  // The first reduced slice a job whose fine range starts at fine slice k
  // owns (the reduced slice count at or past the last fine slice).
  int reducedSliceAt(unsigned long long k) const;
};

class MTCalcSelfIllumMap;

// One member of the transport-kernel family: (colour, colour sum, line
// cache, face reach, face fill, start cell, start offset) -> reach (line
// marches), lines marched (edge marches) or 0 (quadrant marches). A line
// march takes its minimum reach and fill slot from the face arrays at its
// start cell.
using SelfIllumKernel = int (MTCalcSelfIllumMap::*)(const KUtils::Color& c, float csum, float* cache, int* faceReach,
                                                    int* faceFill, const int q[3], const int o[3]);

// 84 entries: line marches 2*(5-d) (table mode) and 2*(5-d)+1
// (transmittance mode); edge marches 12 + 4*(5-d) + side (+u, -u, +v, -v);
// quadrant marches 36 + 4*(5-d) + quadrant (table mode) and 60 + ...
// (transmittance mode), quadrants (+u,+v), (+u,-v), (-u,+v), (-u,-v).
extern const SelfIllumKernel selfIllumKernels[84];
int selfIllumLineEntry(int direction, bool table);
int selfIllumEdgeEntry(int direction, int side);
int selfIllumQuadrantEntry(int direction, int quadrant, bool table);

// The self-illumination job: every emitting cell of the reduced grid sends
// its light through six pyramids into the shared output map.
class MTCalcSelfIllumMap : public MTJobs {
 public:
  MTCalcSelfIllumMap() : MTJobs(nullptr) {}
  ~MTCalcSelfIllumMap() override;
  void execute(Job* job) override;
  const char* getName() override { return "MTCalcSelfIllumMap"; }

  // Sizes and strides from size (execute does it; tests that drive the
  // kernels directly call it).
  void prepare();
  // The sentinel-filled line cache and the two sets of face arrays of one
  // worker; false when they cannot be had.
  struct Scratch {
    float* cache = nullptr;
    iArray<int, unsigned long long, 1> reach[6];
    iArray<int, unsigned long long, 1> fill[6];
    ~Scratch();
  };
  bool allocScratch(Scratch& s) const;

  template <int D, bool Table>
  int walkLine(const KUtils::Color& c, float csum, float* cache, int* faceReach, int* faceFill, const int q[3],
               const int o[3]);
  template <int D, int Side>
  int walkEdgeRow(const KUtils::Color& c, float csum, float* cache, int* faceReach, int* faceFill, const int q[3],
                  const int o[3]);
  template <int D, int Quadrant, bool Table>
  int walkQuadrant(const KUtils::Color& c, float csum, float* cache, int* faceReach, int* faceFill, const int q[3],
                   const int o[3]);
  // Adds light into the output map under the cell's slice lock.
  void deposit(long long index, int x, const KUtils::Color& light);

  unsigned long long cellCount = 0;
  int size[3] = {0, 0, 0};
  int sliceSize = 0;
  VolumeShader* shader = nullptr;
  int lower[3] = {0, 0, 0}, upper[3] = {-1, -1, -1};
  const IntPoint* emitterCells = nullptr;
  const KUtils::Color* emitterColours = nullptr;
  int emitterCount = 0;
  const float* logTransp = nullptr;
  iArray<unsigned short, unsigned long long, 1>* emptyRuns = nullptr;
  KUtils::Color* output = nullptr;
  bool scattering = false;
  float tableScale = 1;
  int strides[3] = {1, 0, 0};
  int falloff = 0;
  std::atomic<bool> ready{true};
  KUtils::Color stepTable[100];
  KUtils::Color stepDiff[100];
  iArray<KUtils::CriticalSection, int, 0> sliceLocks{0, 4};
  // The threshold of significant light (the shader's stopTransparency).
  float threshold = 0;
};

// One emitting cell: its light through the six pyramids. Takes the scratch
// clean and returns it clean. directions: bit d sends light into pyramid d
// (all six unless asked otherwise).
void sampleSelfIllumCell(MTCalcSelfIllumMap& job, float* cache, iArray<int, unsigned long long, 1>* faceReach,
                         iArray<int, unsigned long long, 1>* faceFill, const KUtils::Color& c, const IntPoint& P,
                         unsigned directions = 0x3Fu);

// Fills the step table of the scattering modes from the mean smoke colour;
// entry 99 of the differences is (0, 0, 0).
void fillStepTable(const KUtils::Color& meanSmokeColour, KUtils::Color table[100], KUtils::Color diff[100]);

// The caption of the self-illumination pass for n emitting cells.
void selfIllumCaption(int n, char* out, int size);

// The empty-cell bits of the self-illumination pass: within the box grown
// by one cell, a cell whose logTransp value and its 26 neighbours' are all
// exactly 0 (a neighbour beyond the grid is the cell itself).
void buildEmptyCells(const float* logTransp, const int reducedSize[3], const int lower[3], const int upper[3],
                     iBitArray<0>& empty);
// The six run maps of the box's empty cells: run lengths (at most 4095)
// and the quadrants' stop bits.
void buildRuns(const int reducedSize[3], const int lower[3], const int upper[3], iBitArray<0>& empty,
               iArray<unsigned short, unsigned long long, 1>* runs);
// Jobs of one reduction: at most one per processor and one per three
// reduced slices, and few enough that every half of a job's fine slices
// spans two reduced slices.
int reductionJobCount(int reducedZ, int fineZ, float factor);

// The reduced size of one axis: ceilf(fine / factor).
int reducedAxis(int fine, float factor);

// What decides the frame's passes, read by the render component; the
// renderer's abort and the light list are reached through it.
struct FramePassRequest {
  bool passesAsked = true;
  int lightNodeCount = 0;
  bool renderable = true;
  int darg = 1;
  bool kaloRenderer = true;
  int lightsParam = 0;
  float radmult = 1, lightsmult = 1, lightsmultself = 1;
  int decay = 2;
  // The renderer progress callback's abort (argument 1).
  void (*abortRender)(void* context, int argument) = nullptr;
  void* abortContext = nullptr;
};

// Runs the self-illumination and additional-light passes of a frame set-up
// in order; answers 1 when a pass was aborted (the render is then aborted
// and the list emptied), else 0.
int runFramePasses(VolumeShader& shader, const FramePassRequest& request, iArray<ALight, int, 0>& lights);

// Whether the atmospherics optimisation runs for a grid of this many cells.
bool atmosphericsOptimised(unsigned long long cells);
