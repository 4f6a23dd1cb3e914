// kfbControl against the renderer's frame buffer with its real window: a
// keyword's effect is visible in the window's own state and its query
// answers what the window holds.
#include <lcms2.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kalopdplayer/launcher.h"
#include "kalotest/runtimepaths.h"
#include "kalotest/tempfolder.h"
#include "kfbcorrections/ccwnd.h"
#include "kfbcorrections/curvepanel.h"
#include "kfbcurves/beziercontrol.h"
#include "kfbhistory/history.h"
#include "kfbtesting.h"
#include "kfbwidgets/toolbar.h"
#include "kfbwnd/chanwnd.h"
#include "kfbwnd/kfbwnd.h"
#include "kfbwnd/lenseffects.h"
#include "kimage/kfbcore.h"
#include "kimage/savedispatch.h"
#include "krender/kalokfb.h"
#include "krender/log.h"
#include "kutils/klregiondata.h"

namespace kfbtesting {
namespace {

// True only for a regular file: a folder of the same name or a path that cannot be read counts as
// absent. Symbolic links are followed, because stat rather than lstat is used.
bool fileExists(const std::string& path) {
  // The word struct is needed here, because the function stat hides the type of the same name.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Keeps each notification as {kind, code, a, b} in order of arrival, so a test can ask afterwards
// whether the window told its host something. The list is never emptied; a match may come from any
// moment since SetUp registered the listener.
struct Listener : KFBUIEvNotify {
  std::vector<std::vector<int>> events;
  int notify(int kind, int code, int a, int b) override {
    events.push_back({kind, code, a, b});
    return 1;
  }
  // The fourth value, b, is recorded but not compared. The duplicate button, for example, is
  // looked up as heard(1, 209, 0) whatever b was.
  bool heard(int kind, int code, int a) const {
    for (const auto& e : events)
      if (e[0] == kind && e[1] == code && e[2] == a) return true;
    return false;
  }
};

// Every channel's pixels of a core's image.
std::vector<float> pixelsOf(KFBCore* core) {
  // The result runs channel by channel, three floats for each pixel. For a picture of 2 by 1 that
  // is 2 * 3 = 6 floats per channel. A null core or a core without an image gives an empty vector,
  // so a caller comparing two results must also check that they are not empty.
  std::vector<float> out;
  if (KUtils::KLRegionData* im = core ? core->acquireImage() : nullptr)
    for (int c = 0; c < im->getChannelCount(); c++)
      for (int i = 0; i < im->getWidth() * im->getHeight(); i++) {
        // Only the first three floats of an element are taken, whatever the channel holds, so each
        // element must be at least that large.
        const float* p = reinterpret_cast<const float*>(im->getChannelBuffer(c)->element(i));
        out.insert(out.end(), p, p + 3);
      }
  // The release pairs with the acquireImage above and comes after the last read of the channel
  // buffers. It also runs when acquireImage returned null, but not for a null core.
  if (core) core->releaseImage();
  return out;
}

// Gives each test a frame buffer of its own with a real window, and points the renderer at it so
// that kfbControl works on that window. googletest builds a new fixture for every test, so no
// window state or recorded event passes from one test to the next.
class KfbControlWindow : public ScriptFixture {
 protected:
  void SetUp() override {
    // A fatal assertion inside the base SetUp only returns from that function. The macro makes
    // this one stop as well, instead of going on with a half-built fixture.
    ASSERT_NO_FATAL_FAILURE(ScriptFixture::SetUp());
    // The window must exist before getWindow is asked for it, and the picture is loaded last, when
    // the window is there to show it.
    ASSERT_EQ(fb.createWindow(0), 1);
    w = fb.getWindow();
    ASSERT_NE(w, nullptr);
    renderer.access.kfb = &fb;
    fb.setEventListener(&listener);
    // A picture with colour and alpha, so the channel buttons have
    // channels to show.
    IMGINFO pic;
    pic.width = 2, pic.height = 1;
    // Two pixels of four interleaved floats, colour then alpha: the first is (1, 0.5, 0.25) with
    // alpha 1, the second (2, 1, 0.5) with alpha 0.5. Later tests rely on the 2 by 1 size, and the
    // clearing test on the second pixel's not being black.
    const std::vector<float> px = {1.0f, 0.5f, 0.25f, 1.0f, 2.0f, 1.0f, 0.5f, 0.5f};
    picture = dir.file("p.exr");
    // The returned error text is taken as success when its head is null. Both steps are fatal on
    // failure, since every test below assumes that this picture is on the canvas.
    ASSERT_EQ(KImage::saveFloatImage(picture.c_str(), pic, px.data()).getHead(), nullptr);
    ASSERT_EQ(fb.loadImage(picture.c_str()).getHead(), nullptr);
    ASSERT_NE(w->getCore(), nullptr);
  }
  void TearDown() override {
    // The renderer gets its former frame buffer back before the base fixture is torn down. fb dies
    // with this object, and without this line the renderer would keep a pointer to it.
    renderer.access.kfb = &kfb;
    ScriptFixture::TearDown();
  }
  // Returns the command's value as script text, such as OK, #(1) or undefined. Messages do not
  // come back this way; they are read through printed(). Many refused commands below still return
  // OK, so a test of a refusal has to look at the message or the window's state.
  std::string run(const std::string& line) { return kfbControl(line.c_str()); }
  ToolBar& mainBar() { return *w->getMainToolbar(); }

  // Members are destroyed in reverse order of declaration: fb goes before the listener it was
  // given, and both go before the folder holding the files. Keep that order when adding members.
  KaloTest::TempFolder dir;
  std::string picture;
  Listener listener;
  KUtils::DefaultKaloKFB fb;
  // Borrowed from fb, which owns the window; never deleted here.
  KFBWnd* w = nullptr;
};

// One step of the table test. The set command runs first, then visible inspects the window, then
// the get query is compared with answer. An empty part skips its check.
struct Row {
  std::string set;  // empty: a query alone
  std::string get;  // empty: no query form
  // With an empty answer the query is not run even if get is filled in, as in the #resetccwb row.
  std::string answer;
  // May be nullptr where only the query's answer matters.
  std::function<bool(KFBWnd&)> visible;
};

TEST_F(KfbControlWindow, KeywordsChangeTheWindowAndQueriesReadIt) {
  // Fatal, because the predicates in the table dereference the toolbar and the channel view
  // without checking them.
  ASSERT_NE(w->getMainToolbar(), nullptr);
  ASSERT_NE(w->getChannelView(), nullptr);
  const std::string lut = dir.file("l.cube");
  {
    FILE* f = std::fopen(lut.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("LUT_3D_SIZE 2\n", f);
    // Writes the eight corners of an identity cube with red changing fastest: i = 5 is binary 101
    // and gives "1 0 1", i = 6 gives "0 1 1". The block closes the file before any command reads
    // it.
    for (int i = 0; i < 8; i++) std::fprintf(f, "%d %d %d\n", i & 1, (i >> 1) & 1, (i >> 2) & 1);
    std::fclose(f);
  }
  auto bar = [](KFBWnd& x, int id) { return x.getMainToolbar()->buttonState(id); };
  // The rows run in order on one window and build on each other, so they cannot be freely
  // reordered. Exposure 2 and contrast 0.5 are set, saved to e.kccexp, reset and loaded back;
  // levels maximum 0.75 and temperature 5000 do the same through g.kccglb and #resetcc. The
  // numbers compared with == are all exact in binary floating point, so no tolerance is needed. A
  // query giving several values answers with a nested array, as in #(#(20.0, 0.5, 0.25)).
  const Row rows[] = {
      // Main toolbar buttons: the button's state and what it drives.
      {"#red false", "#red", "#(0)", [&](KFBWnd& x) { return !x.getChannelView()->showRed && bar(x, 201) == 0; }},
      {"#green false", "#green", "#(0)", [](KFBWnd& x) { return !x.getChannelView()->showGreen; }},
      {"#blue false", "#blue", "#(0)", [](KFBWnd& x) { return !x.getChannelView()->showBlue; }},
      {"#blue true", "#blue", "#(1)",
       [](KFBWnd& x) { return x.getChannelView()->showBlue && (x.getChannelView()->channelMask & 0xFFu); }},
      {"#alpha true", "#alpha", "#(1)", [&](KFBWnd& x) { return bar(x, 204) == 1; }},
      {"#rgb true", "#alpha", "#(0)", [&](KFBWnd& x) { return bar(x, 204) == 0; }},
      {"#mono true", "#mono", "#(1)", [](KFBWnd& x) { return x.getChannelView()->monochrome; }},
      {"#mono false", "#mono", "#(0)", [](KFBWnd& x) { return !x.getChannelView()->monochrome; }},
      {"#trackmouse true", "#trackmouse", "#(1)", [](KFBWnd& x) { return (x.displayFlags & kfbTrackMouse) != 0; }},
      {"#trackmouse false", "#trackmouse", "#(0)", [](KFBWnd& x) { return !(x.displayFlags & kfbTrackMouse); }},
      {"#swapab true", "#swapab", "#(1)", [](KFBWnd& x) { return x.compareSwapped; }},
      {"#setcompareab \"ver\"", "", "", [](KFBWnd& x) { return x.compareVertical && !x.compareEnabled; }},
      {"#setcompareab \"h\"", "", "", [](KFBWnd& x) { return !x.compareVertical; }},
      // The duplicate button is pressed, never held: the host is asked.
      {"#duplicate", "", "", [&](KFBWnd& x) { return bar(x, 209) == 0 && listener.heard(1, 209, 0); }},
      // Further toggles of the rollouts.
      {"#bkgrimgasforegr true", "#bkgrimgasforegr", "#(1)",
       [](KFBWnd& x) { return x.getBackgroundAsForeground() == 1; }},
      {"#lutconverttolog true", "#lutconverttolog", "#(1)", [](KFBWnd& x) { return x.getLutLogSpace() == 1; }},
      {"#cciccblackpoint true", "#cciccblackpoint", "#(1)",
       [](KFBWnd& x) { return x.getIccBlackPointCompensation() == 1; }},
      {"#cciccblackpoint false", "#cciccblackpoint", "#(0)",
       [](KFBWnd& x) { return x.getIccBlackPointCompensation() == 0; }},
      // The levels rollout's histogram buttons.
      {"#cclevels_red false", "#cclevels_red", "#(0)", [](KFBWnd& x) { return x.getLevelsButtonState(151) == 0; }},
      {"#cclevels_green false", "#cclevels_green", "#(0)",
       [](KFBWnd& x) { return x.getLevelsButtonState(152) == 0 && x.getLevelsButtonState(151) == 0; }},
      {"#cclevels_rgb true", "#cclevels_red", "#(1)",
       [](KFBWnd& x) { return x.getLevelsButtonState(151) == 1 && x.getLevelsButtonState(152) == 1; }},
      // Values turn their correction on.
      {"#setexposure 2", "#getexposure", "#(2.0)",
       [](KFBWnd& x) { return x.getExposure() == 2.0f && (x.displayFlags & kfbExposure); }},
      {"#setcontrast 0.5", "#getcontrast", "#(0.5)", [](KFBWnd& x) { return x.getContrast() == 0.5f; }},
      {"#setlevelsmin 0.25", "#getlevelsmin", "#(0.25)",
       [](KFBWnd& x) { return x.getLevelsBlack() == 0.25f && (x.displayFlags & kfbLevels); }},
      {"#setlevelsmax 0.75", "#getlevelsmax", "#(0.75)",
       [](KFBWnd& x) { return x.getLevelsWhite() == 0.75f && x.getLevelsBlack() == 0.25f; }},
      {"#setwhitebalanceval 5000", "#getwhitebalanceval", "#(5000.0)",
       [](KFBWnd& x) { return x.getWhiteBalanceTemperature() == 5000.0f && (x.displayFlags & kfbWhiteBalance); }},
      {"#huesaturationvalue 20 0.5 0.25", "#huesaturationvalue", "#(#(20.0, 0.5, 0.25))",
       [](KFBWnd& x) {
         // Filled by getHSL as output arguments. The flag is tested too, because setting the
         // values must also switch the correction on.
         float h, s, l;
         x.getHSL(h, s, l);
         return h == 20.0f && s == 0.5f && l == 0.25f && (x.displayFlags & kfbHueSat);
       }},
      // Choices: the colour-balance range, then its values; the ICC intent.
      {"#colorbalancemode 2", "#colorbalancemode", "#(2)", [](KFBWnd& x) { return x.getColorBalanceRange(0, 0) == 2; }},
      {"#colorbalancevalue 0.5 -0.25 0.125", "#colorbalancevalue", "#(#(0.5, -0.25, 0.125))",
       [](KFBWnd& x) {
         // These values belong to range 2, chosen by the row before. The next row switches to
         // range 1 and expects zeros, which shows that each range keeps its own three values.
         float v[3];
         x.getColorBalance(v, 0);
         return v[0] == 0.5f && v[1] == -0.25f && v[2] == 0.125f && (x.displayFlags & kfbColorBalance);
       }},
      {"#colorbalancemode 1", "#colorbalancevalue", "#(#(0.0, 0.0, 0.0))",
       [](KFBWnd& x) { return x.getColorBalanceRange(0, 0) == 1; }},
      {"#cciccrenderintent 2", "#cciccrenderintent", "#(2)", [](KFBWnd& x) { return x.getIccIntent() == 2; }},
      {"", "#itemsiccri", "#(#(\"Perceptual\", \"Relative colorimetric\", \"Saturation\", \"Absolute colorimetric\"))",
       nullptr},
      // Files.
      {"#loadlut \"" + lut + "\"", "#lutfile", "#(\"" + lut + "\")",
       [](KFBWnd& x) { return (x.displayFlags & kfbLut) != 0; }},
      {"#loadbkgrimage \"" + picture + "\"", "#bkgrimgfile", "#(\"" + picture + "\")",
       [](KFBWnd& x) { return (x.displayFlags & kfbBackground) != 0; }},
      {"#savecurve \"" + dir.file("c.kcccrv") + "\"", "", "",
       [&](KFBWnd&) { return fileExists(dir.file("c.kcccrv")); }},
      {"#loadcurve \"" + dir.file("c.kcccrv") + "\"", "#curve", "#(1)",
       [](KFBWnd& x) { return (x.displayFlags & kfbCurves) != 0; }},
      {"#saveccpreset \"" + dir.file("e.kccexp") + "\"", "", "",
       [&](KFBWnd&) { return fileExists(dir.file("e.kccexp")); }},
      {"#resetccexp", "#getexposure", "#(0.0)", [](KFBWnd& x) { return x.getContrast() != 0.5f; }},
      {"#loadccpreset \"" + dir.file("e.kccexp") + "\"", "#getexposure", "#(2.0)",
       [](KFBWnd& x) { return x.getContrast() == 0.5f; }},
      {"#saveglobalccpreset \"" + dir.file("g.kccglb") + "\"", "", "",
       [&](KFBWnd&) { return fileExists(dir.file("g.kccglb")); }},
      {"#resetcc", "#getlevelsmax", "#(1.0)",
       [](KFBWnd& x) { return x.getExposure() == 0.0f && x.getWhiteBalanceTemperature() != 5000.0f; }},
      {"#loadglobalccpreset \"" + dir.file("g.kccglb") + "\"", "#getlevelsmax", "#(0.75)",
       [](KFBWnd& x) { return x.getExposure() == 2.0f && x.getWhiteBalanceTemperature() == 5000.0f; }},
      {"#resetccwb", "#getwhitebalanceval", "", [](KFBWnd& x) { return x.getWhiteBalanceTemperature() != 5000.0f; }},
      {"#resetcclvl", "#getlevelsmin", "#(0.0)", [](KFBWnd& x) { return x.getLevelsWhite() == 1.0f; }},
      {"#resetcchsl", "", "",
       [](KFBWnd& x) {
         // Only the hue is compared after the reset; it was 20 before, so zero cannot be left over
         // from the earlier row.
         float h, s, l;
         x.getHSL(h, s, l);
         return h == 0.0f;
       }},
      {"#resetcclut", "#lutfile", "#(\"\")", nullptr},
      {"#resetccbgimg", "#bkgrimgasforegr", "#(0)", nullptr},
      // Stereo.
      {"#stereo 2", "#stereo", "#(2)", [](KFBWnd& x) { return x.stereoMode == 2; }},
      {"#stereo 1", "#stereo", "#(1)", [](KFBWnd& x) { return x.stereoMode == 1; }},
      {"#stereo 0", "#stereo", "#(0)", [](KFBWnd& x) { return x.stereoMode == 0 && (x.displayFlags & kfbStereoOff); }},
      // Stamp.
      {"#stamptext \"T %frame\"", "#stamptext", "#(\"T %frame\")",
       [](KFBWnd& x) { return std::string(x.stamp.getText()) == "T %frame"; }},
      {"#stamp true", "#stamp", "#(1)", [](KFBWnd& x) { return (x.displayFlags & kfbStampApplied) != 0; }},
      {"#stamp false", "#stamp", "#(0)", [](KFBWnd& x) { return !(x.displayFlags & kfbStampApplied); }},
      {"#stamphalign \"center\"", "", "",
       [](KFBWnd& x) { return x.getStampAlignH() == 2 && (x.displayFlags & kfbStampCentre); }},
      {"#stamphalign \"right\"", "", "",
       [](KFBWnd& x) { return x.getStampAlignH() == 3 && !(x.displayFlags & kfbStampCentre); }},
      {"#stamphalign \"left\"", "", "", [](KFBWnd& x) { return x.getStampAlignH() == 1; }},
      {"#stampvalign \"top\"", "", "",
       [](KFBWnd& x) { return x.getStampAlignV() == 16 && (x.displayFlags & kfbStampTop); }},
      {"#stampvalign \"bottom\"", "", "",
       [](KFBWnd& x) { return x.getStampAlignV() == 32 && (x.displayFlags & kfbStampBottom); }},
  };
  // The checks are not fatal, so one run reports every failing row. A failure may carry over to
  // later rows that depend on the same state; look at the first one reported.
  for (const Row& r : rows) {
    if (!r.set.empty()) {
      EXPECT_EQ(run(r.set), "OK") << r.set;
    }
    // An empty std::function tests as false here; calling it would throw std::bad_function_call.
    if (r.visible) {
      EXPECT_TRUE(r.visible(*w)) << r.set;
    }
    if (!r.get.empty() && !r.answer.empty()) {
      EXPECT_EQ(run(r.get), r.answer) << r.set << " / " << r.get;
    }
  }
  // Covers the whole table: a message printed by any row, even one whose checks passed, makes the
  // test fail.
  EXPECT_EQ(printed(), "");
}

// Each keyword is switched on and then off, and after each step both the bit in displayFlags and
// the query's answer are checked. Testing both sides catches a query that answers from a copy of
// its own instead of the window.
TEST_F(KfbControlWindow, EveryViewToggleIsTheWindowsWord) {
  const struct {
    const char* keyword;
    // The mask this keyword must set and clear in displayFlags. It is tested with &, so any
    // nonzero result counts as on.
    std::uint32_t bit;
  } toggles[] = {{"clamp", kfbForceClamp},
                 {"viewclamp", kfbViewClamped},
                 {"info", kfbPixelInfo},
                 {"levels", kfbLevels},
                 {"curve", kfbCurves},
                 {"exposure", kfbExposure},
                 {"srgb", kfbSRGB},
                 {"bkgr", kfbBackground},
                 {"pixelaspect", kfbPixelAspect},
                 {"icc", kfbIcc},
                 {"whitebalance", kfbWhiteBalance},
                 {"huesat", kfbHueSat},
                 {"colorbalance", kfbColorBalance}};
  // Every toggle is off again before the next one starts, so keywords that switch each other off,
  // like srgb and icc, do not disturb one another inside the loop.
  for (const auto& t : toggles) {
    const std::string k = std::string("#") + t.keyword;
    EXPECT_EQ(run(k + " true"), "OK") << k;
    EXPECT_TRUE(w->displayFlags & t.bit) << k;
    EXPECT_EQ(run(k), "#(1)") << k;
    EXPECT_EQ(run(k + " false"), "OK") << k;
    EXPECT_FALSE(w->displayFlags & t.bit) << k;
    EXPECT_EQ(run(k), "#(0)") << k;
  }
  // One of the sRGB and ICC pair turns the other off.
  run("#srgb true");
  // The order matters: sRGB is on when ICC is switched on, so the zero answered for #srgb below
  // can only come from that second command. The opposite direction is not tried here.
  run("#icc true");
  EXPECT_EQ(run("#srgb"), "#(0)");
  EXPECT_TRUE(w->displayFlags & kfbIcc);
}

TEST_F(KfbControlWindow, OcioNamesAreTheConfigurationsOwn) {
  const std::string config = dir.file("c.ocio");
  {
    FILE* f = std::fopen(config.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The adjacent literals form one YAML text, in which the indentation carries the structure. It
    // defines three colour spaces (raw, lin, log) and two displays, sRGB with two views and Other
    // with one. The count of three is checked below.
    std::fputs(
        "ocio_profile_version: 1\nroles:\n  default: raw\n  scene_linear: lin\ndisplays:\n  sRGB:\n"
        "    - !<View> {name: Raw, colorspace: raw}\n    - !<View> {name: Film, colorspace: lin}\n"
        "  Other:\n    - !<View> {name: Raw, colorspace: raw}\n"
        "colorspaces:\n  - !<ColorSpace>\n    name: raw\n    isdata: true\n"
        "  - !<ColorSpace>\n    name: lin\n  - !<ColorSpace>\n    name: log\n",
        f);
    std::fclose(f);
  }
  EXPECT_EQ(run("#loadocio \"" + config + "\""), "OK");
  EXPECT_EQ(printed(), "");
  EXPECT_TRUE(w->displayFlags & kfbOcio);
  EXPECT_EQ(run("#ociofile"), "#(\"" + config + "\")");
  std::vector<std::string> spaces, displays;
  w->getOcioInputColorSpaceNames(spaces);
  w->getOcioDisplayNames(displays);
  // Fatal, because spaces.back() and displays[0] are undefined on an empty vector.
  ASSERT_FALSE(spaces.empty());
  ASSERT_FALSE(displays.empty());
  const std::string items = run("#itemsociocs");
  // The quotes are part of the search, so a short name such as lin cannot be found inside a longer
  // one.
  for (const std::string& s : spaces) EXPECT_NE(items.find("\"" + s + "\""), std::string::npos) << s;
  // The window's names, not the stand-in list the frame buffer keeps alone.
  EXPECT_EQ(items.find("ACEScg"), std::string::npos);
  EXPECT_EQ(spaces.size(), 3u);
  EXPECT_NE(run("#itemsociodd").find("\"" + displays[0] + "\""), std::string::npos);

  // By name: the window's selection moves; an unknown name changes nothing.
  const std::string last = spaces.back();
  EXPECT_EQ(run("#ocioinputcolorspace \"" + last + "\""), "OK");
  char name[512] = {};
  w->getOcioInputColorSpace(name);
  EXPECT_EQ(std::string(name), last);
  EXPECT_EQ(run("#ocioinputcolorspace"), "#(\"" + last + "\")");
  // Name and index must describe the same selection: with three spaces the last one has index 3 -
  // 1 = 2, and the answer is #(2).
  EXPECT_EQ(run("#ccocioics"), "#(" + std::to_string(int(spaces.size()) - 1) + ")");
  // An unknown name still answers OK; the refusal shows only in the printed message and in the
  // selection, which stays on the last space.
  EXPECT_EQ(run("#ocioinputcolorspace \"no such space\""), "OK");
  EXPECT_NE(printed().find("Failed to set OCIO input color space to no such space"), std::string::npos);
  w->getOcioInputColorSpace(name);
  EXPECT_EQ(std::string(name), last);
  // By index: the first space; one beyond the list is refused.
  EXPECT_EQ(run("#ccocioics 0"), "OK");
  EXPECT_EQ(w->getOcioInputColorSpaceIndex(), 0);
  // The size of the list is the first index past its end, here 3, which makes it the tightest
  // value that must be refused. The selection stays at 0 from the command before.
  EXPECT_EQ(run("#ccocioics " + std::to_string(spaces.size())), "OK");
  EXPECT_EQ(w->getOcioInputColorSpaceIndex(), 0);
  EXPECT_EQ(run("#ociodisplaydevice \"" + displays[0] + "\""), "OK");
  EXPECT_EQ(run("#ociodisplaydevice"), "#(\"" + displays[0] + "\")");
  EXPECT_EQ(run("#ccociodd"), "#(0)");
}

TEST_F(KfbControlWindow, FilesThatDoNotLoadLeaveTheWindowAsItWas) {
  const std::string missing = dir.file("none.cube");
  EXPECT_EQ(run("#loadlut \"" + missing + "\""), "OK");
  // The whole message is compared, including the blank before the line break, so a change to the
  // wording in the command needs the same change here.
  EXPECT_EQ(printed(), "[kfbControl] command #loadlut: Failed loading file " + missing + " \n");
  EXPECT_FALSE(w->displayFlags & kfbLut);
  // A failed load must not leave its path behind as the file in use.
  EXPECT_EQ(run("#lutfile"), "#(\"\")");
  // A folder is no curve file, and a load never makes one.
  EXPECT_EQ(run("#loadcurve \"" + dir.file("none.kcccrv") + "\""), "OK");
  EXPECT_FALSE(fileExists(dir.file("none.kcccrv")));
  EXPECT_FALSE(w->displayFlags & kfbCurves);
  EXPECT_EQ(run("#loadocio \"" + dir.file("none.ocio") + "\""), "OK");
  EXPECT_FALSE(w->displayFlags & kfbOcio);
}

// Files that open but hold nothing the reader takes: the command answers
// failure, the reader's reason reaches the renderer's log, the correction
// in use stays and is not switched on.
TEST_F(KfbControlWindow, DamagedFilesAnswerFailureWithTheReadersReason) {
  // The log can be searched only through KaloLog, so the installed callback must be of that type.
  // The cast gives null for any other, and the test stops there.
  auto* log = dynamic_cast<KUtils::KaloLog*>(KUtils::getKaloProgressCallback());
  ASSERT_NE(log, nullptr);
  std::string good = "LUT_3D_SIZE 2\n";
  // Shifting binds tighter than &, so e = 6 writes "0 1 0.5". Blue is 0.5 in every entry, which
  // makes this table differ from an identity LUT and lets the later comparison notice a table that
  // was reset.
  for (int e = 0; e < 8; e++) good += std::to_string(e & 1) + " " + std::to_string(e >> 1 & 1) + " 0.5\n";
  const std::string goodLut = dir.file("good.cube");
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before #loadlut opens it.
  std::ofstream(goodLut) << good;
  ASSERT_EQ(run("#loadlut \"" + goodLut + "\""), "OK");
  ASSERT_EQ(printed(), "");
  // The good LUT stays loaded but is switched off. Otherwise the check that a failed load does not
  // switch it on would have nothing to see.
  ASSERT_EQ(run("#lut false"), "OK");
  const auto lutBefore = w->getCorrectionsWindow()->lutPanel()->table();
  std::string random(3000, '\0');
  // The bytes are computed from the index alone, so every run feeds the readers the same data and
  // a failure can be repeated.
  for (std::size_t i = 0; i < random.size(); i++) random[i] = char((i * 2654435761u) >> 13);
  struct Case {
    const char* name;
    const char* command;
    // The text to write into the file. For the short LUT it is the good one less 20 characters:
    // each entry line has 8, so two whole lines and half of a third are lost, and five complete
    // entries of the eight remain.
    std::string file, text;
    // A fragment that must appear in the log, not the whole message. It ties the failure to the
    // reader's own reason.
    const char* reason;
    std::uint32_t flag;
  } cases[] = {
      {"random bytes as a LUT", "loadlut", dir.file("random.cube"), random, "LUT_3D_SIZE", kfbLut},
      {"a LUT cut short", "loadlut", dir.file("short.cube"), good.substr(0, good.size() - 20), "entries", kfbLut},
      {"a LUT domain without width", "loadlut", dir.file("flat.cube"), "DOMAIN_MIN 0.5\nDOMAIN_MAX 0.5\n" + good,
       "no width", kfbLut},
      {"random bytes as curves", "loadcurve", dir.file("random.kcccrv"), random, "not a curve file", kfbCurves},
      {"random bytes as an exposure preset", "loadccpreset", dir.file("random.kccexp"), random, ".kccexp", kfbExposure},
  };
  for (const Case& c : cases) {
    // Adds the case's name to every failure reported inside this pass of the loop.
    SCOPED_TRACE(c.name);
    std::ofstream(c.file, std::ios::binary) << c.text;
    // Emptied for each case, so the path and reason found below cannot come from an earlier one.
    log->clear();
    const float exposure = w->getExposure();
    // The script value stays OK although the load fails. The printed line names the file, and the
    // log gives the reason.
    EXPECT_EQ(run(std::string("#") + c.command + " \"" + c.file + "\""), "OK");
    EXPECT_NE(printed().find("Failed loading file " + c.file), std::string::npos) << printed();
    EXPECT_TRUE(log->contains(c.file.c_str())) << log->getText();
    EXPECT_TRUE(log->contains(c.reason)) << log->getText();
    EXPECT_FALSE(w->displayFlags & c.flag) << "not switched on";
    // Checked for the curve and preset cases as well: a damaged file of one kind must not disturb
    // the LUT already loaded.
    EXPECT_EQ(w->getCorrectionsWindow()->lutPanel()->table(), lutBefore);
    EXPECT_EQ(run("#lutfile"), "#(\"" + goodLut + "\")");
    EXPECT_EQ(w->getExposure(), exposure);
  }
}

TEST_F(KfbControlWindow, ChannelsAreTheShownImages) {
  KUtils::KLRegionData* im = w->getCore()->acquireImage();
  ASSERT_NE(im, nullptr);
  const int count = im->getChannelCount();
  std::string first;
  if (count > 0) {
    KUtils::PixelChannelInfo info{};
    // The name may be null, and building a std::string from null is undefined. The copy is made
    // while the image is held, so first stays usable after the release.
    if (im->getChannelInfo(0, &info) && info.name) first = info.name;
  }
  w->getCore()->releaseImage();
  // Placed after releaseImage, because a failing ASSERT returns from the test at once and would
  // leave the image held. Two channels are needed for the switch to channel 1 below.
  ASSERT_GE(count, 2);
  EXPECT_NE(run("#getchannelnames").find("\"" + first + "\""), std::string::npos);
  EXPECT_EQ(run("#setchannel 1"), "OK");
  EXPECT_EQ(w->getChannelView()->getChannel(), 1);
  EXPECT_EQ(run("#getchannel"), "#(1)");
  // A channel the image does not have leaves the shown one.
  EXPECT_EQ(run("#setchannel " + std::to_string(count)), "OK");
  // Together with the line above this tries both ends: count is one past the last channel, -1 one
  // before the first. Both answer OK, and the query must still give 1.
  EXPECT_EQ(run("#setchannel -1"), "OK");
  EXPECT_EQ(run("#getchannel"), "#(1)");
  EXPECT_EQ(run("#setchannel 0"), "OK");
  EXPECT_EQ(w->getChannelView()->getChannel(), 0);
}

TEST_F(KfbControlWindow, TheRegionIsTheCanvasRectangle) {
  // The corners are given larger first, (110, 220) and then (10, 20). The query below sorts each
  // axis on its own and answers 10, 20, 110, 220.
  EXPECT_EQ(run("#setregion 110 220 10 20"), "OK");
  ChanWnd* v = w->getChannelView();
  EXPECT_TRUE(v->regionShown);
  // One command has to move three things together: the rectangle shown in the view, the window's
  // region rendering and toolbar button 211. The reset below must clear all three.
  EXPECT_TRUE(w->isRegionRenderOn());
  EXPECT_EQ(w->getMainToolbar()->buttonState(211), 1);
  // Corners come back ordered.
  EXPECT_EQ(run("#getregion"), "#(#(10, 20, 110, 220))");
  EXPECT_EQ(run("#setregion \"reset\""), "OK");
  EXPECT_FALSE(v->regionShown);
  EXPECT_FALSE(w->isRegionRenderOn());
  EXPECT_EQ(w->getMainToolbar()->buttonState(211), 0);
}

// A history save that saves nothing fails the call and says why (it once
// answered OK and printed nothing).
TEST_F(KfbControlWindow, AHistorySaveThatSavesNothingFailsAndSaysWhy) {
  KFBHistory::HistoryWnd* h = w->getHistory();
  ASSERT_NE(h, nullptr);
  const std::string missing = dir.file("no-such-folder");
  // Two keywords go in one call. The missing folder is accepted as a setting and the history is
  // switched on; only the save that follows runs into it.
  EXPECT_EQ(run("#historytemppath \"" + missing + "\" #history true"), "OK");
  // The entry guard reports the call's error (naming the folder) and the
  // call answers undefined rather than OK.
  EXPECT_EQ(run("#historysave"), "undefined");
  EXPECT_NE(printed().find("not saved into the history: the history folder " + missing + " does not exist"),
            std::string::npos)
      << printed();
  // The failed save must not leave a row in the list without a file behind it.
  EXPECT_EQ(h->rowCount(), 0);
}

TEST_F(KfbControlWindow, HistoryIsTheWindowsHistory) {
  KFBHistory::HistoryWnd* h = w->getHistory();
  ASSERT_NE(h, nullptr);
  // The history saves only into a folder that is there.
  const std::string folder = dir.file("history");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  EXPECT_EQ(run("#historytemppath \"" + folder + "\""), "OK");
  EXPECT_EQ(h->getHistoryFolder(), folder);
  EXPECT_EQ(run("#historytemppath"), "#(\"" + folder + "\")");
  EXPECT_EQ(run("#history true"), "OK");
  EXPECT_TRUE(h->isEnabled());
  EXPECT_EQ(run("#history"), "#(1)");
  EXPECT_EQ(run("#historymaxsize 512"), "OK");
  EXPECT_EQ(h->getMaxSizeMB(), 512u);
  EXPECT_EQ(run("#historymaxsize"), "#(512)");
  EXPECT_EQ(run("#historysave"), "OK");
  EXPECT_EQ(h->rowCount(), 1);
  // The comment keyword names no row itself, so row 0, the only one, is selected first.
  EXPECT_EQ(run("#historyselect 0"), "OK");
  EXPECT_EQ(run("#historycomment \"a note\""), "OK");
  EXPECT_EQ(h->getNote(), "a note");
  EXPECT_EQ(run("#historycomment"), "#(\"a note\")");
  EXPECT_EQ(run("#historyclear"), "OK");
  EXPECT_EQ(h->rowCount(), 0);
  // Clearing removes the rows, while switching the history off is a separate step with its own
  // state to check.
  EXPECT_EQ(run("#history false"), "OK");
  EXPECT_FALSE(h->isEnabled());
}

TEST_F(KfbControlWindow, ImagesLoadIntoTheCanvasAndSaveFromIt) {
  IMGINFO pic;
  pic.width = 4, pic.height = 3;
  // 4 * 3 pixels of four floats, 48 values. The size differs from the fixture's 2 by 1 picture, so
  // the width alone tells which image is on the canvas.
  const std::vector<float> px(4 * 3 * 4, 0.5f);
  const std::string other = dir.file("other.exr");
  ASSERT_EQ(KImage::saveFloatImage(other.c_str(), pic, px.data()).getHead(), nullptr);
  EXPECT_EQ(run("#loadimage \"" + other + "\""), "OK");
  EXPECT_EQ(printed(), "");
  KUtils::KLRegionData* im = w->getCore()->acquireImage();
  ASSERT_NE(im, nullptr);
  EXPECT_EQ(im->getWidth(), 4);
  EXPECT_EQ(im->getHeight(), 3);
  // Released before the next command, since im is not needed again; the image is acquired afresh
  // after the failed load.
  w->getCore()->releaseImage();
  const std::string saved = dir.file("saved.png");
  EXPECT_EQ(run("#saveimage \"" + saved + "\""), "OK");
  EXPECT_TRUE(fileExists(saved));
  // A missing file leaves the shown image and says why.
  EXPECT_EQ(run("#loadimage \"" + dir.file("none.exr") + "\""), "OK");
  EXPECT_NE(printed(), "");
  im = w->getCore()->acquireImage();
  ASSERT_NE(im, nullptr);
  // Still 4, so the failed load neither emptied the canvas nor brought the fixture's picture back.
  EXPECT_EQ(im->getWidth(), 4);
  w->getCore()->releaseImage();
}

TEST_F(KfbControlWindow, ImagesClearHideAndShow) {
  EXPECT_EQ(run("#clearimage"), "OK");
  KUtils::KLRegionData* im = w->getCore()->acquireImage();
  ASSERT_NE(im, nullptr);
  // Element 1 is the second pixel, whose red was 2.0 when the picture was loaded. A zero therefore
  // comes from the clearing, and the image itself must still exist to be read.
  EXPECT_EQ(reinterpret_cast<float*>(im->getChannelBuffer(0)->element(1))[0], 0.0f);
  w->getCore()->releaseImage();
  EXPECT_EQ(run("#hide"), "OK");
  EXPECT_EQ(fb.isShown(), 0);
}

// The outside player through "Link KFB to PDPlayer": the window's core is
// linked and the player stand-in reports the channels it was handed.
TEST_F(KfbControlWindow, LinkpdpStartsThePlayerOnTheWindowsImage) {
  KFBCore* core = w->getCore();
  ASSERT_NE(core, nullptr);
  const std::string launcher = KaloPDPlayer::writeLauncher(KALOPDPLAYER_FILE, dir.path);
  ASSERT_FALSE(launcher.empty());
  // The path must be set before #linkpdp, because linking is what starts the player.
  core->setPlayerPath(launcher.c_str());
  EXPECT_EQ(run("#linkpdp true"), "OK");
  EXPECT_EQ(mainBar().buttonState(212), 1);
  ASSERT_TRUE(core->isPlayerLinked());
  EXPECT_EQ(run("#linkpdp"), "#(1)");
  const std::string report = dir.file("report.txt");
  // The player runs apart from the test, so its report is polled for: 400 tries of 50 ms, at most
  // about 20 seconds, ending as soon as the file is there. The assertion after the loop tells
  // success from running out of time.
  for (int i = 0; i < 400 && !fileExists(report); i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(fileExists(report));
  std::ifstream in(report);
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  // rfind with position 0 can match only at the start, so a result of 0 means that the line begins
  // with this text. What follows on the line is not checked. The size 2x1 is that of the fixture's
  // picture.
  EXPECT_EQ(line.rfind(std::string(core->getPlayerLinkName()) + "_00_RGB_color magic=FC7D001A size=2x1", 0), 0u)
      << line;
  EXPECT_EQ(run("#linkpdp false"), "OK");
  EXPECT_FALSE(core->isPlayerLinked());
  EXPECT_EQ(run("#linkpdp"), "#(0)");
  EXPECT_EQ(printed(), "");
}

// A multichannel save writes the window's image: the raw file opens in
// another window with the same channels and pixels and the stamp shown.
TEST_F(KfbControlWindow, SavemultiimageWritesTheWindowsChannels) {
  // The text keeps its %frame unexpanded. The check on the second window expects exactly that, so
  // the save must store the template and not a finished stamp.
  run("#stamptext \"saved %frame\"");
  const std::string raw = dir.file("multi.klimg"), exr = dir.file("multi.exr");
  EXPECT_EQ(run("#savemultiimage \"" + raw + "\""), "OK");
  EXPECT_EQ(run("#savemultiimage \"" + exr + "\""), "OK");
  EXPECT_EQ(printed(), "");
  ASSERT_TRUE(fileExists(raw));
  EXPECT_TRUE(fileExists(exr));
  KFBCore empty;  // outlives the window that shows it
  KUtils::DefaultKaloKFB other;
  ASSERT_EQ(other.createWindow(0), 1);
  // The second window is lent a core that the test owns, so the loaded pixels can be read through
  // empty and compared with the first window's.
  other.getWindow()->setCore(&empty);
  ASSERT_TRUE(other.getWindow()->loadRawImage(raw.c_str())) << other.getWindow()->getOpenError();
  EXPECT_EQ(pixelsOf(&empty), pixelsOf(w->getCore()));
  // Two empty results would compare equal, so this check gives the comparison above its meaning.
  EXPECT_FALSE(pixelsOf(&empty).empty());
  EXPECT_STREQ(other.getWindow()->stamp.getText(), "saved %frame");
  // Detaches the borrowed core while both objects are still alive.
  other.getWindow()->setCore(nullptr);
  // Another extension is refused before anything is written.
  EXPECT_EQ(run("#savemultiimage \"" + dir.file("multi.png") + "\""), "OK");
  EXPECT_NE(printed().find("Supported multichannel files are *.klimg and *.exr"), std::string::npos);
  EXPECT_FALSE(fileExists(dir.file("multi.png")));
}

// Every bloom and glare keyword sets the window's lens-effects record (the
// panel's controls) and reads it back.
TEST_F(KfbControlWindow, LensEffectKeywordsAreTheWindowsPanel) {
  ASSERT_NE(w->getLensPanel(), nullptr);
  ASSERT_TRUE(w->getLensPanel()->isCreated());
  // Neither file is ever created. The two image keywords are checked only for keeping and
  // returning the path.
  const std::string image = dir.file("glare.png"), obstacle = dir.file("obstacle.png");
  using S = KFBLensSettings;
  // The rows share one record and run in order. Setting an intensity, object or material number
  // must also switch on its option, which is why each such row comes before the one that switches
  // the option off. A blade count of 2 is raised to 3, the value expected by both the query and
  // the record.
  const struct {
    std::string set, get, answer;
    std::function<bool(const S&)> visible;
  } rows[] = {
      {"#bloom true", "#bloom", "#(1)", [](const S& s) { return s.bloomOn == 1; }},
      {"#bloomfill false", "#bloomfill", "#(0)", [](const S& s) { return s.bloomFill == 0; }},
      {"#bloomweight 35", "#bloomweight", "#(35.0)", [](const S& s) { return s.bloomWeight == 35.0f; }},
      {"#bloomsize 12.5", "#bloomsize", "#(12.5)", [](const S& s) { return s.bloomSize == 12.5f; }},
      {"#bloomshape 8", "#bloomshape", "#(8.0)", [](const S& s) { return s.bloomShape == 8.0f; }},
      {"#bloommode \"both\"", "#bloommode", "#(\"both\")", [](const S& s) { return s.bloomMode == 1; }},
      {"#bloomsetintensity 5", "#bloomgetintensity", "#(5.0)",
       [](const S& s) { return s.bloomIntensity == 5.0f && s.bloomIntensityOn == 1; }},
      {"#bloomintensity false", "#bloomintensity", "#(0)", [](const S& s) { return s.bloomIntensityOn == 0; }},
      {"#bloomsetobject 4", "#bloomgetobject", "#(4)",
       [](const S& s) { return s.bloomObjectId == 4 && s.bloomObjectOn == 1; }},
      {"#bloomobject false", "#bloomobject", "#(0)", [](const S& s) { return s.bloomObjectOn == 0; }},
      {"#bloomsetmaterial 7", "#bloomgetmaterial", "#(7)",
       [](const S& s) { return s.bloomMaterialId == 7 && s.bloomMaterialOn == 1; }},
      {"#bloommaterial false", "#bloommaterial", "#(0)", [](const S& s) { return s.bloomMaterialOn == 0; }},
      {"#glare true", "#glare", "#(1)", [](const S& s) { return s.glareOn == 1; }},
      {"#glarefill false", "#glarefill", "#(0)", [](const S& s) { return s.glareFill == 0; }},
      {"#glareweight 60", "#glareweight", "#(60.0)", [](const S& s) { return s.glareWeight == 60.0f; }},
      {"#glaresize 30", "#glaresize", "#(30.0)", [](const S& s) { return s.glareSize == 30.0f; }},
      {"#glarefnumber 4", "#glarefnumber", "#(4.0)", [](const S& s) { return s.glareFNumber == 4.0f; }},
      {"#glarebladesrot 45", "#glarebladesrot", "#(45.0)", [](const S& s) { return s.glareBladesRotation == 45.0f; }},
      {"#glaremode \"renderelem\"", "#glaremode", "#(\"renderelem\")", [](const S& s) { return s.glareMode == 2; }},
      {"#glaretype \"camparams\"", "#glaretype", "#(\"camparams\")", [](const S& s) { return s.glareType == 2; }},
      {"#glaresetblades 8", "#glaregetblades", "#(8)", [](const S& s) { return s.glareBlades == 8; }},
      {"#glaresetblades 2", "#glaregetblades", "#(3)", [](const S& s) { return s.glareBlades == 3; }},
      {"#glareblades false", "#glareblades", "#(0)", [](const S& s) { return s.glareBladesOn == 0; }},
      {"#glarediffraction false", "#glarediffraction", "#(0)", [](const S& s) { return s.glareDiffraction == 0; }},
      {"#glareuseobstacle true", "#glareuseobstacle", "#(1)", [](const S& s) { return s.glareUseObstacle == 1; }},
      {"#glaresetintensity 2.5", "#glaregetintensity", "#(2.5)",
       [](const S& s) { return s.glareIntensity == 2.5f && s.glareIntensityOn == 1; }},
      {"#glareintensity false", "#glareintensity", "#(0)", [](const S& s) { return s.glareIntensityOn == 0; }},
      {"#glaresetobject 3", "#glaregetobject", "#(3)",
       [](const S& s) { return s.glareObjectId == 3 && s.glareObjectOn == 1; }},
      {"#glareobject false", "#glareobject", "#(0)", [](const S& s) { return s.glareObjectOn == 0; }},
      {"#glaresetmaterial 9", "#glaregetmaterial", "#(9)",
       [](const S& s) { return s.glareMaterialId == 9 && s.glareMaterialOn == 1; }},
      {"#glarematerial false", "#glarematerial", "#(0)", [](const S& s) { return s.glareMaterialOn == 0; }},
      {"#glareimage \"" + image + "\"", "#glareimage", "#(\"" + image + "\")",
       [&](const S& s) { return s.glareImage == image; }},
      {"#glareobstacleimage \"" + obstacle + "\"", "#glareobstacleimage", "#(\"" + obstacle + "\")",
       [&](const S& s) { return s.glareObstacleImage == obstacle; }},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(run(r.set), "OK") << r.set;
    // Read anew from the panel for every row, so a predicate sees the state after its own command
    // and not one kept from the row before.
    KFBLensSettings s;
    ASSERT_EQ(w->getLensPanel()->getSettings(s), 1);
    EXPECT_TRUE(r.visible(s)) << r.set;
    EXPECT_EQ(run(r.get), r.answer) << r.set;
  }
  EXPECT_EQ(printed(), "");
  // The window's state keeps them for the next window.
  KFBLensSettings kept;
  // Read through the window this time, not the panel. The weight 35 was set near the top of the
  // table and must have survived all later rows; the blade count is the raised 3.
  w->getLensEffectsSettings(kept);
  EXPECT_EQ(kept.bloomWeight, 35.0f);
  EXPECT_EQ(kept.glareBlades, 3);
}

// The keywords the tables above leave: the usage text, the LUT and OCIO
// toggles, the last levels channel, the OCIO views, ICC files, the
// history's load, removal and A/B marks, the resets of the other kinds and
// the save of every channel.
TEST_F(KfbControlWindow, TheRemainingKeywordsReachTheWindow) {
  EXPECT_EQ(run("#help"), "OK");
  EXPECT_NE(printed().find("Usage: kfbControl"), std::string::npos);

  // LUT and OCIO: one of the pair at a time.
  const std::string lut =
      dir.write("l.cube", "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n");
  const std::string config = dir.write("c.ocio",
                                       "ocio_profile_version: 1\nroles:\n  default: raw\n  scene_linear: lin\n"
                                       "displays:\n  sRGB:\n    - !<View> {name: Raw, colorspace: raw}\n"
                                       "    - !<View> {name: Film, colorspace: lin}\n"
                                       "colorspaces:\n  - !<ColorSpace>\n    name: raw\n    isdata: true\n"
                                       "  - !<ColorSpace>\n    name: lin\n");
  // Keywords in one call take effect from left to right: the load comes first, then #lut false
  // leaves the table loaded but switched off. That allows the next command to switch it on without
  // a file name.
  EXPECT_EQ(run("#loadlut \"" + lut + "\" #lut false"), "OK");
  EXPECT_FALSE(w->displayFlags & kfbLut);
  EXPECT_EQ(run("#lut true"), "OK");
  EXPECT_TRUE(w->displayFlags & kfbLut);
  EXPECT_EQ(run("#loadocio \"" + config + "\" #ocio true"), "OK");
  EXPECT_TRUE(w->displayFlags & kfbOcio);
  EXPECT_FALSE(w->displayFlags & kfbLut);
  // Two queries in one call answer in a single array, in the order asked: LUT off, OCIO on.
  EXPECT_EQ(run("#lut #ocio"), "#(0, 1)");
  // The views of the display: by index and by name.
  std::vector<std::string> views;
  w->getOcioViewNames(views);
  // Fatal, because both entries are indexed below.
  ASSERT_EQ(views.size(), 2u);
  EXPECT_EQ(run("#itemsociovt"), "#(#(\"" + views[0] + "\", \"" + views[1] + "\"))");
  EXPECT_EQ(run("#ccociovt 1"), "OK");
  EXPECT_EQ(w->getOcioViewIndex(), 1);
  EXPECT_EQ(run("#ccociovt"), "#(1)");
  // The index was moved to 1 just before, so arriving at 0 shows that the name was really looked
  // up.
  EXPECT_EQ(run("#ocioviewtransform \"" + views[0] + "\""), "OK");
  EXPECT_EQ(w->getOcioViewIndex(), 0);
  EXPECT_EQ(run("#ocioviewtransform"), "#(\"" + views[0] + "\")");
  EXPECT_EQ(run("#resetccocio"), "OK");
  char path[512] = {};
  w->getOcioConfigPath(path, sizeof path);
  // Only the loaded configuration's absence is required; what the path holds after a reset is left
  // open. The buffer is used again for the ICC path.
  EXPECT_STRNE(path, config.c_str());

  // The blue levels channel.
  EXPECT_EQ(run("#cclevels_blue false"), "OK");
  EXPECT_EQ(w->getLevelsButtonState(153), 0);
  EXPECT_EQ(run("#cclevels_blue"), "#(0)");

  // An ICC profile: loaded, named, reset.
  const std::string icc = dir.file("srgb.icc");
  // Little CMS builds this profile in memory, so the test needs no profile file of its own. The
  // handle belongs to the caller and has to be closed after saving.
  cmsHPROFILE profile = cmsCreate_sRGBProfile();
  ASSERT_TRUE(cmsSaveProfileToFile(profile, icc.c_str()));
  cmsCloseProfile(profile);
  EXPECT_EQ(run("#loadicc \"" + icc + "\""), "OK");
  EXPECT_TRUE(w->displayFlags & kfbIcc);
  w->getIccProfilePath(path, sizeof path);
  EXPECT_STREQ(path, icc.c_str());
  EXPECT_EQ(run("#iccfile"), "#(\"" + icc + "\")");
  // Intent 3 is set in the same call as the reset, so the check below can tell that the reset
  // restored the intent as well as the file name.
  EXPECT_EQ(run("#cciccrenderintent 3 #resetccicc"), "OK");
  EXPECT_EQ(run("#iccfile"), "#(\"\")");
  EXPECT_NE(w->getIccIntent(), 3);

  // Colour balance and the curve back to their defaults.
  EXPECT_EQ(run("#colorbalancevalue 0.5 0.5 0.5 #resetccbal"), "OK");
  // Starts at ones, so the zeros compared below must have been written by getColorBalance.
  float balance[3] = {1, 1, 1};
  w->getColorBalance(balance, 0);
  EXPECT_EQ((std::vector<float>{balance[0], balance[1], balance[2]}), (std::vector<float>{0, 0, 0}));
  BezierControl* curves = w->getCorrectionsWindow()->curvePanel()->getBezierControl();
  ASSERT_NE(curves, nullptr);
  // The starting height is remembered rather than assumed, so the test does not depend on the
  // default curve's values.
  const float y0 = curves->curve(0)->point(0).y;
  curves->curve(0)->moveKey(0, 0.0f, y0 + 0.25f, false, true, false);
  // Confirms that the point really moved. Without it the check after #resetcccrv would pass even
  // if the reset did nothing.
  ASSERT_NE(curves->curve(0)->point(0).y, y0);
  EXPECT_EQ(run("#resetcccrv"), "OK");
  EXPECT_EQ(curves->curve(0)->point(0).y, y0);

  // Every channel to a file of its own.
  const std::string all = dir.file("all.png");
  EXPECT_EQ(run("#saveallimage \"" + all + "\""), "OK");
  EXPECT_TRUE(fileExists(all));
  // The other channels go beside the named file, with the channel's name put before the extension:
  // all.png gives all.Alpha.png.
  EXPECT_TRUE(fileExists(dir.file("all.Alpha.png")));

  // The history: two renders saved, marked A and B, one loaded back, one
  // removed.
  KFBHistory::HistoryWnd* h = w->getHistory();
  ASSERT_NE(h, nullptr);
  const std::string folder = dir.file("history");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  EXPECT_EQ(run("#historytemppath \"" + folder + "\" #history true #historysave"), "OK");
  IMGINFO pic;
  // Again a different width from the first picture, 4 against 2, so that the two history entries
  // can be told apart after loading.
  pic.width = 4, pic.height = 3;
  const std::vector<float> px(4 * 3 * 4, 0.5f);
  const std::string other = dir.file("other.exr");
  ASSERT_EQ(KImage::saveFloatImage(other.c_str(), pic, px.data()).getHead(), nullptr);
  EXPECT_EQ(run("#loadimage \"" + other + "\" #historysave"), "OK");
  ASSERT_EQ(h->rowCount(), 2);
  // Each mark applies to the row selected just before it: row 1 becomes A, then row 0 becomes B.
  // Using different rows shows up a mark that ignores the selection or lands on the wrong side.
  EXPECT_EQ(run("#historyselect 1 #historyseta #historyselect 0 #historysetb"), "OK");
  EXPECT_EQ(h->getCompareA(), 1);
  EXPECT_EQ(h->getCompareB(), 0);
  std::vector<int> widths;
  for (int row : {0, 1}) {
    EXPECT_EQ(run("#historyselect " + std::to_string(row) + " #historyload"), "OK");
    // Read after each load, because #historyload puts the saved image on the window's canvas.
    widths.push_back(w->getCore()->getWidth());
  }
  // Sorted because the test does not fix whether the newest entry is row 0 or row 1; both widths
  // just have to come back.
  std::sort(widths.begin(), widths.end());
  EXPECT_EQ(widths, (std::vector<int>{2, 4}));
  // Removes the selected row only, taking the count from 2 to 1, unlike #historyclear, which
  // leaves none.
  EXPECT_EQ(run("#historyselect 0 #historyremove"), "OK");
  EXPECT_EQ(h->rowCount(), 1);
}

}  // namespace
}  // namespace kfbtesting
