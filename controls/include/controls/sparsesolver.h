#pragma once
// Conjugate gradients for a symmetric positive-definite system A x = b. The
// sparse form keeps A as linked entry lists per row and computes each
// iteration's product on its jobs; the dense forms run on the calling
// thread, on a given symmetric matrix or on P P^T. A zero right-hand side
// gives the zero solution.
#include <cstdint>

#include "controls/iarray.h"
#include "controls/mtjobs.h"

class SparseSolver : public MTJobs {
 public:
  explicit SparseSolver(KUtils::ThreadManager* manager = nullptr) : MTJobs(manager) {}

  // Answers the iterations that completed; x gets the solution.
  int solve(int n, const float* b, float* x, int maxIterations, float tolerance);
  void solveDense(int n, const float* A, const float* b, float* x, int maxIterations, float tolerance);
  // (P P^T) x = P b.
  void solveNormal(int n, const float* P, const float* b, float* x, int maxIterations, float tolerance);
  void execute(Job* job) override;
  const char* getName() override { return "SparseSolver"; }

  // Appends entry (row, column) = value; rows must be sized first.
  bool addEntry(int row, int column, float value);
  // n empty rows.
  bool setRows(int n);
  // The floats the dense forms keep in values: the n x n matrix and five
  // vectors, counted in 64 bits (n x n passes 32 bits above 46 340).
  static std::uint64_t denseValueCount(int n) {
    const std::uint64_t u = n > 0 ? static_cast<std::uint64_t>(n) : 0;
    return u * (u + 5);
  }

  // Entries of the sparse form, or the dense forms' matrix and vectors.
  iArray<float, unsigned long long, 0> values;
  iArray<int, int, 0> columns;
  iArray<int, int, 0> nextEntry;
  iArray<int, int, 0> rowHeads;
  const float* direction = nullptr;
  float* product = nullptr;
};
