// Generated rollout templates and block-descriptor preparation.
#include "krender/pb2template.h"

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "krender/log.h"
#include "kutils/progress.h"
#include "max/core/classdesc.h"
#include "max/core/hostversion.h"
#include "win32/dlgtemplate.h"

namespace KUtils {

// Entry 0 is the starting caption addRow gives the map, material, node, bitmap and check buttons,
// so changing it changes all those rows.
const MCHAR* externShortcutTexts[3] = {u"None", u"M", u"m"};

Pb2ExtraControl::~Pb2ExtraControl() = default;

namespace {

// Window and control styles of the template.
constexpr DWORD kDialogStyle = 0x50000044;  // child, visible, 3D look, own font
constexpr DWORD kChild = 0x50000000;        // child, visible
constexpr DWORD kTabStop = 0x00010000;
constexpr DWORD kAutoCheckBox = 0x3;
constexpr DWORD kDropDownList = 0x3;
constexpr DWORD kVScroll = 0x00200000;
constexpr DWORD kAutoHScroll = 0x80;
constexpr short kRowHeight = 10;
// Rows are 10 units high and 12 apart, so two units stay free between them: the first three rows
// start at y = 4, 16 and 28.
constexpr short kRowStep = 12;

std::u16string labelOf(const ParamBlockDesc2& desc, const ParamDef& def) {
  if (def.local_name && desc.cd) {
    const MCHAR* s = desc.cd->GetRsrcString(def.local_name);
    if (s && *s) return s;
  }
  // A parameter without a display name shows its internal name.
  return def.int_name.str();
}

// Adds the child and visible bits to every style, so callers pass only what is particular to the
// control. Positions and sizes are narrowed to 16 bits, so they must fit a short.
win32::DialogItem item(const char16_t* cls, const std::u16string& title, DWORD style, int x, int y, int cx, int cy,
                       int id) {
  win32::DialogItem it;
  it.className = cls;
  it.title = title;
  it.style = kChild | style;
  it.x = short(x);
  it.y = short(y);
  it.cx = short(cx);
  it.cy = short(cy);
  it.id = DWORD(id);
  return it;
}

// The controls of one parameter row at height y; false when the row has no
// control of its own (nothing to show).
bool addRow(win32::DialogTemplate& t, const ParamBlockDesc2& desc, const ParamDef& def, const ParamUIDef& ui, int y,
            int width) {
  // Nothing has been added at this point, so the caller can leave y where it is and no gap
  // appears.
  if (ui.ctrl_ids.empty()) return false;
  int first = ui.ctrl_ids[0];
  // The label takes nine twentieths of the width and the control what remains. For width 217 that
  // gives labelW 97, x 105 and w 108, which leaves 4 units at the right edge.
  int labelW = width * 9 / 20;
  int x = labelW + 8;
  int w = width - x - 4;
  std::u16string label = labelOf(desc, def);
  switch (ui.ctrl_type) {
    case TYPE_SINGLECHEKBOX:
      t.items.push_back(item(u"Button", label, kTabStop | kAutoCheckBox, 4, y, width - 8, kRowHeight, first));
      return true;
    case TYPE_SPINNER: {
      // The label's id is derived from the control's by a fixed offset, so both can be found from
      // the parameter's first id.
      t.items.push_back(item(u"Static", label, 0, 4, y + 1, labelW, 8, first + Pb2TemplateGenerator::kLabelIdOffset));
      // With w 108 the field is 36 wide and the spinner sits at x + 37. With w 38 it shrinks to
      // 26, and the spinner still ends inside the row, at x + 34.
      int editW = w > 48 ? 36 : w - 12;
      t.items.push_back(item(u"CustEdit", u"", kTabStop | kAutoHScroll, x, y, editW, kRowHeight, first));
      // A parameter with one control id gets just the edit field.
      if (ui.ctrl_ids.size() > 1)
        t.items.push_back(item(u"SpinnerControl", u"", 0, x + editW + 1, y, 7, kRowHeight, ui.ctrl_ids[1]));
      return true;
    }
    case TYPE_INTLISTBOX:
      // A drop-down list: its height is the opened list's.
      t.items.push_back(item(u"Static", label, 0, 4, y + 1, labelW, 8, first + Pb2TemplateGenerator::kLabelIdOffset));
      t.items.push_back(item(u"ComboBox", u"", kTabStop | kVScroll | kDropDownList, x, y, w, 60, first));
      return true;
    case TYPE_COLORSWATCH:
    case TYPE_COLORSWATCH_FRGBA:
      t.items.push_back(item(u"Static", label, 0, 4, y + 1, labelW, 8, first + Pb2TemplateGenerator::kLabelIdOffset));
      t.items.push_back(item(u"ColorSwatch", u"", kTabStop, x, y, 36, kRowHeight, first));
      return true;
    case TYPE_TEXMAPBUTTON:
    case TYPE_MTLBUTTON:
    case TYPE_PICKNODEBUTTON:
    case TYPE_BITMAPBUTTON:
    case TYPE_CHECKBUTTON:
      t.items.push_back(item(u"Static", label, 0, 4, y + 1, labelW, 8, first + Pb2TemplateGenerator::kLabelIdOffset));
      t.items.push_back(item(u"CustButton", externShortcutTexts[0], kTabStop, x, y, w, kRowHeight, first));
      return true;
    case TYPE_FILEOPENBUTTON:
    case TYPE_FILESAVEBUTTON:
      t.items.push_back(item(u"Static", label, 0, 4, y + 1, labelW, 8, first + Pb2TemplateGenerator::kLabelIdOffset));
      t.items.push_back(item(u"CustButton", u"...", kTabStop, x, y, w, kRowHeight, first));
      return true;
    default:
      t.items.push_back(item(u"Static", label, 0, 4, y + 1, labelW, 8, first + Pb2TemplateGenerator::kLabelIdOffset));
      t.items.push_back(item(u"CustEdit", u"", kTabStop | kAutoHScroll, x, y, w, kRowHeight, first));
      return true;
  }
}

}  // namespace

// Stacks the parameter rows first and the extra controls below them; y runs through both loops and
// finally gives the dialog's height. The caller owns the result and hands it to
// ReleaseDlgTemplate.
DLGTEMPLATE* Pb2TemplateGenerator::GenerateTemplateFromDesc(ParamBlockDesc2* desc, MapID mapId, const MCHAR* title,
                                                            int width, Pb2ExtraControl** extra, int count) {
  if (!desc) return nullptr;
  if (width < 40) width = 40;
  win32::DialogTemplate t;
  t.style = kDialogStyle;
  t.title = title ? title : u"";
  t.pointSize = 8;
  t.typeface = u"MS Sans Serif";
  int y = 4;
  for (const ParamDef& def : desc->paramdefs) {
    const ParamUIDef* ui = def.UIFor(mapId);
    if (!ui) continue;
    if (addRow(t, *desc, def, *ui, y, width)) y += kRowStep;
  }
  for (int i = 0; i < count && extra; i++) {
    Pb2ExtraControl* c = extra[i];
    if (!c) continue;
    const MCHAR* cap = c->getCaption();
    std::u16string caption = cap ? cap : u"";
    switch (c->getKind()) {
      case Pb2ExtraControl::kStatus:
        t.items.push_back(item(u"Static", caption, 0, 4, y + 1, width - 8, 8, c->getId()));
        break;
      case Pb2ExtraControl::kCustButton:
        t.items.push_back(item(u"CustButton", caption, kTabStop, 4, y, width - 8, kRowHeight + 2, c->getId()));
        break;
      default:
        t.items.push_back(item(u"Button", caption, kTabStop, 4, y, width - 8, kRowHeight + 2, c->getId()));
        break;
    }
    y += kRowStep + 2;
  }
  t.cx = short(width);
  // Two parameter rows and one extra control move y from 4 to 42, so the dialog is 44 high.
  t.cy = short(y + 2);
  const DLGTEMPLATE* tmpl = win32::NewDialogTemplate(win32::BuildDialogTemplate(t));
  return const_cast<DLGTEMPLATE*>(tmpl);
}

DLGTEMPLATE* Pb2TemplateGenerator::GenerateTemplateEx(IParamBlock2* pblock, const MCHAR* title, int width,
                                                      Pb2ExtraControl** extra, int count, MapID mapId) {
  if (!pblock) return nullptr;
  return GenerateTemplateFromDesc(pblock->GetDesc(), mapId, title, width, extra, count);
}

DLGTEMPLATE* Pb2TemplateGenerator::GenerateTemplate(IParamBlock2* pblock, const MCHAR* title, int width) {
  return GenerateTemplateEx(pblock, title, width, nullptr, 0, 0);
}

DLGTEMPLATE* Pb2TemplateGenerator::GenerateTemplate(MapID mapId, IParamBlock2* pblock, const MCHAR* title, int width) {
  return GenerateTemplateEx(pblock, title, width, nullptr, 0, mapId);
}

void Pb2TemplateGenerator::ReleaseDlgTemplate(DLGTEMPLATE* tmpl) {
  if (tmpl) win32::ReleaseDialogTemplate(tmpl);
}

// Checks that no control id within one map belongs to two parameters, and returns 1 when that
// holds, 0 on a clash or a null descriptor. The answer is kept by the descriptor's address, so
// parameters added after the first call are not checked.
int initPBlockDesc(ParamBlockDesc2* desc) {
  if (!desc) return 0;
  static std::mutex lock;
  static std::map<const ParamBlockDesc2*, int> done;
  // Held through the scan as well, so two threads asking about one descriptor cannot both scan it
  // and log its clashes twice.
  std::lock_guard<std::mutex> g(lock);
  auto it = done.find(desc);
  if (it != done.end()) return it->second;
  int ok = 1;
  std::map<std::pair<MapID, int>, ParamID> seen;
  for (const ParamDef& def : desc->paramdefs)
    for (const ParamUIDef& ui : def.ui)
      for (int id : ui.ctrl_ids) {
        if (id == 0) continue;  // a list box's absent buttons
        // The map id is part of the key, so the same control id in maps 0 and 1 is no clash.
        auto key = std::make_pair(ui.map_id, id);
        auto found = seen.find(key);
        // An id repeated within one parameter is accepted. If parameters 3 and 5 both use id 1001,
        // the first owner stays in seen, so a later parameter 7 is reported against 3.
        if (found != seen.end() && found->second != def.ID) {
          if (ProgressCallback* log = getKaloProgressCallback())
            log->message(0, levelWarning, "Parameter block \"%s\": control id %d is used by parameters %d and %d",
                         desc->int_name.ToUTF8().c_str(), id, int(found->second), int(def.ID));
          ok = 0;
        } else {
          seen[key] = def.ID;
        }
      }
  done[desc] = ok;
  return ok;
}

}  // namespace KUtils
