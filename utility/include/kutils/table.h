#pragma once
// Growable table: the collection type that crosses the renderer interfaces.
// Storage is an array-new array, so element types with constructors are
// constructed for the whole capacity and destroyed only when the storage is
// freed; element types with their own heap operators (the host's strings)
// get their storage from that heap. No locking.
#include <climits>
#include <cstring>
#include <type_traits>
#include <utility>

namespace KUtils {

template <class T, int N = 100>
class Table {
 public:
  explicit Table(int growthStep = N) : m_count(0), m_growthStep(growthStep), m_capacity(0), m_storage(nullptr) {}
  Table(const Table& other) : Table(other.m_growthStep) { copyFrom(other); }
  Table(Table&& other) noexcept : Table(other.m_growthStep) { swap(other); }
  ~Table() { freeMem(); }

  Table& operator=(const Table& other) {
    if (this != &other) {
      Table copy(other);
      swap(copy);
    }
    return *this;
  }
  Table& operator=(Table&& other) noexcept {
    if (this != &other) {
      freeMem();
      swap(other);
    }
    return *this;
  }

  // Makes room for n elements and sets the count to n. Capacity never
  // shrinks; a lower count keeps the storage and its elements.
  void setCount(int n, bool exact = false) {
    if (n < 0) n = 0;
    if (n > m_capacity) reallocate(grownCapacity(n, exact));
    m_count = n;
  }

  T& newElement() {
    setCount(m_count + 1, false);
    return m_storage[m_count - 1];
  }

  void append(const T& value) {
    if (m_count < m_capacity) {
      m_storage[m_count++] = value;
      return;
    }
    // The value may live in the storage that growing frees.
    T keep(value);
    setCount(m_count + 1, false);
    m_storage[m_count - 1] = std::move(keep);
  }

  T& operator[](int i) { return m_storage[i]; }
  const T& operator[](int i) const { return m_storage[i]; }

  // Index of the first element equal to value, -1 when none is.
  int find(const T& value) const {
    for (int i = 0; i < m_count; i++)
      if (m_storage[i] == value) return i;
    return -1;
  }

  void swap(Table& other) noexcept {
    std::swap(m_count, other.m_count);
    std::swap(m_growthStep, other.m_growthStep);
    std::swap(m_capacity, other.m_capacity);
    std::swap(m_storage, other.m_storage);
  }

  // Destroys every element of the storage and frees it.
  void freeMem() {
    m_count = 0;
    m_capacity = 0;
    delete[] m_storage;
    m_storage = nullptr;
  }

  int count() const { return m_count; }
  int capacity() const { return m_capacity; }
  int growthStep() const { return m_growthStep; }
  T* data() { return m_storage; }
  const T* data() const { return m_storage; }
  T* begin() { return m_storage; }
  T* end() { return m_storage + m_count; }
  const T* begin() const { return m_storage; }
  const T* end() const { return m_storage + m_count; }

 private:
  int grownCapacity(int n, bool exact) const {
    long long cap;
    if (exact)
      cap = n;
    else if (m_growthStep >= 1)
      cap = static_cast<long long>(n) - n % m_growthStep + m_growthStep;
    else if (m_capacity < 1)
      cap = n;
    else
      for (cap = m_capacity; cap < n; cap *= 2) {
      }
    // A step past the largest count would overflow: fit the request exactly.
    return cap > INT_MAX ? n : static_cast<int>(cap);
  }

  void reallocate(int capacity) {
    T* fresh = new T[capacity];
    if constexpr (std::is_trivially_copyable_v<T>) {
      if (m_count > 0) std::memcpy(static_cast<void*>(fresh), m_storage, sizeof(T) * m_count);
    } else {
      for (int i = 0; i < m_count; i++) fresh[i] = std::move(m_storage[i]);
    }
    delete[] m_storage;
    m_storage = fresh;
    m_capacity = capacity;
  }

  void copyFrom(const Table& other) {
    if (other.m_count == 0) return;
    setCount(other.m_count, true);
    for (int i = 0; i < m_count; i++) m_storage[i] = other.m_storage[i];
  }

  int m_count;
  int m_growthStep;
  int m_capacity;
  T* m_storage;
};

}  // namespace KUtils
