#include "kfbfunctions.h"

#include <cstring>
#include <string>

#include "kfbcontrol.h"
#include "kfbroad.h"
#include "kutils/pixelbuffer.h"
#include "kutils/textencoding.h"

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

// The window functions need the window, which the core's frame buffer
// keeps only once one is put behind it: until then the road ends there.
Value* kaloKFBSetRegionEnabled(Value** args, int count) {
  if (count < 1) return ScriptUndefined();
  (void)args[0]->toBool();
  if (!findKFBWindow()) return ScriptUndefined();
  return ScriptOk();
}

Value* kaloKFBGetRegionEnabled(Value**, int) {
  if (!findKFBWindow()) return ScriptUndefined();
  return ScriptFalse();
}

Value* kaloKFBSetRegion(Value** args, int count) {
  if (count < 4) return ScriptUndefined();
  for (int i = 0; i < 4; i++) (void)args[i]->toInt();
  if (!findKFBWindow()) return ScriptUndefined();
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
  if (channelInfo(kfb, index, info) && info.name) std::strncpy(name, info.name, sizeof name - 1);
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

// A host bitmap of a channel needs the host's bitmap value, which this
// engine does not have yet: the road is walked and the call answers
// undefined, as it does for a channel that is not there.
Value* kaloKFBGetChannelBitmap(Value** args, int count) {
  if (count < 1) return ScriptUndefined();
  (void)args[0]->toInt();
  return ScriptUndefined();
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
