/*
 * Connects the flakes-only material to the host, using the same base class and cache scheme as the
 * car paint but with a single trace flag and three rollouts. Update refills the cache when the
 * time lies outside validity, then narrows the caller's interval. The class descriptor builds its
 * category text once, from a string in the host executable.
 */
#include "carpaint.h"
#include "krender/pb2template.h"
#include "max/params/iparamm2.h"
#include "win32/module.h"
#include "win32/resources.h"

namespace KaloCarPaint {

FlakesMtl::FlakesMtl() {
  static const int prepared = KUtils::initPBlockDesc(&flakesBlockDesc());
  (void)prepared;
  makeParamBlocks();
}

FlakesMtl::~FlakesMtl() = default;

ClassDesc2* FlakesMtl::classDesc() { return &flakesClassDesc(); }

SubTexSlot* FlakesMtl::slots() { return flakesSlots(); }

RefTargetHandle FlakesMtl::Clone(RemapDir& remap) {
  auto* fresh = new FlakesMtl();
  cloneBaseInto(*fresh, remap);
  // Forces the clone to reread its flake map parameters on its next cache refill, which also marks
  // its map as not built.
  fresh->flakeMapValid.SetEmpty();
  return fresh;
}

ParamDlg* FlakesMtl::CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) {
  const PaintParamDlg::Rollout rollouts[] = {
      {1, u"Flakes parameters", &flakesDlgProc()},
      {3, u"Options", nullptr},
      {4, u"Maps", nullptr},
  };
  return new PaintParamDlg(this, hwMtlEdit, imp, u"KaloFlakesMtl Parameters", rollouts, 3);
}

void FlakesMtl::Update(TimeValue t, Interval& valid) {
  if (pblock && !validity.InInterval(t)) {
    Interval& iv = validity;
    // Must be reset before the reads, since GetValue only narrows the interval; starting from the
    // expired one would leave it too short.
    iv = FOREVER;
    int trace = 1;
    Color c;
    pblock->GetValue(kTraceReflections, t, trace, iv);
    cache.traceFlags = trace ? 1 : 0;
    pblock->GetValue(kDoubleSided, t, cache.doubleSided, iv);
    pblock->GetValue(kCutoff, t, cache.cutoffThreshold, iv);
    pblock->GetValue(kSubdivs, t, cache.subdivs, iv);
    pblock->GetValue(kEnvPriority, t, cache.environmentPriority, iv);
    pblock->GetValue(kMaxReflectionDepth, t, cache.maxReflectionDepth, iv);
    pblock->GetValue(kFlakeColor, t, c, iv);
    cache.flake.color = KUtils::Color(c.r, c.g, c.b);
    pblock->GetValue(kFlakeGlossiness, t, cache.flake.glossiness, iv);
    pblock->GetValue(kFlakeOrientation, t, cache.flake.orientation, iv);
    pblock->GetValue(kFlakeScale, t, cache.flake.scale, iv);
    pblock->GetValue(kFlakeMapChannel, t, cache.flake.mapChannel, iv);
    pblock->GetValue(kFlakeMappingType, t, cache.flake.mappingType, iv);
    readFlakeMapParams(t, iv);
    readSlots(t, iv);
  }
  valid &= validity;
}

const MCHAR* FlakesClassDesc::GetEntryCategory() const {
  static MSTR category;
  static bool built = false;
  if (built) return category.data();
  HMODULE host = GetModuleHandleW(nullptr);
  // This fallback is not remembered, so a later call tries the host again.
  if (!host) return u"Materials\\Kalo";
  const WCHAR* text = nullptr;
  // A buffer size of 0 makes LoadStringW store a pointer to the resource text itself. That text
  // need not end in a zero, so the returned length n must bound the copy.
  const int n = LoadStringW(host, 60063, reinterpret_cast<LPWSTR>(&text), 0);
  category = n > 0 && text ? MSTR(std::u16string(text, static_cast<size_t>(n))) : MSTR();
  category += u"\\Kalo";
  // Later calls return the same static buffer unchanged, so pointers handed out earlier stay
  // valid.
  built = true;
  return category.data();
}

}  // namespace KaloCarPaint
