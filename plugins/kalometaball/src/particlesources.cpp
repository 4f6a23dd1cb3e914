/*
 * Turns the node lists of a metaball parameter block into the source list the metaball code
 * samples. Nodes are chosen separately for the positive and negative side, then each gets its
 * sample times and transforms. A later pass drops entries repeated from earlier in the list. The
 * same test for what counts as a particle source also backs the validator for picked nodes.
 */
#include "particlesources.h"

#include <algorithm>
#include <cstdio>

#include "krender/pickstrings.h"
#include "kutils/progress.h"
#include "kutils/textencoding.h"
#include "max/core/interface.h"
#include "max/scene/control.h"
#include "max/scene/inode.h"
#include "max/scene/object.h"
#include "max/scene/particleflow.h"
#include "metaballobject.h"
#include "pfevents/pfevents.h"
#include "win32/ui.h"

namespace KaloMetaballPlugin {
namespace {

bool contains(const std::vector<INode*>& nodes, INode* n) {
  return std::find(nodes.begin(), nodes.end(), n) != nodes.end();
}

void logLine(KUtils::ProgressCallback* log, const char* format, const std::string& name) {
  if (!log) return;
  char line[512];
  const int n = std::snprintf(line, sizeof line, format, name.c_str());
  if (n < 0 || n >= int(sizeof line)) return;  // longer lines are dropped
  // The finished line goes through "%s" so that a percent sign in a node name is not read as a
  // format.
  log->message(0, kDuplicateLogLevel, "%s", line);
}

}  // namespace

bool isParticleSource(INode* node) {
  if (!node) return false;
  Object* base = node->FindBaseObject();
  if (!base) return false;
  // Loaders are accepted by class alone, before any interface is asked for.
  if (base->ClassID() == kKrakatoaLoaderClassId) return true;
  return base->GetInterface(kParticleObjectInterface) != nullptr || GetPFObject(base) != nullptr;
}

// A null or non-node reference casts to null and is rejected.
BOOL ParticleValidator::Validate(PB2Value& v) { return isParticleSource(dynamic_cast<INode*>(v.r)) ? TRUE : FALSE; }

ParticleValidator& particleValidator() {
  static ParticleValidator v;
  return v;
}

std::vector<SelectedNode> selectSourceNodes(IParamBlock2* block, TimeValue t) {
  std::vector<SelectedNode> out;
  if (!block) return out;
  auto side = [&](ParamID useAll, ParamID events, ParamID particles, bool positive) {
    // The event list is used only when the use-all flag is 0 and the list has entries; an empty
    // one falls back to the particle list.
    const ParamID list = block->GetInt(useAll, t) != 0 || block->Count(events) == 0 ? particles : events;
    for (int i = 0; i < block->Count(list); i++)
      if (INode* n = block->GetINode(list, t, i)) out.push_back({n, positive});
  };
  // Positive nodes go first, so a node listed on both sides keeps its positive entry when
  // duplicates are removed.
  side(kPosUseAllEvents, kPosEventList, kPositiveParticles, true);
  side(kNegUseAllEvents, kNegEventList, kNegativeParticles, false);
  return out;
}

void buildSourceList(IParamBlock2* block, TimeValue t, double start, double end, const double origin[3],
                     KMetaball::MetaballSourceList& list) {
  const std::vector<SelectedNode> nodes = selectSourceNodes(block, t);
  list.setCount(0, false);
  for (const SelectedNode& s : nodes) {
    KMetaball::MetaballSource& src = list.newElement();
    src = KMetaball::MetaballSource();
    src.node = s.node;
    Control* c = s.node->GetTMController();
    const int keys = c ? c->NumKeys() : 0;
    // One sample per controller key, and at least one, so the arrays are never empty.
    src.numSamples = keys > 0 ? keys : 1;
    src.positive = s.positive ? 1 : 0;
    src.transforms.setCount(src.numSamples, true);
    src.times.setCount(src.numSamples, true);
    for (int i = 0; i < src.numSamples; i++) {
      KUtils::PreciseTransform tm(1);
      // Every sample gets the same offset, which moves the given origin to zero.
      tm.offs[0] = -origin[0];
      tm.offs[1] = -origin[1];
      tm.offs[2] = -origin[2];
      src.transforms[i] = tm;
      // Times are spread evenly from start to end, both included: 5 samples over 0 to 160 give 0,
      // 40, 80, 120, 160. A single sample takes t itself, which also avoids dividing by zero.
      src.times[i] = src.numSamples == 1 ? double(t) : start + double(i) / double(src.numSamples - 1) * (end - start);
    }
  }
}

void removeDuplicateSources(KMetaball::MetaballSourceList& list, TimeValue t, KUtils::ProgressCallback* log) {
  for (int i = 0; i + 1 < list.count(); i++) {
    INode* node = list[i].node;
    // Fetched once per kept entry, since the node at i stays put while later ones are removed.
    const std::vector<INode*> events = systemEvents(node, t);
    int j = i + 1;
    while (j < list.count()) {
      INode* other = list[j].node;
      if (other == node)
        logLine(log, "KaloMetaball: duplicate particle system '%s' ignored", nodeNameUtf8(other));
      else if (contains(events, other))
        logLine(log, "KaloMetaball: duplicate particle flow event '%s' ignored", nodeNameUtf8(other));
      else {
        j++;
        continue;
      }
      // Closing the gap moves the next entry into j, so j advances only when an entry is kept. The
      // order of the remaining sources is preserved.
      for (int k = j; k + 1 < list.count(); k++) list[k] = list[k + 1];
      list.setCount(list.count() - 1, false);
    }
  }
}

int countNegative(const KMetaball::MetaballSourceList& list) {
  int n = 0;
  for (int i = 0; i < list.count(); i++)
    if (list[i].positive == 0) n++;
  return n;
}

// One row per side, positive then negative, each tying the side's particle list, event list and
// use-all flag to its dialog numbers.
KaloPFEventsDlgProc::KaloPFEventsDlgProc(IParamBlock2* block)
    : KaloPFEventsDlgProcBase(block, {{kPositiveParticles, kPosEventList, kPosUseAllEvents, 1500, 1502, 1501},
                                      {kNegativeParticles, kNegEventList, kNegUseAllEvents, 1504, 1505, 1506}}) {}

}  // namespace KaloMetaballPlugin
