/*
 * Names the calling thread, cut to 15 bytes because Linux rejects longer names outright.
 */
#include "kutils/threadname.h"

#include <pthread.h>

#include <cstring>

namespace KUtils {

void setThreadName(const char* name) {
  if (!name) return;
  char cut[16];
  std::strncpy(cut, name, sizeof(cut) - 1);
  cut[sizeof(cut) - 1] = 0;
  pthread_setname_np(pthread_self(), cut);
}

}  // namespace KUtils
