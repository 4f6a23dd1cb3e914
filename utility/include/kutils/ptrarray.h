#pragma once
// Shared arrays and owned pointers. PtrArray copies share one array through
// a RefCounter that frees it with the last sharer; there is no copy on write,
// so a change to an element is seen by every sharer. Counts are plain
// integers: a set of sharing arrays belongs to one thread at a time.
#include <type_traits>

namespace KUtils {

template <class T>
class RefCounter {
 public:
  RefCounter() : refCount(1) {}
  RefCounter(const RefCounter&) = delete;
  RefCounter& operator=(const RefCounter&) = delete;

  virtual T* allocate(int n) { return new T[n > 0 ? n : 0]; }
  // Frees an array from allocate; null is allowed.
  virtual void freeArray(T* array) { delete[] array; }
  virtual void deleteThis() { delete this; }

  int refCount;

 protected:
  virtual ~RefCounter() {}
};

template <class T>
class PtrArray {
 public:
  PtrArray() : elements(nullptr), owner(nullptr), n(0) {}
  PtrArray(const PtrArray& other) : elements(other.elements), owner(other.owner), n(other.n) {
    if (owner) owner->refCount++;
  }
  ~PtrArray() { freeMem(); }

  PtrArray& operator=(const PtrArray& other) {
    if (this == &other || (owner && owner == other.owner)) return *this;
    freeMem();
    elements = other.elements;
    owner = other.owner;
    n = other.n;
    if (owner) owner->refCount++;
    return *this;
  }

  // A fresh array of n elements with a counter of its own; a shared array
  // held before is released first.
  T* create(int count) {
    freeMem();
    RefCounter<T>* counter = new RefCounter<T>();
    elements = counter->allocate(count);
    owner = counter;
    n = count > 0 ? count : 0;
    return elements;
  }

  // Drops this array's share; the last sharer frees the elements and the
  // counter.
  void freeMem() {
    if (owner) {
      RefCounter<T>* counter = owner;
      if (--counter->refCount < 1) {
        counter->freeArray(elements);
        counter->deleteThis();
      }
    }
    elements = nullptr;
    owner = nullptr;
    n = 0;
  }

  bool operator!() const { return elements == nullptr; }

  T& operator[](int i) const { return elements[i]; }
  T* get() const { return elements; }
  int count() const { return n; }
  const RefCounter<T>* getOwner() const { return owner; }

 private:
  T* elements;
  RefCounter<T>* owner;
  int n;
};

// A table of owned object pointers; null entries are allowed.
template <class T>
class OwnedPtrArray {
 public:
  OwnedPtrArray() : items(nullptr), n(0) {}
  OwnedPtrArray(const OwnedPtrArray&) = delete;
  OwnedPtrArray& operator=(const OwnedPtrArray&) = delete;
  ~OwnedPtrArray() { freeMem(); }

  // Frees what is held and makes count null entries.
  void create(int count) {
    freeMem();
    if (count <= 0) return;
    items = new T*[count]();
    n = count;
  }

  // Deletes every entry that is set, then the table.
  void freeMem() {
    for (int i = 0; i < n; i++) delete items[i];
    delete[] items;
    items = nullptr;
    n = 0;
  }

  T*& operator[](int i) { return items[i]; }
  T* operator[](int i) const { return items[i]; }
  int count() const { return n; }

 private:
  T** items;
  int n;
};

// Deletes the object an owning pointer holds (its destructor runs) and clears
// the pointer.
template <class T>
void deleteOwnedObject(T*& p) {
  T* object = p;
  p = nullptr;
  delete object;
}

// Clears an owning pointer to a plain record first, then frees the record.
template <class T>
void releaseOwnedPointer(T*& p) {
  static_assert(std::is_trivially_destructible_v<T>, "plain records only");
  if (!p) return;
  T* record = p;
  p = nullptr;
  delete record;
}

}  // namespace KUtils
