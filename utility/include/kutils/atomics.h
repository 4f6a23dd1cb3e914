#pragma once
// Interlocked operations on 32-bit words. Every changing operation is a full
// barrier, as the callers' waiting strategies assume. Loads are acquire loads:
// on x86 they compile to plain moves, and they tell the race detector that
// the polling reads of state words are intended.
#include <cstdint>

namespace KUtils {

inline std::int32_t interlockedLoad32(const std::int32_t* word) { return __atomic_load_n(word, __ATOMIC_ACQUIRE); }
inline void interlockedStore32(std::int32_t* word, std::int32_t value) {
  __atomic_store_n(word, value, __ATOMIC_SEQ_CST);
}

// Stores value and returns the previous value.
inline std::int32_t interlockedExchange32(std::int32_t* word, std::int32_t value) {
  return __atomic_exchange_n(word, value, __ATOMIC_SEQ_CST);
}
// Stores 0 and returns the previous value.
inline std::int32_t interlockedReset(std::int32_t* word) { return __atomic_exchange_n(word, 0, __ATOMIC_SEQ_CST); }
// Returns the new value.
inline std::int32_t interlockedIncrement32(std::int32_t* word) { return __atomic_add_fetch(word, 1, __ATOMIC_SEQ_CST); }
inline std::int32_t interlockedDecrement32(std::int32_t* word) { return __atomic_sub_fetch(word, 1, __ATOMIC_SEQ_CST); }
// Returns the value before the addition.
inline std::int32_t interlockedExchangeAdd32(std::int32_t* word, std::int32_t delta) {
  return __atomic_fetch_add(word, delta, __ATOMIC_SEQ_CST);
}
// Stores exchange when the word equals comparand; returns the value found.
inline std::int32_t interlockedCompareExchange32(std::int32_t* word, std::int32_t exchange, std::int32_t comparand) {
  __atomic_compare_exchange_n(word, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}

inline std::uint32_t interlockedLoadU32(const std::uint32_t* word) { return __atomic_load_n(word, __ATOMIC_ACQUIRE); }
inline std::uint32_t interlockedExchangeU32(std::uint32_t* word, std::uint32_t value) {
  return __atomic_exchange_n(word, value, __ATOMIC_SEQ_CST);
}
inline std::uint32_t interlockedCompareExchangeU32(std::uint32_t* word, std::uint32_t exchange,
                                                   std::uint32_t comparand) {
  __atomic_compare_exchange_n(word, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}

// A spin word is initialised with a plain store and then published with a
// full barrier, so that a thread that sees the word also sees it cleared.
struct SpinWord {
  static void reset(std::int32_t* word) {
    *word = 0;
    interlockedExchange32(word, 0);
  }
};

// A signed 32-bit counter changed only with interlocked operations.
class InterlockedCounter {
 public:
  InterlockedCounter() : value(0) {}
  InterlockedCounter(const InterlockedCounter&) = delete;
  InterlockedCounter& operator=(const InterlockedCounter&) = delete;

  std::int32_t get() const { return interlockedLoad32(&value); }
  std::int32_t increment() { return interlockedIncrement32(&value); }
  std::int32_t decrement() { return interlockedDecrement32(&value); }
  std::int32_t add(std::int32_t delta) { return interlockedExchangeAdd32(&value, delta) + delta; }
  std::int32_t subtract(std::int32_t delta) { return interlockedExchangeAdd32(&value, -delta) - delta; }
  std::int32_t exchange(std::int32_t v) { return interlockedExchange32(&value, v); }
  std::int32_t compareExchange(std::int32_t v, std::int32_t comparand) {
    return interlockedCompareExchange32(&value, v, comparand);
  }
  std::int32_t* word() { return &value; }

 private:
  std::int32_t value;
};

static_assert(sizeof(InterlockedCounter) == 4, "one 32-bit word");

}  // namespace KUtils
