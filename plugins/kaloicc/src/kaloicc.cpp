#include "kaloicc.h"

#include <lcms2.h>

#include <vector>

#include "hostentry/classdesc.h"
#include "krender/log.h"
#include "kutils/outsidefile.h"
#include "materialscaffold/module.h"

namespace KaloICC {

namespace {

KaloHostEntry::SkeletonClassDesc<KaloICC> theClassDesc;

// Far beyond any profile (the largest device links are a few megabytes).
constexpr std::uint64_t kMaxProfileBytes = std::uint64_t(64) << 20;

const MCHAR kFilter[] = u"ICC file (*.icc)\0*.icc\0All files (*.*)\0*.*\0";
KaloFileTex::SkelTexDlgProc theDlgProc({u"Choose ICC file", kFilter, sizeof(kFilter) / sizeof(MCHAR), u"icc"});

ParamBlockDesc2 theBlock(0, u"KaloICC parameters", 0, &theClassDesc, P_AUTO_CONSTRUCT | P_AUTO_UI, 0,
                         [](ParamBlockDesc2& d) {
                           d.rollout(0, KaloFileTex::kDialogResource, 1, 0, 0, &theDlgProc);
                           d.param<TYPE_TEXMAP>(kBaseMap, u"basemap", 0, 2).subTexNo(0).ui(TYPE_TEXMAPBUTTON, {1061});
                           d.param<TYPE_FILENAME>(kIccFile, u"iccfile", 0, 3).ui(TYPE_EDITBOX, {1062});
                           d.param<TYPE_INT>(kRenderingIntent, u"rendering_intent", 0, 4)
                               .def(0)
                               .ui(TYPE_INTCOMBOBOX, {1003})
                               .items({6, 7, 8, 9});
                           d.param<TYPE_BOOL>(kBlackPointCompensation, u"black_point_compensation", 0, 5)
                               .def(0)
                               .ui(TYPE_SINGLECHEKBOX, {1005});
                         });

// The rendering space: linear RGB, sRGB primaries, D65 white.
cmsHPROFILE linearSRGB() {
  const cmsCIExyY white = {0.31271, 0.32902, 1.0};
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
  if (!linear) return nullptr;
  cmsToneCurve* curves[3] = {linear, linear, linear};
  cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
  // The profile keeps copies of its curves.
  cmsFreeToneCurve(linear);
  return p;
}

}  // namespace

ClassDesc2* iccClassDesc() { return &theClassDesc; }

KaloICC::KaloICC() { theClassDesc.MakeAutoParamBlocks(this); }

KaloICC::~KaloICC() { drop(); }

void KaloICC::Reset() { resetFrom(theClassDesc); }

ParamDlg* KaloICC::CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) {
  return theClassDesc.CreateParamDlgs(hwMtlEdit, imp, this);
}

void KaloICC::drop() {
  if (void* t = xform.exchange(nullptr)) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(t));
}

void KaloICC::transformParamChanged(ParamID id) {
  if (id == kIccFile || id == kRenderingIntent || id == kBlackPointCompensation) {
    std::lock_guard<std::mutex> lock(buildLock);
    drop();
    ready.store(false, std::memory_order_release);
  }
}

// Under the lock. A profile that cannot be opened, or a transform Little
// CMS cannot make (a profile of another colour space), leaves none; the
// render's log says which file and why, once a build.
void KaloICC::build() {
  drop();
  const std::string name = fileName();
  if (name.empty() || !pblock) return;
  buildCount++;
  auto refuse = [&](const std::string& why) {
    if (KUtils::ProgressCallback* log = KUtils::getKaloProgressCallback())
      log->message(0, KUtils::levelError,
                   "KaloICC: cannot use \"%s\": %s (set \"iccfile\" to an RGB ICC profile; a relative name is of "
                   "the scene's folder)",
                   name.c_str(), why.c_str());
  };
  // Read whole first, the way every reader opens a file it is given: Little
  // CMS would wait on a FIFO for ever.
  std::vector<unsigned char> bytes;
  std::string why;
  if (!KUtils::readOutsideFile(name.c_str(), kMaxProfileBytes, bytes, why)) return refuse(why);
  const int intent = pblock->GetInt(kRenderingIntent, 0);
  const bool bpc = pblock->GetInt(kBlackPointCompensation, 0) != 0;
  void* t = transformFromProfile(bytes.data(), bytes.size(), intent, bpc, why);
  if (!t) refuse(why);
  xform.store(t);
}

void* KaloICC::transform() {
  if (!ready.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(buildLock);
    if (!ready.load(std::memory_order_relaxed)) {
      build();
      ready.store(true, std::memory_order_release);
    }
  }
  return xform.load(std::memory_order_acquire);
}

AColor KaloICC::EvalColor(ShadeContext& sc) {
  applyGBuffer(sc);
  if (!baseMap) return AColor(0.0f, 0.0f, 0.0f, 1.0f);
  const AColor base = baseMap->EvalColor(sc);
  void* t = transform();
  if (!t) return base;
  float rgb[3] = {base.r, base.g, base.b};
  cmsDoTransform(static_cast<cmsHTRANSFORM>(t), rgb, rgb, 1);
  return AColor(rgb[0], rgb[1], rgb[2], base.a);
}

void* transformFromProfile(const unsigned char* bytes, std::size_t size, int intent, bool bpc, std::string& why) {
  cmsHPROFILE in = size == 0 || size > kMaxProfileBytes ? nullptr : cmsOpenProfileFromMem(bytes, cmsUInt32Number(size));
  if (!in) {
    why = "not an ICC profile";
    return nullptr;
  }
  cmsHPROFILE out = linearSRGB();
  if (!out) {
    cmsCloseProfile(in);
    why = "out of memory";
    return nullptr;
  }
  // Render threads share the transform: no one-pixel cache to race on.
  const cmsUInt32Number flags = (bpc ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0) | cmsFLAGS_NOCACHE;
  cmsHTRANSFORM t = cmsCreateTransform(in, TYPE_RGB_FLT, out, TYPE_RGB_FLT, cmsUInt32Number(intent), flags);
  cmsCloseProfile(in);
  cmsCloseProfile(out);
  if (!t) why = "no transform from this profile's colour space to RGB";
  return t;
}

}  // namespace KaloICC

KALO_HOST_LIBRARY(u"KaloICC plugin", KaloICC::iccClassDesc())
