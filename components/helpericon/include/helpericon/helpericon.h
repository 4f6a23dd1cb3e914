#pragma once
// The shared viewport icon of the geometry helpers without geometry of
// their own: a 80-unit square with its diagonals and a 40-unit arrow up its
// normal, kept at one size on screen, with an optional label.
#include <functional>
#include <vector>

#include "max/core/maths.h"
#include "max/core/maxtypes.h"
#include "max/core/strings.h"

class GraphicsWindow;
class INode;
class ViewExp;
class IPoint2;

namespace HelperIcon {

// The segments in object space, two points each, in drawing order: the
// square's edges, its diagonals, the stem and the arrow head.
const std::vector<Point3>& segments();

// The node's object transform without its scale, scaled so that the icon
// keeps its screen size in this viewport.
Matrix3 iconTransform(TimeValue t, INode* node, ViewExp* vpt);

// Draws the icon (and the label when showLabel) in the node's colour:
// the selection colour when selected, the freeze colour when frozen or
// `dimmed`. With stopAtHit a picking window stops at the first hit.
void draw(TimeValue t, INode* node, ViewExp* vpt, const MCHAR* label, bool showLabel, bool dimmed, bool stopAtHit);
// Display's and HitTest's answers.
int display(TimeValue t, INode* node, ViewExp* vpt, const MCHAR* label, bool showLabel);
int hitTest(TimeValue t, INode* node, int type, int crossing, int flags, IPoint2* p, ViewExp* vpt, const MCHAR* label,
            bool showLabel);

// A viewport pick through a drawing: the viewport's window picks in the
// region around p while draw runs. With windowHitsAll a window region that
// is not crossing answers 1 (the host found the object's box inside it).
int pickDrawing(int type, int crossing, IPoint2* p, ViewExp* vpt, bool windowHitsAll,
                const std::function<void()>& draw);

// A label centred on the window position of the window transform's origin
// (half its text extent taken off, in whole pixels): black, then white one
// pixel up and to the left.
void drawLabel(GraphicsWindow* gw, const MCHAR* label);
// Widens a world box around p by the label's margin: the viewport's screen
// scale at p / 360 times half the larger of the label's text width and
// height, on every axis.
void addLabelMargin(ViewExp* vpt, const Point3& p, const MCHAR* label, Box3& box);

// (-40, -40, 0) to (40, 40, 40).
void localBox(Box3& box);
// The local box under the icon transform, widened by the label's margin.
void worldBox(TimeValue t, INode* node, ViewExp* vpt, const MCHAR* label, Box3& box);

}  // namespace HelperIcon
