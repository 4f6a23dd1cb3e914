#include "materialscaffold/module.h"

namespace KaloMaterials {
namespace {
// Constant-initialised: descriptors take identifiers during static
// initialisation, before any dynamic initialiser of this file could run.
constinit int nextControlId = 100;
}  // namespace

int takeControlIds(int count) {
  const int first = nextControlId;
  nextControlId += count;
  return first;
}

}  // namespace KaloMaterials
