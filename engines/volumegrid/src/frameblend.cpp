// The in-between frame of two cache frames: placement over both, grid
// channels blended linearly or along A's velocity, particle groups matched
// by ID or taken by age, header values interpolated.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "controls/debuglog.h"
#include "volumegrid/framedata.h"
#include "volumegrid/interpjobs.h"
#include "volumegrid/particlestogrid.h"

namespace TorvinFrame {

namespace {

// Decoded data covering the group's count.
bool holdsDecoded(const PGroup& g, int channel) {
  // A negative count is treated as zero, and each component takes 4 bytes: 10 particles with 3
  // components need 120 bytes. An empty buffer fails even when the count is 0, so pairGroup tests
  // the count before it asks.
  const std::size_t need = std::size_t(g.count < 0 ? 0 : g.count) * std::size_t(particleComponents(channel)) * 4;
  return particleComponents(channel) > 0 && !g.channels[channel].decoded.empty() &&
         g.channels[channel].decoded.size() >= need;
}

void appendName(LoadFrameResult& result, const std::string& name) {
  if (!result.text.empty()) result.text += ", ";
  result.text += name;
}

// The output group for a group of the first frame, paired by name with the
// second's (gb): null when the second has no group of that name, or when a
// side with particles lacks the channel the pairing goes by; that group is
// then kept empty and named under the code.
PGroup* pairGroup(TorvinFrameData& out, LoadFrameResult& result, PGroup& ga, TorvinFrameData& b, int channel, int code,
                  PGroup*& gb) {
  const int bi = b.findGroupIndex(ga.name.c_str());
  if (bi < 0) return nullptr;
  gb = &b.groups[std::size_t(bi)];
  // The group joins the output before its channels are checked, so a refused pairing still leaves
  // its name there. The pointer returned stays valid only until the next call appends to the same
  // vector.
  out.groups.emplace_back();
  PGroup& o = out.groups.back();
  o.name = ga.name;
  o.owner = &out;
  o.type = ga.type;
  // A side without particles needs no pairing channel, so an empty group on either side is no
  // failure. The code holds one value for the whole blend while the text gathers the name of each
  // group refused.
  if ((ga.count > 0 && !holdsDecoded(ga, channel)) || (gb->count > 0 && !holdsDecoded(*gb, channel))) {
    result.code = code;
    appendName(result, ga.name);
    return nullptr;
  }
  return &o;
}

// Exact comparison, no tolerance: blendParticlesByAge skips moving positions between spaces only
// when both placements are identical.
bool sameTransform(const KUtils::Transform& a, const KUtils::Transform& b) { return a.m == b.m && a.offs == b.offs; }

// Rebuilds a liquid channel from the group's positions on cells of
// 2 x 2 x 2 voxels.
void liquidFromParticles(PGroup& group, const int res[3], float* values) {
  // Positions must already be in the voxel space of the grid that res describes, which is how both
  // particle blends leave them. Without enough position bytes the values stay as the caller set
  // them.
  ParticlesToGrid::BasePrtHolder particles;
  const std::vector<char>& p = group.channels[kPrtPosition].decoded;
  const int n = group.count;
  if (n <= 0 || p.size() < std::size_t(n) * 12) return;
  particles.arrays[0].resize(std::size_t(n) * 3);
  std::memcpy(particles.arrays[0].data(), p.data(), std::size_t(n) * 12);
  // Rounded up so that an odd resolution still has a cell for its last layer: 5 voxels give 3
  // cells, 4 give 2.
  const int half[3] = {(res[0] + 1) / 2, (res[1] + 1) / 2, (res[2] + 1) / 2};
  std::vector<ParticlesToGrid::BaseCell> cells(std::size_t(half[0]) * std::size_t(half[1]) * std::size_t(half[2]));
  ParticlesToGrid::BlendCellHolder holder(cells, half[0], half[1], half[2]);
  // The list and the holder pass through both calls below, so the half grid has to be made before
  // the full one.
  std::vector<std::int32_t> next;
  ParticlesToGrid::particlesToHalfGrid(particles, n, next, holder, nullptr);
  ParticlesToGrid::particlesAndHalfGridToFullGrid(particles, holder, res, values, next, nullptr);
}

}  // namespace

// The work runs in a fixed order: placement, channel arrays, particles, grid values, header.
// Particles come before grid values because a blended "Liquid" group replaces the blend of channel
// 1. The early exits return 0; a blend that runs through returns result.code.
int TorvinFrameData::Blend(LoadFrameResult& result, TorvinFrameData& a, TorvinFrameData& b, float fraction, int mode,
                           bool inputsChanged, float ageWindow) {
  result.code = 0;
  result.text.clear();
  // The output is emptied before the inputs are read, so it cannot be one of them.
  if (&a == this || &b == this) return 0;
  // The low byte selects the grid blend and the bits above it the particle blend: mode 0x101 means
  // grid mode 1 with particle mode 1.
  const int gridMode = mode & 0xff, particleMode = mode >> 8;
  if (gridMode == 1 && !(a.getChannel(kVelocityX) && a.getChannel(kVelocityY) && a.getChannel(kVelocityZ))) {
    logPrintf("Blending frames could not expand the velocity channel!\n");
    return 0;
  }
  // A's voxel space to B's.
  KUtils::Transform inverseA;
  invertTransform(a.gridTransform, inverseA);
  const KUtils::Matrix R = b.gridTransform.m * inverseA.m;
  const KUtils::Vector t = b.gridTransform.m * inverseA.offs + b.gridTransform.offs;
  // Written as a negated "less or equal" so that a result that is not a number is refused as well.
  if (!(length(R * KUtils::Vector(1, 1, 1) - KUtils::Vector(1, 1, 1)) <= 0.001f)) {
    logPrintf("Blending frames with different scale!\n");
    return 0;
  }
  int W[3], offsetA[3], offsetB[3], size[3];
  for (int k = 0; k < 3; k++) {
    const float w = std::floor(t[k] + 0.5f);
    // A shift no grid can span.
    if (!(std::fabs(w) < 1e9f)) return 0;
    // W is where A's first voxel lies in B's grid, and an output cell plus an offset gives the
    // source cell. With W = 3 and both grids 10 wide, offsetA is -3, offsetB is 0 and the size 13;
    // with W = -2 they are 0, -2 and 12.
    W[k] = int(w);
    offsetA[k] = W[k] > 0 ? -W[k] : 0;
    offsetB[k] = W[k] > 0 ? 0 : W[k];
    const std::int64_t lo = std::min<std::int64_t>(W[k], 0);
    const std::int64_t hi = std::max<std::int64_t>(std::int64_t(W[k]) + std::max(a.res[k], 0), std::max(b.res[k], 0));
    if (hi - lo > 0x7fffffff) return 0;
    size[k] = int(hi - lo);
  }
  if (std::int64_t(size[0]) * size[1] * size[2] > kMaxCells) return 0;

  // The output never keeps arrays or blocks of the frame it was before:
  // they would not match its new size.
  freeChannels();
  // allocChannel sets a bit again for each channel it makes. The single zero word put in
  // compressedData below holds no block, so decodeLocked finds nothing to decode for the new
  // frame.
  channelMask = 0;
  compressedData.assign(1, 0);
  for (int k = 0; k < 3; k++) res[k] = size[k];
  gridTransform = a.gridTransform;
  // A's voxel p lands at p - offsetA in the output, and the transform has to say the same.
  // blendParticlesByAge maps positions through it, so it must be set before the particles are
  // blended.
  gridTransform.offs -= KUtils::Vector(float(offsetA[0]), float(offsetA[1]), float(offsetA[2]));
  // In the other grid modes the mask names the channels both frames have, but no arrays are
  // allocated.
  if (gridMode != 0 && gridMode != 1) channelMask = a.channelMask & b.channelMask;

  float* out[kChannelCount] = {};
  if (gridMode == 0 || gridMode == 1) {
    for (int c = 0; c < kChannelCount; c++) {
      // getChannel decodes on demand, so this test also prepares the inputs. It returns null for
      // the packed colour channel, which therefore never gets an output array; its three colour
      // channels do.
      if (!a.getChannel(c) || !b.getChannel(c)) continue;
      out[c] = allocChannel(c);
      if (!out[c]) return 0;
    }
  }

  // 5 stands unless pairGroup puts 3 (no ids) or 4 (no ages) in its place.
  result.code = 5;
  std::vector<PGroup>().swap(groups);
  groups.reserve(4);
  if (particleMode == 0) blendParticlesById(result, a, b, fraction, offsetA, offsetB);
  // The age limit shrinks as the output moves towards B: a window of 4 at fraction 0.25 gives 3,
  // and at fraction 1 gives 0, where A adds no particle of age zero or more.
  if (particleMode == 1) blendParticlesByAge(result, a, b, ageWindow * (1.0f - fraction));

  bool leftOut[kChannelCount] = {};
  if (out[1]) {
    const int liquid = findGroupIndex("Liquid");
    if (liquid >= 0 && groups[std::size_t(liquid)].getCount() > 0) {
      std::fill(out[1], out[1] + cellCount(), 0.0f);
      liquidFromParticles(groups[std::size_t(liquid)], res, out[1]);
      // Keeps both grid blends below from writing over the values just built from particles.
      leftOut[1] = true;
    }
  }

  if (gridMode == 0) {
    for (int c = 0; c < kChannelCount; c++) {
      if (!out[c] || leftOut[c]) continue;
      MTLinInterpCache job(&a, &b, this);
      job.channel = c;
      std::copy(offsetA, offsetA + 3, job.offsetA);
      std::copy(offsetB, offsetB + 3, job.offsetB);
      job.weightB = fraction;
      job.weightA = 1.0f - fraction;
      job.runBlend();
    }
  } else if (gridMode == 1) {
    const std::int64_t outCells = cellCount();
    const std::int64_t aCells = a.cellCount();
    float* sources[kChannelCount] = {};
    float* targets[kChannelCount] = {};
    for (int c = 0; c < kChannelCount; c++) {
      if (!out[c] || leftOut[c]) continue;
      const float* values = a.getChannel(c);
      if (!values || !b.getChannel(c)) continue;
      // Sources kept from the last blend of the same two frames serve this
      // one; a channel that has none gets them now.
      if (inputsChanged || !blendSources[c]) {
        std::vector<float> gradient;
        try {
          gradient.assign(std::size_t(aCells) * 3, 0.0f);
        } catch (const std::bad_alloc&) {
          return 0;
        }
        const int nx = a.res[0], ny = a.res[1], nz = a.res[2];
        const std::int64_t sy = nx, sz = std::int64_t(nx) * ny;
        for (int z = 0; z < nz; z++)
          for (int y = 0; y < ny; y++)
            for (int x = 0; x < nx; x++) {
              const std::int64_t i = x + sy * y + sz * z;
              float* g = &gradient[std::size_t(i) * 3];
              // Forward differences towards the next cell, three floats per cell of A. The last
              // layer on each axis has no next cell and gets 0, so with nx = 10 the x difference
              // at x = 9 is 0.
              g[0] = x + 1 < nx ? values[i + 1] - values[i] : 0.0f;
              g[1] = y + 1 < ny ? values[i + sy] - values[i] : 0.0f;
              g[2] = z + 1 < nz ? values[i + sz] - values[i] : 0.0f;
            }
        // Three floats for each output cell, not each cell of A.
        blendSources[c].reset(new (std::nothrow) float[std::size_t(outCells) * 3]);
        if (!blendSources[c]) return 0;
        // Read again on each pass, because the reset above has just replaced one of the arrays.
        for (int k = 0; k < kChannelCount; k++) sources[k] = blendSources[k].get();
        MTCalcBlendSource job(&a, &b);
        job.channel = c;
        std::copy(offsetA, offsetA + 3, job.offsetA);
        std::copy(offsetB, offsetB + 3, job.offsetB);
        std::copy(a.res, a.res + 3, job.boxMax);
        job.gradient = gradient.data();
        job.blendSources = sources;
        std::copy(size, size + 3, job.size);
        job.runSearch();
      }
      targets[c] = out[c];
    }
    // Only channels with a target keep their source, so one rebuilt from particles is left alone
    // even when an older blend left sources for it.
    for (int k = 0; k < kChannelCount; k++) sources[k] = targets[k] ? blendSources[k].get() : nullptr;
    MTInterpUsingVelocity job(&a);
    std::copy(offsetA, offsetA + 3, job.offsetA);
    job.blendSources = sources;
    job.destination = targets;
    std::copy(size, size + 3, job.size);
    job.t = fraction;
    job.oneMinusT = 1.0f - fraction;
    job.runBlend();
  }

  const float f = fraction, g = 1.0f - fraction;
  // The conversion drops the fraction: frames 10 and 11 at 0.5 give 10.
  frameNumber = int(g * float(a.frameNumber) + f * float(b.frameNumber));
  // The length of a cache frame does not depend on where between two
  // frames the output lies.
  timeStep = g * a.timeStep + f * b.timeStep;
  // A's block supplies the values that are not interpolated; copying it first means it cannot undo
  // the times set next.
  std::memcpy(headerBlock, a.headerBlock, sizeof headerBlock);
  setFrameTime((1.0 - double(f)) * a.frameTime() + double(f) * b.frameTime());
  setFrameTime2((1.0 - double(f)) * a.frameTime2() + double(f) * b.frameTime2());
  setHeaderWord(a.headerWord());
  auto isMarker = [](const KUtils::Box& box) {
    const KUtils::Box e = KUtils::Box::empty();
    return box.pmin == e.pmin && box.pmax == e.pmax;
  };
  // The empty box is a marker, not a range, and mixing it with real bounds would give a
  // meaningless box. When either side has it, the output stays empty.
  particleBox = KUtils::Box::empty();
  if (!isMarker(a.particleBox) && !isMarker(b.particleBox)) {
    particleBox.pmin = a.particleBox.pmin * g + b.particleBox.pmin * f;
    particleBox.pmax = a.particleBox.pmax * g + b.particleBox.pmax * f;
  }
  return result.code;
}

int TorvinFrameData::blendParticlesById(LoadFrameResult& result, TorvinFrameData& a, TorvinFrameData& b, float fraction,
                                        const int offsetA[3], const int offsetB[3]) {
  // Only particles found in both frames survive, in A's order. fromA and fromB hold the index of
  // each pair, so entry k of every output channel belongs to the same particle.
  for (std::size_t gi = 0; gi < a.groups.size(); gi++) {
    PGroup& ga = a.groups[gi];
    PGroup* pb = nullptr;
    PGroup* po = pairGroup(*this, result, ga, b, kPrtId, 3, pb);
    if (!po) continue;
    PGroup &gb = *pb, &o = *po;
    std::vector<std::int64_t> ids;
    std::vector<int> fromA, fromB;
    for (int i = 0; i < ga.count; i++) {
      const std::int64_t id = ga.idAt(i);
      const int j = gb.findById(id);
      if (j < 0) continue;
      ids.push_back(id);
      fromA.push_back(i);
      fromB.push_back(j);
    }
    o.count = int(ids.size());
    if (o.count == 0) continue;
    // Without ids the group is left with a count of 0 rather than particles that cannot be
    // matched.
    if (!o.allocChannel(kPrtId)) {
      o.count = 0;
      continue;
    }
    std::memcpy(o.channels[kPrtId].decoded.data(), ids.data(), ids.size() * 8);
    o.storedMask |= 1u << kPrtId;
    const float f = fraction, g = 1.0f - fraction;
    for (int c = 0; c < kChannelCount; c++) {
      // The ids were copied above and must not be averaged; a channel decoded on one side only is
      // dropped.
      if (c == kPrtId || !holdsDecoded(ga, c) || !holdsDecoded(gb, c)) continue;
      auto* dst = reinterpret_cast<float*>(o.allocChannel(c));
      if (!dst) continue;
      const int C = particleComponents(c);
      const auto* va = reinterpret_cast<const float*>(ga.channels[c].decoded.data());
      const auto* vb = reinterpret_cast<const float*>(gb.channels[c].decoded.data());
      for (int k = 0; k < o.count; k++)
        for (int e = 0; e < C; e++) {
          const float x = va[std::size_t(fromA[std::size_t(k)]) * std::size_t(C) + std::size_t(e)];
          const float y = vb[std::size_t(fromB[std::size_t(k)]) * std::size_t(C) + std::size_t(e)];
          // Positions are first brought into output voxels. With W = 3, A's position 2 becomes 5,
          // and B's 5 stays 5, so a particle at rest keeps its place at any fraction.
          dst[std::size_t(k) * std::size_t(C) + std::size_t(e)] =
              c == kPrtPosition ? (x - float(offsetA[e])) * g + (y - float(offsetB[e])) * f : x * g + y * f;
        }
      o.storedMask |= 1u << c;
    }
    o.buildIdOrder();
  }
  return result.code;
}

int TorvinFrameData::blendParticlesByAge(LoadFrameResult& result, TorvinFrameData& a, TorvinFrameData& b,
                                         float ageWindow) {
  const bool sameSpace = sameTransform(a.gridTransform, b.gridTransform);
  KUtils::Transform toObjectA, toObjectB;
  invertTransform(a.gridTransform, toObjectA);
  invertTransform(b.gridTransform, toObjectB);
  for (std::size_t gi = 0; gi < a.groups.size(); gi++) {
    PGroup& ga = a.groups[gi];
    PGroup* pb = nullptr;
    PGroup* po = pairGroup(*this, result, ga, b, kPrtAge, 4, pb);
    if (!po) continue;
    PGroup &gb = *pb, &o = *po;
    auto ageOf = [](const PGroup& g, int i) {
      float v;
      std::memcpy(&v, g.channels[kPrtAge].decoded.data() + std::size_t(i) * 4, 4);
      return v;
    };
    std::vector<int> fromA, fromB;
    // The two tests are complementary: with a limit of 3, age 2 comes from A, and an age of
    // exactly 3 comes from B. An age that is not a number passes neither.
    for (int i = 0; i < ga.count; i++)
      if (ageOf(ga, i) < ageWindow) fromA.push_back(i);
    for (int i = 0; i < gb.count; i++)
      if (ageOf(gb, i) >= ageWindow) fromB.push_back(i);
    o.count = int(fromA.size() + fromB.size());
    if (o.count == 0) continue;
    for (int c = 0; c < kChannelCount; c++) {
      // hasChannel also accepts data that is still compressed or taken from the velocity grid, so
      // getElement may yet fail below.
      if (particleComponents(c) == 0 || !ga.hasChannel(c) || !gb.hasChannel(c)) continue;
      char* dst = o.allocChannel(c);
      if (!dst) continue;
      const std::size_t size = std::size_t(o.getElementSize(c));
      std::size_t k = 0;
      bool ok = true;
      // A's particles first, then B's, in the same order for each channel; this keeps index k on
      // one particle throughout.
      for (int side = 0; side < 2 && ok; side++) {
        PGroup& from = side == 0 ? ga : gb;
        const KUtils::Transform& toObject = side == 0 ? toObjectA : toObjectB;
        for (int i : side == 0 ? fromA : fromB) {
          char* at = dst + k++ * size;
          if (!from.getElement(i, c, at)) {
            ok = false;
            break;
          }
          // Identical placements give zero offsets, so positions already fit the output. Otherwise
          // each goes from its own grid to object space and on into the output's grid.
          if (c == kPrtPosition && !sameSpace) {
            float p[3];
            std::memcpy(p, at, 12);
            const KUtils::Vector v =
                gridTransform.transformPoint(toObject.transformPoint(KUtils::Vector(p[0], p[1], p[2])));
            const float q[3] = {v.x, v.y, v.z};
            std::memcpy(at, q, 12);
          }
        }
      }
      if (!ok) {
        // A channel one side cannot give for every particle is left out.
        std::vector<char>().swap(o.channels[c].decoded);
        continue;
      }
      o.storedMask |= 1u << c;
    }
    // Joining two frames seldom leaves the ids ascending, and findById on the output needs the
    // order.
    o.buildIdOrder();
  }
  return result.code;
}

}  // namespace TorvinFrame
