// Every kfbControl keyword against the recording frame buffer: the
// operations it calls with their indices and flags, what it prints for
// bad arguments and what the call returns.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "kfbcontrol.h"
#include "kfbtesting.h"
#include "kutils/errorcode.h"

namespace {

using kfbtesting::ScriptFixture;

// Ends in '#', so rows write the keyword bare after it. Adjacent string literals are joined at
// compile time: P "blue" TF becomes "[kfbControl] command #blue: Please enter true|false as
// argument.\n". That joining needs macros, as a const char* could not be pasted this way. The
// preprocessor ignores the enclosing namespace, so these short names hold to the end of the file,
// and includes must stay above them.
#define P "[kfbControl] command #"
// For on/off keywords such as #rgb, #blue and #cclevels_blue when the one argument is not a
// boolean: 1, 3 and 2.0 are all refused. A bare keyword is not an error here, because it reads the
// state, and two arguments give UNKNOWN instead.
#define TF ": Please enter true|false as argument.\n"
// Differs from TF only by the word "value". The #history, #bloom and #stamp rows expect this form,
// and the texts are compared exactly, so the two can't be merged.
#define TFV ": Please enter true|false value as argument.\n"
// Also expected for a float with a whole value: #ccociodd 1.0, #setchannel 2.0 and #glaresetblades
// 4.0 are refused without a call to the frame buffer. #historyselect expects it with no argument
// too, since that keyword has no reading form.
#define INT ": Please enter <INTEGER> value as argument.\n"
// For the lens effect numbers. An integer is accepted there: #bloomsetintensity 5 reads back as
// 5.0. The numeric corrections, such as #setlevelsmax, use a different sentence, "FLOAT or INT
// value", which their rows spell out.
#define FNUM ": Please enter <FLOAT NUM> value as argument.\n"
#define STR ": Please enter <STRING> value as argument.\n"
#define PATHS ": Please enter <PATH STRING> value as argument.\n"
// The #load rows show that the argument is judged before the keyword: #loadfoo with no argument
// expects this text, while #loadfoo "x" has a usable file name and so gets as far as UNKNOWN.
#define FILENAME ": Please enter <FILENAME STRING> value as argument.\n"
// Begins with a space and not a colon, because it continues the sentence after the keyword. It
// covers a known keyword with the wrong number of arguments as well as an unknown one: #rgb true
// false, #colorbalancevalue 1 2 and #glare true 1 all expect it. Spelling and spacing must match
// the listener's output exactly.
#define UNKNOWN " is unknown: Unsuccessfull execution.\n"
// Both arguments must be string literals, since they are pasted between the others.
// LOADFAIL("loadlut", "/missing.cube") gives "[kfbControl] command #loadlut: Failed loading file
// /missing.cube \n". The space before the newline is part of the expected text. Image loads print
// no such space and add a second line, so ImageFailuresPrintTheErrorText spells out its own
// strings.
#define LOADFAIL(k, p) P k ": Failed loading file " p " \n"
// The saving twin of LOADFAIL, for curves and presets. The rows that use it still expect the save
// call among the recorded calls, because the failure is only known once the frame buffer has
// answered.
#define SAVEFAIL(k, p) P k ": Failed saving file " p " \n"

// One command line with its three observable effects. Rows are filled by position, so the order of
// the fields matters. An empty string is a real expectation, not a wildcard: empty calls means
// that nothing was recorded, and empty printed means that the listener stayed silent. The pointers
// refer to string literals, which live for the whole program, so googletest can copy rows freely.
struct Row {
  // May hold several keywords, each beginning with '#' and ending at a space or the end of the
  // line. #bloom true #bloom sets a value and reads it back in a single call. The coverage test
  // below splits lines by the same rule, so rows keep '#' out of quoted arguments.
  const char* line;     // kfbControl's arguments
  // Calls are separated by ';' with no spaces, and their arguments by ',' in the recorder's own
  // formatting: true appears as 1, false as 0 and an absent argument as null. Getters are listed
  // too, except for the lens effects, where a row such as #bloomsize expects a value with no
  // recorded call.
  const char* calls;    // the frame buffer's calls, in order
  const char* printed;  // what the listener shows ("USAGE": the usage text)
  // "OK" when the line added no value, otherwise a MAXScript array of the values it read. The two
  // differ even when there is little to report: #itemsociovt expects the empty array #(), while
  // #cciccblackpoint without an argument expects OK.
  const char* result;   // the call's answer as the listener shows it
};

// The open error's text, as the image library gives it.
const std::string kOpenText = KUtils::getImgErrorText(KUtils::IMGERR_OPEN);
// A std::string, so that a pasted literal can be joined to it with +. It is filled in before main
// runs, so getImgErrorText has to work during static initialisation. Taking the text from the
// library keeps the test in step with its wording.
const std::string kWriteText = KUtils::getImgErrorText(KUtils::IMGERR_WRITE);

// Getter rows expect a different value for each index, so a keyword wired to the wrong index fails
// on its answer as well as on its call: getCCValue(0) to (4) answer 0.5 to 4.5, getCCChoice(1) and
// (4) answer 11 and 14, and file path 2 is "file2". Set-then-get rows check what was stored,
// including adjusted values: #glaresetblades 1 reads back as 3, while 12 stays 12. Googletest
// numbers the cases by position, so a row inserted in the middle renumbers those after it.
const Row kRows[] = {
    // General actions.
    {"#help", "", "USAGE", "OK"},
    {"#clearimage", "clearImage()", "", "OK"},
    {"#duplicate", "setToolbarOption(8,1,0)", "", "OK"},
    {"#duplicate 5", "setToolbarOption(8,1,0)", "", "OK"},
    {"#hide", "hide()", "", "OK"},
    // Toolbar toggles.
    {"#rgb true", "setToolbarOption(0,1,0)", "", "OK"},
    {"#red false", "setToolbarOption(1,0,0)", "", "OK"},
    {"#green", "getToolbarOption(2)", "", "#(1)"},
    {"#blue 1", "", P "blue" TF, "OK"},
    {"#alpha true", "setToolbarOption(4,1,0)", "", "OK"},
    {"#mono true", "setToolbarOption(5,1,0)", "", "OK"},
    {"#trackmouse true", "setToolbarOption(6,1,0)", "", "OK"},
    {"#linkpdp true", "setToolbarOption(9,1,0)", "", "OK"},
    {"#swapab false", "setToolbarOption(10,0,0)", "", "OK"},
    {"#rgb true false", "", P "rgb" UNKNOWN, "OK"},
    {"#RGB 3", "", P "rgb" TF, "OK"},
    // Compare orientation.
    {"#setcompareab \"Vertical\"", "getToolbarOption(11);setToolbarOption(11,1,1)", "", "OK"},
    {"#setcompareab \"hor\"", "getToolbarOption(11);setToolbarOption(11,1,0)", "", "OK"},
    {"#setcompareab \"diag\"", "getToolbarOption(11)", P "setcompareab: Ignoring unexpected value diag\n", "OK"},
    {"#setcompareab", "", P "setcompareab: Please enter  h|hor|horizontal|v|ver|vertical value as argument.\n", "OK"},
    // View and correction toggles: info alone passes update 0.
    {"#clamp true", "setViewOption(0,1,1)", "", "OK"},
    {"#viewclamp", "getViewOption(1)", "", "#(1)"},
    {"#info true", "setViewOption(2,1,0)", "", "OK"},
    {"#levels false", "setViewOption(3,0,1)", "", "OK"},
    {"#curve true", "setViewOption(4,1,1)", "", "OK"},
    {"#exposure true", "setViewOption(5,1,1)", "", "OK"},
    {"#srgb true", "setViewOption(6,1,1)", "", "OK"},
    {"#bkgr true", "setViewOption(7,1,1)", "", "OK"},
    {"#lut true", "setViewOption(8,1,1)", "", "OK"},
    {"#ocio true", "setViewOption(9,1,1)", "", "OK"},
    {"#pixelaspect true", "setViewOption(11,1,1)", "", "OK"},
    {"#icc true", "setViewOption(15,1,1)", "", "OK"},
    {"#whitebalance true", "setViewOption(16,1,1)", "", "OK"},
    {"#huesat true", "setViewOption(17,1,1)", "", "OK"},
    {"#colorbalance true", "setViewOption(18,1,1)", "", "OK"},
    // Further toggles; a negative state adds nothing.
    {"#bkgrimgasforegr", "getBkgrImageAsForeground()", "", "#(1)"},
    {"#bkgrimgasforegr false", "setBkgrImageAsForeground(0)", "", "OK"},
    {"#lutconverttolog true", "setLutConvertToLog(1)", "", "OK"},
    {"#lutconverttolog", "getLutConvertToLog()", "", "#(0)"},
    {"#cciccblackpoint", "getIccBlackPoint()", "", "OK"},
    {"#cciccblackpoint true", "setIccBlackPoint(1)", "", "OK"},
    // Levels channels.
    {"#cclevels_rgb true", "setLevelsChannel(150,1,1)", "", "OK"},
    {"#cclevels_red", "getLevelsChannel(151)", "", "#(0)"},
    {"#cclevels_green false", "setLevelsChannel(152,0,1)", "", "OK"},
    {"#cclevels_blue 2.0", "", P "cclevels_blue" TF, "OK"},
    // Numeric corrections turn their correction on first.
    {"#setexposure 1.5", "setViewOption(5,1,0);setCCValue(0,1.5,1)", "", "OK"},
    {"#setcontrast 2", "setViewOption(5,1,0);setCCValue(1,2,1)", "", "OK"},
    {"#setlevelsmin 0.1", "setViewOption(3,1,0);setCCValue(2,0.1,1)", "", "OK"},
    {"#setlevelsmax \"x\"", "", P "setlevelsmax: Please enter FLOAT or INT value as argument.\n", "OK"},
    {"#setlevelsmax 0.9", "setViewOption(3,1,0);setCCValue(3,0.9,1)", "", "OK"},
    {"#setwhitebalanceval 5000", "setViewOption(16,1,0);setCCValue(4,5000,1)", "", "OK"},
    {"#setexposure 1.5 2", "", P "setexposure: Please enter FLOAT or INT value as argument.\n", "OK"},
    {"#getexposure", "getCCValue(0)", "", "#(0.5)"},
    {"#getcontrast", "getCCValue(1)", "", "#(1.5)"},
    {"#getlevelsmin", "getCCValue(2)", "", "#(2.5)"},
    {"#getlevelsmax 7", "getCCValue(3)", "", "#(3.5)"},
    {"#getwhitebalanceval", "getCCValue(4)", "", "#(4.5)"},
    // Three components.
    {"#colorbalancevalue 0.1 0.2 0.3", "setViewOption(18,1,0);setCCColor(0,0.1,0.2,0.3,1)", "", "OK"},
    {"#huesaturationvalue 1 2 3", "setViewOption(17,1,0);setCCColor(1,1,2,3,0)", "", "OK"},
    {"#huesaturationvalue", "getCCColor(1)", "", "#(#(1.25, 1.5, 1.75))"},
    {"#colorbalancevalue 1 \"a\" 3", "", P "colorbalancevalue: Please enter three FLOAT or INT values as arguments.\n",
     "OK"},
    {"#colorbalancevalue 1 2", "", P "colorbalancevalue" UNKNOWN, "OK"},
    // Choices: always added.
    {"#colorbalancemode", "getCCChoice(4)", "", "#(14)"},
    {"#cciccrenderintent 2", "setCCChoice(0,2)", "", "OK"},
    {"#ccocioics", "getCCChoice(1)", "", "#(11)"},
    {"#ccociodd 1.0", "", P "ccociodd" INT, "OK"},
    {"#ccociovt 4", "setCCChoice(3,4)", "", "OK"},
    // Item lists: one item is a String, none adds nothing.
    {"#itemsociocs", "getOcioColorSpaceItems()", "", "#(#(\"cs1\", \"cs2\"))"},
    {"#itemsociodd", "getOcioDisplayDeviceItems()", "", "#(\"dd\")"},
    {"#itemsociovt", "getOcioViewTransformItems()", "", "#()"},
    {"#itemsiccri", "getIccRenderIntentItems()", "", "#(#(\"Perceptual\", \"Saturation\"))"},
    // Correction file paths.
    {"#bkgrimgfile", "getCCFilePath(0,512)", "", "#(\"file0\")"},
    {"#lutfile", "getCCFilePath(1,512)", "", "#(\"file1\")"},
    {"#ociofile", "getCCFilePath(2,512)", "", "#(\"file2\")"},
    {"#iccfile", "getCCFilePath(3,512)", "", "#(\"file3\")"},
    // History: codes 0 to 11.
    {"#history", "historyQuery(1)", "", "#(1)"},
    {"#history true", "historyCommand(1,1)", "", "OK"},
    {"#history 1", "", P "history" TFV, "OK"},
    {"#historytemppath \"/tmp/h\"", "historyCommand(2,/tmp/h)", "", "OK"},
    {"#historytemppath", "historyQuery(2)", "", "#(\"/tmp/history\")"},
    {"#historytemppath 3", "", P "historytemppath" PATHS, "OK"},
    {"#historymaxsize 512", "historyCommand(3,512)", "", "OK"},
    {"#historymaxsize", "historyQuery(3)", "", "#(300)"},
    {"#historymaxsize 1.5", "", P "historymaxsize" INT, "OK"},
    {"#historysave 5", "historyCommand(4,null);historyQuery(12)", "", "OK"},
    {"#historyload", "historyCommand(5,null)", "", "OK"},
    {"#historyremove", "historyCommand(6,null)", "", "OK"},
    {"#historyclear", "historyCommand(7,null)", "", "OK"},
    {"#historyseta", "historyCommand(8,null)", "", "OK"},
    {"#historysetb", "historyCommand(9,null)", "", "OK"},
    {"#historycomment \"hi\"", "historyCommand(10,hi)", "", "OK"},
    {"#historycomment", "historyQuery(11)", "", "#(\"a comment\")"},
    {"#historycomment 1", "", P "historycomment" STR, "OK"},
    {"#historyselect 2", "historyCommand(0,2)", "", "OK"},
    {"#historyselect", "", P "historyselect" INT, "OK"},
    {"#historyfoo", "", P "historyfoo" UNKNOWN, "OK"},
    // Stereo.
    {"#stereo 0", "setStereo(0,0)", "", "OK"},
    {"#stereo 1", "setStereo(1,0)", "", "OK"},
    {"#stereo 2", "setStereo(1,1)", "", "OK"},
    {"#stereo 3", "", P "stereo: Ignoring unexpected value 3 for mode argument.\n", "OK"},
    {"#stereo 1.0", "",
     P "stereo: Please enter  0|1|2 value as argument.\n mode 0 - inactive current mode\n mode 1 - red/cyan\n mode 2 - "
       "green/magenta",
     "OK"},
    {"#stereo", "getStereo(0,0)", "", "#(2)"},
    // Panel resets.
    {"#resetcc",
     "resetCC(0);resetCC(1);resetCC(2);resetCC(3);resetCC(4);resetCC(5);resetCC(6);resetCC(7);resetCC(8);resetCC(9)",
     "", "OK"},
    {"#resetccexp", "resetCC(0)", "", "OK"},
    {"#resetccwb", "resetCC(1)", "", "OK"},
    {"#resetcchsl", "resetCC(2)", "", "OK"},
    {"#resetccbal", "resetCC(3)", "", "OK"},
    {"#resetcclvl", "resetCC(4)", "", "OK"},
    {"#resetcccrv", "resetCC(5)", "", "OK"},
    {"#resetcclut", "resetCC(6)", "", "OK"},
    {"#resetccicc", "resetCC(7)", "", "OK"},
    {"#resetccocio", "resetCC(8)", "", "OK"},
    {"#resetccbgimg", "resetCC(9)", "", "OK"},
    {"#resetfoo", "", P "resetfoo" UNKNOWN, "OK"},
    // Images: save flags 18, 0 and 256.
    {"#loadimage \"/a/b.png\"", "loadImage(/a/b.png)", "", "OK"},
    {"#loadimage 5", "", P "loadimage" FILENAME, "OK"},
    {"#loadimage", "", P "loadimage" FILENAME, "OK"},
    {"#saveimage \"/o.png\"", "saveImage(/o.png,null,18,0)", "", "OK"},
    {"#saveallimage \"/o.png\"", "saveImage(/o.png,null,0,0)", "", "OK"},
    {"#savemultiimage \"/o.exr\"", "saveImage(/o.exr,writer,256,0)", "", "OK"},
    {"#savemultiimage \"/o.klimg\"", "saveImage(/o.klimg,writer,256,0)", "", "OK"},
    {"#savemultiimage \"/o.KLIMG\"", "",
     P "savemultiimage: Supported multichannel files are *.klimg and *.exr \nPlease correct file extension. \n", "OK"},
    {"#savemultiimage \"/o.png\"", "",
     P "savemultiimage: Supported multichannel files are *.klimg and *.exr \nPlease correct file extension. \n", "OK"},
    {"#savemultiimage \"/noext\"", "",
     P "savemultiimage: Supported multichannel files are *.klimg and *.exr \nPlease correct file extension. \n", "OK"},
    // Correction files turn their correction on when they load.
    {"#loadbkgrimage \"/b.png\"", "loadBkgrImage(/b.png);setViewOption(7,1,1)", "", "OK"},
    {"#loadlut \"/l.cube\"", "loadLut(/l.cube);setViewOption(8,1,1)", "", "OK"},
    {"#loadlut \"/missing.cube\"", "loadLut(/missing.cube)", LOADFAIL("loadlut", "/missing.cube"), "OK"},
    {"#loadocio \"/c.ocio\"", "loadOcioConfig(/c.ocio);setViewOption(9,1,1)", "", "OK"},
    {"#loadicc \"/p.icc\"", "loadIcc(/p.icc);setViewOption(15,1,1)", "", "OK"},
    {"#loadcurve \"/c.kcccrv\"", "loadCurve(/c.kcccrv);setViewOption(4,1,1)", "", "OK"},
    {"#savecurve \"/c.kcccrv\"", "saveCurve(/c.kcccrv)", "", "OK"},
    {"#savecurve \"/missing\"", "saveCurve(/missing)", SAVEFAIL("savecurve", "/missing"), "OK"},
    {"#saveglobalccpreset \"/g.kccglb\"", "saveGlobalCCPreset(/g.kccglb)", "", "OK"},
    {"#loadglobalccpreset \"/missing.kccglb\"", "loadGlobalCCPreset(/missing.kccglb)",
     LOADFAIL("loadglobalccpreset", "/missing.kccglb"), "OK"},
    {"#saveccpreset \"/p.kcclut\"", "saveCCPreset(/p.kcclut,6)", "", "OK"},
    {"#saveccpreset \"/p.txt\"", "saveCCPreset(/p.txt,-1)", "", "OK"},
    {"#saveccpreset \"/missing.kccwb\"", "saveCCPreset(/missing.kccwb,1)", SAVEFAIL("saveccpreset", "/missing.kccwb"),
     "OK"},
    {"#loadccpreset \"/p.kccexp\"", "loadCCPreset(/p.kccexp,0)", "", "OK"},
    {"#loadccpreset \"/p.kcchsl\"", "loadCCPreset(/p.kcchsl,2)", "", "OK"},
    {"#loadccpreset \"/p.kccbal\"", "loadCCPreset(/p.kccbal,3)", "", "OK"},
    {"#loadccpreset \"/p.kcclvl\"", "loadCCPreset(/p.kcclvl,4)", "", "OK"},
    {"#loadccpreset \"/p.kcccrv\"", "loadCCPreset(/p.kcccrv,5)", "", "OK"},
    {"#loadccpreset \"/p.kccicc\"", "loadCCPreset(/p.kccicc,7)", "", "OK"},
    {"#loadccpreset \"/p.kccocio\"", "loadCCPreset(/p.kccocio,8)", "", "OK"},
    {"#loadccpreset \"/p.kccbgimg\"", "loadCCPreset(/p.kccbgimg,9)", "", "OK"},
    {"#loadccpreset \"/p.KCCEXP\"", "loadCCPreset(/p.KCCEXP,-1)", "", "OK"},
    {"#loadfoo", "", P "loadfoo" FILENAME, "OK"},
    {"#loadfoo \"x\"", "", P "loadfoo" UNKNOWN, "OK"},
    // OCIO names.
    {"#ocioinputcolorspace \"ACES\"", "setOcioInputColorSpace(ACES)", "", "OK"},
    {"#ocioinputcolorspace \"bad\"", "setOcioInputColorSpace(bad)",
     P "ocioinputcolorspace: Failed to set OCIO input color space to bad \n", "OK"},
    {"#ocioinputcolorspace", "getOcioInputColorSpace()", "", "#(\"ics\")"},
    {"#ocioinputcolorspace 1", "", P "ocioinputcolorspace" STR, "OK"},
    {"#ociodisplaydevice \"bad\"", "setOcioDisplayDevice(bad)",
     P "ociodisplaydevice: Failed to set OCIO display device to bad \n", "OK"},
    {"#ociodisplaydevice", "getOcioDisplayDevice()", "", "#(\"dd\")"},
    {"#ocioviewtransform \"bad\"", "setOcioViewTransform(bad)",
     P "ocioviewtransform: Failed to set OCIO view transform to bad \n", "OK"},
    {"#ocioviewtransform \"Raw\"", "setOcioViewTransform(Raw)", "", "OK"},
    {"#ocioviewtransform", "getOcioViewTransform()", "", "#(\"vt\")"},
    {"#ociofoo", "", P "ociofoo" UNKNOWN, "OK"},
    // Lens effects: set forms write the record back once, get forms read it.
    {"#bloom true #bloom", "setLensEffects()", "", "#(1)"},
    {"#bloom 1", "", P "bloom" TFV, "OK"},
    {"#bloomfill", "", "", "#(1)"},
    {"#bloommode \"Both\" #bloommode", "setLensEffects()", "", "#(\"both\")"},
    {"#bloommode \"sideways\"", "setLensEffects()", P "bloommode: Ignoring unexpected value \"sideways\".\n", "OK"},
    {"#bloommode 1", "", P "bloommode: Please enter \"image\"|\"both\"|\"renderelem\" as argument.\n", "OK"},
    {"#bloomweight 2.5 #bloomweight", "setLensEffects()", "", "#(2.5)"},
    {"#bloomweight \"x\"", "", P "bloomweight" FNUM, "OK"},
    {"#bloomsize", "", "", "#(20.0)"},
    {"#bloomshape", "", "", "#(4.0)"},
    {"#bloomintensity false", "setLensEffects()", "", "OK"},
    {"#bloomobject true", "setLensEffects()", "", "OK"},
    {"#bloommaterial", "", "", "#(0)"},
    {"#bloomsetintensity 5 #bloomgetintensity", "setLensEffects()", "", "#(5.0)"},
    {"#bloomsetintensity", "", P "bloomsetintensity" FNUM, "OK"},
    {"#bloomgetintensity", "", "", "#(3.0)"},
    {"#bloomsetobject 4 #bloomgetobject", "setLensEffects()", "", "#(4)"},
    {"#bloomsetobject 4.0", "", P "bloomsetobject" INT, "OK"},
    {"#bloomgetobject", "", "", "#(0)"},
    {"#bloomsetmaterial 9 #bloomgetmaterial", "setLensEffects()", "", "#(9)"},
    {"#bloomgetmaterial", "", "", "#(0)"},
    {"#glare", "", "", "#(0)"},
    {"#glare true 1", "", P "glare" UNKNOWN, "OK"},
    {"#glarefill false #glarefill", "setLensEffects()", "", "#(0)"},
    {"#glaretype \"CamParams\" #glaretype", "setLensEffects()", "", "#(\"camparams\")"},
    {"#glaretype", "", "", "#(\"rendercam\")"},
    {"#glaretype 2", "", P "glaretype: Please enter \"image\"|\"rendercam\"|\"camparams\" as argument.\n", "OK"},
    {"#glaremode \"renderelem\" #glaremode", "setLensEffects()", "", "#(\"renderelem\")"},
    {"#glareweight", "", "", "#(50.0)"},
    {"#glaresize 7", "setLensEffects()", "", "OK"},
    {"#glareintensity true", "setLensEffects()", "", "OK"},
    {"#glareobject", "", "", "#(0)"},
    {"#glarematerial true", "setLensEffects()", "", "OK"},
    {"#glaresetintensity 2 #glaregetintensity", "setLensEffects()", "", "#(2.0)"},
    {"#glaregetintensity", "", "", "#(3.0)"},
    {"#glaresetobject 3 #glaregetobject", "setLensEffects()", "", "#(3)"},
    {"#glaregetobject", "", "", "#(0)"},
    {"#glaresetmaterial 8 #glaregetmaterial", "setLensEffects()", "", "#(8)"},
    {"#glaregetmaterial", "", "", "#(0)"},
    {"#glareimage \"/g.png\" #glareimage", "setLensEffects()", "", "#(\"/g.png\")"},
    {"#glareimage 3", "", P "glareimage" PATHS, "OK"},
    {"#glarediffraction", "", "", "#(1)"},
    {"#glareuseobstacle true", "setLensEffects()", "", "OK"},
    {"#glareobstacleimage", "", "", "#(\"\")"},
    {"#glarefnumber", "", "", "#(8.0)"},
    {"#glarefnumber \"x\"", "", P "glarefnumber" FNUM, "OK"},
    {"#glareblades false", "setLensEffects()", "", "OK"},
    {"#glaresetblades 1 #glaregetblades", "setLensEffects()", "", "#(3)"},
    {"#glaresetblades 12 #glaregetblades", "setLensEffects()", "", "#(12)"},
    {"#glaresetblades 4.0", "", P "glaresetblades" INT, "OK"},
    {"#glaregetblades", "", "", "#(6)"},
    {"#glarebladesrot 0.5 #glarebladesrot", "setLensEffects()", "", "#(0.5)"},
    {"#bloomfoo", "", P "bloomfoo" UNKNOWN, "OK"},
    {"#glarefoo", "", P "glarefoo" UNKNOWN, "OK"},
    // Stamp.
    {"#stamp true", "setStampOption(0,1)", "", "OK"},
    {"#stamp", "getStampOption(0)", "", "#(7)"},
    {"#stamp 1", "", P "stamp" TFV, "OK"},
    {"#stamphalign \"Center\"", "setStampOption(2,1)", "", "OK"},
    {"#stamphalign \"left\"", "setStampOption(1,1)", "", "OK"},
    {"#stamphalign \"right\"", "setStampOption(3,1)", "", "OK"},
    {"#stamphalign \"middle\"", "", P "stamphalign: Ignoring unexpected value \"middle\".\n", "OK"},
    {"#stamphalign", "", P "stamphalign: Please enter \"left\"|\"center\"|\"right\" as argument.\n", "OK"},
    {"#stampvalign \"top\"", "setStampOption(4,1)", "", "OK"},
    {"#stampvalign \"BOTTOM\"", "setStampOption(5,1)", "", "OK"},
    {"#stampvalign 3", "", P "stampvalign: Please enter \"top\"|\"bottom\" as argument.\n", "OK"},
    {"#stamptext \"T\"", "setStampText(T)", "", "OK"},
    {"#stamptext", "getStampText(512)", "", "#(\"stamp text\")"},
    {"#stamptext 1", "", P "stamptext" STR, "OK"},
    {"#stampfoo", "", P "stampfoo" UNKNOWN, "OK"},
    // Region.
    {"#setregion 10 20 110 220", "setRegion(10,20,110,220,1)", "", "OK"},
    {"#setregion \"Reset\"", "setRegion(0,0,0,0,0)", "", "OK"},
    {"#setregion \"x\"", "", P "setregion: Please enter \"reset\" as value.\n", "OK"},
    {"#setregion 5", "", P "setregion: Please enter \"reset\" as value.\n", "OK"},
    {"#setregion 1.0 2.0 3.0 4.0", "",
     P "setregion: Please enter <left top right bottom> integer values as arguments.\n", "OK"},
    {"#setregion", "", P "setregion: Incorrect count of arguments.\n", "OK"},
    {"#setregion 1 2 3", "", P "setregion: Incorrect count of arguments.\n", "OK"},
    {"#setregion 1 2 3 4 5", "", P "setregion: Incorrect count of arguments.\n", "OK"},
    {"#getregion", "getRegion()", "", "#(#(1, 2, 3, 4))"},
    // Channels.
    {"#getchannel", "getCurrentChannel()", "", "#(3)"},
    {"#setchannel 2", "setCurrentChannel(2)", "", "OK"},
    {"#setchannel 2.0", "", P "setchannel" INT, "OK"},
    {"#getchannelnames", "getChannelNames()", "", "#(#(\"RGB color\", \"Alpha\"))"},
};

// Adds GetParam to the shared fixture. WithParamInterface is used rather than TestWithParam
// because ScriptFixture is already a googletest fixture, and TestWithParam would bring in a second
// Test base. Keeping the parameter out of ScriptFixture lets the plain TEST_F at the end use that
// fixture directly.
class KfbControlCommands : public ScriptFixture, public ::testing::WithParamInterface<Row> {};

// Runs one row and compares its calls, its printed text and its answer. The checks are EXPECT and
// not ASSERT, so a broken keyword shows all three differences at once. For #setcompareab "diag"
// the row wants the getter call alone, the "Ignoring unexpected value diag" message and OK, which
// proves that the bad value never reached the setter.
TEST_P(KfbControlCommands, CallsPrintsAndAnswers) {
  const Row& row = GetParam();
  // Must come before the checks, since the recorded calls and the printed text are side effects of
  // this call. Googletest builds a new fixture object for each row, so rows should not count on
  // anything an earlier one has set.
  const std::string result = kfbControl(row.line);
  // One joined string checks order as well as content. #setexposure 1.5 must give
  // setViewOption(5,1,0) and then setCCValue(0,1.5,1): the correction is switched on first with a
  // last argument of 0, and only the second call passes 1. The script line is added to the message
  // to identify the failing row.
  EXPECT_EQ(kfb.joined(), row.calls) << row.line;
  // The #help row holds the marker USAGE, so the long usage text isn't repeated in the table.
  // Wrapping row.printed in std::string makes == compare characters rather than pointers. The
  // usage text is converted to UTF-8 and copied into expected within this one statement, while the
  // temporaries that hold the converted text are still alive.
  const std::string expected =
      std::string(row.printed) == "USAGE" ? MSTR(KaloKFBScript::kUsageText).ToUTF8() : row.printed;
  // Compares the entire output, line ends included. The #stereo 1.0 text, for example, stops after
  // "green/magenta" without a newline, and anything extra on the listener fails a row whose
  // printed field is empty.
  EXPECT_EQ(printed(), expected) << row.line;
  // The answer alone does not reveal a rejected command: each row that expects an error message
  // also expects OK here. A script is told of the error only through the listener, which is why
  // the printed text is checked separately.
  EXPECT_EQ(result, row.result) << row.line;
}

// Creates one case per element of kRows, so a new row needs no other registration. ValuesIn copies
// the rows. The table consists only of literals and is therefore ready before this registration
// runs at start-up.
INSTANTIATE_TEST_SUITE_P(EveryKeyword, KfbControlCommands, ::testing::ValuesIn(kRows));

// The documented keywords, each of which the table above runs.
const char* const kKeywords[] = {"help",
                                 "clearimage",
                                 "duplicate",
                                 "hide",
                                 "rgb",
                                 "red",
                                 "green",
                                 "blue",
                                 "alpha",
                                 "mono",
                                 "trackmouse",
                                 "linkpdp",
                                 "swapab",
                                 "setcompareab",
                                 "clamp",
                                 "viewclamp",
                                 "info",
                                 "levels",
                                 "curve",
                                 "exposure",
                                 "srgb",
                                 "icc",
                                 "bkgr",
                                 "lut",
                                 "ocio",
                                 "pixelaspect",
                                 "whitebalance",
                                 "huesat",
                                 "colorbalance",
                                 "bkgrimgasforegr",
                                 "lutconverttolog",
                                 "cciccblackpoint",
                                 "cclevels_rgb",
                                 "cclevels_red",
                                 "cclevels_green",
                                 "cclevels_blue",
                                 "setexposure",
                                 "setcontrast",
                                 "setlevelsmin",
                                 "setlevelsmax",
                                 "setwhitebalanceval",
                                 "getexposure",
                                 "getcontrast",
                                 "getlevelsmin",
                                 "getlevelsmax",
                                 "getwhitebalanceval",
                                 "colorbalancevalue",
                                 "huesaturationvalue",
                                 "colorbalancemode",
                                 "cciccrenderintent",
                                 "ccociodd",
                                 "ccocioics",
                                 "ccociovt",
                                 "itemsociocs",
                                 "itemsociodd",
                                 "itemsociovt",
                                 "itemsiccri",
                                 "bkgrimgfile",
                                 "lutfile",
                                 "iccfile",
                                 "ociofile",
                                 "history",
                                 "historytemppath",
                                 "historymaxsize",
                                 "historysave",
                                 "historyload",
                                 "historyremove",
                                 "historyclear",
                                 "historyseta",
                                 "historysetb",
                                 "historycomment",
                                 "historyselect",
                                 "stereo",
                                 "resetcc",
                                 "resetccexp",
                                 "resetccwb",
                                 "resetcchsl",
                                 "resetccbal",
                                 "resetcclvl",
                                 "resetcccrv",
                                 "resetcclut",
                                 "resetccicc",
                                 "resetccocio",
                                 "resetccbgimg",
                                 "loadimage",
                                 "saveimage",
                                 "saveallimage",
                                 "savemultiimage",
                                 "loadbkgrimage",
                                 "loadlut",
                                 "loadocio",
                                 "loadicc",
                                 "loadcurve",
                                 "savecurve",
                                 "saveglobalccpreset",
                                 "loadglobalccpreset",
                                 "saveccpreset",
                                 "loadccpreset",
                                 "ocioinputcolorspace",
                                 "ociodisplaydevice",
                                 "ocioviewtransform",
                                 "bloom",
                                 "bloomfill",
                                 "bloommode",
                                 "bloomweight",
                                 "bloomsize",
                                 "bloomshape",
                                 "bloomintensity",
                                 "bloomobject",
                                 "bloommaterial",
                                 "bloomsetintensity",
                                 "bloomgetintensity",
                                 "bloomsetobject",
                                 "bloomgetobject",
                                 "bloomsetmaterial",
                                 "bloomgetmaterial",
                                 "glare",
                                 "glarefill",
                                 "glaretype",
                                 "glaremode",
                                 "glareweight",
                                 "glaresize",
                                 "glareintensity",
                                 "glareobject",
                                 "glarematerial",
                                 "glaresetintensity",
                                 "glaregetintensity",
                                 "glaresetobject",
                                 "glaregetobject",
                                 "glaresetmaterial",
                                 "glaregetmaterial",
                                 "glareimage",
                                 "glarediffraction",
                                 "glareuseobstacle",
                                 "glareobstacleimage",
                                 "glarefnumber",
                                 "glareblades",
                                 "glaresetblades",
                                 "glaregetblades",
                                 "glarebladesrot",
                                 "stamp",
                                 "stamphalign",
                                 "stampvalign",
                                 "stamptext",
                                 "setregion",
                                 "getregion",
                                 "getchannel",
                                 "setchannel",
                                 "getchannelnames"};

// Collects the keywords found in the table's lines and checks that each entry of kKeywords is
// among them, so a documented keyword can't be left without a row. The check goes one way only,
// because the table deliberately contains unknown words such as historyfoo and loadfoo. A keyword
// counts wherever it appears, whatever its row expects.
TEST(KfbControlKeywords, TheTableRunsEveryDocumentedKeyword) {
  // A set, since many keywords appear in several rows or twice in one line, and only their
  // presence matters.
  std::set<std::string> run;
  // Reads the table itself and not the outcome of the parameterised cases, so the result is the
  // same when those are filtered out, reordered or failing.
  for (const Row& row : kRows) {
    const std::string line = row.line;
    std::size_t at = 0;
    // Finds each keyword in the line, not just the first. In "#bloom true #bloom" the first '#' is
    // at 0 and its word ends at 6; the next search starts from there, skips "true" and stops at
    // 12. That word ends at 18, the length of the line, where find returns npos and the loop
    // finishes.
    while ((at = line.find('#', at)) != std::string::npos) {
      // Starts just past the '#' and moves to the next space or the end of the line. The size test
      // comes first, so line[end] is not read beyond the last character when the keyword closes
      // the line.
      std::size_t end = at + 1;
      while (end < line.size() && line[end] != ' ') end++;
      // Leaves out the '#' to match the spelling in kKeywords: with at 0 and end 6, substr(1, 5)
      // yields "bloom".
      std::string word = line.substr(at + 1, end - at - 1);
      // Keywords may be typed in any case, as the #RGB row shows, while kKeywords is in lower
      // case. The cast to unsigned char is needed because std::tolower is undefined for negative
      // values other than EOF, and a plain char may be negative.
      for (char& c : word) c = char(std::tolower(static_cast<unsigned char>(c)));
      run.insert(word);
      // Moves past the word just read. Since end is at least at + 1, each pass makes progress;
      // without this step find would return the same '#' forever.
      at = end;
    }
  }
  // EXPECT_TRUE carries on after a miss, so one run names every keyword that lacks a row.
  for (const char* k : kKeywords) EXPECT_TRUE(run.count(k)) << "no row runs #" << k;
}

// Failed image loads and saves report the newest error's text on a line of
// their own; the path is the script's.
TEST_F(ScriptFixture, ImageFailuresPrintTheErrorText) {
  // A failed load still answers OK, as the table's failing rows do; the difference shows only in
  // the printed text checked next.
  EXPECT_EQ(kfbControl("#loadimage \"/missing.png\""), "OK");
  // The literals are pasted together before + is applied, so the left side is one string literal
  // and the right side a std::string. Unlike LOADFAIL, the path is followed directly by the
  // newline, and the reason comes on a second line after "  >> ".
  EXPECT_EQ(printed(), P "loadimage: Failed loading file /missing.png\n  >> " + kOpenText + "\n");
  // Empties the captured output so that the next comparison sees the save's message alone, without
  // the load's message in front of it.
  out.clear();
  // The path contains a space and a percent sign on purpose. Were the finished message used as a
  // printf format, "%.p" would be taken as a conversion and the path would come out changed; the
  // next check requires it back character for character.
  EXPECT_EQ(kfbControl("#saveimage \"/fail 100%.png\""), "OK");
  // Expects the write error's text where the load expected the open error's, so a reason left over
  // from the earlier failure would not pass.
  EXPECT_EQ(printed(), P "saveimage: Failed saving file /fail 100%.png\n  >> " + kWriteText + "\n");
}

}  // namespace
