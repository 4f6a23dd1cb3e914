#pragma once
// The texture wrap modes by name, as the texture system's own decoder names
// them: only this one entry of the image library is needed here, and
// decoding it in place keeps the library (and what it loads in turn: the
// image formats, volume grids, geodata, a code generator) out of every
// process that loads the shading language.
#include <OpenImageIO/texture.h>

#include <string_view>
#include <utility>

namespace OSL_Kalo::detail {

// The mode of an exact lower-case name; Default for any other text.
OIIO::TextureOpt::Wrap decodeWrapMode(std::string_view name);

}  // namespace OSL_Kalo::detail
