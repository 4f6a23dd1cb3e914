/*
 * Solves A x = b by conjugate gradients, with one shared loop and three ways to form the product A
 * d. The sparse form keeps each row as a linked list through `values`, `columns` and `nextEntry`:
 * call setRows, then addEntry, then solve, whose products are computed by jobs in execute. The
 * dense and normal forms multiply inline and take their work memory from `values`, so they
 * overwrite sparse entries stored there.
 */
#include "controls/sparsesolver.h"

#include <cmath>
#include <cstddef>
#include <functional>
#include <vector>

namespace {

float dotOf(const float* a, const float* b, int n) {
  float s = 0;
  for (int i = 0; i < n; i++) s += a[i] * b[i];
  return s;
}

// The iteration shared by every form; q = A d comes from `multiply`.
int iterate(int n, const float* b, float* x, int maxIterations, float tolerance, float* r, float* d, float* q,
            const std::function<void(const float*, float*)>& multiply) {
  // Starting from x = 0 makes the residual b - A x equal to b, which is also the first direction.
  for (int i = 0; i < n; i++) {
    x[i] = 0;
    r[i] = b[i];
    d[i] = b[i];
  }
  const float delta0 = dotOf(r, r, n);
  // Nothing to solve: the zero solution is exact (0 / 0 otherwise).
  if (delta0 == 0) return 0;
  float delta = delta0;
  int i = 0;
  while (i < maxIterations) {
    multiply(d, q);
    const float dq = dotOf(d, q, n);
    // A d . A d close to zero would make alpha explode, so the loop keeps the x it has.
    if (delta0 * 1e-14f > std::fabs(dq)) break;
    const float alpha = dotOf(r, r, n) / dq;
    for (int k = 0; k < n; k++) {
      x[k] += alpha * d[k];
      r[k] -= alpha * q[k];
    }
    const float deltaNew = dotOf(r, r, n);
    // Squares are compared, so tolerance 0.001 stops at a thousandth of |b|. Leaving here skips
    // i++: converging in the first step returns 0.
    if (tolerance * tolerance * delta0 >= deltaNew) break;
    const float beta = deltaNew / delta;
    for (int k = 0; k < n; k++) d[k] = r[k] + beta * d[k];
    delta = deltaNew;
    i++;
  }
  return i;
}

}  // namespace

bool SparseSolver::setRows(int n) {
  const int none = -1;
  rowHeads.setCount(0);
  return rowHeads.setCount(n, &none, true);
}

// The column is not checked: it must lie below the n later given to solve, as execute indexes the
// direction with it.
bool SparseSolver::addEntry(int row, int column, float value) {
  if (row < 0 || row >= rowHeads.count) return false;
  if (!values.append(value) || !columns.append(column) || !nextEntry.append(rowHeads[row])) return false;
  // The new entry becomes the head of its row, and duplicates of one column add up in the product.
  rowHeads[row] = static_cast<int>(values.count - 1);
  return true;
}

void SparseSolver::execute(Job* job) {
  if (job->passValue != 0) return;
  for (std::uint64_t row = job->rangeStart; row < job->rangeEnd; row++) {
    float s = 0;
    const int r = static_cast<int>(row);
    // Rows past those of setRows count as empty, and -1 ends a list.
    for (int e = r < rowHeads.count ? rowHeads[r] : -1; e != -1; e = nextEntry[e])
      s += values[e] * direction[columns[e]];
    product[row] = s;
  }
}

int SparseSolver::solve(int n, const float* b, float* x, int maxIterations, float tolerance) {
  if (n <= 0) return 0;
  createJobs(-1);
  std::vector<float> work(3 * static_cast<std::size_t>(n));
  float* r = work.data();
  float* d = r + n;
  float* q = d + n;
  direction = d;
  product = q;
  // The arguments can be ignored, because `direction` and `product` already point at the same d
  // and q.
  const int done = iterate(n, b, x, maxIterations, tolerance, r, d, q, [&](const float*, float*) {
    splitRange(static_cast<std::uint64_t>(n));
    run(0, nullptr);
  });
  direction = nullptr;
  product = nullptr;
  return done;
}

void SparseSolver::solveDense(int n, const float* A, const float* b, float* x, int maxIterations, float tolerance) {
  if (n <= 0) return;
  const std::size_t N = static_cast<std::size_t>(n);
  if (!values.setCount(denseValueCount(n), nullptr, true)) return;
  float* r = values.data + N * N;
  float* d = r + n;
  float* q = d + n;
  iterate(n, b, x, maxIterations, tolerance, r, d, q, [&](const float* dv, float* qv) {
    for (std::size_t i = 0; i < N; i++) {
      float s = 0;
      for (std::size_t j = 0; j < N; j++) s += A[i * N + j] * dv[j];
      qv[i] = s;
    }
  });
}

void SparseSolver::solveNormal(int n, const float* P, const float* b, float* x, int maxIterations, float tolerance) {
  if (n <= 0) return;
  const std::size_t N = static_cast<std::size_t>(n);
  if (!values.setCount(denseValueCount(n), nullptr, true)) return;
  float* M = values.data;
  for (std::size_t i = 0; i < N; i++)
    for (std::size_t j = i; j < N; j++) {
      // M = P P^T is symmetric, so the upper half is computed and mirrored. With c = P b this is
      // the least squares solution of P^T x = b.
      const float s = dotOf(P + i * N, P + j * N, n);
      M[i * N + j] = s;
      M[j * N + i] = s;
    }
  float* c = M + N * N;
  float* r = c + n;
  float* d = r + n;
  float* q = d + n;
  for (std::size_t j = 0; j < N; j++) c[j] = dotOf(P + j * N, b, n);
  iterate(n, c, x, maxIterations, tolerance, r, d, q, [&](const float* dv, float* qv) {
    for (std::size_t i = 0; i < N; i++) qv[i] = dotOf(M + i * N, dv, n);
  });
}
