#pragma once
// One thread-local storage slot: each thread sees its own pointer value,
// null until it stores one.
#include <pthread.h>

#include <cstdint>

namespace KUtils {

class TlsSlot {
 public:
  TlsSlot();
  ~TlsSlot();
  TlsSlot(const TlsSlot&) = delete;
  TlsSlot& operator=(const TlsSlot&) = delete;

  // False when the system had no slot left; the slot then reads null and
  // stores nothing.
  bool isValid() const { return valid; }
  void* getValue() const { return valid ? pthread_getspecific(key) : nullptr; }
  bool setValue(void* value) { return valid && pthread_setspecific(key, value) == 0; }

 private:
  pthread_key_t key;
  bool valid;
};

}  // namespace KUtils
