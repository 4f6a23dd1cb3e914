/*
 * Ties a pthread key to an object's lifetime; stored values get no destructor.
 */
#include "kutils/tls.h"

namespace KUtils {

TlsSlot::TlsSlot() : key(), valid(pthread_key_create(&key, nullptr) == 0) {}

TlsSlot::~TlsSlot() {
  if (valid) pthread_key_delete(key);
}

}  // namespace KUtils
