// Which scene nodes feed a metaball: the validator of its particle lists,
// the Particle Flow events of a system, the selection of a frame's
// sources with the removal of duplicates, and the dialog procedure of the
// "Particle Flow events" rollout (shared with the particle instancer, which
// binds it to its own parameter ids).
#pragma once

#include <string>
#include <vector>

#include "kmetaball/records.h"
#include "max/params/iparamm2.h"
#include "pfevents/eventsdialog.h"

class INode;

namespace KUtils {
class ProgressCallback;
}

namespace KaloMetaballPlugin {

constexpr Class_ID kKrakatoaLoaderClassId(0x46b7f5c2, 0x4d2a17b6);
constexpr ULONG kParticleObjectInterface = 0x10D0;
// The render log's level of the duplicate-source lines.
constexpr int kDuplicateLogLevel = 19998;

// Whether a node may be picked as a particle source: its base object
// (below every modifier) is a Krakatoa PRT Loader or a host particle
// object.
bool isParticleSource(INode* node);

class ParticleValidator : public PBValidator {
 public:
  BOOL Validate(PB2Value& v) override;
  void DeleteThis() override {}
};
ParticleValidator& particleValidator();

using KaloPFEvents::systemEvents;

// The nodes a frame takes its particles from: the positive ones first,
// then the negative ones (a side takes its event list unless its
// use-all flag is on or the list is empty); empty entries are skipped.
struct SelectedNode {
  INode* node;
  bool positive;
};
std::vector<SelectedNode> selectSourceNodes(IParamBlock2* block, TimeValue t);

// One source per selected node, with the node's key count as samples
// spread over [start, end] (the frame time t alone for one sample), each
// transform the identity offset by -origin.
void buildSourceList(IParamBlock2* block, TimeValue t, double start, double end, const double origin[3],
                     KMetaball::MetaballSourceList& list);
// Later entries naming an earlier entry's node, or one of its events, go
// with a line each at level 19998 of the log (when there is one).
void removeDuplicateSources(KMetaball::MetaballSourceList& list, TimeValue t, KUtils::ProgressCallback* log);
int countNegative(const KMetaball::MetaballSourceList& list);

using KaloPFEvents::nodeNameUtf8;

// The events rollout's procedure, shared with the particle instancer.
using KaloPFEvents::KaloPFEventsDlgProcBase;

// Bound to a metaball's block: two groups, positive and negative.
class KaloPFEventsDlgProc : public KaloPFEventsDlgProcBase {
 public:
  explicit KaloPFEventsDlgProc(IParamBlock2* block);
};

}  // namespace KaloMetaballPlugin
