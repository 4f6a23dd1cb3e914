// The host operations the renderer's plug-in lends the render elements of
// other deliverables: their enable switch (parameter 0 of the element's
// block, at time 0), the renderer's enable query and the settings dialog,
// a rollout generated from the element's block.
#pragma once

#include "krender/api.h"
#include "max/render/renderelement.h"

namespace KUtils {

KRENDER_API void renderElementSetEnabled(IParamBlock2* pb, BOOL on);
// 1 when the block has no parameter 0.
KRENDER_API BOOL renderElementIsEnabled(IParamBlock2* pb);
// The dialog of `element`, whose block is reference 0: map 0 of the block in
// a rollout titled `title`, generated from the block.
KRENDER_API IRenderElementParamDlg* renderElementCreateParamDialog(IRenderElement* element, const MCHAR* title);

}  // namespace KUtils
