#pragma once
// The colour of a correction rollout's header, derived from its parent's
// background (0xRRGGBB): brighter by 1.2 in HSV value, or dimmed to 0.8 of it
// for values above 0.8, never above 1.
namespace KFBCorrections {

int rolloutHeaderColor(int parentColor);

}  // namespace KFBCorrections
