/*
 * Declares the element's parameter block and turns its values into renderer settings. Registration
 * reads the block, translates the compression item into a code, builds the options text in a
 * member of the element and writes the results into the core's sequence data. That data then holds
 * a raw pointer into the member, so the element has to outlive the use of the text, and
 * registering again replaces it. The dialog code reads the same block to decide which DWA controls
 * are enabled.
 */
#include "optionre.h"

#include <charconv>

#include "hostentry/classdesc.h"
#include "hostentry/module.h"
#include "kalo/core.h"
#include "kalo/outputoptions.h"
#include "max/params/iparamm2.h"

namespace KaloOptionRE {

namespace {

KaloHostEntry::SkeletonClassDesc<KaloOptionREElement> theDesc;

void declare(ParamBlockDesc2& d) {
  // The controls below use n to n + 12, exactly the 13 ids taken here; another control needs a
  // larger count.
  const int n = KaloElements::takeControlIds(13);
  d.param<TYPE_BOOL>(KaloElements::kEnabled, u"enabled", 0, 0).def(TRUE);
  d.param<TYPE_BOOL>(KaloElements::kFilterOn, u"filterOn", 0, 0).def(FALSE);
  d.param<TYPE_BOOL>(KaloElements::kAtmosphereOn, u"atmosphereOn", 0, 0).def(TRUE);
  d.param<TYPE_BOOL>(KaloElements::kShadowOn, u"shadowOn", 0, 0).def(TRUE);
  d.param<TYPE_STRING>(KaloElements::kElementName, u"elementName", 0, 0).def(u"");
  d.param<TYPE_BITMAP>(KaloElements::kBitmap, u"bitmap", 0, 0);
  d.param<TYPE_BOOL>(KaloElements::kKaloVFB, u"kaloVFB", 0, 0).def(TRUE).ui(TYPE_SINGLECHEKBOX, {n});
  d.param<TYPE_INT>(kUnfilteredFragmentMode, u"unfiltered_fragment_mode", 0, 0)
      .def(0)
      .range(0, 1)
      .ui(TYPE_INTLISTBOX, {n + 8})
      .items({20, 21});
  // Item i is OpenEXR's compression method i.
  d.param<TYPE_INT>(kExrCompression, u"exr_compression", 0, 0)
      .def(2)
      .ui(TYPE_INTLISTBOX, {n + 9})
      .items({22, 23, 24, 25, 26, 27, 33, 34, 35, 36});
  d.param<TYPE_BOOL>(kUseDwaCompressionLevel, u"use_dwa_compression_level", 0, 0)
      .def(FALSE)
      .ui(TYPE_SINGLECHEKBOX, {n + 1});
  // The range matches the clamp in optionsText.
  d.param<TYPE_FLOAT>(kDwaCompressionLevel, u"dwa_compression_level", 0, 0)
      .def(45.0)
      .range(0.0, 1e6)
      .ui(TYPE_SPINNER, {n + 2, n + 3})
      .spinner(EDITTYPE_FLOAT, -1.0f);
  d.param<TYPE_STRING>(kExrMetadata, u"exr_metadata", 0, 0).def(u"").ui(TYPE_EDITBOX, {n + 10});
  d.param<TYPE_BOOL>(kExrAutoDataWindow, u"exr_auto_data_window", 0, 0).def(FALSE).ui(TYPE_SINGLECHEKBOX, {n + 4});
  d.param<TYPE_BOOL>(kExrMultipart, u"exr_multipart", 0, 0).def(FALSE).ui(TYPE_SINGLECHEKBOX, {n + 5});
  d.param<TYPE_INT>(kDeepMergeFragmentMode, u"deep_merge_fragment_mode", 0, 0)
      .def(0)
      .ui(TYPE_INTLISTBOX, {n + 11})
      .items({28, 29, 37});
  d.param<TYPE_FLOAT>(kDeepMergeZDepthThreshold, u"deep_merge_ZDepth_threshold", 0, 0)
      .def(1.0)
      .range(1e-9f, 1e9)
      .ui(TYPE_SPINNER, {n + 6, n + 7})
      .spinner(EDITTYPE_FLOAT, -1.0f);
  d.param<TYPE_INT>(kDeepAlphaColors, u"deep_alpha_colors", 0, 0)
      .def(0)
      .range(0, 2)
      .ui(TYPE_INTLISTBOX, {n + 12})
      .items({30, 31, 32});
}

// Defined after theDesc because objects in one file are constructed in order of definition, so the
// descriptor exists when the block is built on it.
ParamBlockDesc2 theBlock(0, u"KaloOptionRE parameters", 0, &theDesc, P_AUTO_CONSTRUCT, 0, declare);

}  // namespace

ClassDesc2* optionClassDesc() { return &theDesc; }

int compressionCode(int exrCompression) {
  // Adding in unsigned lets one comparison reject both ends: 9 gives 10, 10 gives 11 and so 0, -1
  // wraps to 0, and -5 becomes a huge value and so 0.
  const unsigned c = unsigned(exrCompression) + 1u;
  return c >= 11u ? 0 : int(c);
}

std::string optionsText(int code, bool useDwaLevel, float dwaLevel, const std::string& metadata) {
  std::string text;
  if (useDwaLevel && (code == 9 || code == 10)) {
    float level = dwaLevel;
    if (level < 0.0f) level = 0.0f;
    if (level > 1e6f) level = 1e6f;
    // to_chars keeps '.' whatever the locale, without switching the
    // process's locale under the other threads.
    char buf[64];
    // Eight digits after the point turn 45 into 4.50000000e+01. to_chars writes no terminating
    // null, so the string is built from the range up to r.ptr.
    const auto r = std::to_chars(buf, buf + sizeof buf, double(level), std::chars_format::scientific, 8);
    text = "dwaCompressionLevel=" + std::string(buf, r.ptr) + ";";
  }
  // The metadata is appended unchanged, with no separator added; with no level and no metadata the
  // result is empty.
  return text + metadata;
}

KaloOptionREElement::KaloOptionREElement() : KaloRenderElement(&theDesc, &theBlock, u"KaloOptionRE parameters") {}

int KaloOptionREElement::registerChannel(KUtils::KaloRenderChannelRegistry* registry, int) {
  // A null registry, or one that is not a KaloCore, gives null here, and the method returns before
  // writing anything.
  auto* core = dynamic_cast<KUtils::KaloCore*>(registry);
  KUtils::KaloSequenceData* seq = core ? core->getSequenceData() : nullptr;
  if (!seq || !pblock) return -1;
  seq->unfilteredFragmentMode = pblock->GetInt(kUnfilteredFragmentMode, 0);
  const int code = compressionCode(pblock->GetInt(kExrCompression, 0));
  seq->exrCompression = code;
  const MCHAR* meta = pblock->GetStr(kExrMetadata, 0);
  text = optionsText(code, pblock->GetInt(kUseDwaCompressionLevel, 0) != 0, pblock->GetFloat(kDwaCompressionLevel, 0),
                     meta ? MSTR(meta).ToUTF8() : std::string());
  // The pointer stays valid only until text is next assigned or the element is destroyed, which is
  // why text is a member and not a local. Empty text is passed as null.
  seq->exrOptionsText = text.empty() ? nullptr : text.c_str();
  if (pblock->GetInt(kExrAutoDataWindow, 0)) seq->outputFlags |= KUtils::kOutputExrAutoDataWindow;
  if (pblock->GetInt(kExrMultipart, 0)) seq->outputFlags |= KUtils::kOutputExrMultipart;
  // The deep merge settings are written only if the core offers that interface.
  if (auto* deep = static_cast<KUtils::KaloDeepMergeSettings*>(core->getInterface(KUtils::ids::kDeepMergeSettings))) {
    deep->fragmentMode = pblock->GetInt(kDeepMergeFragmentMode, 0);
    deep->zDepthThreshold = pblock->GetFloat(kDeepMergeZDepthThreshold, 0);
  }
  const int alpha = pblock->GetInt(kDeepAlphaColors, 0);
  // Both alpha bits are cleared first so that an earlier registration leaves nothing behind: going
  // from 2 to 1 has to drop the mono bit. Values other than 1 and 2 select mono.
  seq->outputFlags &= ~unsigned(KUtils::kOutputDeepAlphaMono | KUtils::kOutputDeepAlphaRGB);
  if (alpha == 1)
    seq->outputFlags |= KUtils::kOutputDeepAlphaRGB;
  else if (alpha == 2)
    seq->outputFlags |= KUtils::kOutputDeepAlphaMono | KUtils::kOutputDeepAlphaRGB;
  else
    seq->outputFlags |= KUtils::kOutputDeepAlphaMono;
  return -1;
}

void KaloOptionREElement::applyDwaEnabling() {
  IParamMap2* map = pblock ? pblock->GetMap(0) : nullptr;
  if (!map) return;
  const int c = pblock->GetInt(kExrCompression, 0);
  // These are the block's item numbers, one below the codes 9 and 10 that optionsText tests.
  const bool dwa = c == 8 || c == 9;
  map->Enable(kUseDwaCompressionLevel, dwa);
  map->Enable(kDwaCompressionLevel, dwa && pblock->GetInt(kUseDwaCompressionLevel, 0) != 0);
}

IRenderElementParamDlg* KaloOptionREElement::CreateParamDialog(IRendParams* ip) {
  IRenderElementParamDlg* dlg = KaloRenderElement::CreateParamDialog(ip);
  // Runs after the base class has made the dialog, since applyDwaEnabling does nothing while the
  // block has no map.
  applyDwaEnabling();
  return dlg;
}

RefResult KaloOptionREElement::NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) {
  const ParamID last = pblock ? pblock->LastNotifyParamID() : -1;
  // Only these two parameters decide the enabling; -1, used when there is no block, matches
  // neither.
  if (last == kExrCompression || last == kUseDwaCompressionLevel) applyDwaEnabling();
  return REF_SUCCEED;
}

}  // namespace KaloOptionRE

KALO_HOST_LIBRARY(u"Kalo render element options", KaloOptionRE::optionClassDesc())
KALO_HOST_LIBRARY_NOTHING_TO_START
