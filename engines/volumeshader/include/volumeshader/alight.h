// One point light emitted by a grid: the passes that turn emission into
// lights make them, the grid's light object samples them. Seven floats in
// this order; lists of them are stored and copied as plain records.
#pragma once

#include <type_traits>

#include "kutils/color.h"
#include "kutils/vector.h"

struct ALight {
  KUtils::Color color;
  KUtils::Vector position;
  float radius = 0.0f;
};

static_assert(sizeof(ALight) == 7 * sizeof(float), "an emitted light is seven floats");
static_assert(std::is_trivially_copyable<ALight>::value, "emitted lights are copied as plain records");
