// kalo-test: threads
#include "controls/sparsesolver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <vector>

namespace {

// Owns the thread manager for one test. Declare it before the solvers that are given the manager:
// locals are destroyed in reverse order, so the manager then outlives them.
struct Pool {
  Pool() : manager(KUtils::newThreadManager()) {}
  ~Pool() { KUtils::deleteThreadManager(manager); }
  KUtils::ThreadManager* manager;
};

// A random sparse symmetric positive-definite matrix: a few random
// off-diagonal pairs per row, and a diagonal that dominates them.
std::map<std::pair<int, int>, float> randomSpd(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-1, 1);
  std::map<std::pair<int, int>, float> a;
  std::vector<float> rowSum(static_cast<size_t>(n), 0);
  for (int i = 0; i < n; i++)
    for (int k = 0; k < 4; k++) {
      const int j = static_cast<int>(rng() % static_cast<unsigned>(n));
      // The diagonal is set at the end, so a draw that hits it is dropped and the row gets fewer
      // pairs.
      if (j == i) continue;
      const float v = u(rng);
      // The same pair may be drawn again, from either side. Adding to both mirrored entries sums
      // the draws and keeps the matrix symmetric.
      a[{i, j}] += v;
      a[{j, i}] += v;
    }
  // Runs before the diagonal exists, so the sums cover the off-diagonal entries alone. A row with
  // 0.3 and -0.8 sums to 1.1 and gets a diagonal of at least 1.6; a symmetric matrix with such a
  // dominant positive diagonal is positive definite.
  for (const auto& [ij, v] : a) rowSum[static_cast<size_t>(ij.first)] += std::fabs(v);
  for (int i = 0; i < n; i++) a[{i, i}] = rowSum[static_cast<size_t>(i)] + 0.5f + std::fabs(u(rng));
  return a;
}

// Sets the row count first, then adds the entries in the map's order: by row, and by column within
// a row.
void load(SparseSolver& s, int n, const std::map<std::pair<int, int>, float>& a) {
  ASSERT_TRUE(s.setRows(n));
  for (const auto& [ij, v] : a) ASSERT_TRUE(s.addEntry(ij.first, ij.second, v));
}

// Returns |A x - b| / |b|, which can be compared directly with the solver's relative tolerance.
// The sums are kept in double so that the check adds little rounding of its own. b must not be
// zero.
double residual(int n, const std::map<std::pair<int, int>, float>& a, const std::vector<float>& x,
                const std::vector<float>& b) {
  std::vector<double> ax(static_cast<size_t>(n), 0);
  for (const auto& [ij, v] : a) ax[static_cast<size_t>(ij.first)] += v * x[static_cast<size_t>(ij.second)];
  double r = 0, bb = 0;
  for (int i = 0; i < n; i++) {
    r += (ax[static_cast<size_t>(i)] - b[static_cast<size_t>(i)]) *
         (ax[static_cast<size_t>(i)] - b[static_cast<size_t>(i)]);
    bb += b[static_cast<size_t>(i)] * b[static_cast<size_t>(i)];
  }
  return std::sqrt(r / bb);
}

TEST(SparseSolver, RandomSparseSpdConverges) {
  Pool pool;
  const int n = 200;
  for (unsigned seed : {1u, 2u, 3u}) {
    const auto a = randomSpd(n, seed);
    SparseSolver s(pool.manager);
    load(s, n, a);
    std::mt19937 rng(seed + 10);
    std::uniform_real_distribution<float> u(-1, 1);
    // x starts at 99, far from the solution, to show that its old content does no harm.
    std::vector<float> b(n), x(n, 99);
    for (float& v : b) v = u(rng);
    const int iterations = s.solve(n, b.data(), x.data(), 500, 1e-5f);
    // More than two iterations means real work was done; fewer than 200, the number of unknowns,
    // means the limit of 500 did not end the loop.
    EXPECT_GT(iterations, 2);
    EXPECT_LT(iterations, 200);
    // Twice the requested 1e-5, which leaves room for float rounding in the solver.
    EXPECT_LT(residual(n, a, x, b), 2e-5) << seed;
    // The dense form of the same matrix agrees.
    std::vector<float> dense(static_cast<size_t>(n * n), 0), xd(n);
    // The dense form is row by row: entry (i, j) sits at i * n + j, and places without an entry
    // stay 0.
    for (const auto& [ij, v] : a) dense[static_cast<size_t>(ij.first * n + ij.second)] = v;
    SparseSolver d;
    d.solveDense(n, dense.data(), b.data(), xd.data(), 500, 1e-5f);
    EXPECT_LT(residual(n, a, xd, b), 2e-5);
    for (int i = 0; i < n; i++) EXPECT_NEAR(xd[static_cast<size_t>(i)], x[static_cast<size_t>(i)], 1e-4f);
  }
}

TEST(SparseSolver, IdentityZeroAndLimits) {
  Pool pool;
  const int n = 50;
  std::map<std::pair<int, int>, float> eye;
  for (int i = 0; i < n; i++) eye[{i, i}] = 1;
  std::vector<float> b(n), x(n, 7);
  for (int i = 0; i < n; i++) b[static_cast<size_t>(i)] = static_cast<float>(i) - 20;
  SparseSolver s(pool.manager);
  load(s, n, eye);
  // The step that solves the identity is not counted: the result is 0 although x has reached b. A
  // limit of 0 iterations returns 0 too, so the return value alone cannot tell the two apart.
  EXPECT_EQ(s.solve(n, b.data(), x.data(), 100, 1e-6f), 0);
  EXPECT_EQ(x, b);
  // No iterations allowed: x stays 0.
  EXPECT_EQ(s.solve(n, b.data(), x.data(), 0, 1e-6f), 0);
  for (float v : x) EXPECT_EQ(v, 0);
  // A zero right-hand side: the zero solution, no division by zero.
  const std::vector<float> zero(n, 0);
  // Filled with 5 so that the zeros found afterwards must have been written by the solver.
  std::fill(x.begin(), x.end(), 5.0f);
  EXPECT_EQ(s.solve(n, zero.data(), x.data(), 100, 1e-6f), 0);
  for (float v : x) EXPECT_EQ(v, 0);
  SparseSolver d;
  std::vector<float> dense(static_cast<size_t>(n * n), 0);
  for (int i = 0; i < n; i++) dense[static_cast<size_t>(i * n + i)] = 2;
  std::fill(x.begin(), x.end(), 5.0f);
  d.solveDense(n, dense.data(), zero.data(), x.data(), 100, 1e-6f);
  for (float v : x) EXPECT_EQ(v, 0);
}

// The dense forms keep the matrix and five vectors, n (n + 5) floats, a
// count that passes 32 bits above 46 340 unknowns.
TEST(SparseSolver, DenseWorkspaceIsCountedInSixtyFourBits) {
  // A negative n counts as 0. Two unknowns need 2 * 7 = 14 floats. From 46341 on, n * n alone is
  // 2147488281 and no longer fits a signed int; at 65536 the count would wrap to 327680 in 32
  // bits.
  const struct {
    int n;
    std::uint64_t floats;
  } cases[] = {{-3, 0},
               {0, 0},
               {1, 6},
               {2, 14},
               {46340, 2147627300ull},
               {46341, 2147719986ull},
               {65536, 4295294976ull},
               {2147483647, 4611686024869838844ull}};
  for (const auto& c : cases) EXPECT_EQ(SparseSolver::denseValueCount(c.n), c.floats) << c.n;
  const int n = 7;
  std::vector<float> A(static_cast<size_t>(n * n), 0), b(n, 1), x(n, 0);
  for (int i = 0; i < n; i++) A[static_cast<size_t>(i * n + i)] = 4;
  SparseSolver d;
  d.solveDense(n, A.data(), b.data(), x.data(), 50, 1e-6f);
  EXPECT_EQ(d.values.count, SparseSolver::denseValueCount(n));
  for (float v : x) EXPECT_FLOAT_EQ(v, 0.25f);
  SparseSolver p;
  p.solveNormal(n, A.data(), b.data(), x.data(), 50, 1e-6f);
  EXPECT_EQ(p.values.count, SparseSolver::denseValueCount(n));
  for (float v : x) EXPECT_FLOAT_EQ(v, 0.25f);
}

TEST(SparseSolver, EmptyRowGivesZeroProduct) {
  SparseSolver s;
  ASSERT_TRUE(s.setRows(3));
  // Row 1 gets no entry. The products are 2 * 1 + 1 * 3 = 5 for row 0 and 4 * 3 = 12 for row 2.
  s.addEntry(0, 0, 2);
  s.addEntry(0, 2, 1);
  s.addEntry(2, 2, 4);
  const float d[3] = {1, 5, 3};
  // -1 marks a place not written; row 1 must be overwritten with 0, not skipped.
  float q[3] = {-1, -1, -1};
  // execute reads and writes through these pointers, so they have to be set before the call and
  // the arrays must live through it.
  s.direction = d;
  s.product = q;
  Job job;
  // The range is half open: 0 to 3 covers rows 0, 1 and 2.
  job.rangeStart = 0;
  job.rangeEnd = 3;
  job.passValue = 0;
  s.execute(&job);
  EXPECT_EQ(q[0], 5);
  EXPECT_EQ(q[1], 0);
  EXPECT_EQ(q[2], 12);
  job.passValue = 1;
  q[1] = -1;
  s.execute(&job);
  EXPECT_EQ(q[1], -1);  // other passes do nothing
}

TEST(SparseSolver, NormalEquations) {
  const int n = 30;
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> u(-0.2f, 0.2f);
  std::vector<float> P(static_cast<size_t>(n * n)), b(n), x(n);
  // The identity plus noise of up to 0.2 gives a matrix that is not symmetric, which solveNormal
  // accepts because it works with P P^T.
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) P[static_cast<size_t>(i * n + j)] = (i == j ? 1.0f : 0.0f) + u(rng);
  for (float& v : b) v = u(rng) * 5;
  SparseSolver s;
  s.solveNormal(n, P.data(), b.data(), x.data(), 200, 1e-6f);
  // (P P^T) x = P b, checked in double.
  for (int i = 0; i < n; i++) {
    double lhs = 0, rhs = 0;
    for (int j = 0; j < n; j++) {
      double m = 0;
      // m is entry (i, j) of P P^T, the product of rows i and j of P.
      for (int k = 0; k < n; k++)
        m += static_cast<double>(P[static_cast<size_t>(i * n + k)]) * P[static_cast<size_t>(j * n + k)];
      lhs += m * x[static_cast<size_t>(j)];
      rhs += static_cast<double>(P[static_cast<size_t>(i * n + j)]) * b[static_cast<size_t>(j)];
    }
    EXPECT_NEAR(lhs, rhs, 1e-4) << i;
  }
}

}  // namespace
