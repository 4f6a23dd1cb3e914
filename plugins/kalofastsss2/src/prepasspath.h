// The per-frame name of a prepass illumination map file: the frame number
// as four digits ("%04i") before the name's extension, or at its end when
// it has none. A `\` in the name is a separator.
#pragma once

#include <string>

namespace KaloFastSSS2 {

// The longest path a map file may have, in bytes.
constexpr std::size_t kMaxPrepassPath = 511;

// The name for `frame`, or an empty text when the result would be longer
// than kMaxPrepassPath (a cut name would point at another file).
std::string framePrepassPath(const std::string& name, int frame);

}  // namespace KaloFastSSS2
