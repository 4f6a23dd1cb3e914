// Where the scene tests find the host programs: the build's path is held by
// this one object of the library, not by every scene test that runs a host.
#include <string>

#include "scenetests/scenetests.h"

namespace scenetests {

std::string host(int year) { return std::string(KALOHOST_DIR) + "/kalohost" + std::to_string(year); }

}  // namespace scenetests
