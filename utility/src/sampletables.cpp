/*
 * Builds scrambled digit-reversal tables once and turns a sample's numbers into values by looking
 * them up. initSampleTables() fills the tables in the shared holder from fixed seeds, so they come
 * out the same in every run. A lookup hashes its arguments into one 32-bit word through the base-2
 * table; even dimensions use that word directly, odd ones reverse its bits and send its base-3
 * digits through the base-3 table.
 */
#include "kutils/sampletables.h"

#include <atomic>

#include "kutils/locks.h"

namespace KUtils {

namespace {

constexpr uint32_t kN3 = 59049;                           // 3^10
constexpr double kInvN3Squared = 2.8679719907924413e-10;  // 3^-20
constexpr double kTwoPowMinus32 = 1.0 / 4294967296.0;

// The generator of drand48.
uint64_t nextState(uint64_t s) { return (25214903917ull * s + 11ull) & ((1ull << 48) - 1); }
// Uses the upper 30 of the 48 state bits. Rounding to float can give exactly 1.0, which is why the
// callers clamp their index.
float uniform(uint64_t s) { return float(double(s >> 18) * (1.0 / 1073741824.0)); }

// Digit-reversal permutation of base^levels values with a random permutation
// of the digits at every node of the digit tree. Returns the table as T[i]
// in `out` (N entries).
void buildDigitTree(uint32_t base, int levels, uint64_t& state, uint32_t* out, uint32_t N) {
  // Needed because t = 0 writes index j, whose old value the later t still read.
  uint32_t* scratch = new uint32_t[N];
  uint32_t pi[3] = {0, 1, 2};  // kept across all nodes and levels
  out[0] = 0;
  uint32_t L = 1;
  for (int level = 0; level < levels; level++) {
    // Each node shuffles the order the last one left, so the order of the nodes and the number of
    // draws (one for base 2, two for base 3) decide the table.
    for (uint32_t j = 0; j < L; j++) {
      if (base == 2) {
        state = nextState(state);
        int k = int(uniform(state) * 2.0f);
        if (k > 1) k = 1;
        uint32_t t = pi[0];
        pi[0] = pi[k];
        pi[k] = t;
      } else {
        uint64_t x1 = nextState(state);
        uint64_t x2 = nextState(x1);
        state = x2;
        int k1 = int(uniform(x1) * 3.0f);
        if (k1 > 2) k1 = 2;
        uint32_t t = pi[0];
        pi[0] = pi[k1];
        pi[k1] = t;
        int k2 = int(uniform(x2) * 2.0f) + 1;
        if (k2 > 2) k2 = 2;
        t = pi[1];
        pi[1] = pi[k2];
        pi[k2] = t;
      }
      // The lowest digit of the index becomes the highest of the value. With pi in its initial
      // order, index 7 (21 in base 3) gets 3 * 1 + 2 = 5 (12 in base 3).
      for (uint32_t t = 0; t < base; t++) scratch[j + t * L] = base * out[j] + pi[t];
    }
    L *= base;
    for (uint32_t j = 0; j < L; j++) out[j] = scratch[j];
  }
  delete[] scratch;
}

// T is a permutation, so the inverted form also fills every entry. Entry must hold N - 1: 65535
// for the 16-bit tables, 255 for the 8-bit ones.
template <class Entry>
void fillEntries(Entry* entries, const uint32_t* T, uint32_t N, bool invert) {
  for (uint32_t i = 0; i < N; i++) {
    if (invert)
      entries[T[i]] = Entry(i);
    else
      entries[i] = Entry(T[i]);
  }
}

uint32_t power(uint32_t b, int e) {
  uint32_t r = 1;
  while (e-- > 0) r *= b;
  return r;
}

void buildTable(PermutationTable& t, uint32_t base, int levels, uint64_t seed, bool invert) {
  delete[] t.entries;
  t.entries = nullptr;
  t.N = power(base, levels);
  t.N2 = double(t.N) * double(t.N);
  t.invN2 = 1.0 / t.N2;
  t.invN2f = float(t.invN2);
  // buildDigitTree() advances this in place; afterwards it holds the generator's last state, not
  // the seed.
  t.state = seed;
  uint32_t* T = new uint32_t[t.N];
  buildDigitTree(base, levels, t.state, T, t.N);
  t.entries = new uint16_t[t.N];
  fillEntries(t.entries, T, t.N, invert);
  delete[] T;
}

void buildTable(ScrambleTable& t, uint32_t base, int levels, uint64_t seed, bool invert) {
  delete[] t.entries;
  t.entries = nullptr;
  t.N = power(base, levels);
  t.N2 = float(t.N) * float(t.N);
  t.invN2a = t.invN2b = 1.0f / t.N2;
  t.state = seed;
  uint32_t* T = new uint32_t[t.N];
  buildDigitTree(base, levels, t.state, T, t.N);
  t.entries = new uint8_t[t.N];
  fillEntries(t.entries, T, t.N, invert);
  delete[] T;
}

struct SampleTablesHolder {
  SampleTables tables;
  std::atomic<int> built{0};
  SimpleCriticalSection lock;

  ~SampleTablesHolder() {
    delete[] tables.base3.entries;
    delete[] tables.base2.entries;
    delete[] tables.base2Small.entries;
    delete[] tables.base3Small.entries;
  }
};

// Created on first use, so that a sampler constructed by another static
// initialiser finds the lock ready.
SampleTablesHolder& holder() {
  static SampleTablesHolder h;
  return h;
}

uint32_t bitReverse(uint32_t v) {
  v = ((v >> 1) & 0x55555555u) | ((v & 0x55555555u) << 1);
  v = ((v >> 2) & 0x33333333u) | ((v & 0x33333333u) << 2);
  v = ((v >> 4) & 0x0F0F0F0Fu) | ((v & 0x0F0F0F0Fu) << 4);
  v = ((v >> 8) & 0x00FF00FFu) | ((v & 0x00FF00FFu) << 8);
  return (v >> 16) | (v << 16);
}

// The base-2 table word of a sample.
uint32_t tableWord(const SampleTables& t, int a, uint32_t s, uint32_t i, uint32_t d) {
  // The unsigned arithmetic wraps on purpose of the hash, and both halves of k are valid indices
  // into 65536 entries. For a = 0, s = 0, i = 1, d = 0, m and k are 1024, giving A[1024] as the
  // high half and A[0] as the low. Dimensions 2n and 2n + 1 share a word because of d / 2.
  uint32_t m = (s >> 16) * 239u + 1024u;
  uint32_t k = m * (i + d / 2) + uint32_t(a) * 256u + s;
  const uint16_t* A = t.base2.entries;
  return (uint32_t(A[k & 0xFFFFu]) << 16) + A[k >> 16];
}

}  // namespace

void initSampleTables() {
  SampleTablesHolder& h = holder();
  // Pairs with the release store below: whoever reads 1 here also sees the filled tables.
  if (h.built.load(std::memory_order_acquire)) return;
  h.lock.enter();
  // Asked again, since another thread may have built them while this one waited for the lock.
  if (!h.built.load(std::memory_order_relaxed)) {
    buildTable(h.tables.base2, 2, 16, 1, true);
    buildTable(h.tables.base3, 3, 10, 2, false);
    buildTable(h.tables.base2Small, 2, 8, 1, true);
    buildTable(h.tables.base3Small, 3, 5, 2, false);
    h.built.store(1, std::memory_order_release);
  }
  h.lock.leave();
}

// Does not build anything; the entries are there only after initSampleTables().
const SampleTables& getSampleTables() { return holder().tables; }

double scrambledSampleValue(int a, uint32_t s, uint32_t i, uint32_t d) {
  // Samplers build the tables in their constructors; a lookup without one
  // builds them here instead of reading empty tables.
  initSampleTables();
  const SampleTables& t = holder().tables;
  uint32_t w = tableWord(t, a, s, i, d);
  if ((d & 1u) == 0) return double(w) * kTwoPowMinus32;
  uint32_t r = bitReverse(w);
  const uint16_t* B = t.base3.entries;
  // Two table values form a number of 20 base-3 digits, at most 3^20 - 1, so the result stays
  // below 1.
  double v = double(B[r % kN3]) * double(kN3) + double(B[(r / kN3) % kN3]);
  return v * kInvN3Squared;
}

uint32_t scrambledSamplePair(int a, uint32_t s, uint32_t i, uint32_t d, float* base2, float* base3) {
  initSampleTables();
  const SampleTables& t = holder().tables;
  uint32_t w = tableWord(t, a, s, i, d);
  *base2 = float(w) * float(kTwoPowMinus32);
  uint32_t r = bitReverse(w);
  const uint16_t* B = t.base3.entries;
  uint32_t v = uint32_t(B[r % kN3]) * kN3 + B[(r / kN3) % kN3];
  *base3 = float(v) * float(kInvN3Squared);
  // What is left of r above its 20 base-3 digits: 1 from 3486784401 (3^20) on, otherwise 0.
  return (r / kN3) / kN3;
}

}  // namespace KUtils
