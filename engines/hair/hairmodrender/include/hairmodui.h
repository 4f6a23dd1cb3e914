// What the hair modifiers and their temporary geometry objects show the
// user: the modifier's rollout in the command panel, generated from its
// settings block, and the geometry object's viewport icon, a square that
// keeps its size on screen, drawn and hit-tested through the viewport's
// graphics window.
#pragma once

#include "max/core/maths.h"

class INode;
class IObjParam;
class IParamBlock2;
class IParamMap2;
class ViewExp;
class GraphicsWindow;

namespace KUtils {

// The rollout of a modifier's settings block (map 0) in the command panel
// under `category`; none when it cannot be made.
IParamMap2* openHairModRollout(IParamBlock2* pb, IObjParam* ip, int category);
// Closes it (none: nothing) and forgets it.
void closeHairModRollout(IParamMap2*& map);

// Half the icon's side, in the units the viewport's icon scale multiplies.
constexpr float kHairModIconHalfSide = 20.0f;
// The icon's placement: the node's transform without scale, the square
// scaled to keep its size on screen.
Matrix3 hairModIconTransform(TimeValue t, INode* node, ViewExp* vpt);
// The colour the icon is drawn in: frozen, selected or the wire colour.
Point3 hairModIconColor(INode* node);
// Draws the icon (two shaded triangles); answers 0.
int displayHairModIcon(TimeValue t, INode* node, ViewExp* vpt);
// Whether the icon meets the host's hit region (grown by 4 pixels).
int hitTestHairModIcon(TimeValue t, INode* node, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt);
// The icon's box in object space (scaled as drawn in `vpt`; unscaled
// without one).
Box3 hairModIconBox(TimeValue t, INode* node, ViewExp* vpt);

}  // namespace KUtils
