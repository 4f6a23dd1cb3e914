// The deliverable's process-wide state: the worker pool, the notifications
// it registered and the grid-import libraries' folder.
#pragma once

#include <string>
#include <vector>

#include "max/core/notify.h"

namespace KUtils {
class ThreadManager;
}

namespace KaloVolumeGridPlugin {

// The pool the library owns from initialisation to shutdown (null outside).
KUtils::ThreadManager*& workerPool();

// The notifications registered at initialisation, in their order.
struct Registration {
  int code;
  NOTIFYPROC proc;
};
const std::vector<Registration>& notificationTable();

// The folder the grid-import libraries are loaded from: the module's own
// (a test may name another before initialisation).
std::string& gridImportFolder();

// The folder of this module's file, as it was at initialisation (empty
// when it cannot be told).
std::string moduleFolder();

// The host year this module was built for.
int buildHostYear();

}  // namespace KaloVolumeGridPlugin
