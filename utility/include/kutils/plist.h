#pragma once
// The frame-buffer library's growable list of plain records (colour
// corrections, register records, layers, info tags, gradient nodes). The
// capacity grows by a fixed step, not by doubling; new storage is zero-filled;
// removal never shrinks it. Elements are addressed without a range check.
#include <cstring>
#include <new>
#include <type_traits>

template <class T>
class PList {
  static_assert(std::is_trivially_copyable_v<T>, "PList moves its elements as bytes");

 public:
  // The size hint is accepted and has no effect.
  PList(int sizeHint, int growStep) : storage(nullptr), capacity(0), used(0), step(growStep) { (void)sizeHint; }
  virtual ~PList() {
    delete[] storage;
    storage = nullptr;
    capacity = 0;
    used = 0;
  }
  PList(const PList&) = delete;
  PList& operator=(const PList&) = delete;

  virtual T* data() { return storage; }
  virtual int count() { return used; }

  int getCapacity() const { return capacity; }
  int getGrowStep() const { return step; }
  T& operator[](int i) { return storage[i]; }
  const T& operator[](int i) const { return storage[i]; }

  // Storage for exactly n elements, zero-filled, keeping the first ones that
  // fit; 0 releases it. False (nothing changed) when it cannot be had.
  bool setCapacity(int n) {
    if (n < 0) return false;
    if (n == 0) {
      delete[] storage;
      storage = nullptr;
      capacity = 0;
      used = 0;
      return true;
    }
    T* fresh = new (std::nothrow) T[n];
    if (!fresh) return false;
    std::memset(static_cast<void*>(fresh), 0, sizeof(T) * static_cast<size_t>(n));
    const int keep = used < n ? used : n;
    if (keep > 0) std::memcpy(static_cast<void*>(fresh), storage, sizeof(T) * static_cast<size_t>(keep));
    delete[] storage;
    storage = fresh;
    capacity = n;
    used = keep;
    return true;
  }

  bool append(const T& element) { return insert(used, element); }

  // 0 <= index <= count.
  bool insert(int index, const T& element) {
    if (index < 0 || index > used) return false;
    // The element may live in the storage that growing frees or that the
    // shift below moves.
    const T copy = element;
    if (used >= capacity && !setCapacity(used + (step > 0 ? step : 1))) return false;
    if (index < used)
      std::memmove(static_cast<void*>(storage + index + 1), storage + index,
                   sizeof(T) * static_cast<size_t>(used - index));
    storage[index] = copy;
    used++;
    return true;
  }

  // 0 <= index < count.
  bool remove(int index) {
    if (index < 0 || index >= used) return false;
    if (index + 1 < used)
      std::memmove(static_cast<void*>(storage + index), storage + index + 1,
                   sizeof(T) * static_cast<size_t>(used - index - 1));
    used--;
    return true;
  }

  // Count 0; the storage stays.
  void empty() { used = 0; }

 private:
  T* storage;
  int capacity;
  int used;
  int step;
};
