#pragma once
// The viewport a pick-mode click happens in. The pick mode's own calls get
// no view from ClickNode; a click made with ClickNodeInView is in `view` at
// window point `m`, and during it ClickView answers them (else null).
#include "max/core/maths.h"
#include "max/core/maxtypes.h"

class INode;
class ViewExp;

KMAX_API BOOL ClickNodeInView(INode* node, ViewExp* view, IPoint2 m);
KMAX_API ViewExp* ClickView(IPoint2* m = nullptr);
