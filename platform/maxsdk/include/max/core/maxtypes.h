/*
 * Defines the scalar and identity types on which the host interfaces rest. Time is a signed count
 * of ticks whose two extreme values serve as infinities. Class and interface ids are pairs of
 * 32-bit words with equality, ordering and a hash, so they can key both ordered and unordered
 * containers. A base class supplies matching allocation and release operators to the types derived
 * from it.
 */
#pragma once
// Identities and scalar types of the host: class and interface ids, super
// class ids, time. Every other host header includes this one.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <new>

#include "win32/types.h"

// Symbols of the host SDK library are visible to every module loaded into the
// host; each deliverable's own symbols stay hidden.
#define KMAX_API __attribute__((visibility("default")))

// Ticks of 1/4800 second.
using TimeValue = std::int32_t;
// Common frame rates divide this evenly: a frame lasts 160 ticks at 30 per second, 192 at 25 and
// 200 at 24.
constexpr TimeValue TIME_TICKSPERSEC = 4800;
constexpr TimeValue TIME_NegInfinity = static_cast<TimeValue>(0x80000000u);
constexpr TimeValue TIME_PosInfinity = 0x7FFFFFFF;

using SClass_ID = ULONG;
using ParamID = std::int16_t;
using BlockID = std::int16_t;
using MapID = std::int16_t;
using StringResID = INT_PTR;
using ResID = INT_PTR;

class KMAX_API Class_ID {
 public:
  constexpr Class_ID() = default;
  constexpr Class_ID(ULONG a, ULONG b) : a_(a), b_(b) {}
  constexpr ULONG PartA() const { return a_; }
  constexpr ULONG PartB() const { return b_; }
  void SetPartA(ULONG a) { a_ = a; }
  void SetPartB(ULONG b) { b_ = b; }
  constexpr bool operator==(const Class_ID& o) const { return a_ == o.a_ && b_ == o.b_; }
  constexpr bool operator!=(const Class_ID& o) const { return !(*this == o); }
  // Compares part A first and part B only on a tie, both unsigned: (1, 9) sorts before (2, 0).
  constexpr bool operator<(const Class_ID& o) const { return a_ < o.a_ || (a_ == o.a_ && b_ < o.b_); }

 private:
  ULONG a_ = 0xFFFFFFFFu;
  ULONG b_ = 0xFFFFFFFFu;
};

// A type apart from Class_ID, so one kind of id cannot be passed where the other is expected.
class KMAX_API Interface_ID {
 public:
  constexpr Interface_ID() = default;
  constexpr Interface_ID(ULONG a, ULONG b) : a_(a), b_(b) {}
  constexpr ULONG PartA() const { return a_; }
  constexpr ULONG PartB() const { return b_; }
  constexpr bool operator==(const Interface_ID& o) const { return a_ == o.a_ && b_ == o.b_; }
  constexpr bool operator!=(const Interface_ID& o) const { return !(*this == o); }
  constexpr bool operator<(const Interface_ID& o) const { return a_ < o.a_ || (a_ == o.a_ && b_ < o.b_); }

 private:
  ULONG a_ = 0xFFFFFFFFu;
  ULONG b_ = 0xFFFFFFFFu;
};

template <>
struct std::hash<Class_ID> {
  // The cast must come before the shift, or part A would be shifted out of its 32 bits. With a
  // 64-bit size_t the halves do not overlap: (1, 2) hashes to 0x100000002.
  size_t operator()(const Class_ID& c) const noexcept { return (static_cast<size_t>(c.PartA()) << 32) ^ c.PartB(); }
};
template <>
struct std::hash<Interface_ID> {
  size_t operator()(const Interface_ID& c) const noexcept { return (static_cast<size_t>(c.PartA()) << 32) ^ c.PartB(); }
};

// Class-level allocation on "the host heap"; here the ordinary heap.
class KMAX_API MaxHeapOperators {
 public:
  // An operator new declared in a class hides the global ones, so each form that derived classes
  // use has to be listed here.
  static void* operator new(std::size_t n) { return ::operator new(n); }
  static void* operator new(std::size_t n, const std::nothrow_t& t) noexcept { return ::operator new(n, t); }
  static void* operator new[](std::size_t n) { return ::operator new[](n); }
  static void* operator new(std::size_t, void* p) noexcept { return p; }
  static void operator delete(void* p) noexcept { ::operator delete(p); }
  static void operator delete(void* p, const std::nothrow_t&) noexcept { ::operator delete(p); }
  static void operator delete[](void* p) noexcept { ::operator delete[](p); }
  // Pairs with placement new and runs if the constructor throws; the memory belongs to the caller,
  // so nothing is released.
  static void operator delete(void*, void*) noexcept {}
};

static_assert(sizeof(TimeValue) == 4, "TimeValue is 32-bit");
static_assert(sizeof(Class_ID) == 8 && sizeof(Interface_ID) == 8, "ids are two 32-bit words");
