#pragma once
// Geometry in scene descriptions (used by the description reader).
#include <nlohmann/json.hpp>

#include <string>

#include "kalohost/host.h"

namespace kalohost {
// Fills `mesh` from a "mesh" description; empty on success, otherwise what
// is wrong (and `mesh` is not to be used).
std::string MeshFromJson(const nlohmann::json& m, Mesh& mesh);
}  // namespace kalohost
