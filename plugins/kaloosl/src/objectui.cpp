// What the OSL texture and material do for the material editor and for
// scripts: the parameter dialog, the general rollout's file button, output
// lists and enabled states, the shader menu, the export button, the tweak
// store lookup and the script interface's descriptors.
#include <algorithm>

#include "glsltweaks/mrulist.h"
#include "glsltweakui/shadermenu.h"
#include "kutils/pathtext.h"
#include "max/core/interface.h"
#include "max/params/iparamm2.h"
#include "oslplugin.h"
#include "paramdlg.h"
#include "win32/commdlg.h"
#include "win32/menu.h"
#include "win32/ui.h"

namespace KaloOSLPlugin {

namespace {

namespace menucmd {
// The ids TrackPopupMenu returns. Recent file i has the id recentFiles + i, so recentFiles has to
// stay the highest: a command placed above 40017 would be taken for a file.
enum : UINT {
  reload = 40002,
  clear = 40003,
  openFolder = 40004,
  reset = 40005,
  openInEditor = 40014,
  clearHistory = 40016,
  recentFiles = 40017,  // the history item, and the first recent file
};
}

// The property is taken out before the descriptor is added to the class, so the published list
// does not show it.
void buildAccessorDesc(FPInterfaceDesc& d, ClassDesc2* cd) {
  KaloTweaks::initTweakAccessorDesc(d, cd);
  // The quick-shader switch is dispatched (ids 10 and 11) but not published.
  d.props.erase(std::remove_if(d.props.begin(), d.props.end(),
                               [](const FPPropDef& p) { return p.internal_name == MSTR(u"useQuickShader"); }),
                d.props.end());
  cd->AddInterface(&d);
}

}  // namespace

// The comma expression initialises a static, so the descriptor is filled and registered once, on
// the first call. It also hands its address to the accessor template for textures, whose argument
// is 1; materials use 0.
FPInterfaceDesc* texAccessorDesc() {
  static FPInterfaceDesc d;
  static const bool built =
      (buildAccessorDesc(d, texClassDesc()), KaloTweaks::TweakAccessor<1>::descriptor() = &d, true);
  (void)built;
  return &d;
}

FPInterfaceDesc* mtlAccessorDesc() {
  static FPInterfaceDesc d;
  static const bool built =
      (buildAccessorDesc(d, mtlClassDesc()), KaloTweaks::TweakAccessor<0>::descriptor() = &d, true);
  (void)built;
  return &d;
}

namespace {
// Runs both builders while the library loads, before an object can be asked for its script
// interface. The class descriptors they need are function-local statics, so the order in which
// source files initialise does not matter.
[[maybe_unused]] const bool kAccessorsBuilt = (texAccessorDesc(), mtlAccessorDesc(), true);
}  // namespace

// The class id is compared before the cast, as static_cast checks nothing itself. Null and objects
// of other classes give null.
KaloTweaks::MtlTweaks* tweaksOf(ReferenceTarget* object) {
  if (!object) return nullptr;
  const Class_ID id = object->ClassID();
  if (id == KaloOSLTex::kClassID) return static_cast<KaloOSLTex*>(object);
  if (id == KaloOSLMtl::kClassID) return static_cast<KaloOSLMtl*>(object);
  return nullptr;
}

template <class Base, int IsTex>
ParamDlg* SkeletonTexmap<Base, IsTex>::CreateParamDlg(HWND editor, IMtlParams* imp) {
  // No UVGen dialog: the host's standard UVGen shows none of its own.
  return new OSLParamDlg(this, editor, imp);
}

// Brings the open general rollout in line with the object: file name, output lists and enabled
// states. With the rollout closed it returns before touching a parameter.
template <class Base, int IsTex>
void SkeletonTexmap<Base, IsTex>::refreshMainRollout() {
  if (!pblock) return;
  IParamMap2* map = pblock->GetMap(0);
  HWND w = map ? map->GetHWnd() : nullptr;
  if (!w) return;
  // The file button's dialog starts at the file this object last loaded,
  // also after a clear. The definition is the class's, so only the object
  // on screen sets it: a script loading into another object leaves it.
  pblock->GetDesc()->GetParamDef(kShaderFile).init_file = MSTR::FromUTF8(lastLoadedPath);
  const std::string path = shaderPath();
  const std::size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  map->SetText(kShaderFile, name.empty() ? u"None" : MSTR::FromUTF8(name).data());
  EnableWindow(GetDlgItem(w, kShaderFileButton), getUseQuickShader() == 0);
  // Fills one output list. Row 0 is the word for no choice, so output k sits in row k + 1 and
  // index -1 selects row 0; with index 2 the parameter becomes 3.
  auto fill = [&](int list, const std::vector<std::string>& names, const char16_t* none, int index, ParamID param,
                  ParamID valueParam) {
    HWND c = GetDlgItem(w, list);
    if (!c) return;
    SendMessageW(c, CB_RESETCONTENT, 0, 0);
    SendMessageW(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(none));
    for (const std::string& n : names)
      SendMessageW(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(MSTR::FromUTF8(n).data()));
    // The selection has to be set before the parameter. Changing the parameter can call
    // selectOutput through NotifyRefChanged, and that reads the row back from this list; an
    // unselected list would reset the choice to none.
    SendMessageW(c, CB_SETCURSEL, static_cast<WPARAM>(index + 1), 0);
    const MSTR selected = index >= 0 && index < static_cast<int>(names.size())
                              ? MSTR::FromUTF8(names[static_cast<std::size_t>(index)])
                              : MSTR(none);
    pblock->SetValue(param, 0, index + 1);
    pblock->SetValue(valueParam, 0, selected.data());
  };
  if (IsTex) {
    fill(kColourOutputList, parameters.colourOutputs, u"None", colourIndex, kColorOutput, kColorOutputValue);
    fill(kAlphaOutputList, parameters.alphaOutputs, u"None", alphaIndex, kAlphaOutput, kAlphaOutputValue);
  } else {
    fill(kClosureOutputList, parameters.closureOutputs, u"Ci", closureIndex, kClosureOutput, kClosureOutputValue);
  }
  map->Enable(kClampLimit, pblock->GetInt(kClampResult, 0) != 0);
  // Only .osl sources (kind 2) that have compiled text can be exported.
  EnableWindow(GetDlgItem(w, kExportButton), shaderKind() == 2 && !compiledText().empty());
}

// Takes the row chosen in a list over into the object's index and output name. It writes only the
// name parameter back, which NotifyRefChanged does not answer with another selection, so the two
// do not call each other in circles.
template <class Base, int IsTex>
void SkeletonTexmap<Base, IsTex>::selectOutput(int list) {
  IParamMap2* map = pblock ? pblock->GetMap(0) : nullptr;
  HWND c = map && map->GetHWnd() ? GetDlgItem(map->GetHWnd(), list) : nullptr;
  if (!c) return;
  // Undoes the row offset: row 0 gives -1. A list without a selection answers -1, which becomes -2
  // and counts as none as well.
  const int k = static_cast<int>(SendMessageW(c, CB_GETCURSEL, 0, 0)) - 1;
  const bool closure = list == kClosureOutputList;
  const std::vector<std::string>& names = list == kColourOutputList  ? parameters.colourOutputs
                                          : list == kAlphaOutputList ? parameters.alphaOutputs
                                                                     : parameters.closureOutputs;
  int& index = list == kColourOutputList ? colourIndex : list == kAlphaOutputList ? alphaIndex : closureIndex;
  std::string& output = list == kColourOutputList  ? colourOutput
                        : list == kAlphaOutputList ? alphaOutput
                                                   : closureOutput;
  const bool none = k < 0 || k >= static_cast<int>(names.size());
  index = none ? -1 : k;
  output = none ? std::string() : names[static_cast<std::size_t>(k)];
  const MSTR text = none ? MSTR(closure ? u"Ci" : u"None") : MSTR::FromUTF8(output);
  const ParamID valueParam = list == kColourOutputList  ? kColorOutputValue
                             : list == kAlphaOutputList ? kAlphaOutputValue
                                                        : kClosureOutputValue;
  pblock->SetValue(valueParam, 0, text.data());
}

template <class Base, int IsTex>
void SkeletonTexmap<Base, IsTex>::exportShaderWithDialog() {
  // Zeroed because the dialog reads this buffer as the suggested file name before it writes the
  // answer there.
  WCHAR file[260] = {};
  OPENFILENAMEW ofn;
  // Pairs of label and pattern, each ended by a null. The list must end with two, and the
  // literal's own terminator is the second.
  ofn.lpstrFilter = u"OSL object code (*.oso)\0*.oso\0All Files (*.*)\0*.*\0";
  ofn.lpstrFile = file;
  ofn.nMaxFile = 260;
  ofn.lpstrDefExt = u"oso";
  ofn.Flags = OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_EXPLORER | OFN_ENABLESIZING;
  if (!GetSaveFileNameW(&ofn)) return;
  std::string path = MSTR(file).ToUTF8();
  KUtils::useSlashes(path);
  const std::string text = exportCompiledShader(path);
  MessageBoxW(nullptr, MSTR::FromUTF8(text).data(), u"Save", MB_ICONINFORMATION);
}

// Builds the menu for the current state, waits for a choice and carries it out. With the quick
// shader on, the items that act on the file are greyed, while opening the file or its folder stays
// possible.
template <class Base, int IsTex>
void SkeletonTexmap<Base, IsTex>::showShaderMenu(HWND control, int x, int y) {
  const bool shader = shaderKind() != 0;
  const bool quick = getUseQuickShader() != 0;
  const UINT fileItems = shader && !quick ? MF_STRING : MF_GRAYED;
  const UINT openItems = shader ? MF_STRING : MF_GRAYED;

  KaloTweaks::MRUList& recent = KaloTweaks::getMRUList();
  // Counted once, so the range test below fits the menu that was shown.
  const int recentCount = recent.count();
  HMENU history = KaloTweaks::makeRecentFilesMenu(recent, menucmd::recentFiles, menucmd::clearHistory);

  HMENU menu = CreatePopupMenu();
  AppendMenuW(menu, fileItems, menucmd::clear, u"&Clear");
  AppendMenuW(menu, fileItems, menucmd::reset, u"&Reset");
  AppendMenuW(menu, fileItems, menucmd::reload, u"Re&load");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, openItems, menucmd::openFolder, u"&Open Containing Folder");
  AppendMenuW(menu, openItems, menucmd::openInEditor, u"Open in &External Editor");
  AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(menu, MF_POPUP | (recentCount > 0 && !quick ? MF_STRING : MF_GRAYED), reinterpret_cast<UINT_PTR>(history),
              u"Recent &Files");

  // TPM_RETURNCMD makes the call return the chosen id. A cancelled menu returns 0, which matches
  // no case and fails the range test under default.
  const UINT command = static_cast<UINT>(
      TrackPopupMenu(menu, TPM_RIGHTBUTTON | TPM_RETURNCMD, x, y, 0, control ? GetParent(control) : nullptr, nullptr));
  // Destroys the history submenu too, since it was attached as a popup.
  DestroyMenu(menu);

  switch (command) {
    // Reload keeps the user's tweak values; reset takes the shader's defaults.
    case menucmd::reload: reloadShader(true); break;
    case menucmd::reset: reloadShader(false); break;
    case menucmd::clear:
      forgetShader();
      clearShader(0);
      break;
    case menucmd::openFolder: openContainingFolder(); break;
    case menucmd::openInEditor: openInExternalEditor(); break;
    case menucmd::clearHistory: recent.clear(); break;
    default:
      if (command >= menucmd::recentFiles && command < menucmd::recentFiles + static_cast<UINT>(recentCount) &&
          pblock) {
        // Held as a string of its own, because the load started by the next line adds to this same
        // list. Id 40019 picks entry 2.
        const std::string chosen = recent.at(static_cast<int>(command - menucmd::recentFiles));
        pblock->SetValue(kShaderFile, 0, MSTR::FromUTF8(chosen).data());
      }
      break;
  }
}

#define KALO_OSL_UI_MEMBERS(B, T)                                             \
  template ParamDlg* SkeletonTexmap<B, T>::CreateParamDlg(HWND, IMtlParams*); \
  template void SkeletonTexmap<B, T>::refreshMainRollout();                   \
  template void SkeletonTexmap<B, T>::selectOutput(int);                      \
  template void SkeletonTexmap<B, T>::exportShaderWithDialog();               \
  template void SkeletonTexmap<B, T>::showShaderMenu(HWND, int, int);
// These members are defined here, so they are instantiated here for both forms. A new template
// member in this source has to join the macro, or linking fails.
KALO_OSL_UI_MEMBERS(Texmap, 1)
KALO_OSL_UI_MEMBERS(Mtl, 0)
#undef KALO_OSL_UI_MEMBERS

}  // namespace KaloOSLPlugin
