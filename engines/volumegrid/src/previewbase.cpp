/*
 * Computes a coloured light map for a volume preview and keeps the settings that feed it. The
 * setters store lights, colours and flags, and CalcLightMap() then marches through the grid once
 * per light, one slice at a time, starting at the side the light comes from.
 * MTTransportLightToSlice handles the rows of one slice, reading the extinction gathered in the
 * previous slice and writing that of the current one. ReduceResolution() also stores the reduction
 * factor that scales the extinction, so it has to come before CalcLightMap() when the grid is
 * reduced.
 */
#include "volumegrid/previewbase.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "controls/mtjobs.h"
#include "volumegrid/fastexp.h"

namespace TorvinPreview {

// One slice of the light transport per run: rows interleaved over the jobs.
class MTTransportLightToSlice : public MTJobs {
 public:
  explicit MTTransportLightToSlice(KUtils::ThreadManager* threads)
      : MTJobs(threads ? threads : getGlobalThreadManager()) {
    name = "MTTransportLightToSlice";
  }
  const char* getName() override { return "MTTransportLightToSlice"; }
  void execute(Job* job) override {
    const int n = jobCount > 0 ? jobCount : 1;
    for (int r = job->index; r < res[v]; r += n) row(r);
  }
  // Writes only row r of current and of this slice in out, so rows may run at the same time.
  // previous must be complete by then.
  void row(int r) const {
    const int nu = res[u], nv = res[v];
    auto prev = [&](int j, int k) -> float {
      // Outside the grid nothing has been absorbed, so light enters at full strength.
      return j < 0 || k < 0 || j >= nu || k >= nv ? 0.0f : previous[static_cast<size_t>(k) * nu + j];
    };
    for (int j = 0; j < nu; j++) {
      // The path towards the light through the previous slice.
      const float pu = static_cast<float>(j) + dir[u], pv = static_cast<float>(r) + dir[v];
      const float fu = std::floor(pu), fv = std::floor(pv);
      const int ju = static_cast<int>(fu), jv = static_cast<int>(fv);
      const float tu = pu - fu, tv = pv - fv;
      const float P = (prev(ju, jv) * (1 - tu) + prev(ju + 1, jv) * tu) * (1 - tv) +
                      (prev(ju, jv + 1) * (1 - tu) + prev(ju + 1, jv + 1) * tu) * tv;
      const size_t c = static_cast<size_t>(slice) * stride[b] + static_cast<size_t>(j) * stride[u] +
                       static_cast<size_t>(r) * stride[v];
      // Density 0 to 1 maps onto the table's steps, so 0.5 reads entry 4000. The upper clamp stays
      // just under 8000 to keep i at 7999 or less.
      const float t = std::clamp(density[c] * 8000.0f, 0.0f, 7999.999f);
      const int i = static_cast<int>(t);
      const float O = (opticalTable[i] + (t - static_cast<float>(i)) * diff[i]) * m;
      float A[3];
      if (scatter) {
        const float tau = -P;
        for (int ch = 0; ch < 3; ch++) {
          if (tau < 1e-12f) {
            A[ch] = 1.0f;
          } else if (D[ch] > 0.99f) {
            // The general formula below tends to 0/0 as D nears 1; this is its limit, used before
            // precision is lost.
            A[ch] = (1.0f + D[ch]) / (1.0f + tau);
          } else {
            const float w = (1.0f - D[ch]) * tau;
            // From w 12 on the exponential is above 160000, so the result is taken as zero. For D
            // 0.5 and tau 2, w is 1 and the result is about 0.34.
            A[ch] = w < 12.0f ? (1.0f + D[ch]) * (1.0f - D[ch]) / (fastExp(w) - D[ch]) : 0.0f;
          }
        }
      } else {
        A[0] = A[1] = A[2] = fastExp(P);
      }
      // The voxel's own extinction O is passed on to the next slice but does not dim the voxel
      // itself, as A was computed from P alone.
      current[static_cast<size_t>(r) * nu + j] = P + O;
      for (int ch = 0; ch < 3; ch++) out[c * 3 + ch] += A[ch] * color[ch];
    }
  }

  float dir[3] = {0, 0, 0};
  int u = 0, v = 0, b = 0, slice = 0;
  int res[3] = {0, 0, 0};
  bool scatter = false;
  size_t stride[3] = {1, 1, 1};
  float D[3] = {0, 0, 0};
  const float* opticalTable = nullptr;
  const float* diff = nullptr;
  float m = 0;
  const float* density = nullptr;
  float* out = nullptr;
  float color[3] = {0, 0, 0};
  const float* previous = nullptr;
  float* current = nullptr;
};

TorvinPreviewRendererBase::TorvinPreviewRendererBase(KUtils::ThreadManager* threads) : threads_(threads) {}

TorvinPreviewRendererBase::~TorvinPreviewRendererBase() {
  delete[] rgbGrid;
  delete transportJob;
  delete illumUploadJob;
}

// The LIGHTING flag needs enabled and at least one light. Disabling returns early, so the ambient
// colour and the lights from before are kept. The lights are copied from list.
void TorvinPreviewRendererBase::SetLighting(bool enabled, const float amb[3], float divisor, bool scatter,
                                            const PrvLightProps* list, int count) {
  const bool on = enabled && count > 0 && list;
  flags = on ? (flags | Flags::LIGHTING) : (flags & ~Flags::LIGHTING);
  if (!enabled) return;
  if (amb) std::copy(amb, amb + 3, ambient);
  extinctionDivisor = divisor;
  options = scatter ? (options | 1u) : (options & ~1u);
  const int n = list ? std::max(count, 0) : 0;
  lights.setCount(n, nullptr, true);
  for (int i = 0; i < n; i++) lights[i] = list[i];
}

// Takes ownership of grid, which must come from new[] because it is freed with delete[]. Passing
// the grid already held does not free it, and null drops it in favour of the plain colour.
void TorvinPreviewRendererBase::SetDiffuse(const float colour[3], float* grid) {
  if (grid != rgbGrid) delete[] rgbGrid;
  rgbGrid = grid;
  options = grid ? (options | 2u) : (options & ~2u);
  if (colour) std::copy(colour, colour + 3, diffuse);
}

// A null bg keeps the old colour. gamma must not be zero, as its inverse is stored: 2.2 gives
// about 0.4545.
void TorvinPreviewRendererBase::SetRenderSettings(float stepSize, const float* bg, float opacity, int jit,
                                                  float gamma) {
  step = stepSize;
  if (bg) std::copy(bg, bg + 3, background);
  background[3] = 0;
  opacityScale = opacity;
  jitter = jit;
  for (float& g : inverseGamma) g = 1.0f / gamma;
}

void TorvinPreviewRendererBase::SetEmissionMode(int emissionChannel, int fireOpacityMode) {
  auto put = [&](std::uint8_t bit, bool on) { flags = on ? (flags | bit) : (flags & ~bit); };
  // Emission is off for channels 0 and 5. The two opacity flags below exclude each other, and
  // modes other than 1 and 2 clear both.
  put(Flags::EMISSIVE, emissionChannel != 0 && emissionChannel != 5);
  put(Flags::FIREFULLALPHA, fireOpacityMode == 1);
  put(Flags::FIREOWNALPHA, fireOpacityMode == 2);
}

void TorvinPreviewRendererBase::ReduceResolution(const int resolution[3], const float gridTransform[12], int factor,
                                                 bool normalise, int outResolution[3], float outTransform[12]) {
  // A factor below one would divide by zero or grow the grid: it is one.
  const int f = std::max(factor, 1);
  std::copy(gridTransform, gridTransform + 12, outTransform);
  float scale[3];
  for (int k = 0; k < 3; k++) {
    // Whole cells only: 101 at factor 4 gives 25, and a thin axis never drops below 1.
    outResolution[k] = std::max(1, resolution[k] / f);
    // Moves the offset down to a multiple of the factor so that it lies on the reduced grid: 10 at
    // factor 4 becomes 8, then 2 after scaling. The 0.01 lets 9.9999 count as 10.
    outTransform[9 + k] -= static_cast<float>(static_cast<int>(gridTransform[9 + k] + 0.01f) % f);
    scale[k] = normalise ? 1.0f / (static_cast<float>(f) * static_cast<float>(outResolution[k]))
                         : 1.0f / static_cast<float>(f);
  }
  for (int row = 0; row < 4; row++)
    for (int k = 0; k < 3; k++) outTransform[row * 3 + k] *= scale[k];
  reduction = static_cast<float>(f);
}

namespace {
// Takes the float's bits as a number, widened so that the products in pair() do not overflow.
// memcpy avoids breaking the aliasing rules.
std::int64_t word(float f) {
  std::int32_t i;
  std::memcpy(&i, &f, sizeof i);
  return i;
}
// The weights are 1 to 6 times 15375, so swapping two unequal channels changes the sum.
std::int64_t pair(const float a[3], const float b[3]) {
  return word(a[0]) * 15375 + word(a[1]) * 30750 + word(a[2]) * 46125 + word(b[0]) * 61500 + word(b[1]) * 76875 +
         word(b[2]) * 92250;
}
}  // namespace

// Sums the settings into one number to compare with an earlier one. A different stamp proves a
// change, but an equal one proves nothing: lights just add up, so their order does not show. Of
// the colour grid only its presence counts, through options.
std::int64_t TorvinPreviewRendererBase::GetChangeStamp() const {
  std::int64_t s = static_cast<std::int32_t>(options);
  s += pair(ambient, diffuse);
  for (int i = 0; i < lights.count; i++) s += pair(lights[i].color, lights[i].dir);
  s += word(opacityScale) * 43605;
  return s;
}

void TorvinPreviewRendererBase::CalcLightMap(const int resolution[3], const float* density, const float* opticalTable,
                                             float* outColours) {
  CalcLightMap(resolution, density, opticalTable, outColours, nullptr, nullptr);
}

// Without lighting or tables the map is filled with zeros. Otherwise the lights are added to what
// outColours already holds, and ambient and surface colour are applied at the end. A runner
// replaces the thread job and must finish all rows before it returns, since the next slice reads
// them.
void TorvinPreviewRendererBase::CalcLightMap(const int resolution[3], const float* density, const float* opticalTable,
                                             float* outColours, RowRunner runner, void* runnerData) {
  if (!outColours) return;
  const size_t cells = static_cast<size_t>(std::max(resolution[0], 0)) *
                       static_cast<size_t>(std::max(resolution[1], 0)) *
                       static_cast<size_t>(std::max(resolution[2], 0));
  if (!(flags & Flags::LIGHTING) || !density || !opticalTable) {
    std::fill(outColours, outColours + cells * 3, 0.0f);
    return;
  }
  if (cells == 0) return;
  std::vector<float> diff(kOpticalTableSize);
  // Holds the slope to the next entry for the interpolation in row(); the last slope is 0 because
  // there is no next entry.
  for (int i = 0; i < kOpticalTableSize; i++)
    diff[i] = opticalTable[std::min(i + 1, kOpticalTableSize - 1)] - opticalTable[i];
  if (!transportJob && !runner) {
    transportJob = new MTTransportLightToSlice(threads_);
    transportJob->createJobs(transportThreads);
  }
  MTTransportLightToSlice local(threads_);
  MTTransportLightToSlice& job = transportJob ? *transportJob : local;
  const size_t stride[3] = {1, static_cast<size_t>(resolution[0]),
                            static_cast<size_t>(resolution[0]) * static_cast<size_t>(resolution[1])};
  for (int l = 0; l < lights.count; l++) {
    const PrvLightProps& light = lights[l];
    int b = 0;
    // Picks the axis the light runs along most, so a step of one slice moves at most one cell
    // sideways. On a tie the lower axis wins.
    for (int k = 1; k < 3; k++)
      if (std::fabs(light.dir[k]) > std::fabs(light.dir[b])) b = k;
    const float major = std::fabs(light.dir[b]);
    // Skips a light without direction, which could not be divided by major; the negated test
    // catches NaN too.
    if (!(major > 1e-6f)) continue;
    const bool positive = light.dir[b] > 0;
    const int u = b == 0 ? 1 : 0, v = b == 2 ? 1 : 2;
    const float length =
        std::sqrt(light.dir[0] * light.dir[0] + light.dir[1] * light.dir[1] + light.dir[2] * light.dir[2]);
    // Path length per slice: direction (0, 3, 4) has length 5 and major 4, so 1.25 cells.
    const float h = length / major;
    for (int k = 0; k < 3; k++) {
      job.dir[k] = light.dir[k] / major;
      job.D[k] = std::min(diffuse[k], 0.999f);
      job.color[k] = light.color[k];
      job.res[k] = resolution[k];
      job.stride[k] = stride[k];
    }
    job.u = u;
    job.v = v;
    job.b = b;
    job.scatter = (options & 1u) != 0;
    // A divisor that is not positive would make every path infinite (NaN
    // on empty cells): such a grid attenuates nothing.
    job.m = extinctionDivisor > 0 ? h * reduction / extinctionDivisor : 0.0f;
    job.opticalTable = opticalTable;
    job.diff = diff.data();
    job.density = density;
    job.out = outColours;
    const size_t sliceCells = static_cast<size_t>(resolution[u]) * static_cast<size_t>(resolution[v]);
    // Starts each light with zero extinction. current needs no clearing between slices, as the
    // rows overwrite all of it.
    std::vector<float> previous(sliceCells, 0.0f), current(sliceCells, 0.0f);
    for (int i = 0; i < resolution[b]; i++) {
      // dir points towards the light, so a positive component starts at the last slice and walks
      // down.
      job.slice = positive ? resolution[b] - 1 - i : i;
      job.previous = previous.data();
      job.current = current.data();
      if (runner)
        runner(runnerData, resolution[v], &job,
               [](void* c, int r) { static_cast<const MTTransportLightToSlice*>(c)->row(r); });
      else
        job.run(0, nullptr);
      previous.swap(current);
    }
  }
  const bool grid = (options & 2u) && rgbGrid;
  // Runs once after all lights, so ambient is added a single time and the surface colour scales
  // the full sum.
  for (size_t c = 0; c < cells; c++)
    for (int ch = 0; ch < 3; ch++)
      outColours[c * 3 + ch] = (outColours[c * 3 + ch] + ambient[ch]) * (grid ? rgbGrid[c * 3 + ch] : diffuse[ch]);
}

}  // namespace TorvinPreview
