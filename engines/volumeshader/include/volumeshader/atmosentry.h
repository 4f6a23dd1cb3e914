// The host atmospheric's entry into the volume shader: one ray piece
// through every grid it holds, combined with the colour arriving from
// behind the piece.
#pragma once

#include "kutils/color.h"
#include "kutils/vector.h"
#include "volumeshader/volumeshader.h"

// The last steps of the entry: colour (from behind) filtered by the
// piece's opacity, plus its light L, whose ratio to the opacity is raised
// to `power` in every channel of non-zero opacity when the opacity sum is
// at least 1e-6.
void combineAtmosphere(KUtils::Color& colour, KUtils::Color light, const KUtils::Color& opacity, float power);

// start and end: the ray piece in the space the grid transforms map from.
// colour: on entry the colour arriving from end towards start, on return
// the colour leaving start; null for a transparency-only query. opacity:
// the piece's opacity per channel (starts at 0). selfQuery goes to the
// transparency-only integrator as its own-light flag. power: the exponent
// of the volume's colour relative to its opacity (1 leaves it). samples:
// the sampled colour form's count, 0 for the plain form.
// Answers 0 when the piece meets no grid, else 1 for a transparency-only
// query and the number of segments for a colour query.
int shadeAtmosphere(const KUtils::Vector& start, const KUtils::Vector& end, KUtils::Color* colour,
                    KUtils::Color& opacity, VolumeShader::Illuminator& illuminator, float time,
                    VolumeShader* const* shaders, int shaderCount, int selfQuery, float power, int samples);
