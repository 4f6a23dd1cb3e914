#pragma once
// The host texture that modulates the summed field at a point (never one
// particle's contribution).
#include "kmetaball/records.h"
#include "kutils/vector.h"

namespace KUtils {
class KaloContext;
}

namespace KMetaball {

// The field value v after the texture: clamped to clampLevel when
// "clamp_field" is on, then multiplied by (operation 0) or added to
// (operation 1) the texture value times "texture_muiltiplier".
float applyFieldTexture(KUtils::KaloContext* sc, const MetaballSystemParams& params, const KUtils::Vector& point,
                        float value);

// The map's mono value at a world point (already shifted back by the frame's
// origin); 0 without a map.
float evalFieldTexture(const MetaballTextureRef* record, KUtils::KaloContext* sc, const KUtils::Vector& point,
                       double time);

}  // namespace KMetaball
