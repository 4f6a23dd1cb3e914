/*
 * Colours a base texture through a lookup table read from a .cube file. A change of file name only
 * clears a flag; the next evaluation that needs the table reads the file, under a lock, and
 * publishes the result as a shared pointer. Evaluation then takes the base colour, shapes it if
 * log space is on, and looks it up. Without a table the base colour passes unchanged.
 */
#include "kalolut.h"

#include "hostentry/classdesc.h"
#include "krender/log.h"
#include "kutils/textencoding.h"
#include "materialscaffold/module.h"

namespace KaloLut {

namespace {

KaloHostEntry::SkeletonClassDesc<KaloLut> theClassDesc;

const MCHAR kFilter[] = u"LUT file (*.cube)\0*.cube\0All files (*.*)\0*.*\0";
// The length counts the embedded nulls and the literal's own terminator, so the filter's closing
// double null is included.
KaloFileTex::SkelTexDlgProc theDlgProc({u"Choose LUT file", kFilter, sizeof(kFilter) / sizeof(MCHAR), u"cube"});

ParamBlockDesc2 theBlock(
    0, u"KaloLut parameters", 0, &theClassDesc, P_AUTO_CONSTRUCT | P_AUTO_UI, 0, [](ParamBlockDesc2& d) {
      d.rollout(0, KaloFileTex::kDialogResource, 1, 0, 0, &theDlgProc);
      d.param<TYPE_TEXMAP>(kBaseMap, u"basemap", 0, 2).subTexNo(0).ui(TYPE_TEXMAPBUTTON, {1061});
      d.param<TYPE_FILENAME>(kLutFile, u"lutfile", 0, 3).ui(TYPE_EDITBOX, {1062});
      d.param<TYPE_BOOL>(kUseLogSpace, u"use_logspace", 0, 4).def(1).ui(TYPE_SINGLECHEKBOX, {1001});
    });

}  // namespace

ClassDesc2* lutClassDesc() { return &theClassDesc; }

KaloLut::KaloLut() { theClassDesc.MakeAutoParamBlocks(this); }

void KaloLut::Reset() { resetFrom(theClassDesc); }

ParamDlg* KaloLut::CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) {
  return theClassDesc.CreateParamDlgs(hwMtlEdit, imp, this);
}

void KaloLut::readValues(TimeValue t) {
  int on = 1;
  pblock->GetValue(kUseLogSpace, t, on, ivalid);
  useLogSpace = on != 0;
}

// The log-space switch needs no reload, since it acts on the colour before the lookup and not on
// the table.
void KaloLut::transformParamChanged(ParamID id) {
  if (id == kLutFile) loaded.store(false, std::memory_order_release);
}

// A file name that is cleared, or a file that cannot be opened, leaves the
// table in use; a file that opens replaces it with what it holds, nothing
// when it is refused. Either failure is said once in the render's log, as
// an error naming the file and the reason.
void KaloLut::load() {
  const std::string name = fileName();
  if (name.empty()) return;
  std::string error;
  std::FILE* f = KUtils::openCubeFile(name.c_str(), error);
  if (!f) {
    if (KUtils::ProgressCallback* log = KUtils::getKaloProgressCallback())
      log->message(0, KUtils::levelError,
                   "KaloLut: cannot open \"%s\": %s (set \"lutfile\" to a .cube file; a relative name is of the "
                   "scene's folder)",
                   name.c_str(), error.c_str());
    return;
  }
  auto t = std::make_shared<KUtils::CubeTable>();
  const KUtils::CubeRead r = KUtils::readCube(f, *t, error);
  std::fclose(f);
  if (r == KUtils::CubeRead::Refused)
    if (KUtils::ProgressCallback* log = KUtils::getKaloProgressCallback())
      log->message(0, KUtils::levelError, "KaloLut: \"%s\" refused: %s", name.c_str(), error.c_str());
  // Any result but a table publishes an empty pointer, which turns the lookup off.
  std::atomic_store(&lut, r == KUtils::CubeRead::Table ? std::shared_ptr<const KUtils::CubeTable>(t)
                                                       : std::shared_ptr<const KUtils::CubeTable>());
}

// The second check, under the lock, keeps threads that waited from reading the file again. The
// flag is set even when loading failed, so a bad file is not retried or logged for each sample
// until the name changes.
std::shared_ptr<const KUtils::CubeTable> KaloLut::table() {
  if (!loaded.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(loadLock);
    if (!loaded.load(std::memory_order_relaxed)) {
      load();
      loaded.store(true, std::memory_order_release);
    }
  }
  return std::atomic_load(&lut);
}

AColor KaloLut::EvalColor(ShadeContext& sc) {
  applyGBuffer(sc);
  if (!baseMap) return AColor(0.0f, 0.0f, 0.0f, 1.0f);
  const AColor base = baseMap->EvalColor(sc);
  // This local pointer keeps the table alive through the lookup, even if another thread publishes
  // a new one meanwhile.
  const std::shared_ptr<const KUtils::CubeTable> t = table();
  if (!t) return base;
  float rgb[3] = {base.r, base.g, base.b};
  if (useLogSpace)
    for (float& c : rgb) c = KaloFileTex::cubeLogShape(c);
  KaloFileTex::cubeLookup(*t, rgb);
  // Alpha bypasses both shaping and table.
  return AColor(rgb[0], rgb[1], rgb[2], base.a);
}

}  // namespace KaloLut

KALO_HOST_LIBRARY(u"KaloLut plugin", KaloLut::lutClassDesc())
