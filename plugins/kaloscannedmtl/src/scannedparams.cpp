// The static objects of the library (the class descriptor, then the
// parameter block that refers to it) and its entry points: the module entry
// also empties the plug-in's log file and starts its worker pool.
#include <ctime>
#include <string>

#include "controls/debuglog.h"
#include "controls/mtjobs.h"
#include "kutils/sysinfo.h"
#include "kutils/threadmanager.h"
#include "materialscaffold/module.h"
#include "max/params/iparamm2.h"
#include "scannedmtl.h"

namespace KaloScanned {
namespace {

// Objects of one source file are constructed in the order of their definitions, so this one has to
// stay above theParamBlockDesc, which takes its address.
ScannedClassDesc theClassDesc;

// The General rollout: "Adjust UV tilling to an object" starts the
// material's pick mode (the bound controls are the parameter map's).
class GeneralDlgProc final : public ParamMap2UserDlgProc {
 public:
  // Answers a single message, the click on button 1038, and returns FALSE for the rest so that
  // normal handling goes on. The low word of wParam is the control, the high word the
  // notification. A click counts as handled even when no material is found behind the map.
  INT_PTR DlgProc(TimeValue, IParamMap2* map, HWND, UINT msg, WPARAM wParam, LPARAM) override {
    if (msg != WM_COMMAND || LOWORD(wParam) != 1038 || HIWORD(wParam) != BN_CLICKED) return FALSE;
    IParamBlock2* pb = map ? map->GetParamBlock() : nullptr;
    // The cast gives null when the block's owner is no ScannedMaterial, and the click then does
    // nothing.
    auto* m = pb ? dynamic_cast<ScannedMaterial*>(pb->GetOwner()) : nullptr;
    if (m) m->startPicking();
    return TRUE;
  }
  // Empty because the one instance is a static object: deleting it would free memory that never
  // came from new.
  void DeleteThis() override {}
} theGeneralProc;

void declare(ParamBlockDesc2& d) {
  // The .ui() calls below name their rollout by these numbers. Control ids are unique only within
  // a rollout: 1022 is the showuv check box in 107 and part of the subdivs spinner in 108.
  d.rollout(107, 107, 33, 0, 0, &theGeneralProc);
  d.rollout(108, 108, 35, 0, APPENDROLL_CLOSED);
  d.rollout(110, 110, 40, 0, APPENDROLL_CLOSED);
  d.param<TYPE_FILENAME>(kFilename, u"filename", 0, 0).assetType(7).fileTypes(28).ui(107, TYPE_FILEOPENBUTTON, {1018});
  d.param<TYPE_FLOAT>(kGamma, u"gamma", 0, 20).def(1.0).range(0.1, 10.0);
  d.param<TYPE_FLOAT>(kSaturation, u"saturation", 0, 21).def(1.0).range(0.0, 10.0);
  d.param<TYPE_FLOAT>(kDirectMul, u"direct_mul", 0, 24).def(1.0).range(0.0, 2000.0);
  d.param<TYPE_FLOAT>(kReflMul, u"refl_mul", 0, 26).def(1.0).range(0.0, 2000.0);
  d.param<TYPE_FLOAT>(kGiMul, u"gi_mul", 0, 27).def(1.0).range(0.0, 2000.0);
  d.param<TYPE_FLOAT>(kBumpMul, u"bumpmul", 0, 0).def(0.0).range(0.0, 20.0);
  d.param<TYPE_FLOAT>(kBumpStart, u"bumpstart", 0, 0).def(1.0).range(0.0, 1.0);
  d.param<TYPE_FLOAT>(kDisplMul, u"displmul", 0, 0).def(0.0).range(0.0, 20.0);
  // The render settings hold the square of this value: the default 8 gives 64 samples, and 0 gives
  // no reflection samples.
  d.param<TYPE_INT>(kSubdivs, u"subdivs", 0, 7).def(8).ui(108, TYPE_SPINNER, {1021, 1022}).spinner(EDITTYPE_INT, 1.0f);
  d.param<TYPE_RGBA>(kFilterColor, u"filter_color", 0, 5)
      .def(Color(1.0f, 1.0f, 1.0f))
      .ui(107, TYPE_COLORSWATCH, {1033});
  // The range starts at -1 because setupShadingPoint reads that value as "use the renderer's own
  // maximum depth".
  d.param<TYPE_INT>(kTraceDepth, u"trace_depth", 0, 11)
      .def(5)
      .range(-1, 100)
      .ui(108, TYPE_SPINNER, {1029, 1030})
      .spinner(EDITTYPE_INT, 1.0f);
  d.param<TYPE_FLOAT>(kCutoff, u"cutoff", 0, 12)
      .def(0.01)
      .ui(108, TYPE_SPINNER, {1031, 1032})
      .spinner(EDITTYPE_FLOAT, 0.01f);
  d.param<TYPE_BOOL>(kUseDimdist, u"use_dimdist", 0, 14).def(FALSE);
  // The float 1e18f widened to double serves as both default and upper limit, so the default,
  // stored as a float, lies exactly on the limit and not beyond it.
  d.param<TYPE_FLOAT>(kDimdist, u"dimdist", 0, 15).def(double(1e18f)).range(0.0, double(1e18f));
  d.param<TYPE_FLOAT>(kDimdistFoff, u"dimdist_foff", 0, 16).def(0.0);
  d.param<TYPE_BOOL>(kNoEnlarge, u"no_enlarge", 0, 25).def(FALSE);
  // Strings 36 to 39 stand for the stored values 0 to 3, which select the mapping mode: 0 and 1
  // follow the texture coordinates, 2 builds a frame from the normal and 3 scrambles tiles in
  // object space.
  d.param<TYPE_INT>(kPlain, u"plain", 0, 0)
      .def(0)
      .ui(107, TYPE_INTLISTBOX, {1020})
      .items({36, 37, 38, 39}, {0, 1, 2, 3});
  d.param<TYPE_BOOL>(kNoPrimGI, u"noprimgi", 0, 0).def(TRUE).ui(108, TYPE_SINGLECHEKBOX, {1033});
  d.param<TYPE_BOOL>(kUniformRefl, u"uniformrefl", 0, 0).def(FALSE).ui(108, TYPE_SINGLECHEKBOX, {1028});
  d.param<TYPE_BOOL>(kDisplace, u"displace", 0, 0).def(FALSE).ui(108, TYPE_SINGLECHEKBOX, {1034});
  // Loading a scene saved without a version reads this flag: with nouv set, a plain value of 1
  // becomes 2.
  d.param<TYPE_BOOL>(kNoUV, u"nouv", 0, 25).def(FALSE).ui(107, TYPE_SINGLECHEKBOX, {1021});
  d.param<TYPE_BOOL>(kShowUV, u"showuv", 0, 25).def(FALSE).ui(107, TYPE_SINGLECHEKBOX, {1022});
  d.param<TYPE_BOOL>(kTwoSide, u"twoside", 0, 0).def(FALSE).ui(107, TYPE_SINGLECHEKBOX, {1023});
  d.param<TYPE_BOOL>(kDome, u"dome", 0, 0).def(FALSE);
  d.param<TYPE_BOOL>(kTest, u"test", 0, 0).def(FALSE);
  d.param<TYPE_BOOL>(kCcEnable, u"ccenable", 0, 0).def(TRUE).ui(110, TYPE_SINGLECHEKBOX, {1029});
  // The default 1.0 means no coat, since setupShadingPoint adds one only above 1.001.
  d.param<TYPE_FLOAT>(kCcIor, u"ccior", 0, 0)
      .def(1.0)
      .range(0.1, 1000.0)
      .ui(110, TYPE_SPINNER, {1037, 1038})
      .spinner(EDITTYPE_FLOAT, 0.1f);
  d.param<TYPE_BOOL>(kCcHighlight, u"cchlight", 0, 0).def(TRUE).ui(110, TYPE_SINGLECHEKBOX, {1028});
  d.param<TYPE_FLOAT>(kCcBump, u"ccbump", 0, 0)
      .def(1.0)
      .range(0.0, 1000.0)
      .ui(110, TYPE_SPINNER, {1039, 1040})
      .spinner(EDITTYPE_FLOAT, 0.1f);
}

// P_AUTO_CONSTRUCT has the block made with each new material, in the reference slot given after
// the flags (0). P_MULTIMAP is needed because declare() sets up more than one rollout.
ParamBlockDesc2 theParamBlockDesc(0, u"KaloScannedMtl parameters", 0, &theClassDesc,
                                  P_AUTO_CONSTRUCT | P_AUTO_UI | P_MULTIMAP, 0, declare);

}  // namespace

ScannedClassDesc& scannedClassDesc() { return theClassDesc; }
ParamBlockDesc2& scannedParamBlockDesc() { return theParamBlockDesc; }

// Owned here: set by startPlugin, deleted and set back to null by stopPlugin.
KUtils::WinThreadManager* theThreadManager = nullptr;

void startPlugin() {
  char temp[512];
  KUtils::getTempPath(temp, sizeof temp);
  const std::string log = std::string(temp) + "/kaloscannedmtl.log";
  // The path must be set before the first logPrintf, or the start line would not go to this file.
  setDebugLogPath(log.c_str(), 1);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm_mon counts from 0, hence the + 1: the 4th of March prints as 4.3.
  logPrintf("start %d.%d  %d:%d:%d\n", local.tm_mday, local.tm_mon + 1, local.tm_hour, local.tm_min, local.tm_sec);
  // Lives until the process ends: holders load on it whenever a file is bound.
  theThreadManager = new KUtils::WinThreadManager();
  setGlobalThreadManager(theThreadManager);
}

// The module's thread manager goes with the module.
void stopPlugin() {
  // Covers a stop without a start as well as a second stop, since the pointer is null in both
  // cases.
  if (!theThreadManager) return;
  // A global manager that someone else has installed since is left alone. Ours is released before
  // the delete, while the object still exists.
  if (getGlobalThreadManager() == theThreadManager) releaseGlobalThreadManager();
  delete theThreadManager;
  theThreadManager = nullptr;
}

}  // namespace KaloScanned

namespace {
// The module's thread manager lives as long as the module.
void threadManagerWithModule(DWORD reason) {
  // Thread attach and detach notices match neither test and do nothing.
  if (reason == DLL_PROCESS_ATTACH) KaloScanned::startPlugin();
  if (reason == DLL_PROCESS_DETACH) KaloScanned::stopPlugin();
}
}  // namespace

KALO_HOST_LIBRARY_WITH_HOOK(u"KaloScannedMtl material", threadManagerWithModule, &KaloScanned::scannedClassDesc())
