#pragma once
// The string-picking dialog of the renderer's host plug-in: a modal dialog
// titled `title` listing `offered`, several of which the user may select;
// OK hands the selected names back in list order.
#include <vector>

#include "krender/api.h"
#include "max/core/strings.h"
#include "win32/types.h"

namespace KUtils {

// Ids of the dialog's controls.
constexpr int kPickStringsList = 1000;

// True when the user pressed OK (`chosen` then holds the selection, maybe
// empty); false on Cancel or when the dialog cannot be shown (`chosen`
// left empty).
KRENDER_API bool showPickStringsDlg(HWND parent, const MCHAR* title, const std::vector<MSTR>& offered,
                                    std::vector<MSTR>& chosen);

}  // namespace KUtils
