#pragma once
// Render descriptions: the scene description with a "render" section (see
// the render command). Its values are read through checked readers whose
// refusals name the key; the section's geometry, camera and lights become
// host objects and nodes of the description before the scene is built.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "kalohost/host.h"
#include "kutils/color.h"
#include "kutils/vector.h"

namespace kalohost {

// A JSON text parsed, or why not: the line and column (both from 1) of
// the first fault and what the parser found or expected there.
std::string ParseDescription(const std::string& text, nlohmann::json& out);

// What a reader refuses, in words that name the key.
struct DescriptionError {
  std::string what;
};

namespace description {
// Each returns `def` when the key is absent and throws DescriptionError
// when its value is of another kind or outside [lo, hi].
KUtils::Vector vec(const nlohmann::json& j, const char* key, const KUtils::Vector& def);
KUtils::Color col(const nlohmann::json& j, const char* key, const KUtils::Color& def);
double num(const nlohmann::json& j, const char* key, double def, double lo, double hi);
int integer(const nlohmann::json& j, const char* key, int def, int lo, int hi);
bool flag(const nlohmann::json& j, const char* key, bool def);
// A section that must be an object when it is there (an empty one when not).
const nlohmann::json& section(const nlohmann::json& j, const char* key, const char* what);
}  // namespace description

// The names of the camera and its target nodes a render section makes.
extern const char* const kRenderCameraName;
extern const char* const kRenderCameraTargetName;

// Builds `scene` from a render description: its own objects and nodes and
// those its "render" section's geometry, camera (unless the section names
// a camera node) and lights become, which `doc` gains. Empty on success,
// else the reason; `lights` gets the names of the light nodes made, in the
// section's order, for the renderer to check. `doc` must be an object with
// an object "render".
std::string BuildRenderScene(Scene& scene, nlohmann::json& doc, std::vector<std::string>& lights);

}  // namespace kalohost
