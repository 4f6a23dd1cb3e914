/*
 * Keeps a pair of time ticks and answers whether times or other ranges fall inside it. Emptiness
 * is encoded in the two values, not in a flag, so a default object, SetEmpty and NEVER compare
 * equal. The setters store ends as given: a start above its end is not Empty(), yet InInterval
 * rejects every time.
 */
#pragma once
// A closed range of time [start, end]. The empty interval has both ends at
// negative infinity; the unbounded one spans the whole time line.
#include "max/core/maxtypes.h"

class KMAX_API Interval {
 public:
  constexpr Interval() = default;  // empty
  constexpr Interval(TimeValue s, TimeValue e) : start_(s), end_(e) {}
  constexpr TimeValue Start() const { return start_; }
  constexpr TimeValue End() const { return end_; }
  void Set(TimeValue s, TimeValue e) {
    start_ = s;
    end_ = e;
  }
  void SetStart(TimeValue s) { start_ = s; }
  void SetEnd(TimeValue e) { end_ = e; }
  void SetEmpty() { start_ = end_ = TIME_NegInfinity; }
  void SetInfinite() {
    start_ = TIME_NegInfinity;
    end_ = TIME_PosInfinity;
  }
  void SetInstant(TimeValue t) { start_ = end_ = t; }
  constexpr bool Empty() const { return start_ == TIME_NegInfinity && end_ == TIME_NegInfinity; }
  constexpr bool IsInfinite() const { return start_ == TIME_NegInfinity && end_ == TIME_PosInfinity; }
  // Without the Empty() test the empty interval would claim to hold TIME_NegInfinity, since both
  // its ends have that value.
  constexpr bool InInterval(TimeValue t) const { return !Empty() && start_ <= t && t <= end_; }
  constexpr bool InInterval(const Interval& i) const { return InInterval(i.start_) && InInterval(i.end_); }
  constexpr bool Contains(TimeValue t) const { return InInterval(t); }
  constexpr TimeValue Duration() const { return end_ - start_ + 1; }
  // Intersection; disjoint intervals give the empty one.
  Interval operator&(const Interval& o) const {
    if (Empty() || o.Empty()) return Interval();
    const TimeValue s = start_ > o.start_ ? start_ : o.start_;
    const TimeValue e = end_ < o.end_ ? end_ : o.end_;
    // [0, 100] & [50, 200] gives [50, 100]; [0, 10] & [20, 30] gives s = 20 and e = 10, hence
    // empty.
    return s <= e ? Interval(s, e) : Interval();
  }
  Interval& operator&=(const Interval& o) { return *this = *this & o; }
  // Smallest interval holding both (or holding t).
  Interval& operator+=(TimeValue t) {
    // The empty start is already the lowest time, so the comparisons below would leave
    // [TIME_NegInfinity, t] instead of the instant t.
    if (Empty()) {
      start_ = end_ = t;
      return *this;
    }
    if (t < start_) start_ = t;
    if (t > end_) end_ = t;
    return *this;
  }
  constexpr bool operator==(const Interval& o) const { return start_ == o.start_ && end_ == o.end_; }
  constexpr bool operator!=(const Interval& o) const { return !(*this == o); }

 private:
  TimeValue start_ = TIME_NegInfinity;
  TimeValue end_ = TIME_NegInfinity;
};

// Neutral for intersection: x & FOREVER is x, which makes it a fitting start when narrowing a
// range step by step.
constexpr Interval FOREVER(TIME_NegInfinity, TIME_PosInfinity);
constexpr Interval NEVER(TIME_NegInfinity, TIME_NegInfinity);
