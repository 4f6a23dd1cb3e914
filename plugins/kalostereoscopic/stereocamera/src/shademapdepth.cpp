#include "stereocamera/shademapdepth.h"

#include <algorithm>

#include "kalo/channelsink.h"
#include "kalo/context.h"
#include "kalo/flags.h"
#include "kalo/fragment.h"

namespace KaloStereo {

using namespace KUtils;

ShadeMapDepth::ShadeMapDepth() = default;
ShadeMapDepth::~ShadeMapDepth() { reset(); }

void ShadeMapDepth::registerIn(KaloSequenceData& s, int weightChannelIndex) {
  reset();
  seq = &s;
  weightIndex = weightChannelIndex;
  depthIndex = s.channels ? s.channels->registerChannel(&channel) : -1;
  s.intersectionShaders.shaders.push_back(this);
  s.intersectionShaders.afterShade.push_back(this);
  stacks.assign(std::size_t(s.numThreads > 0 ? s.numThreads : 1), {});
  for (std::vector<Record>& st : stacks) st.reserve(100);
}

void ShadeMapDepth::reset() {
  if (seq) {
    auto& pre = seq->intersectionShaders.shaders;
    pre.erase(std::remove(pre.begin(), pre.end(), this), pre.end());
    auto& after = seq->intersectionShaders.afterShade;
    after.erase(std::remove(after.begin(), after.end(), static_cast<KaloAfterShadeCallback*>(this)), after.end());
    seq = nullptr;
  }
  depthIndex = weightIndex = -1;
  stacks.clear();
}

void ShadeMapDepth::setCamera(const Vector& p, const Vector& f) {
  position = p;
  forward = f;
}

int ShadeMapDepth::preShade(KaloContext& rc) {
  const std::size_t t = std::size_t(rc.getThreadIndex());
  if (t < stacks.size()) {
    std::vector<Record>& st = stacks[t];
    // A record of this depth or deeper still there belongs to a hit whose
    // after-shade never came (a later pre-shade took it over): it is
    // dropped, so that the stack never holds more than the ray tree's depth.
    while (!st.empty() && st.back().rayDepth >= rc.rayDepth) st.pop_back();
    st.push_back({rc.rayWeight, rc.rayDepth});
  }
  return 1;
}

void ShadeMapDepth::afterShade(KaloContext& rc) {
  const std::size_t t = std::size_t(rc.getThreadIndex());
  if (t >= stacks.size()) {
    // A thread the render did not announce: its depth all the same.
    write(rc, Color(1.0f, 1.0f, 1.0f));
    return;
  }
  std::vector<Record>& st = stacks[t];
  while (st.size() > 1 && st.back().rayDepth > rc.rayDepth) st.pop_back();
  if (st.empty()) return;
  const Color weight = st.back().weight;
  st.pop_back();
  write(rc, weight);
}

void ShadeMapDepth::write(KaloContext& rc, const Color& weight) const {
  if (!((rc.rayFlags & rayflags::kCamera) || rc.rayDepth > 0) || depthIndex <= 0 || !rc.channels) return;
  Fragment* f = rc.channels->fragment();
  if (!f) return;
  const Vector p = rc.getRayOrigin() + float(rc.hitDist) * rc.rayDir;
  const float depth = dot(p - position, forward);
  const float range[3] = {depth, depth, depth};
  f->setValueByIndex(depthIndex, range);
  if (weightIndex > 0) {
    const float w[3] = {weight.r, weight.g, weight.b};
    f->setValueByIndex(weightIndex, w);
  }
}

}  // namespace KaloStereo
