// The generated rollout of one tweak group: one row per tweak, a label
// with the tweak's caption and the controls of its kind bound to its
// parameters in the group's block (check box; edit boxes with spinners,
// one pair per component; a drop-down list for a tweak with options; a
// colour swatch; a map button; a text box), in dialog units of a rollout
// 217 wide. Rows start at y 4 and follow each other 12 apart; the rollout
// ends 10 below the last.
#pragma once

#include <string>
#include <vector>

#include "glsltweaks/tweakaccessor.h"
#include "glsltweaks/tweakinfo.h"
#include "win32/dlgtemplate.h"

class IParamBlock2;

namespace KaloTweaks {

constexpr int kRolloutWidth = 217;
constexpr DWORD kRolloutStyle = 0x50000044;

struct RolloutControl {
  int type;  // 0 text, 1 custom or button, 2 edit, 4 drop-down list
  std::u16string text, className;
  DWORD style;
  int x, y, cx, cy;
  int id;
};

// A drop-down list's tweak: picking entry k sets the tweak to option k.
struct ComboEntry {
  int controlId;
  IParamBlock2* block;
  TweakInfo* tweak;
  int tweakIndex;
  int groupIndex;
};

struct TweakRollout {
  std::u16string title;
  std::vector<RolloutControl> controls;
  int height = 0;
  std::vector<ComboEntry> combos;
  // The dialog template (DLGTEMPLATEEX bytes) of the rollout.
  std::vector<BYTE> templateBytes() const;
};

// Lines the layout writes for the debugger (a missing block, more tweaks
// than slots, a record of no kind), kept for whoever shows them.
std::vector<std::string>& rolloutDebugLines();

// Builds the rollout of group `groupIndex`; false (and a debug line) when
// its block is missing. At most `limit` rows; tweaks whose shader index is
// in `hidden` get none.
bool buildTweakRollout(TweakSet& group, IParamBlock2* block, int groupIndex, int limit, const std::vector<int>& hidden,
                       TweakRollout& out);

// Entry k of a drop-down list picked: the tweak takes option k through
// the script interface, with the rollout's own notification off. Nothing
// for an entry outside the list or without an interface.
void applyComboSelection(const ComboEntry& entry, int k, AbstractTweakAccessor* accessor);

// The label of the recent file at position k of the shader menu.
std::u16string recentFileLabel(const std::string& path, int k);

}  // namespace KaloTweaks
