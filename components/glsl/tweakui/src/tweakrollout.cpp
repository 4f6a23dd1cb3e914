/*
 * Lays out a tweak group as a flat list of controls, then turns that list into a dialog template.
 * buildTweakRollout fills the controls, the height and the combo entries; templateBytes reads the
 * controls and height, and applyComboSelection later uses a combo entry to set the picked option.
 * Problems met during layout go to one shared list of debug lines.
 */
#include "glsltweakui/tweakrollout.h"

#include <algorithm>
#include <cstdio>

#include "glsltweaks/mrulist.h"
#include "max/params/iparamb2.h"
#include "win32/text.h"

namespace KaloTweaks {

namespace {

constexpr int kFirstRowY = 4;
constexpr int kRowStep = 12;
constexpr int kRowHeight = 10;
constexpr int kBottomMargin = 10;
constexpr int kLabelX = 4;
constexpr DWORD kLabelStyle = 0x5000000C;

void debugLine(const char* format, const char* name, int a, int b = 0) {
  char buf[4096];
  // Text beyond the buffer is cut off. A format without a third placeholder ignores b.
  std::snprintf(buf, sizeof buf, format, name, a, b);
  rolloutDebugLines().emplace_back(buf);
}

void add(TweakRollout& r, int type, const char16_t* text, const char16_t* cls, DWORD style, int x, int y, int cx,
         int id) {
  r.controls.push_back(RolloutControl{type, text, cls, style, x, y, cx, kRowHeight, id});
}

}  // namespace

std::vector<std::string>& rolloutDebugLines() {
  static std::vector<std::string> lines;
  return lines;
}

bool buildTweakRollout(TweakSet& group, IParamBlock2* block, int groupIndex, int limit, const std::vector<int>& hidden,
                       TweakRollout& out) {
  out = TweakRollout();
  out.title = Utf8ToUtf16(group.name);
  if (!block) {
    debugLine("Invalid param block for node %s(%d)\n", group.name.c_str(), groupIndex);
    return false;
  }
  int n = static_cast<int>(group.tweaks.size());
  if (n > limit) {
    debugLine("Node %s has %d parameters at the maximum allowed %d\n", group.name.c_str(), n, limit);
    // The limit counts records of the group, before hidden or unknown ones are skipped, so fewer
    // rows than the limit can result. A negative limit gives none.
    n = std::max(limit, 0);
  }
  int y = kFirstRowY;
  for (int j = 0; j < n; j++) {
    // j stays the tweak's index in the group even when earlier tweaks are skipped, so control ids
    // and combo entries still refer to the right tweak. A skipped tweak leaves no gap, since y
    // moves on only after a finished row.
    TweakInfo& r = group.tweaks[static_cast<std::size_t>(j)];
    // -1 in the list marks a built-in the shader lacks, not a parameter.
    if (r.hideTag >= 0 && std::find(hidden.begin(), hidden.end(), r.hideTag) != hidden.end()) continue;
    const int kind = r.controlKind();
    if (kind < 0) {
      rolloutDebugLines().emplace_back("Unknown tweak record\n");
      continue;
    }
    // The label comes before its controls but its width depends on where they start, so it is
    // filled in at the end of the row. An index is kept because adding controls can move the
    // vector's elements.
    const std::size_t labelAt = out.controls.size();
    add(out, 0, Utf8ToUtf16(r.caption()).c_str(), u"", kLabelStyle, kLabelX, y, 0, 0xffff);
    int first = 0;
    if (kind == 0) {
      first = 205;
      add(out, 1, u"", u"", 0x50010003, first, y, 8, r.controlId(j, -1, 0, 0));
    } else if (kind <= 3 && r.hasOptions()) {
      first = 109;
      const int list = r.controlId(j, -1, 0, 2);
      add(out, 4, u"title", u"", 0x50010003, first, y, 108, list);
      r.readValue(block, j);
      // The entry points at the tweak inside the group, so the group must outlive the rollout's
      // combos and its tweaks must not be moved.
      out.combos.push_back(ComboEntry{list, block, &r, j, groupIndex});
    } else if (kind <= 3) {
      const int components = r.componentCount();
      // Each component takes 40 units, right-aligned. Three start at 217 - 120 = 97, with edits at
      // 97, 137 and 177 and spinners 30 further on; the label then gets 97 - 2 - 4 = 91.
      first = kRolloutWidth - 40 * components;
      for (int c = 0; c < components; c++) {
        const int x = first + 40 * c;
        add(out, 2, u"title", u"CustEdit", 0x50010000, x, y, 28, r.controlId(j, -1, c, 0));
        add(out, 1, u"title", u"SpinnerControl", 0x50000000, x + 30, y, 8, r.controlId(j, -1, c, 1));
      }
    } else if (kind == 4 || kind == 6) {
      first = 177;
      add(out, 1, u"title", u"ColorSwatch", 0x50000000, first, y, 38, r.controlId(j, -1, 0, 0));
    } else if (kind == 5) {
      first = 108;
      add(out, 1, u"", u"CustButton", 0x50010000, first, y, 107, r.controlId(j, -1, 0, 0));
    } else {
      first = 108;
      add(out, 2, u"title", u"CustEdit", 0x50010000, first, y, 107, r.controlId(j, -1, 0, 0));
    }
    out.controls[labelAt].cx = first - 2 - kLabelX;
    y += kRowStep;
  }
  // y is already one step past the last row here. Two rows leave it at 28, so the height is 28 -
  // 12 + 10 + 10 = 36; without rows it is 4 + 10 = 14.
  out.height = (y == kFirstRowY ? kFirstRowY : y - kRowStep + kRowHeight) + kBottomMargin;
  return true;
}

std::vector<BYTE> TweakRollout::templateBytes() const {
  win32::DialogTemplate t;
  t.style = kRolloutStyle;
  t.cx = static_cast<short>(kRolloutWidth);
  t.cy = static_cast<short>(height);
  t.title = title;
  t.pointSize = 8;
  t.typeface = u"MS Shell Dlg";
  for (const RolloutControl& c : controls) {
    win32::DialogItem item;
    item.style = c.style;
    item.x = static_cast<short>(c.x), item.y = static_cast<short>(c.y);
    item.cx = static_cast<short>(c.cx), item.cy = static_cast<short>(c.cy);
    item.id = static_cast<DWORD>(c.id);
    item.title = c.text;
    // A class named by the layout wins; the type decides just for controls without one, such as
    // the check box, which becomes a Button.
    if (!c.className.empty())
      item.className = c.className;
    else
      item.className = c.type == 0 ? u"Static" : c.type == 2 ? u"Edit" : c.type == 4 ? u"ComboBox" : u"Button";
    t.items.push_back(item);
  }
  return win32::BuildDialogTemplate(t);
}

void applyComboSelection(const ComboEntry& e, int k, AbstractTweakAccessor* accessor) {
  if (!accessor || !e.tweak || k < 0 || k >= static_cast<int>(e.tweak->options.size())) return;
  accessor->setNotifyUI(0);
  try {
    accessor->setTweakValue(e.tweakIndex, e.groupIndex, &e.tweak->options[static_cast<std::size_t>(k)].value);
  } catch (...) {
    accessor->setNotifyUI(1);
    throw;
  }
  accessor->setNotifyUI(1);
}

std::u16string recentFileLabel(const std::string& path, int k) { return Utf8ToUtf16(formatMRUMenuEntry(path, k)); }

}  // namespace KaloTweaks
