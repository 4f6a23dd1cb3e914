// The menu of the general rollout's shader-file button: clear, reset and
// reload the shader, open its folder, edit it, open it in the quick
// shader editor, and the recently used files.
#pragma once

#include "glsltweaks/glsltweakstore.h"
#include "glsltweaks/mrulist.h"
#include "win32/types.h"

namespace KaloTweaks {

namespace shadercmd {
enum : UINT {
  reload = 40002,
  clear = 40003,
  openFolder = 40004,
  openInEditor = 40005,
  openInQuickShader = 40014,
  reset = 40015,
  recentFiles = 40016,
  clearHistory = 40017,
  firstRecent = 40018,
};
}

// The shader-file button's id among the general rollout's controls.
constexpr int kShaderFileButton = 9001;

// Shows the menu for `control` at the screen point, owned by the control's
// parent, and carries out the command picked; answers it (0: none).
// Choosing a recent file writes it into the shader-file parameter, whose
// change loads it.
UINT showShaderMenu(GlslTweakStore& store, HWND control, int x, int y);

// The recently used files' submenu of a shader-file menu: one entry per
// file of `recent` (commands from firstRecent on), then "&Clear History".
HMENU makeRecentFilesMenu(MRUList& recent, UINT firstRecent, UINT clearHistory);

}  // namespace KaloTweaks
