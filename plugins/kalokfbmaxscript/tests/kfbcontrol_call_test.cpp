// One kfbControl call as a whole: the road to the frame buffer, the window
// shown first and hidden last, the lens-effect record read once and written
// back once, how the result is built, and the usage text.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "kalotest/runtimepaths.h"
#include "kfbcontrol.h"
#include "kfbroad.h"
#include "kfbtesting.h"

namespace {

using kfbtesting::FakeKaloRenderer;
using kfbtesting::OtherRenderer;
using kfbtesting::ScriptFixture;

using KfbControlCall = ScriptFixture;

// The printed text must equal the usage file byte for byte, so the file is opened as binary to
// keep its line breaks as they are.
TEST_F(KfbControlCall, WithoutArgumentsPrintsTheUsageTextAndTouchesNothing) {
  // Not even the renderer is looked for.
  EXPECT_EQ(kfbControl(""), "OK");
  EXPECT_EQ(renderer.asked, 0);
  EXPECT_TRUE(kfb.calls.empty());
  std::ifstream f(KFB_USAGE_FILE, std::ios::binary);
  std::stringstream expected;
  expected << f.rdbuf();
  // A file that could not be opened would read as empty text; stopping here tells that apart from
  // a wrong printout.
  ASSERT_FALSE(expected.str().empty());
  EXPECT_EQ(printed(), expected.str());
}

// The rows share one recording frame buffer, whose answers stay fixed: the first row sets the
// exposure to 1.5, and the next still reads 0.5. An entry without values gives an empty array,
// whereas a command that adds no entry at all leaves OK. A value that comes alone is still wrapped
// in the outer array, and a region becomes an array within it.
TEST_F(KfbControlCall, ResultShapes) {
  struct Case {
    const char* line;
    const char* result;
  } cases[] = {
      {"#setexposure 1.5 #rgb true", "OK"},     // setters only
      {"#getexposure", "#(0.5)"},               // one float in an array
      {"#getregion", "#(#(1, 2, 3, 4))"},       // one nested array
      {"#getexposure #getexposure", "#(0.5)"},  // the first values only
      {"#itemsociovt", "#()"},                  // an entry with no values
      {"#cciccblackpoint", "OK"},               // a negative state adds nothing
      {"#getcontrast #getregion #stamptext", "#(1.5, #(1, 2, 3, 4), \"stamp text\")"},
      {"#GetExposure #gEtReGiOn", "#(0.5, #(1, 2, 3, 4))"},  // keywords in any case
      {"5 #getexposure", "#(0.5)"},                          // a leading value that is no command
      {"#historymaxsize #getexposure", "#(300, 0.5)"},       // the order the commands came in
  };
  for (const Case& c : cases) {
    out.clear();
    EXPECT_EQ(kfbControl(c.line), c.result) << c.line;
  }
}

// Values ahead of the first keyword are gathered under an empty one, so 5 and "x" together give a
// single message, with nothing after the # sign. The call goes on and still answers the command
// that follows.
TEST_F(KfbControlCall, ALeadingValueIsReportedWithAnEmptyKeyword) {
  EXPECT_EQ(kfbControl("5 \"x\" #getexposure"), "#(0.5)");
  EXPECT_EQ(printed(), "[kfbControl] command # is unknown: Unsuccessfull execution.\n");
}

// Although #hide stands first in the line, its call is recorded last: the exposure is read while
// the window is up, and only then is the window put away.
TEST_F(KfbControlCall, TheWindowIsShownFirstAndHiddenLast) {
  kfb.shown = false;
  EXPECT_EQ(kfbControl("#hide #getexposure"), "#(0.5)");
  EXPECT_EQ(kfb.joined(), "show();getCCValue(0);hide()");
  EXPECT_FALSE(kfb.shown);
  // Without hide the window stays up.
  kfb.calls.clear();
  kfb.shown = false;
  kfbControl("#getexposure");
  EXPECT_EQ(kfb.joined(), "show();getCCValue(0)");
  EXPECT_TRUE(kfb.shown);
}

// The commands work in turn on one record. #bloomsetintensity 5 also switches the intensity on,
// and the later #bloomintensity false switches it off again, so 5 is written with the flag at 0.
// Of the two blade counts the last, 9, stays. A mode word that is not known leaves the mode at 0.
TEST_F(KfbControlCall, LensEffectsAreWrittenBackOnceWithTheFinalRecord) {
  // A value that differs from the reset value of 3 shows that the answer comes from the record the
  // frame buffer delivered.
  kfb.delivered.bloomIntensity = 7.0f;
  EXPECT_EQ(kfbControl("#bloomgetintensity #bloomsetintensity 5 #bloomintensity false #glaresetblades 1 "
                       "#glaresetblades 9 #bloommode \"nonsense\""),
            "#(7.0)");
  EXPECT_EQ(kfb.lensWrites, 1);
  EXPECT_EQ(kfb.written.bloomIntensity, 5.0f);
  EXPECT_EQ(kfb.written.bloomIntensityOn, 0);
  EXPECT_EQ(kfb.written.glareBlades, 9);
  EXPECT_EQ(kfb.written.bloomMode, 0);
  // The write comes after every command.
  EXPECT_EQ(kfb.calls.back(), "setLensEffects()");
}

// Only a lens command that took its argument marks the record for writing. #rgb true does set
// something, but nothing in the lens record, so it must not cause a write either.
TEST_F(KfbControlCall, GetFormsAloneNeverWriteTheRecordBack) {
  kfbControl("#bloom #glare #bloomgetintensity #glaretype #bloomweight #rgb true");
  EXPECT_EQ(kfb.lensWrites, 0);
  // Nor do lens commands with bad arguments.
  kfbControl("#bloom 1 #bloomsetobject 1.5 #glaretype 3");
  EXPECT_EQ(kfb.lensWrites, 0);
}

// Each lens set form changes its own field of the record, and only that.
TEST_F(KfbControlCall, EachLensSetFormChangesItsOwnField) {
  using L = KUtils::LensEffectsSettings;
  // The function edits a fresh record into the one expected. Every value in the table differs from
  // the field's reset value, so a command that did nothing would fail its row. Setting an
  // intensity, object or material also turns on its flag, so those rows change two fields.
  // #glaresetblades 2 expects 3, as the count is raised to a minimum.
  struct Case {
    const char* line;
    void (*expect)(L& want);
  } cases[] = {
      {"#bloom true", [](L& w) { w.bloomOn = 1; }},
      {"#bloomfill false", [](L& w) { w.bloomFill = 0; }},
      {"#bloomweight 1.25", [](L& w) { w.bloomWeight = 1.25f; }},
      {"#bloomsize 2", [](L& w) { w.bloomSize = 2.0f; }},
      {"#bloomshape 0.5", [](L& w) { w.bloomShape = 0.5f; }},
      {"#bloommode \"renderelem\"", [](L& w) { w.bloomMode = 2; }},
      {"#bloomintensity true", [](L& w) { w.bloomIntensityOn = 1; }},
      {"#bloomsetintensity 6", [](L& w) { w.bloomIntensity = 6.0f, w.bloomIntensityOn = 1; }},
      {"#bloomobject true", [](L& w) { w.bloomObjectOn = 1; }},
      {"#bloomsetobject 5", [](L& w) { w.bloomObjectId = 5, w.bloomObjectOn = 1; }},
      {"#bloommaterial true", [](L& w) { w.bloomMaterialOn = 1; }},
      {"#bloomsetmaterial 6", [](L& w) { w.bloomMaterialId = 6, w.bloomMaterialOn = 1; }},
      {"#glare true", [](L& w) { w.glareOn = 1; }},
      {"#glarefill false", [](L& w) { w.glareFill = 0; }},
      {"#glareweight 3", [](L& w) { w.glareWeight = 3.0f; }},
      {"#glaresize 4", [](L& w) { w.glareSize = 4.0f; }},
      {"#glaretype \"image\"", [](L& w) { w.glareType = 0; }},
      {"#glaremode \"both\"", [](L& w) { w.glareMode = 1; }},
      {"#glareimage \"/g.png\"", [](L& w) { w.glareImage.set("/g.png"); }},
      {"#glareobstacleimage \"/o.png\"", [](L& w) { w.glareObstacleImage.set("/o.png"); }},
      {"#glarediffraction false", [](L& w) { w.glareDiffraction = 0; }},
      {"#glareuseobstacle true", [](L& w) { w.glareUseObstacle = 1; }},
      {"#glareblades false", [](L& w) { w.glareBladesOn = 0; }},
      {"#glaresetblades 2", [](L& w) { w.glareBlades = 3; }},
      {"#glarebladesrot 45", [](L& w) { w.glareBladesRotation = 45.0f; }},
      {"#glarefnumber 2.8", [](L& w) { w.glareFNumber = 2.8f; }},
      {"#glareintensity true", [](L& w) { w.glareIntensityOn = 1; }},
      {"#glaresetintensity 9", [](L& w) { w.glareIntensity = 9.0f, w.glareIntensityOn = 1; }},
      {"#glareobject true", [](L& w) { w.glareObjectOn = 1; }},
      {"#glaresetobject 7", [](L& w) { w.glareObjectId = 7, w.glareObjectOn = 1; }},
      {"#glarematerial true", [](L& w) { w.glareMaterialOn = 1; }},
      {"#glaresetmaterial 8", [](L& w) { w.glareMaterialId = 8, w.glareMaterialOn = 1; }},
  };
  // Compares every field, furtherFlag included, so a command that touches a second field by
  // mistake is caught. A field added to the record has to be added here too, or a change to it
  // goes unseen.
  auto same = [](const L& a, const L& b) {
    // The strings are compared by content, and a null pointer counts as an empty string.
    auto text = [](const KUtils::CharString& s) { return std::string(s.ptr() ? s.ptr() : ""); };
    return a.bloomOn == b.bloomOn && a.bloomFill == b.bloomFill && a.bloomWeight == b.bloomWeight &&
           a.bloomSize == b.bloomSize && a.bloomShape == b.bloomShape && a.bloomMode == b.bloomMode &&
           a.bloomIntensityOn == b.bloomIntensityOn && a.bloomIntensity == b.bloomIntensity &&
           a.bloomObjectOn == b.bloomObjectOn && a.bloomObjectId == b.bloomObjectId &&
           a.bloomMaterialOn == b.bloomMaterialOn && a.bloomMaterialId == b.bloomMaterialId && a.glareOn == b.glareOn &&
           a.glareFill == b.glareFill && a.glareWeight == b.glareWeight && a.glareSize == b.glareSize &&
           a.glareType == b.glareType && a.glareMode == b.glareMode && text(a.glareImage) == text(b.glareImage) &&
           text(a.glareObstacleImage) == text(b.glareObstacleImage) && a.glareDiffraction == b.glareDiffraction &&
           a.glareUseObstacle == b.glareUseObstacle && a.glareBladesOn == b.glareBladesOn &&
           a.glareBlades == b.glareBlades && a.glareBladesRotation == b.glareBladesRotation &&
           a.glareFNumber == b.glareFNumber && a.glareIntensityOn == b.glareIntensityOn &&
           a.glareIntensity == b.glareIntensity && a.glareObjectOn == b.glareObjectOn &&
           a.glareObjectId == b.glareObjectId && a.glareMaterialOn == b.glareMaterialOn &&
           a.glareMaterialId == b.glareMaterialId && a.furtherFlag == b.furtherFlag;
  };
  for (const Case& c : cases) {
    // The count starts from 0 for each row, so a count of 1 proves that the record compared below
    // was written by this row's call and is not left over from the row before.
    kfb.lensWrites = 0;
    kfbControl(c.line);
    // Expecting a fresh record with one change also shows that no row sees what an earlier one
    // wrote: each call starts again from the delivered record, which this test leaves at its reset
    // values.
    L want;
    c.expect(want);
    EXPECT_EQ(kfb.lensWrites, 1) << c.line;
    EXPECT_TRUE(same(kfb.written, want)) << c.line;
  }
}

// A new record and one that was reset must agree with the same table of values, so the two ways to
// reach the defaults cannot drift apart. The filler 9 is the reset value of no field, so a field
// that reset() skips shows up.
TEST(LensEffectsSettings, ResetValues) {
  KUtils::LensEffectsSettings s;
  // Everything off its reset value, then reset.
  s.bloomOn = 9, s.bloomFill = 9, s.bloomWeight = 9, s.bloomSize = 9, s.bloomShape = 9, s.bloomMode = 9;
  s.bloomIntensityOn = 9, s.bloomIntensity = 9, s.bloomObjectOn = 9, s.bloomObjectId = 9, s.bloomMaterialOn = 9;
  s.bloomMaterialId = 9, s.glareOn = 9, s.glareFill = 9, s.glareWeight = 9, s.glareSize = 9, s.glareType = 9;
  s.glareMode = 9, s.glareDiffraction = 9, s.glareUseObstacle = 9, s.glareBladesOn = 9, s.glareBlades = 9;
  s.glareBladesRotation = 9, s.glareFNumber = 9, s.glareIntensityOn = 9, s.glareIntensity = 9, s.glareObjectOn = 9;
  s.glareObjectId = 9, s.glareMaterialOn = 9, s.glareMaterialId = 9, s.furtherFlag = 9;
  s.glareImage.set("a"), s.glareObstacleImage.set("b");
  s.reset();
  const KUtils::LensEffectsSettings fresh;
  const KUtils::LensEffectsSettings* records[] = {&fresh, &s};
  {
    for (const KUtils::LensEffectsSettings* r : records) {
      // All values are held as double so that whole-number and float fields fit one table. The
      // expected values are small whole numbers, which a float holds exactly, so comparing for
      // equality is sound.
      struct {
        const char* field;
        double got, want;
      } rows[] = {
          {"bloomOn", double(r->bloomOn), 0},
          {"bloomFill", double(r->bloomFill), 1},
          {"bloomWeight", r->bloomWeight, 20},
          {"bloomSize", r->bloomSize, 20},
          {"bloomShape", r->bloomShape, 4},
          {"bloomMode", double(r->bloomMode), 0},
          {"bloomIntensityOn", double(r->bloomIntensityOn), 0},
          {"bloomIntensity", r->bloomIntensity, 3},
          {"bloomObjectOn", double(r->bloomObjectOn), 0},
          {"bloomObjectId", double(r->bloomObjectId), 0},
          {"bloomMaterialOn", double(r->bloomMaterialOn), 0},
          {"bloomMaterialId", double(r->bloomMaterialId), 0},
          {"glareOn", double(r->glareOn), 0},
          {"glareFill", double(r->glareFill), 1},
          {"glareWeight", r->glareWeight, 50},
          {"glareSize", r->glareSize, 20},
          {"glareType", double(r->glareType), 1},
          {"glareMode", double(r->glareMode), 0},
          {"glareDiffraction", double(r->glareDiffraction), 1},
          {"glareUseObstacle", double(r->glareUseObstacle), 0},
          {"glareBladesOn", double(r->glareBladesOn), 1},
          {"glareBlades", double(r->glareBlades), 6},
          {"glareBladesRotation", r->glareBladesRotation, 0},
          {"glareFNumber", r->glareFNumber, 8},
          {"glareIntensityOn", double(r->glareIntensityOn), 0},
          {"glareIntensity", r->glareIntensity, 3},
          {"glareObjectOn", double(r->glareObjectOn), 0},
          {"glareObjectId", double(r->glareObjectId), 0},
          {"glareMaterialOn", double(r->glareMaterialOn), 0},
          {"glareMaterialId", double(r->glareMaterialId), 0},
          {"furtherFlag", double(r->furtherFlag), 1},
      };
      for (const auto& row : rows) EXPECT_EQ(row.got, row.want) << row.field << (r == &s ? " after reset" : " new");
      // The reset string may be null or empty; both count as no file.
      EXPECT_STREQ(r->glareImage.ptr() ? r->glareImage.ptr() : "", "");
      EXPECT_STREQ(r->glareObstacleImage.ptr() ? r->glareObstacleImage.ptr() : "", "");
    }
  }
}

// The names come without the # sign, one to a line. The test only asks that each name is there,
// not how often: build() works on copies of float and int entries, and a copy tells its name as
// well when it is destroyed.
TEST_F(KfbControlCall, EveryReleasedResultTellsTheDebugOutputItsName) {
  kfbControl("#getexposure #getregion #stamptext #rgb true");
  const std::string log = win32::DebugOutput();
  for (const char* name : {"getexposure\n", "getregion\n", "stamptext\n"})
    EXPECT_NE(log.find(name), std::string::npos) << name << " in " << log;
  // A setter leaves no result, so nothing of it is released.
  EXPECT_EQ(log.find("rgb\n"), std::string::npos) << log;
  // Cleared so that the names of the first call do not count for the second, which has a setter
  // only and must leave the output empty.
  win32::ClearDebugOutput();
  kfbControl("#setexposure 1");
  EXPECT_EQ(win32::DebugOutput(), "");
}

// ---- The road.

TEST_F(KfbControlCall, AnotherRendererGivesUndefinedAndPrintsNothing) {
  OtherRenderer other;
  // The other renderer is given the same working frame buffer, so only its class id can be the
  // reason that nothing is found.
  other.access.kfb = &kfb;
  GetCOREInterface()->SetProductionRenderer(&other);
  EXPECT_EQ(kfbControl("#getexposure"), "undefined");
  EXPECT_EQ(printed(), "");
  EXPECT_TRUE(kfb.calls.empty());
  EXPECT_EQ(KaloKFBScript::findKFB(), nullptr);
}

// Two breaks in the road before the frame buffer is asked for: no production renderer, then a Kalo
// renderer that offers no frame-buffer access. Both are silent, unlike the failures in the next
// test.
TEST_F(KfbControlCall, NoRendererOrNoInterfaceGivesUndefinedAndPrintsNothing) {
  GetCOREInterface()->SetProductionRenderer(nullptr);
  EXPECT_EQ(kfbControl("#getexposure"), "undefined");
  GetCOREInterface()->SetProductionRenderer(&renderer);
  renderer.withInterface = false;
  EXPECT_EQ(kfbControl("#getexposure"), "undefined");
  EXPECT_EQ(printed(), "");
  EXPECT_TRUE(kfb.calls.empty());
}

// Once the renderer's access interface is reached, what fails after it is printed as well as
// answered with undefined. The two cases have messages of their own, so the output tells how far
// the call came.
TEST_F(KfbControlCall, NoFrameBufferOrNoInfoInterfaceIsReported) {
  renderer.access.kfb = nullptr;
  EXPECT_EQ(kfbControl("#getexposure"), "undefined");
  EXPECT_EQ(printed(), "[kfbControl] command: ERROR -> Could not acquire KFB.\n");
  // Emptied so that the second message is compared alone, without the first in front of it.
  out.clear();
  renderer.access.kfb = &kfb;
  kfb.withInfo = false;
  // The window is shown before the info interface is asked for, so a failure there has to hide it
  // again; starting hidden makes both steps visible in the calls.
  kfb.shown = false;
  EXPECT_EQ(kfbControl("#getexposure"), "undefined");
  EXPECT_EQ(printed(), "[kfbControl] command: ERROR -> Could not acquire KFB info interface.\n");
  // Brought up for the call, put away again.
  EXPECT_EQ(kfb.joined(), "show();hide()");
}

// The finder gives back the renderer inside, not the wrapper, so callers deal with the Kalo
// renderer itself. With two wrappers the single unwrapping ends at the inner one, whose class id
// is not the one wanted.
TEST_F(KfbControlCall, TheWrapperIsUnwrappedOnceOnly) {
  KUtils::KaloWrapperRenderer wrapper(&renderer);
  GetCOREInterface()->SetProductionRenderer(&wrapper);
  EXPECT_EQ(kfbControl("#getexposure"), "#(0.5)");
  EXPECT_EQ(KaloKFBScript::findKaloRenderer(), &renderer);
  // A wrapper around a wrapper is no Kalo renderer.
  KUtils::KaloWrapperRenderer outer(&wrapper);
  GetCOREInterface()->SetProductionRenderer(&outer);
  EXPECT_EQ(KaloKFBScript::findKaloRenderer(), nullptr);
  EXPECT_EQ(kfbControl("#getexposure"), "undefined");
  // Nor is a wrapper of another renderer, or of none.
  OtherRenderer other;
  KUtils::KaloWrapperRenderer wrapsOther(&other), wrapsNone;
  // The casts give both list elements the same pointer type, which the loop needs to deduce its
  // list.
  for (Renderer* r : {static_cast<Renderer*>(&wrapsOther), static_cast<Renderer*>(&wrapsNone)}) {
    GetCOREInterface()->SetProductionRenderer(r);
    EXPECT_EQ(KaloKFBScript::findKaloRenderer(), nullptr);
  }
}

// The frame buffer is found in both halves of the test; the window also needs the core's own
// class, and needs that object to have one set.
TEST_F(KfbControlCall, OnlyTheCoresDefaultFrameBufferHasAWindow) {
  // The recording frame buffer is another implementation: found, no window.
  EXPECT_EQ(KaloKFBScript::findKFB(), &kfb);
  EXPECT_EQ(KaloKFBScript::findKFBWindow(), nullptr);
  KUtils::DefaultKaloKFB core;
  renderer.access.kfb = &core;
  EXPECT_EQ(KaloKFBScript::findKFBWindow(), nullptr);  // no window created yet
  // The address is only stored and compared, never used as a window, so it need not point to one.
  auto* window = reinterpret_cast<KFBWnd*>(&core);     // any address stands for one here
  core.setWindow(window);
  EXPECT_EQ(KaloKFBScript::findKFBWindow(), window);
  // The made-up address is taken out before core goes out of scope, so nothing later can treat it
  // as a window.
  core.setWindow(nullptr);
}

// ---- The kaloKFB functions that need no window.

TEST_F(KfbControlCall, KaloKFBFunctionsOnTheCoresFrameBuffer) {
  // The core's frame buffer is used without creating a window. Reading the region and the channels
  // needs only the frame buffer, so those still answer, while the setters and the enabled question
  // work on the window and give undefined.
  KUtils::DefaultKaloKFB core;
  renderer.access.kfb = &core;
  // Four different numbers, so that a swapped pair would show; they come back in the order they
  // were stored.
  core.setRegion(5, 6, 7, 8, 1);
  EXPECT_EQ(call("kaloKFBGetRegion", ""), "#(5, 6, 7, 8)");
  EXPECT_EQ(call("kaloKFBGetNumChannels", ""), "2");
  EXPECT_EQ(call("kaloKFBGetChannelName", "1"), "\"RGB color\"");
  EXPECT_EQ(call("kaloKFBGetChannelName", "0"), "\"\"");
  EXPECT_EQ(call("kaloKFBGetChannelName", "3"), "\"\"");
  EXPECT_EQ(call("kaloKFBGetChannelAlias", "2"), "125");
  EXPECT_EQ(call("kaloKFBGetChannelAlias", "9"), "-1");
  EXPECT_EQ(call("kaloKFBGetChannelType", "9"), "0");
  // Without the window the window functions answer undefined.
  EXPECT_EQ(call("kaloKFBSetRegionEnabled", "true"), "undefined");
  EXPECT_EQ(call("kaloKFBGetRegionEnabled", ""), "undefined");
  EXPECT_EQ(call("kaloKFBSetRegion", "1 2 3 4"), "undefined");
  EXPECT_EQ(call("kaloKFBSetRegionEnabled", ""), "undefined");
  EXPECT_EQ(call("kaloKFBSetRegion", "1 2 3"), "undefined");
  EXPECT_EQ(printed(), "");
}

// Tells two failures apart. With a renderer but no frame buffer, the channel functions give their
// defaults: 0 channels, an empty name, type 0, alias -1. Without a renderer even they answer
// undefined.
TEST_F(KfbControlCall, KaloKFBFunctionsWithoutAFrameBuffer) {
  renderer.access.kfb = nullptr;
  EXPECT_EQ(call("kaloKFBGetNumChannels", ""), "0");
  EXPECT_EQ(call("kaloKFBGetChannelName", "1"), "\"\"");
  EXPECT_EQ(call("kaloKFBGetChannelType", "1"), "0");
  EXPECT_EQ(call("kaloKFBGetChannelAlias", "1"), "-1");
  EXPECT_EQ(call("kaloKFBGetRegion", ""), "undefined");
  EXPECT_EQ(call("kaloKFBGetChannelBitmap", "1"), "undefined");
  EXPECT_EQ(call("kaloKFBCCFilesPath", ""), "undefined");
  GetCOREInterface()->SetProductionRenderer(nullptr);
  EXPECT_EQ(call("kaloKFBGetNumChannels", ""), "undefined");
  EXPECT_EQ(call("kaloKFBGetChannelName", "1"), "undefined");
}

// The call may come before the window was ever up, so the first call recorded must be the one that
// creates it. The paths come as lut, icc, ocio, whatever the numbers in the file names suggest,
// and a single kind is found in any mix of upper and lower case.
TEST_F(KfbControlCall, CCFilesPathOrderAndKinds) {
  kfb.shown = false;
  EXPECT_EQ(call("kaloKFBCCFilesPath", ""), "#(\"file1\", \"file3\", \"file2\")");
  EXPECT_EQ(kfb.calls.front(), "createWindow(0)");
  EXPECT_EQ(call("kaloKFBCCFilesPath", "\"OCIO\""), "\"file2\"");
  EXPECT_EQ(call("kaloKFBCCFilesPath", "\"lut\""), "\"file1\"");
  EXPECT_EQ(call("kaloKFBCCFilesPath", "\"Icc\""), "\"file3\"");
  EXPECT_EQ(call("kaloKFBCCFilesPath", "\"bkg\""), "undefined");
}

// The ten kaloKFB functions and kfbControl itself, looked up by the exact names a script uses.
// Only their presence is checked, so a function added later does not fail this test and needs its
// name put in the list.
TEST_F(KfbControlCall, ElevenFunctionsAreRegistered) {
  for (const char16_t* name :
       {u"kaloKFBSetRegionEnabled", u"kaloKFBGetRegionEnabled", u"kaloKFBSetRegion", u"kaloKFBGetRegion",
        u"kaloKFBGetNumChannels", u"kaloKFBGetChannelName", u"kaloKFBGetChannelType", u"kaloKFBGetChannelAlias",
        u"kaloKFBGetChannelBitmap", u"kaloKFBCCFilesPath", u"kfbControl"})
    EXPECT_NE(FindPrimitive(name), nullptr) << MSTR(name).ToUTF8();
}

}  // namespace
