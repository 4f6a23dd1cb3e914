// Random strands for the hair-tree tests and benchmark.
#pragma once

#include <random>
#include <vector>

#include "hairtree/strandsample.h"

namespace {

using namespace KUtils;

// Random walks of 2 to 6 knots in [-1, 1]^3 with widths of 0.005 to 0.03
// (with minKnots 2, one strand in eight of a single knot, which the trees
// leave out).
struct RandomHair {
  HairStrandTable table;
  StrandSample sample, end;

  RandomHair(int strands, unsigned seed, float motion = 0.0f, int minKnots = 2, int maxKnots = 6) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> uni(-1.0f, 1.0f);
    std::uniform_int_distribution<int> knots(minKnots, maxKnots);
    std::vector<int> counts;
    std::vector<Vector> pos, pos1;
    std::vector<float> widths;
    for (int s = 0; s < strands; s++) {
      const int n = (minKnots == 2 && s % 8 == 7) ? 1 : knots(rng);
      counts.push_back(n);
      Vector p(uni(rng), uni(rng), uni(rng));
      const Vector m(uni(rng) * motion, uni(rng) * motion, uni(rng) * motion);
      for (int k = 0; k < n; k++) {
        pos.push_back(p);
        pos1.push_back(p + m);
        widths.push_back(0.005f + 0.0125f * (uni(rng) + 1.0f));
        p += Vector(uni(rng), uni(rng), uni(rng)) * 0.1f;
      }
    }
    copy(table.knotCounts, counts);
    copy(table.widths, widths);
    table.computeOffsets();
    sample.table = &table;
    copy(sample.positions, pos);
    sample.computeTangents();
    end.table = &table;
    end.time = 1.0f;
    copy(end.positions, pos1);
    end.computeTangents();
  }
  template <class T>
  static void copy(PtrArray<T>& a, const std::vector<T>& v) {
    T* p = a.create(int(v.size()));
    for (size_t i = 0; i < v.size(); i++) p[i] = v[i];
  }
};

}  // namespace
