#pragma once
// Host notifications: procedures registered for a code are called, in
// registration order, when the host broadcasts it.
#include "max/core/constants.h"

struct KMAX_API NotifyInfo {
  int intcode = 0;
  void* callParam = nullptr;
};
using NOTIFYPROC = void (*)(void* param, NotifyInfo* info);

KMAX_API int RegisterNotification(NOTIFYPROC proc, void* param, int code);
KMAX_API int UnRegisterNotification(NOTIFYPROC proc, void* param, int code);
KMAX_API int UnRegisterNotification(NOTIFYPROC proc, void* param);  // every code
// How many registrations with this parameter are live, over every code
// and procedure (the host's own bookkeeping; what is left behind by an
// object that forgot to unregister).
KMAX_API int CountNotifications(void* param);
KMAX_API void BroadcastNotification(int code, void* callParam = nullptr);
