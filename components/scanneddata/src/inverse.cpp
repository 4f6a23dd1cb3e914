// The sampling aids derived after loading: per direction cell the
// cumulative distribution over the regular shots (shotWeights), and per
// regular shot the cells the light table gives it (pairs), made cumulative.
#include <cmath>
#include <cstring>
#include <vector>

#include "controls/mtjobs.h"
#include "scanned/dataholder.h"

namespace MatScanned {
namespace {

constexpr std::uint64_t kInlineCells = 4096;

class INVLIGHT : public MTJobs {
 public:
  explicit INVLIGHT(DataHolder& h) : holder(h) {}
  const char* getName() override { return "INVLIGHT"; }

  void execute(Job* job) override { processRange(job->rangeStart, job->rangeEnd, rankOf(job)); }

  void processRange(std::uint64_t start, std::uint64_t stop, int rank) {
    const int n = holder.shots.count - 1;
    std::vector<std::vector<PAIR>> local(std::size_t(n > 0 ? n : 0));
    float cdf[kMaxRegularShots];
    const WeightTable& t = holder.lightTable;
    for (std::uint64_t j = start; j < stop; j++) {
      const int cell = int(j);
      int first, end;
      t.cellRange(cell, first, end);
      Vector dir;
      float share;
      cellDirection(cell, &dir, &share);
      for (int e = first; e < end; e++) {
        const WTBL w = t.entries[e];
        // The base shot has no list of its own.
        if (int(w.index()) < n) local[w.index()].push_back(PAIR{float(w.weight()) * share, cell});
      }
      if (n <= 0 || cell >= kCellCount) continue;
      holder.shotWeightsFor(dir, cdf);
      unsigned short* row = holder.shotWeights.data + std::size_t(cell) * std::size_t(n);
      for (int l = 0; l < n; l++)
        row[l] = (unsigned short)(int(std::fmin(1.0f, std::fmax(0.0f, cdf[l])) * 65534.8984375f));
    }
    parts[std::size_t(rank)] = std::move(local);
  }

  int rankOf(Job* job) const {
    for (std::size_t i = 0; i < order.size(); i++)
      if (order[i] == job) return int(i);
    return 0;
  }

  DataHolder& holder;
  // Jobs in the order of their ranges, and each job's lists.
  std::vector<Job*> order;
  std::vector<std::vector<std::vector<PAIR>>> parts;
};

}  // namespace

void DataHolder::BuildInverse() {
  const int n = shots.count - 1;
  if (n > 0) {
    if (!shotWeights.setCount(n * kCellCount, nullptr, true)) return;
    std::memset(shotWeights.data, 0, std::size_t(shotWeights.count) * sizeof(unsigned short));
  } else {
    shotWeights.setCount(0, nullptr, true);
  }
  for (int k = 0; k < shots.count; k++) shots[k].pairs.setCount(0);
  INVLIGHT jobs(*this);
  const std::uint64_t cells = std::uint64_t(lightTable.cellStart.count);
  if (cells < kInlineCells) {
    // Waking the pool costs more than a few cells' work.
    jobs.parts.resize(1);
    jobs.processRange(0, cells, 0);
  } else {
    jobs.createJobs(-1);
    jobs.splitRange(cells);
    for (Job* j = jobs.jobs; j; j = j->next) jobs.order.push_back(j);
    jobs.parts.resize(jobs.order.size());
    jobs.run(0, nullptr);
  }
  // The lists are handed over in the order of their ranges, so every shot's
  // pairs are sorted by cell whatever order the jobs finished in.
  for (auto& part : jobs.parts)
    for (int l = 0; l < n && l < int(part.size()); l++)
      for (const PAIR& p : part[std::size_t(l)]) shots[l].pairs.append(p);
  for (int k = 0; k < n; k++) {
    LightShot& s = shots[k];
    double sum = 0.0;
    for (int i = 0; i < s.pairs.count; i++) sum += s.pairs[i].weight;
    // Pairs that all weigh nothing give no distribution (not an infinite one).
    s.pairsNorm = sum > 0.0 ? float(1.0 / sum) : 0.0f;
    double run = 0.0;
    for (int i = 0; i < s.pairs.count; i++) {
      run += double(s.pairs[i].weight * s.pairsNorm);
      s.pairs[i].weight = float(run);
    }
  }
}

}  // namespace MatScanned
