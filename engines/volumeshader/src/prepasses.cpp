// The volume shader's reducing pre-passes: the reduction runner, the
// self-illumination pass, the additional-lights pass, and the frame set-up
// order in which the render component runs them.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <new>
#include <vector>

#include "controls/debuglog.h"
#include "kutils/numa.h"
#include "kutils/progress.h"
#include "kutils/sysinfo.h"
#include "volumegrid/fastexp.h"
#include "volumeshader/prepass.h"
#include "volumeshader/transportjobs.h"

using TorvinPreview::fastExp;

namespace {

// A null progress object counts as not aborted, so the passes can run without one.
bool aborted(KUtils::ProgressCallback* p) { return p && p->getAbort() != 0; }

// The world length of one cell step along each axis of T, averaged.
float meanCellSize(const KUtils::Transform& T) {
  float sum = 0;
  for (int a = 0; a < 3; a++) sum += T.m.f[a].length();
  return sum / 3.0f;
}

// Combines two transforms into one, T first and the gizmo's start transform second, which is why
// T's offset is also multiplied by G.m.
KUtils::Transform cellToClip(const VolumeShader& s, const KUtils::Transform& T) {
  const KUtils::Transform& G = s.gizmoTransformStart;
  KUtils::Transform C;
  C.m = G.m * T.m;
  C.offs = G.m * T.offs + G.offs;
  return C;
}

// Sizes a scratch grid exactly, zero-filled; a grid larger than the
// machine's memory is refused before it is asked for (an allocation that
// size only fails or overcommits).
template <class T, class I, int H>
bool sizeGrid(iArray<T, I, H>& a, unsigned long long n) {
  // The size is worked out in doubles, so a huge cell count cannot wrap round to a small one. A
  // physical size of 0 turns the check off.
  const double bytes = double(n) * double(sizeof(T));
  const double physical = double(KUtils::getTotalPhysicalMemoryMB()) * 1048576.0;
  if (physical > 0.0 && bytes > physical) return false;
  return a.setCount(I(n), nullptr, true);
}

}  // namespace

void VolumeShader::passOutOfMemory(const char* pass, KUtils::ProgressCallback* progress) {
  logPrintf("%s: not enough memory, the pass is skipped\n", pass);
  if (KUtils::ProgressCallback* p = renderProgress ? renderProgress : progress)
    p->warning("%s: not enough memory, the pass is skipped", pass);
}

// Example with 8 processors, 12 reduced slices, 48 fine slices and factor 4: 12 / 3 allows 4 jobs,
// but need is 8 and 48 / 4 / 2 is only 6, so the count drops to 3, where 16 / 2 meets it.
int reductionJobCount(int reducedZ, int fineZ, float factor) {
  int jobs = std::min(KUtils::getNumProcessors(), std::max(1, reducedZ / 3));
  // A job also reads the fine slices that reach just past its own reduced
  // slices: jobs much thinner than a few reduced slices would mostly read
  // their neighbours' share again.
  const double need = std::ceil(2.0 * double(factor));
  while (jobs > 1 && double((fineZ / jobs) / 2) < need) jobs--;
  return jobs;
}

// Mode 0 writes colours and any other mode writes floats, so output must point to an array of the
// matching type with one element per reduced cell. False means aborted and nothing else.
bool VolumeShader::runReduction(int mode, void* output, const KUtils::Transform& clip, const int reducedSize[3],
                                const int fineSize[3], float factor, float cellsPerReducedCell, float threshold,
                                float multiplier, int decay, KUtils::ProgressCallback* progress) {
  (void)decay;
  MTDownsampleGrid job;
  job.shader = this;
  if (mode == 0)
    job.colourOut = static_cast<KUtils::Color*>(output);
  else
    job.densityOut = static_cast<float*>(output);
  for (int a = 0; a < 3; a++) {
    job.fineSize[a] = fineSize[a];
    job.reducedSize[a] = reducedSize[a];
  }
  job.gizmoTransform = clip;
  job.coordinateScale = 1.0f / factor;
  job.weight = 1.0f / cellsPerReducedCell;
  job.threshold = threshold;
  job.multiplier = multiplier;
  // The skip limit as a log transparency: 0.01 becomes log(0.99), about -0.01005.
  job.logSkip = std::log(1.0f - skipTransparency);
  const int jobs = reductionJobCount(reducedSize[2], fineSize[2], factor);
  job.createJobs(jobs);
  // Jobs divide the fine slices, though their number was chosen with the reduced ones in mind.
  job.splitRange((unsigned long long)fineSize[2]);
  if (progress && job.jobCount > 0)
    progress->setTotal(
        int(std::min<unsigned long long>((unsigned long long)fineSize[0] * (unsigned long long)fineSize[1] *
                                             (unsigned long long)fineSize[2] / (unsigned long long)job.jobCount,
                                         INT_MAX)));
  job.run(mode, progress);
  return !aborted(progress);
}

// Reduces the grid to coarse emitters and coarse log transparency, then lets jobs carry light from
// each emitter into selfIllumMap. Returns 1 only when the user aborted; an empty grid, no emitters
// or too little memory give 0, so the render goes on without the map.
int VolumeShader::calcSelfIllumination(float cellsPerReducedCell, float multiplier, int decay) {
  if (!gridPresent()) return 0;
  const KUtils::Transform T = getTransform(0.0f, true);
  const float L = meanCellSize(T);
  KUtils::Transform C = KUtils::Transform::identity();
  if (gizmo) C = cellToClip(*this, T);
  // The reduction is given in cells per reduced cell, so each axis shrinks by the cube root: 8
  // cells make f = 2.
  const float f = std::cbrt(cellsPerReducedCell);
  int rs[3];
  for (int a = 0; a < 3; a++) rs[a] = reducedAxis(gridSize[a], f);
  for (int a = 0; a < 3; a++) selfIllumMapSize[a] = rs[a];
  selfIllumMapCellSize = f;
  const unsigned long long count = (unsigned long long)rs[0] * (unsigned long long)rs[1] * (unsigned long long)rs[2];
  const char* const pass = "Self-illumination";

  iArray<KUtils::Color, unsigned long long, 1> colours(0, 4);
  if (!sizeGrid(colours, count)) {
    passOutOfMemory(pass, nullptr);
    return 0;
  }
  runReduction(0, colours.data, C, rs, gridSize, f, cellsPerReducedCell, selfIllumMapMinPow, multiplier, decay,
               nullptr);

  iArray<IntPoint, int, 0> cells(0, 4);
  iArray<KUtils::Color, int, 0> emitted(0, 4);
  for (unsigned long long i = 0; i < count; i++) {
    const KUtils::Color& c = colours[i];
    // Written as a negated test so that a NaN colour is dropped along with black cells.
    if (!(c.r + c.g + c.b > 0.0f)) continue;
    // Turns the linear index back into x, y, z. On a 10 x 5 x 4 grid index 73 gives x = 3, y = 7 %
    // 5 = 2 and z = 73 / 50 = 1.
    const IntPoint p{{int(i % (unsigned long long)rs[0]),
                      int((i / (unsigned long long)rs[0]) % (unsigned long long)rs[1]),
                      int(i / ((unsigned long long)rs[0] * (unsigned long long)rs[1]))}};
    if (cells.count == INT_MAX || !cells.append(p) ||
        !emitted.append(KUtils::Color(c.r * 0.41011214f, c.g * 0.41011214f, c.b * 0.41011214f))) {
      passOutOfMemory(pass, nullptr);
      return 0;
    }
  }
  // Freed before the next grids are requested, which lowers the peak memory; the emitters were
  // copied out above.
  colours.freeMem();
  const int n = cells.count;
  if (n == 0) return 0;

  char caption[96];
  selfIllumCaption(n, caption, int(sizeof caption));
  progressText(caption);
  KUtils::ProgressCallback* progress = progressBegin();

  iArray<float, unsigned long long, 1> logTransp(0, 4);
  if (!sizeGrid(logTransp, count)) {
    passOutOfMemory(pass, progress);
    return 0;
  }
  // The same reduction in mode 2, with no threshold and a multiplier of 1, now fills log
  // transparencies over the same reduced cells.
  runReduction(2, logTransp.data, C, rs, gridSize, f, cellsPerReducedCell, 0.0f, 1.0f, decay, nullptr);

  // The box of cells that absorb noticeably. If there are none the bounds stay inverted, and the
  // loops over them below run zero times.
  int lower[3] = {INT_MAX, INT_MAX, INT_MAX}, upper[3] = {INT_MIN, INT_MIN, INT_MIN};
  // The world size of a reduced cell: the reduction per axis times the mean size of a fine cell.
  const float D = f * L;
  for (unsigned long long i = 0; i < count; i++) {
    float& g = logTransp[i];
    // A log transparency of -0.5 means an opacity of about 0.39. Cells over the skip limit are
    // scaled to a whole reduced cell's length; the others are set to exactly 0, the value
    // buildEmptyCells tests for.
    if (1.0f - std::exp(g) > skipTransparency) {
      const int p[3] = {int(i % (unsigned long long)rs[0]),
                        int((i / (unsigned long long)rs[0]) % (unsigned long long)rs[1]),
                        int(i / ((unsigned long long)rs[0] * (unsigned long long)rs[1]))};
      for (int a = 0; a < 3; a++) {
        lower[a] = std::min(lower[a], p[a]);
        upper[a] = std::max(upper[a], p[a]);
      }
      g = g * D;
    } else {
      g = 0.0f;
    }
  }

  // One map for each axis and direction: 0 to 2 count from the low side, 3 to 5 from the high
  // side.
  iArray<unsigned short, unsigned long long, 1> runs[6];
  iBitArray<0> empty;
  for (auto& r : runs)
    if (!sizeGrid(r, count)) {
      passOutOfMemory(pass, progress);
      return 0;
    }
  if (!empty.setBitCount(count)) {
    passOutOfMemory(pass, progress);
    return 0;
  }
  // Must follow the loop above, which zeroes thin cells and fixes the bounds. The runs are built
  // from the bits, after which the bits are no longer needed.
  buildEmptyCells(logTransp.data, rs, lower, upper, empty);
  buildRuns(rs, lower, upper, empty, runs);
  empty.freeMem();

  if (!sizeGrid(selfIllumMap, count)) {
    passOutOfMemory(pass, progress);
    return 0;
  }
  for (unsigned long long i = 0; i < count; i++) selfIllumMap[i] = KUtils::Color(0, 0, 0);

  MTCalcSelfIllumMap job;
  job.cellCount = count;
  for (int a = 0; a < 3; a++) {
    job.size[a] = rs[a];
    job.lower[a] = lower[a];
    job.upper[a] = upper[a];
  }
  job.shader = this;
  // The job is given the arrays' data and not copies made here, so cells, emitted, logTransp and
  // runs must live until run returns.
  job.emitterCells = cells.data;
  job.emitterColours = emitted.data;
  job.emitterCount = n;
  job.logTransp = logTransp.data;
  job.emptyRuns = runs;
  job.output = selfIllumMap.data;
  job.scattering = scatteringMode == 2 || scatteringMode == 3;
  job.tableScale = 1.0f / (ownLightTransfer * ownLightTransfer);
  job.falloff = lightDecay;
  job.threshold = stopTransparency;
  job.prepare();
  // Sized by the reduced grid's x extent. On failure the output map is freed too, so no black map
  // is left looking like a finished one.
  if (!job.sliceLocks.setCount(rs[0], nullptr, true)) {
    selfIllumMap.freeMem();
    passOutOfMemory(pass, progress);
    return 0;
  }
  if (job.scattering) fillStepTable(meanSmokeColour, job.stepTable, job.stepDiff);
  job.createJobs(selfIllumJobCount);
  // The work is shared out by emitter, not by output cell, so different jobs may add light to the
  // same cells.
  job.splitRange((unsigned long long)n);
  if (progress) progress->setTotal(n);
  job.run(0, progress);
  progressEnd();
  // A half-filled map would show light from some emitters only, so an abort throws it away.
  if (aborted(progress)) {
    selfIllumMap.freeMem();
    return 1;
  }
  return 0;
}

// A cell counts as empty only if it and its whole 3 x 3 x 3 neighbourhood have log transparency 0.
// The scan goes one cell beyond the dense box, clipped to the grid; bits farther out are left as
// they were.
void buildEmptyCells(const float* logTransp, const int rs[3], const int lower[3], const int upper[3],
                     iBitArray<0>& empty) {
  const long long sy = rs[0], sz = (long long)rs[0] * rs[1];
  long long from[3], to[3];
  for (int a = 0; a < 3; a++) {
    from[a] = std::max<long long>(0, (long long)lower[a] - 1);
    to[a] = std::min<long long>(rs[a] - 1, (long long)upper[a] + 1);
  }
  for (long long z = from[2]; z <= to[2]; z++)
    for (long long y = from[1]; y <= to[1]; y++)
      for (long long x = from[0]; x <= to[0]; x++) {
        bool all = true;
        for (int dz = -1; dz <= 1 && all; dz++)
          for (int dy = -1; dy <= 1 && all; dy++)
            for (int dx = -1; dx <= 1 && all; dx++) {
              long long nx = x + dx, ny = y + dy, nz = z + dz;
              // A neighbour beyond the grid is replaced by the cell's own coordinate on that axis,
              // so the grid's edge does not make a cell non-empty.
              if (nx < 0 || nx >= rs[0]) nx = x;
              if (ny < 0 || ny >= rs[1]) ny = y;
              if (nz < 0 || nz >= rs[2]) nz = z;
              // The exact comparison works because the caller stored a true 0 for thin cells. NaN
              // counts as not empty.
              if (!(logTransp[nx + ny * sy + nz * sz] == 0.0f)) all = false;
            }
        const unsigned long long i = (unsigned long long)(x + y * sy + z * sz);
        if (all)
          empty.setBit(i);
        else
          empty.clearBit(i);
      }
}

// Each entry packs a run length in its low 12 bits, hence the limit of 4095, and four quadrant
// flags in the top 4. The maps must arrive zeroed: cells that are not empty are never written, and
// their 0 is what clears flags later.
void buildRuns(const int rs[3], const int lower[3], const int upper[3], iBitArray<0>& empty,
               iArray<unsigned short, unsigned long long, 1>* runs) {
  // Inverted bounds mean nothing absorbs, and the maps stay zero.
  for (int a = 0; a < 3; a++)
    if (lower[a] > upper[a]) return;
  const long long stride[3] = {1, rs[0], (long long)rs[0] * rs[1]};
  for (int w = 0; w < 3; w++) {
    const int u = w == 0 ? 1 : 0, v = w == 2 ? 1 : 2;
    for (int cv = lower[v]; cv <= upper[v]; cv++)
      for (int cu = lower[u]; cu <= upper[u]; cu++) {
        const long long base = cu * stride[u] + cv * stride[v];
        auto at = [&](int pw) { return base + pw * stride[w]; };
        int x = lower[w];
        while (x <= upper[w]) {
          // Counts how many empty cells lie behind a cell, itself included, seen from each side.
          // Empty cells at 3, 4 and 5 before a dense one at 6 get 1, 2, 3 in runs[w] and 3, 2, 1
          // in runs[w + 3]. The x++ after the block then steps over the cell that stopped the run.
          if (empty.testBit((unsigned long long)at(x))) {
            const int start = x;
            int n = 0;
            while (x < upper[w] && n < 4095 && empty.testBit((unsigned long long)at(x))) {
              n++;
              runs[w][(unsigned long long)at(x)] = (unsigned short)n;
              x++;
            }
            for (int m = 1; m <= n; m++) runs[w + 3][(unsigned long long)at(start + n - m)] = (unsigned short)m;
          }
          x++;
        }
      }
  }
  // Stop bits: a bit stays set only while its quadrant's cone back to the
  // start slice is empty.
  for (int d = 0; d < 6; d++) {
    const int w = d % 3, u = w == 0 ? 1 : 0, v = w == 2 ? 1 : 2;
    const int first = d < 3 ? lower[w] : upper[w], step = d < 3 ? 1 : -1;
    unsigned short* map = runs[d].data;
    for (int pw = first; pw >= lower[w] && pw <= upper[w]; pw += step)
      for (int cv = lower[v]; cv <= upper[v]; cv++)
        for (int cu = lower[u]; cu <= upper[u]; cu++) {
          const long long c = cu * stride[u] + cv * stride[v] + pw * stride[w];
          if (!empty.testBit((unsigned long long)c)) continue;
          // All four flags start set and are only taken away, and the first slice has nothing
          // behind it to take them. The run length in the low bits is kept.
          map[c] = (unsigned short)(map[c] | 0xF000u);
          if (pw == first) continue;
          const int prev = pw - step;
          // Looks at the cell straight behind and its eight neighbours in the previous slice.
          // Those outside the box are left out, so they never clear a flag.
          for (int nv = std::max(lower[v], cv - 1); nv <= std::min(upper[v], cv + 1); nv++)
            for (int nu = std::max(lower[u], cu - 1); nu <= std::min(upper[u], cu + 1); nu++) {
              const unsigned short nw = map[nu * stride[u] + nv * stride[v] + prev * stride[w]];
              unsigned short clear = 0;
              // 0x8000 covers the side of low u and low v, 0x4000 high u and low v, 0x2000 low u
              // and high v, 0x1000 high in both. A neighbour on a dividing line counts for both
              // sides, and the cell straight behind counts for all four.
              if (nu <= cu && nv <= cv && !(nw & 0x8000u)) clear |= 0x8000u;
              if (nu >= cu && nv <= cv && !(nw & 0x4000u)) clear |= 0x4000u;
              if (nu <= cu && nv >= cv && !(nw & 0x2000u)) clear |= 0x2000u;
              if (nu >= cu && nv >= cv && !(nw & 0x1000u)) clear |= 0x1000u;
              map[c] = (unsigned short)(map[c] & ~clear);
            }
        }
  }
}

// Reduces the grid's emission to coarse cells, gathers lights from them in parallel and copies at
// most maxLights into lights, where 0 means no limit. Returns 1 on abort; after a memory failure
// it returns 0, like a pass with nothing to do.
int VolumeShader::calcAdditionalLights(int maxLights, iArray<ALight, int, 0>& lights, int decay) {
  if (!gridPresent()) return 0;
  const KUtils::Transform T = getTransform(0.0f, true);
  const float L = meanCellSize(T);
  KUtils::Transform C = KUtils::Transform::identity();
  if (gizmo) C = cellToClip(*this, T);
  progressText("Calculating additional lights, pass 1");
  KUtils::ProgressCallback* progress = progressBegin();
  // 512 times as many cells per reduced cell as the self-illumination pass uses, so 8 times
  // coarser on each axis: a reduction of 1 gives f = 8. The threshold in pass 2 is divided by the
  // same 512.
  const float r = selfIllumReduction * 512.0f;
  const float f = std::cbrt(r);
  int rs[3];
  for (int a = 0; a < 3; a++) rs[a] = reducedAxis(gridSize[a], f);
  const unsigned long long count = (unsigned long long)rs[0] * (unsigned long long)rs[1] * (unsigned long long)rs[2];
  const char* const pass = "Additional lights";
  iArray<KUtils::Color, unsigned long long, 1> colours(0, 4);
  if (!sizeGrid(colours, count)) {
    passOutOfMemory(pass, progress);
    return 0;
  }
  if (!runReduction(0, colours.data, C, rs, gridSize, f, r, 0.0f, 1.0f, decay, progress)) return 1;

  progressText("Calculating additional lights, pass 2");
  (void)progressBegin();
  LightSort joined;
  {
    MTGatherLights job;
    // The radius grows with the world size of a reduced cell, so coarser grids give larger lights.
    job.radius = 0.6404f * f * L;
    job.scale = f;
    job.threshold = selfIllumMapMinPow * 0.001953125f;
    job.transform = T;
    job.colours = colours.data;
    for (int a = 0; a < 3; a++) job.size[a] = rs[a];
    job.createJobs(-1);
    job.splitRange(count);
    // Each job has a list of its own. The lists are joined only after run returns, so the order of
    // the lights does not depend on which job finished first.
    iArray<iArray<ALight, int, 0>, int, 0> lists(0, 4);
    if (!lists.setCount(std::max(job.jobCount, 1), nullptr, true)) {
      passOutOfMemory(pass, progress);
      return 0;
    }
    job.lists = lists.data;
    if (progress) progress->setTotal(int(std::min<unsigned long long>(count, INT_MAX)));
    job.run(0, progress);
    if (aborted(progress)) return 1;
    // A job cannot return a memory failure itself; it leaves this flag, which is read once all
    // jobs are done.
    if (job.listFailed.load()) {
      passOutOfMemory(pass, progress);
      return 0;
    }
    // The jobs in list order hold the cell runs in ascending order.
    for (Job* w = job.jobs; w; w = w->next) {
      if (w->index < 0 || w->index >= lists.count) continue;
      const iArray<ALight, int, 0>& list = lists[w->index];
      for (int k = 0; k < list.count; k++)
        if (!joined.append(list[k])) {
          passOutOfMemory(pass, progress);
          return 0;
        }
    }
  }
  colours.freeMem();
  int n = joined.count;
  // Sorting happens only when lights must be dropped, and the order that sort gives decides which
  // ones stay. Under the limit they keep the order of their cells.
  if (maxLights != 0 && n > maxLights) {
    if (!joined.sort()) {
      passOutOfMemory(pass, progress);
      return 0;
    }
    n = maxLights;
  }
  if (!lights.setCount(n, nullptr, true)) {
    passOutOfMemory(pass, progress);
    return 0;
  }
  for (int i = 0; i < n; i++) lights[i] = joined[i];
  logPrintf("Additional lights created: %d\n", n);
  progressEnd();
  return aborted(progress) ? 1 : 0;
}

// Runs self-illumination first and additional lights second, and skips the second if the first was
// aborted. Returns 1 after an abort in either, with lights emptied so no partial set is used.
int runFramePasses(VolumeShader& shader, const FramePassRequest& q, iArray<ALight, int, 0>& lights) {
  if (!q.passesAsked || q.lightNodeCount < 1 || !shader.channels[0]) return 0;
  const float r2 = q.radmult * q.radmult;
  // The multiplier is divided by the square of radmult: 8 with radmult 2 becomes 2.
  const float selfMult = q.lightsmultself / r2;
  int self = 0;
  if (shader.selfShadowMap && q.renderable && q.darg != 0)
    self = shader.calcSelfIllumination(shader.selfIllumReduction, selfMult, q.decay);
  int additional = 0;
  if (self != 1) additional = shader.calcAdditionalLights(q.kaloRenderer ? 0 : q.lightsParam, lights, q.decay);
  if (self == 1 || additional == 1) {
    if (q.abortRender) q.abortRender(q.abortContext, 1);
    lights.setCount(0, nullptr, true);
    return 1;
  }
  return 0;
}

bool atmosphericsOptimised(unsigned long long cells) { return cells > 15000000ull; }

// Builds velPaths, the map that motionBlurMove reads: measure the longest path, pad the map,
// spread each cell's path into it, turn sums into averages, smooth along each axis, then widen the
// march box. Returns 1 on abort. After a memory failure it returns 0 without a map, and
// motionBlurMove works from the velocity at each sample.
int VolumeShader::calcMotionBlur() {
  const unsigned long long count = cellCount();
  KUtils::ProgressCallback* progress = progressBegin();
  progressText("Calculating motion blur, pass 1");
  const char* pass = "Calculating motion blur";
  iArray<float, unsigned long long, 1> weights(0, 4);
  // The old map and its padding go first, as the map's size is worked out from the padding and the
  // two must agree.
  velPaths.freeMem();
  for (int& p : velPad) p = 0;
  if (count > 0) {
    // The map reaches beyond the grid by the longest path, so smoke leaving
    // the grid is met where it went; at most the grid's side again on each
    // face, and at most four times the grid's cells in all.
    MTVelPathReach reach;
    reach.shader = this;
    reach.startTime = remapShutterTime(0.0f);
    reach.endTime = remapShutterTime(1.0f);
    reach.createJobs(frameJobCount);
    reach.splitRange(count);
    reach.run(0, progress);
    if (aborted(progress)) {
      progressEnd();
      return 1;
    }
    float longest[3];
    reach.reach(longest);
    // A longest path of 2.3 cells pads by 4: rounded up to 3, plus one. A path longer than the
    // grid is cut to the grid's side.
    for (int a = 0; a < 3; a++)
      velPad[a] = longest[a] > 0.0f ? int(std::min(std::ceil(longest[a]) + 1.0f, float(gridSize[a]))) : 0;
    // Takes a quarter off every pad until the map fits the limit. Rounding down means even a pad
    // of 1 shrinks, to 0.
    while (velMapCount() > 4 * count)
      for (int& p : velPad) p = p * 3 / 4;
  }
  const unsigned long long mapCount = velMapCount();
  if (count == 0 || !sizeGrid(weights, mapCount) || !sizeGrid(velPaths, mapCount)) {
    weights.freeMem();
    velPaths.freeMem();
    for (int& p : velPad) p = 0;
    if (count) passOutOfMemory(pass, progress);
    progressEnd();
    return 0;
  }
  for (unsigned long long i = 0; i < mapCount; i++) velPaths[i] = KUtils::Vector(0, 0, 0);
  MTSplatVelPaths splat;
  splat.shader = this;
  splat.startTime = remapShutterTime(0.0f);
  splat.endTime = remapShutterTime(1.0f);
  splat.paths = &velPaths[0];
  splat.weights = &weights[0];
  splat.createJobs(frameJobCount);
  // The split is over the grid's cells, which are the sources; what they write to is the larger
  // padded map.
  splat.splitRange(count);
  if (progress) progress->setTotal(int(std::min<unsigned long long>(count / (unsigned)splat.jobCount, INT_MAX)));
  splat.run(0, progress);
  if (aborted(progress)) {
    velPaths.freeMem();
    progressEnd();
    return 1;
  }
  // Turns weighted sums into averages: a sum of 1.5 with weight 0.5 is a path of 3. Cells with
  // almost no weight get no path, since dividing by so little would blow up noise.
  for (unsigned long long i = 0; i < mapCount; i++) {
    const float w = weights[i];
    if (w > 0.001f)
      velPaths[i] = KUtils::Vector(velPaths[i].x / w, velPaths[i].y / w, velPaths[i].z / w);
    else
      velPaths[i] = KUtils::Vector(0, 0, 0);
  }
  weights.freeMem();
  // Below 1 the kernel would have no weight (0 / 0) or a negative length:
  // the smallest smoothing is taken instead.
  const int n = std::max(1, motionBlurSmoothing);
  // n entries on each side of the centre one.
  std::vector<float> kernel(size_t(2 * n + 1));
  velocityBlurKernel(n, kernel.data());
  MTGaussBlurVelAxis blur;
  blur.shader = this;
  blur.radius = n;
  blur.kernel = kernel.data();
  // Smooths in three passes, one axis each, all on the same field, so a pass may start only after
  // the one before has finished. Jobs are split along axis3, which is never the axis being
  // smoothed, and are created anew for each pass.
  for (int p = 0; p < 3; p++) {
    char caption[64];
    std::snprintf(caption, sizeof caption, "Calculating motion blur, pass %d", p + 2);
    progressText(caption);
    blur.axis = p;
    blur.axis2 = (p + 1) % 3;
    blur.axis3 = (p + 2) % 3;
    blur.field = &velPaths[0];
    blur.createJobs(frameJobCount);
    blur.splitRange((unsigned long long)velMapSize(blur.axis3));
    if (progress) progress->setTotal(velMapSize(blur.axis3) / blur.jobCount);
    blur.run(0, progress);
    if (aborted(progress)) {
      velPaths.freeMem();
      progressEnd();
      return 1;
    }
  }
  // Comes after the smoothing because the box must fit the final paths, not the raw ones.
  growBoxByVelocityPaths();
  progressEnd();
  return 0;
}

void VolumeShader::growBoxByVelocityPaths() {
  // A sample at p shows the smoke at p moved by the map's path there (the
  // map reaches beyond the grid; beyond the map its border's): the box the
  // rays march widens by the longest path on each axis, both ways, or the
  // smoke moving out of the grid would be cut at its faces.
  float reach[3] = {0, 0, 0};
  for (unsigned long long i = 0; i < velPaths.count; i++)
    for (int a = 0; a < 3; a++) {
      const float v = std::fabs(velPaths[i][a]);
      // An infinite path would make the box infinite, so only finite values count.
      if (v > reach[a] && std::isfinite(v)) reach[a] = v;
    }
  for (int a = 0; a < 3; a++) {
    // A longest path of 2.3 on a side of 100 gives a box from -3 to 103. intersectSurface clips
    // its rays to this box.
    gridBoxMin[a] = -std::ceil(reach[a]);
    gridBoxMax[a] = float(gridSize[a]) + std::ceil(reach[a]);
  }
}

namespace {

// The map's trilinear value at grid position p; beyond the map the
// position is clamped to it and an upper corner past the last cell stays
// on it.
KUtils::Vector velocityMapAt(const VolumeShader& s, const KUtils::Vector& p) {
  const KUtils::Vector* map = &s.velPaths[0];
  const int n[3] = {s.velMapSize(0), s.velMapSize(1), s.velMapSize(2)};
  int lo[3], hi[3];
  float f[3];
  for (int a = 0; a < 3; a++) {
    // Shifts from grid to map coordinates: with a pad of 4, grid position -2 is map position 2.
    float q = p[a] + float(s.velPad[a]);
    // NaN lands on the first cell.
    if (!(q >= 0.0f)) q = 0.0f;
    if (q > float(n[a] - 1)) q = float(n[a] - 1);
    lo[a] = int(q);
    if (lo[a] > n[a] - 1) lo[a] = n[a] - 1;
    f[a] = q - float(lo[a]);
    hi[a] = lo[a] + 1 < n[a] ? lo[a] + 1 : n[a] - 1;
  }
  const long long sy = n[0], sz = (long long)n[0] * n[1];
  KUtils::Vector out(0, 0, 0);
  // Bit a of corner picks the upper cell on axis a, so corner 5 takes upper x, lower y and upper
  // z. The eight weights add up to 1.
  for (int corner = 0; corner < 8; corner++) {
    float w = 1.0f;
    long long i = 0;
    for (int a = 0; a < 3; a++) {
      const bool up = (corner >> a) & 1;
      w *= up ? f[a] : 1.0f - f[a];
      i += (long long)(up ? hi[a] : lo[a]) * (a == 0 ? 1 : a == 1 ? sy : sz);
    }
    out += map[i] * w;
  }
  return out;
}

}  // namespace

// Moves p to where the field must be read for time t. Times below 1e-6 leave it alone, so the
// start of the shutter sees the grid unmoved.
void VolumeShader::motionBlurMove(KUtils::Vector& p, float t) const {
  if (t < 1e-6f) return;
  KUtils::Vector o(0, 0, 0);
  // The map is used only if its count matches the current size. Otherwise the path comes from the
  // velocity at p, taken backwards over the remapped time.
  if (velPaths.count > 0 && velPaths.count == velMapCount()) {
    o = velocityMapAt(*this, p) * t;
  } else {
    const float tt = remapShutterTime(t);
    KUtils::Vector v(0, 0, 0);
    const_cast<VolumeShader*>(this)->velocityAt(v, p);
    v = v * frameTime;
    o = v * -tt;
  }
  // A move of zero length crosses nothing.
  if (gizmo && !(o.x == 0.0f && o.y == 0.0f && o.z == 0.0f)) {
    KUtils::Transform G;
    for (int j = 0; j < 3; j++)
      for (int i = 0; i < 3; i++)
        G.m.at(i, j) = gizmoTransformStart.m.at(i, j) * (1.0f - t) + gizmoTransformEnd.m.at(i, j) * t;
    for (int i = 0; i < 3; i++) G.offs[i] = gizmoTransformStart.offs[i] * (1.0f - t) + gizmoTransformEnd.offs[i] * t;
    const KUtils::Transform W = getTransform(t, true);
    const KUtils::Vector world = W.transformPoint(p);
    double origin[3];
    for (int i = 0; i < 3; i++)
      origin[i] = double(G.m.at(i, 0)) * world.x + double(G.m.at(i, 1)) * world.y + double(G.m.at(i, 2)) * world.z +
                  double(G.offs[i]);
    // The direction is the whole move, so a crossing at h is a fraction of it: h = 0.25 cuts the
    // move to its first quarter. The smoke is thus not fetched from across the gizmo's surface.
    const KUtils::Vector d = G.transformVector(W.transformVector(o));
    const float direction[3] = {d.x, d.y, d.z};
    double h = 0;
    int side = 0;
    if (gizmo->nextCrossing(origin, direction, 0.0, 1.0, t, -1, h, side) >= 0 && h >= 0.0 && h <= 1.0) o = o * float(h);
  }
  p += o;
}

// Builds the map of empty cells that lets march skip sampling. Returns 0 if the settings or memory
// rule it out, 1 when built, 2 if no cell is empty and 3 on abort. Except for 1 the bits are freed
// or were never sized here.
int VolumeShader::optimizeAtmospherics() {
  const unsigned long long count = cellCount();
  if (count == 0 || (samplerKind != 1 && samplerKind != 2) || wrapBits != 0) return 0;
  if (mode(0, 6) || mode(0, 7) || mode(1, 0) || mode(1, 1)) return 0;
  if (mode(0, 3) || mode(0, 5) || mode(1, 5)) return 0;
  iBitArray<1>& bits = transpMap;
  // One bit per cell, doubled to leave room for the counters: 8 million cells come to 2 million
  // bytes.
  const double bytes = double(count) / 8.0 * 2.0;
  const double physical = double(KUtils::getTotalPhysicalMemoryMB()) * 1048576.0;
  // The counters are sized from bits.count, so the bits must be set up first; the order of the
  // tests ensures that.
  if ((physical > 0.0 && bytes > physical) || !bits.setBitCount(count) ||
      !bits.counters.setCount(bits.count, nullptr, true)) {
    bits.freeMem();
    bits.counters.freeMem();
    return 0;
  }
  progressText("Optimizing Atmospherics");
  KUtils::ProgressCallback* progress = progressBegin();
  MTBuildTranspMap job;
  job.shader = this;
  job.createJobs(frameJobCount);
  job.splitRange(count);
  if (progress) progress->setTotal(int(std::min<unsigned long long>(count, INT_MAX)));
  job.run(0, progress);
  progressEnd();
  if (aborted(progress)) {
    bits.freeMem();
    return 3;
  }
  // A map with no bit set could never skip a step. Dropping it brings its count to 0, and march
  // then leaves out the test for each sample.
  if (bits.noneSet()) {
    bits.freeMem();
    return 2;
  }
  return 1;
}
