// A recording frame buffer for the script functions' tests: every call to
// the frame buffer and its command interface is written down with its
// arguments, and each query answers a value of its own so that a result
// shows which operation and index produced it. The renderer doubles put it
// (or nothing) behind the road the script functions walk.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "kimage/imagewriter.h"
#include "krender/kalokfb.h"
#include "krender/renderer.h"
#include "max/core/interface.h"
#include "max/script/values.h"
#include "win32/module.h"

namespace kfbtesting {

// One object plays both interfaces, and a test steers it in two ways: through the public answer
// fields, and through the text it passes. A save path containing "fail", a load path containing
// "missing" or a colour space name equal to "bad" makes the matching call fail. Failing calls are
// recorded as well.
class RecordingKFB : public KUtils::KaloKFB, public KUtils::KFBInfoInterface {
 public:
  // Entries stand in call order, each as name(arg,arg), for example setRegion(1,2,3,4,0). isShown,
  // getInterface and getLensEffects add no entry, so polling them does not disturb an expected
  // sequence.
  std::vector<std::string> calls;
  int lensWrites = 0;
  // A test fills delivered before the call, and getLensEffects copies it out. The last settings
  // passed to setLensEffects land in written, whose fields the call list does not show; lensWrites
  // tells an untouched written from one that was set.
  KUtils::LensEffectsSettings delivered, written;
  // Changed by show and hide only; createWindow records its call but leaves this as it is.
  bool shown = true;
  // When off, getInterface answers null even for the right id, which stands for a frame buffer
  // without the command interface.
  bool withInfo = true;
  // These answers are the same for every index, so the index asked for can be checked only in the
  // recorded call.
  int viewAnswer = 1, toolbarAnswer = 1, levelsAnswer = 0;

  // Entries are separated by a semicolon with none in front, as in "hide();show()"; with no calls
  // the result is the empty string.
  std::string joined() const {
    std::string s;
    for (const std::string& c : calls) s += (s.empty() ? "" : ";") + c;
    return s;
  }

  // ---- KaloKFB
  void* getInterface(std::uint32_t id) override {
    // The cast matters because the result is a void pointer: the command interface is the second
    // base and lies at another address than the start of the object, so a plain this would hand
    // out the wrong subobject.
    return id == KFBInfoInterface::kInterfaceID && withInfo ? static_cast<KFBInfoInterface*>(this) : nullptr;
  }
  KUtils::ErrorCode saveImage(const char* path, KUtils::ImageWriterInterface* writer, std::uint32_t flags,
                              int extra) override {
    // Whether a writer was given has to be noted before it is deleted below.
    rec("saveImage", path, writer ? "writer" : "null", flags, extra);
    // The call takes ownership of the writer and frees it on the failing path too, so a caller
    // must not use or delete it afterwards. A null writer is fine here.
    delete writer;
    if (std::strstr(path, "fail")) return KUtils::makeImgError(KUtils::IMGERR_WRITE);
    return {};
  }
  int isShown() override { return shown ? 1 : 0; }
  int createWindow(int flag) override {
    rec("createWindow", flag);
    return 1;
  }
  void hide() override {
    shown = false;
    rec("hide");
  }
  void getRegion(int& l, int& t, int& r, int& b) override {
    // Four different values, so that swapped edges show up in a result.
    l = 1, t = 2, r = 3, b = 4;
    rec("getRegion");
  }
  void setRegion(int l, int t, int r, int b, int e) override { rec("setRegion", l, t, r, b, e); }
  KUtils::ErrorCode loadImage(const char* path) override {
    rec("loadImage", path);
    if (std::strstr(path, "missing")) return KUtils::makeImgError(KUtils::IMGERR_OPEN);
    return {};
  }
  void show() override {
    shown = true;
    rec("show");
  }

  // ---- KFBInfoInterface
  int getViewOption(int i) override { return rec("getViewOption", i), viewAnswer; }
  void setViewOption(int i, int on, std::uint8_t u) override { rec("setViewOption", i, on, int(u)); }
  // Index 2 answers 2.5; the half also shows whether a fraction survives the way to the script.
  float getCCValue(int i) override { return rec("getCCValue", i), 0.5f + float(i); }
  void setCCValue(int i, float v, std::uint8_t u) override { rec("setCCValue", i, v, int(u)); }
  void getCCColor(int i, float out[3]) override {
    rec("getCCColor", i);
    // Index 1 answers 1.25, 1.5, 1.75, so both the index and the order of the components can be
    // read from the result.
    out[0] = float(i) + 0.25f, out[1] = float(i) + 0.5f, out[2] = float(i) + 0.75f;
  }
  void setCCColor(int i, const float v[3], std::uint8_t u) override { rec("setCCColor", i, v[0], v[1], v[2], int(u)); }
  void setLevelsChannel(int i, int on, int f) override { rec("setLevelsChannel", i, on, f); }
  int getLevelsChannel(int i) override { return rec("getLevelsChannel", i), levelsAnswer; }
  int getToolbarOption(int i) override { return rec("getToolbarOption", i), toolbarAnswer; }
  void setToolbarOption(int i, int on, int e) override { rec("setToolbarOption", i, on, e); }
  void getLensEffects(KUtils::LensEffectsSettings& out) override { out = delivered; }
  void setLensEffects(const KUtils::LensEffectsSettings& s) override {
    written = s;
    lensWrites++;
    rec("setLensEffects");
  }
  int getStampOption(int i) override { return rec("getStampOption", i), 7; }
  void setStampOption(int i, int v) override { rec("setStampOption", i, v); }
  void setStampText(const char* t) override { rec("setStampText", t); }
  void getStampText(char* b, int size) override {
    rec("getStampText", size);
    std::snprintf(b, std::size_t(size), "%s", "stamp text");
  }
  // The code decides what arg points to: one byte for 1, an int for 0 and 3, a zero-terminated
  // text for 2 and 10. A null arg, or one with any other code, is recorded as "null". Code 3 with
  // an int of 300 gives historyCommand(3,300).
  void historyCommand(int code, const void* arg) override {
    std::string a = "null";
    if (arg && code == 1) a = std::to_string(int(*static_cast<const std::uint8_t*>(arg)));
    if (arg && (code == 0 || code == 3)) a = std::to_string(*static_cast<const int*>(arg));
    if (arg && (code == 2 || code == 10)) a = static_cast<const char*>(arg);
    rec("historyCommand", code, a);
  }
  // Codes 1 and 3 write an int; codes 2 and 11 write text and need a buffer of 512 bytes. For
  // other codes out stays untouched, so the caller sees whatever it had put there.
  void historyQuery(int code, void* out) override {
    rec("historyQuery", code);
    if (code == 1) *static_cast<int*>(out) = 1;
    if (code == 3) *static_cast<int*>(out) = 300;
    if (code == 2) std::snprintf(static_cast<char*>(out), 512, "%s", "/tmp/history");
    if (code == 11) std::snprintf(static_cast<char*>(out), 512, "%s", "a comment");
  }
  void getCCFilePath(int kind, char* b, int size) override {
    rec("getCCFilePath", kind, size);
    std::snprintf(b, std::size_t(size), "file%d", kind);
  }
  int getCurrentChannel() override { return rec("getCurrentChannel"), 3; }
  void setCurrentChannel(int i) override { rec("setCurrentChannel", i); }
  void getChannelNames(KUtils::KFBStringList& l) override { fill("getChannelNames", l, {"RGB color", "Alpha"}); }
  void getOcioColorSpaceItems(KUtils::KFBStringList& l) override { fill("getOcioColorSpaceItems", l, {"cs1", "cs2"}); }
  void getOcioDisplayDeviceItems(KUtils::KFBStringList& l) override { fill("getOcioDisplayDeviceItems", l, {"dd"}); }
  // The one list that comes back with nothing added, for the empty case.
  void getOcioViewTransformItems(KUtils::KFBStringList& l) override { fill("getOcioViewTransformItems", l, {}); }
  void getIccRenderIntentItems(KUtils::KFBStringList& l) override {
    fill("getIccRenderIntentItems", l, {"Perceptual", "Saturation"});
  }
  void setCCChoice(int i, int item) override { rec("setCCChoice", i, item); }
  int getCCChoice(int i) override { return rec("getCCChoice", i), 10 + i; }
  bool setOcioInputColorSpace(const char* n) override { return rec("setOcioInputColorSpace", n), !bad(n); }
  bool setOcioDisplayDevice(const char* n) override { return rec("setOcioDisplayDevice", n), !bad(n); }
  bool setOcioViewTransform(const char* n) override { return rec("setOcioViewTransform", n), !bad(n); }
  int getBkgrImageAsForeground() override { return rec("getBkgrImageAsForeground"), 1; }
  void setBkgrImageAsForeground(int on) override { rec("setBkgrImageAsForeground", on); }
  int getLutConvertToLog() override { return rec("getLutConvertToLog"), 0; }
  void setLutConvertToLog(int on) override { rec("setLutConvertToLog", on); }
  // Neither 0 nor 1, so a caller that reduces the answer to on or off gives a different result
  // from one that passes the number through.
  int getIccBlackPoint() override { return rec("getIccBlackPoint"), -1; }
  void setIccBlackPoint(int on) override { rec("setIccBlackPoint", on); }
  bool loadBkgrImage(const char* p) override { return rec("loadBkgrImage", p), ok(p); }
  bool loadLut(const char* p) override { return rec("loadLut", p), ok(p); }
  bool loadIcc(const char* p) override { return rec("loadIcc", p), ok(p); }
  bool loadGlobalCCPreset(const char* p) override { return rec("loadGlobalCCPreset", p), ok(p); }
  bool loadCCPreset(const char* p, int panel) override { return rec("loadCCPreset", p, panel), ok(p); }
  bool loadCurve(const char* p) override { return rec("loadCurve", p), ok(p); }
  bool saveCurve(const char* p) override { return rec("saveCurve", p), ok(p); }
  bool saveGlobalCCPreset(const char* p) override { return rec("saveGlobalCCPreset", p), ok(p); }
  bool saveCCPreset(const char* p, int panel) override { return rec("saveCCPreset", p, panel), ok(p); }
  void resetCC(int panel) override { rec("resetCC", panel); }
  void setStereo(int on, int mode) override { rec("setStereo", on, mode); }
  void getStereo(int* on, int* mode) override {
    // The incoming values are recorded before they are overwritten, so the caller must have set
    // both, and a test can see what they were set to.
    rec("getStereo", *on, *mode);
    *on = stereoOn, *mode = stereoMode;
  }
  bool loadOcioConfig(const char* p) override { return rec("loadOcioConfig", p), ok(p); }
  // No size is passed here, unlike getStampText: the buffer must hold the text and its terminating
  // zero, four bytes for this one.
  void getOcioInputColorSpace(char* b) override { rec("getOcioInputColorSpace"), std::strcpy(b, "ics"); }
  void getOcioDisplayDevice(char* b) override { rec("getOcioDisplayDevice"), std::strcpy(b, "dd"); }
  void getOcioViewTransform(char* b) override { rec("getOcioViewTransform"), std::strcpy(b, "vt"); }
  void clearImage() override { rec("clearImage"); }

  int stereoOn = 1, stereoMode = 1;

 private:
  // Compares the whole name, whereas the path check below looks for its word anywhere, so
  // "/tmp/missing.lut" is refused but a name such as "badge" is accepted.
  static bool bad(const char* n) { return std::strcmp(n, "bad") == 0; }
  static bool ok(const char* p) { return !std::strstr(p, "missing"); }
  // Only the name is recorded, not the list. Items are appended to what the list already holds,
  // each as the result of kfbStringCopy and not as the literal itself.
  void fill(const char* name, KUtils::KFBStringList& l, std::vector<const char*> items) {
    rec(name);
    for (const char* i : items) l.append(KUtils::kfbStringCopy(i));
  }
  static void put(std::ostringstream& o, const char* v) { o << v; }
  static void put(std::ostringstream& o, const std::string& v) { o << v; }
  static void put(std::ostringstream& o, int v) { o << v; }
  static void put(std::ostringstream& o, std::uint32_t v) { o << v; }
  // Six significant digits without trailing zeros: 1.5 is recorded as 1.5 and 2.0 as 2, which is
  // how expected strings must spell them.
  static void put(std::ostringstream& o, float v) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", double(v));
    o << b;
  }
  // Builds the whole entry at once, so texts are copied and the caller's pointers may die
  // afterwards. Each argument type needs a fitting put overload above.
  template <class... A>
  void rec(const char* name, A... a) {
    std::ostringstream o;
    o << name << "(";
    // The fold below runs left to right and clears this after the first argument, which keeps
    // commas between arguments only; without arguments the entry is just "show()".
    bool first = true;
    ((o << (first ? "" : ","), put(o, a), first = false), ...);
    o << ")";
    calls.push_back(o.str());
  }
};

// A Kalo renderer (its class id) whose frame-buffer access interface hands
// out `kfb`; without the interface when `withInterface` is off.
class FakeKaloRenderer : public Renderer {
 public:
  Class_ID ClassID() override { return KUtils::KALO_RENDERER_CLASS_ID; }
  int Open(INode*, INode*, ViewParams*, RendParams&, HWND, void*, int, RendProgressCallback*) override { return 1; }
  int Render(TimeValue, Bitmap*, FrameRendParams&, HWND, RendProgressCallback*, ViewParams*) override { return 1; }
  void Close(HWND, RendProgressCallback*) override {}
  using Renderer::GetInterface;
  BaseInterface* GetInterface(Interface_ID id) override {
    // Counted before the id is looked at, so queries for other interfaces and refused ones count
    // too.
    asked++;
    if (id == KUtils::KALO_RENDERER_INTERFACE_ID && withInterface) return &access;
    return Renderer::GetInterface(id);
  }
  struct Access : KUtils::KaloRendererInterface {
    // Not owned. Until a test or the fixture sets it, getKFB answers null, which gives a renderer
    // that has the interface but no frame buffer.
    KUtils::KaloKFB* kfb = nullptr;
    KUtils::KaloKFB* getKFB() override { return kfb; }
  } access;
  bool withInterface = true;
  int asked = 0;
};

// Another product's renderer.
class OtherRenderer : public FakeKaloRenderer {
 public:
  // Only the class id differs. The access interface is inherited and would still be handed out, so
  // code that skips the id check would reach the frame buffer through it.
  Class_ID ClassID() override { return Class_ID(0x1234, 0x5678); }
};

// Puts a renderer in as the host's production renderer and the listener
// in as the thread's output; both are taken back at the end.
class ScriptFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The former listener is kept because TearDown has to put it back; out is a member and dies
    // with the fixture.
    previous = SetCurrentListener(&out);
    renderer.access.kfb = &kfb;
    GetCOREInterface()->SetProductionRenderer(&renderer);
    win32::ClearDebugOutput();
  }
  void TearDown() override {
    // The host holds a bare pointer to a member of this fixture, so it must be cleared before the
    // fixture goes away.
    GetCOREInterface()->SetProductionRenderer(nullptr);
    SetCurrentListener(previous);
    ScriptCollector::Collect();
  }
  // Calls a registered function with a line of literal arguments; the
  // answer as the listener shows it.
  std::string call(const char* function, const char* arguments) {
    // The function name and its arguments are parsed as one line, such as "kfbControl
    // #getexposure".
    ScriptCall parsed = ParseScriptCall(std::string(function) + " " + arguments);
    EXPECT_EQ(parsed.error, "") << arguments;
    Primitive* p = FindPrimitive(MSTR::FromUTF8(function).data());
    EXPECT_NE(p, nullptr) << function;
    // The expectation above does not end the function, so a missing primitive has to be caught
    // before it is called.
    if (!p) return "";
    // One slot for each argument and a last one for the answer, to keep them from the collector:
    // with two arguments there are three slots, and the answer goes into index 2.
    ValueLocalScope locals(int(parsed.args.size()) + 1);
    for (std::size_t i = 0; i < parsed.args.size(); i++) locals[int(i)] = parsed.args[i];
    Value* v = p->apply(parsed.args.data(), int(parsed.args.size()));
    locals[int(parsed.args.size())] = v;
    // A collection now must not take the answer or anything it holds.
    ScriptCollector::Collect();
    // Shown only after the collection, so an answer that was not kept alive would be noticed here.
    // A null answer becomes "(null)", distinct from the empty string for a missing function.
    return v ? v->show().ToUTF8() : "(null)";
  }
  std::string kfbControl(const char* arguments) { return call("kfbControl", arguments); }
  std::string printed() const { return out.utf8(); }

  StringStream out;
  CharStream* previous = nullptr;
  // Declared before the renderer, which points to it, and therefore destroyed after it.
  RecordingKFB kfb;
  FakeKaloRenderer renderer;
};

}  // namespace kfbtesting
