/*
 * Finds the image library's wrap mode for a name by scanning a fixed table of exact texts, so
 * "mirror" gives WrapMirror, while "Mirror" matches no row.
 */
#include "wrapmode.h"

namespace OSL_Kalo::detail {

OIIO::TextureOpt::Wrap decodeWrapMode(std::string_view name) {
  using Wrap = OIIO::TextureOpt::Wrap;
  static constexpr std::pair<std::string_view, Wrap> kModes[] = {
      {"default", OIIO::TextureOpt::WrapDefault},
      {"black", OIIO::TextureOpt::WrapBlack},
      {"clamp", OIIO::TextureOpt::WrapClamp},
      {"periodic", OIIO::TextureOpt::WrapPeriodic},
      {"mirror", OIIO::TextureOpt::WrapMirror},
      {"periodic_pow2", OIIO::TextureOpt::WrapPeriodicPow2},
      {"periodic_sharedborder", OIIO::TextureOpt::WrapPeriodicSharedBorder},
  };
  for (const auto& [text, mode] : kModes)
    if (name == text) return mode;
  // Unknown text gives the same value as "default", so a caller cannot tell them apart.
  return OIIO::TextureOpt::WrapDefault;
}

}  // namespace OSL_Kalo::detail
