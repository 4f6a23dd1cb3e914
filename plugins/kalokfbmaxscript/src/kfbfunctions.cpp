#include "kfbfunctions.h"

#include <cstring>
#include <string>

#include "kfbcontrol.h"
#include "kfbroad.h"
#include "kfbwnd/chanwnd.h"
#include "kfbwnd/kfbwnd.h"
#include "kutils/charstring.h"
#include "kutils/pixelbuffer.h"
#include "kutils/textencoding.h"
#include "max/render/bitmapmanager.h"

namespace KaloKFBScript {

namespace {

// The frame buffer of the Kalo renderer; `reached` tells whether the
// renderer and its access interface were there (the frame buffer may
// still be missing).
KUtils::KaloKFB* frameBuffer(bool& reached) {
  reached = false;
  Renderer* renderer = findKaloRenderer();
  if (!renderer) return nullptr;
  auto* access =
      dynamic_cast<KUtils::KaloRendererInterface*>(renderer->GetInterface(KUtils::KALO_RENDERER_INTERFACE_ID));
  if (!access) return nullptr;
  reached = true;
  return access->getKFB();
}

KUtils::PixelBufferInterface* pixelsOf(KUtils::KaloKFB* kfb) {
  return kfb ? static_cast<KUtils::PixelBufferInterface*>(kfb->getInterface(KUtils::KFB_PIXEL_BUFFER_INTERFACE_ID))
             : nullptr;
}

// At most n - 1 bytes of a UTF-8 text, never half a character.
void copyUtf8Bounded(char* out, const char* in, int n) {
  KUtils::copyStringBounded(out, in, n);
  int len = static_cast<int>(std::strlen(out));
  if (len < n - 1) return;
  // Cut back over continuation bytes to the start of the last character,
  // and drop it unless it is whole.
  int start = len;
  while (start > 0 && (static_cast<unsigned char>(out[start - 1]) & 0xC0) == 0x80) --start;
  if (start == 0) return;
  const unsigned char lead = static_cast<unsigned char>(out[start - 1]);
  const int need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (len - (start - 1) < need) out[start - 1] = 0;
}

Value* wideString(const char* utf8) {
  const int n = KUtils::utf8ToUtf16(utf8, nullptr, 0);
  std::u16string wide(std::size_t(n) + 1, u'\0');
  KUtils::utf8ToUtf16(utf8, wide.data(), n + 1);
  wide.resize(std::size_t(n));
  return new String(wide.c_str());
}

// The channel record of a 1-based channel number, when there is one.
bool channelInfo(KUtils::KaloKFB* kfb, int index, KUtils::PixelChannelInfo& info) {
  KUtils::PixelBufferInterface* pixels = pixelsOf(kfb);
  return pixels && index >= 0 && index < pixels->getChannelCount() && pixels->getChannelInfo(index, &info);
}

}  // namespace

// The window functions work on the window the core's frame buffer keeps;
// until there is one the road ends there.
Value* kaloKFBSetRegionEnabled(Value** args, int count) {
  if (count < 1) return ScriptUndefined();
  const bool on = args[0]->toBool();
  KFBWnd* w = findKFBWindow();
  if (!w) return ScriptUndefined();
  std::uint32_t flags = w->getDisplayFlags(true);
  flags = on ? flags | kfbRegionRender : flags & ~std::uint32_t(kfbRegionRender);
  w->setDisplayFlags(flags);
  if (ChanWnd* view = w->getChannelView()) view->invalidateRegion(false);
  return ScriptOk();
}

Value* kaloKFBGetRegionEnabled(Value**, int) {
  KFBWnd* w = findKFBWindow();
  if (!w) return ScriptUndefined();
  return ScriptBool((w->getDisplayFlags(true) & kfbRegionRender) != 0);
}

Value* kaloKFBSetRegion(Value** args, int count) {
  if (count < 4) return ScriptUndefined();
  int v[4] = {};
  for (int i = 0; i < 4; i++) v[i] = args[i]->toInt();
  KFBWnd* w = findKFBWindow();
  if (!w) return ScriptUndefined();
  ChanWnd* view = w->getChannelView();
  if (view) view->setRegion(v[0], v[1], v[2], v[3]);
  // The record keeps the plain differences; the canvas orders the corners.
  KFBStateRecord& r = w->stateRecord;
  r.regionOn = 1;
  r.regionX = v[0], r.regionY = v[1];
  r.regionWidth = v[2] - v[0], r.regionHeight = v[3] - v[1];
  if (view) view->invalidate(nullptr, 0);
  return ScriptOk();
}

Value* kaloKFBGetRegion(Value**, int) {
  bool reached = false;
  KUtils::KaloKFB* kfb = frameBuffer(reached);
  if (!kfb) return ScriptUndefined();
  int l = 0, t = 0, r = 0, b = 0;
  kfb->getRegion(l, t, r, b);
  ValueLocalScope locals(1);
  auto* result = new Array(4);
  locals[0] = result;
  for (int v : {l, t, r, b}) result->append(Integer::make(v));
  return locals.ProtectedReturn(result);
}

Value* kaloKFBGetNumChannels(Value**, int) {
  bool reached = false;
  KUtils::KaloKFB* kfb = frameBuffer(reached);
  if (!reached) return ScriptUndefined();
  KUtils::PixelBufferInterface* pixels = pixelsOf(kfb);
  ValueLocalScope locals(1);
  locals[0] = Integer::make(pixels ? pixels->getChannelCount() : 0);
  return locals.ProtectedReturn(locals[0]);
}

Value* kaloKFBGetChannelName(Value** args, int count) {
  if (count < 1) return ScriptUndefined();
  const int index = args[0]->toInt() - 1;
  bool reached = false;
  KUtils::KaloKFB* kfb = frameBuffer(reached);
  if (!reached) return ScriptUndefined();
  char name[1024] = {};
  KUtils::PixelChannelInfo info{};
  if (channelInfo(kfb, index, info) && info.name) copyUtf8Bounded(name, info.name, sizeof name);
  ValueLocalScope locals(1);
  locals[0] = wideString(name);
  return locals.ProtectedReturn(locals[0]);
}

Value* kaloKFBGetChannelType(Value** args, int count) {
  if (count < 1) return ScriptUndefined();
  const int index = args[0]->toInt() - 1;
  bool reached = false;
  KUtils::KaloKFB* kfb = frameBuffer(reached);
  if (!reached) return ScriptUndefined();
  KUtils::PixelChannelInfo info{};
  const int type = channelInfo(kfb, index, info) ? info.type : 0;
  ValueLocalScope locals(1);
  locals[0] = Integer::make(type);
  return locals.ProtectedReturn(locals[0]);
}

Value* kaloKFBGetChannelAlias(Value** args, int count) {
  if (count < 1) return ScriptUndefined();
  const int index = args[0]->toInt() - 1;
  bool reached = false;
  KUtils::KaloKFB* kfb = frameBuffer(reached);
  if (!reached) return ScriptUndefined();
  KUtils::PixelChannelInfo info{};
  const int alias = channelInfo(kfb, index, info) ? info.alias : -1;
  ValueLocalScope locals(1);
  locals[0] = Integer::make(alias);
  return locals.ProtectedReturn(locals[0]);
}

// The host bitmap keeps 16-bit sizes: a frame buffer beyond them gets no
// bitmap (one cut to the low bits would be a wrong picture).
Value* kaloKFBGetChannelBitmap(Value** args, int count) {
  if (count < 1) return ScriptUndefined();
  const int index = args[0]->toInt() - 1;
  KUtils::KaloKFB* kfb = findKFB();
  KUtils::PixelBufferInterface* pixels = pixelsOf(kfb);
  if (!pixels || index < 0 || index >= pixels->getChannelCount()) return ScriptUndefined();
  const int width = pixels->getWidth(), height = pixels->getHeight();
  if (width > 65535 || height > 65535) {
    if (CharStream* out = CurrentListener())
      out->printf(u"-- kaloKFBGetChannelBitmap: the frame buffer (%dx%d) is larger than a bitmap can be (65535)\n",
                  width, height);
    return ScriptUndefined();
  }
  BitmapInfo bi;
  bi.SetFlags(bi.Flags() | MAP_HAS_ALPHA);
  bi.SetType(BMM_FLOAT_RGBA_32);
  bi.SetWidth(static_cast<std::uint16_t>(width));
  bi.SetHeight(static_cast<std::uint16_t>(height));
  ManagedBitmap* bitmap = TheManager ? TheManager->Create(&bi) : nullptr;
  if (!bitmap) return ScriptUndefined();
  if (KUtils::WriteKFBToMAXBitmap(index, pixels, bitmap) != 0) {
    bitmap->DeleteThis();
    return ScriptUndefined();
  }
  ValueLocalScope locals(1);
  auto* value = new MAXBitMap();
  value->setBitmap(bitmap);
  locals[0] = value;
  return locals.ProtectedReturn(value);
}

Value* kaloKFBCCFilesPath(Value** args, int count) {
  bool reached = false;
  KUtils::KaloKFB* kfb = frameBuffer(reached);
  if (!kfb) return ScriptUndefined();
  if (kfb->isShown() == 0) kfb->createWindow(0);
  auto* info = static_cast<KUtils::KFBInfoInterface*>(kfb->getInterface(KUtils::KFBInfoInterface::kInterfaceID));
  if (!info) return ScriptUndefined();
  char paths[4][512] = {};
  for (int kind = 1; kind <= 3; kind++) {
    info->getCCFilePath(kind, paths[kind], 512);
    paths[kind][511] = 0;
  }
  ValueLocalScope locals(1);
  if (count < 1) {
    auto* result = new Array(3);
    locals[0] = result;
    for (int kind : {1, 3, 2}) result->append(wideString(paths[kind]));
    return locals.ProtectedReturn(result);
  }
  const std::string kind = lowerCase(MSTR(args[0]->toString())).ToUTF8();
  const int which = kind == "lut" ? 1 : (kind == "icc" ? 3 : (kind == "ocio" ? 2 : 0));
  if (!which) return ScriptUndefined();
  locals[0] = wideString(paths[which]);
  return locals.ProtectedReturn(locals[0]);
}

}  // namespace KaloKFBScript
