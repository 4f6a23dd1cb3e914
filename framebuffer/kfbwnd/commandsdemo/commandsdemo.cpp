// The frame-buffer window driven by a call file on a virtual display: a
// scene rendered into the frame buffer, then exposure, a LUT, the stamp,
// the render region, a history save and a raw image save, each a line of
// the file (kfb_calls.txt beside this source). The whole window is
// written to OUTDIR/kfb_final.png, the saved image to OUTDIR/kfb_saved.klimg;
// a second window opens that file and the demo fails unless its pixels
// equal the first window's.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "demosetup.h"
#include "kfbhistory/history.h"
#include "kfbwnd/chanwnd.h"
#include "kfbwnd/kfbwnd.h"
#include "kimage/kfbcore.h"
#include "kutils/chunkedbuffer.h"

namespace {

using KFBDemo::KeptWindow;
constexpr const char* kProgram = "kalo_kfb_commands_demo";

// Every channel's name and pixels.
std::vector<unsigned char> imageBytes(KFBCore& core) {
  std::vector<unsigned char> out;
  // The image stays acquired while its bytes are copied out, and releaseImage below runs even when
  // this returned null, so the two calls pair up on both paths. A null image gives an empty
  // result, which main treats as a failure.
  KUtils::KLRegionData* image = core.acquireImage();
  if (image) {
    for (int c = 0; c < image->channelCount(); ++c) {
      const KUtils::KLRegionChannel* ch = image->getChannel(c);
      // The name goes in without its terminator, ahead of the pixels, so a renamed or reordered
      // channel makes two results differ even where the pixels agree.
      out.insert(out.end(), ch->name, ch->name + std::strlen(ch->name));
      KUtils::ChunkedBuffer* b = image->getChannelBuffer(c);
      // Takes 12 bytes per element, the three floats the demo scene writes into its channels. A
      // channel without a buffer adds only its name.
      for (int i = 0; b && i < b->getCount(); ++i) out.insert(out.end(), b->element(i), b->element(i) + 12);
    }
  }
  core.releaseImage();
  return out;
}

// Carries out one line of the call file, the first word choosing the branch. False means an
// unknown verb or an operation that reported failure, and main stops there. The branches for
// exposure, button, stamptext and region return true whatever the window made of the values.
bool run(KeptWindow& w, const std::string& line, const std::string& here, const std::string& out) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  if (verb == "exposure") {
    float v = 0;
    in >> v;
    w.setExposure(v);
    return true;
  }
  if (verb == "button") {
    int id = 0, state = 0, choice = 0;
    in >> id >> state >> choice;
    w.buttonPressed(nullptr, id, state, choice);
    return true;
  }
  if (verb == "lut") {
    std::string name;
    in >> name;
    return w.loadLutFile((here + "/" + name).c_str()) != 0;
  }
  if (verb == "stamptext") {
    std::string text;
    // Skipping the blanks and then reading to the end of the line keeps the spaces inside the
    // stamp text, where a plain extraction would stop at the first word.
    std::getline(in >> std::ws, text);
    w.setStampText(text.c_str());
    return true;
  }
  if (verb == "region") {
    // The loop variable is a reference, so the numbers land directly in the window's own region in
    // the order of the line.
    for (double& v : w.renderRegion) in >> v;
    return true;
  }
  if (verb == "historysave") {
    if (!w.getHistory()) return false;
    // The save's outcome is judged by the history growing by exactly one row, so the count has to
    // be taken before the call.
    const int before = w.getHistory()->rowCount();
    w.getHistory()->saveCurrentImage();
    return w.getHistory()->rowCount() == before + 1;
  }
  if (verb == "saveraw") {
    std::string name;
    in >> name;
    // The two callbacks write the stamp and the overlay texts into the same file as the pixels.
    // Without the first, main could not compare the stamp after reopening.
    return KFBHistory::writeHistoryImage(
        (out + "/" + name).c_str(), w.getCore(), 0, 0, nullptr, 0, [&](PStream& s) { return w.stamp.write(s); },
        [&](PStream& s) { return w.overlayTexts.write(s); }, nullptr, 0, nullptr, 0, nullptr, 0);
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kalo_kfb_commands_demo OUTDIR CALLFILE\n");
    return 2;
  }
  const std::string out = argv[1];
  const std::string calls = argv[2];
  const std::string here = std::filesystem::path(calls).parent_path().string();
  GUIHandler* gui = KFBDemo::startGui(kProgram);
  if (!gui) return 1;
  KFBDemo::SceneCore scene;
  KFBCore& core = scene.core;
  if (!scene.render(kProgram)) return 1;
  const std::string history = out + "/kfb_commands_history";
  // Leftovers of an earlier run are removed so that the history starts from an empty folder.
  std::filesystem::remove_all(history);
  std::filesystem::create_directories(history);

  // Declared after the scene, so on an early return the window is destroyed before the core it
  // points to.
  KeptWindow first;
  first.setCore(&core);
  if (first.create(gui, nullptr, "Kalo frame buffer", 0x27) != 0 || !first.getChannelView()) {
    std::fprintf(stderr, "kalo_kfb_commands_demo: no window\n");
    return 1;
  }
  first.show(0);
  QX_GUI::runHostMessageLoop(200);
  first.onCoreEvent(14);
  first.updateChannelList();
  first.setDisplayFlags(kfbDefaultDockedFlags | kfbCorrectionsPanel | kfbStampControls);
  first.setRect(40, 40, 1100, 700);
  // The folder has to be set before the call file runs, because a historysave line may come at any
  // point in it.
  if (first.getHistory()) first.getHistory()->setFolder(history.c_str());
  QX_GUI::runHostMessageLoop(200);

  std::ifstream file(calls);
  if (!file) {
    std::fprintf(stderr, "kalo_kfb_commands_demo: no call file %s\n", calls.c_str());
    return 1;
  }
  int number = 0;
  for (std::string line; std::getline(file, line);) {
    // Blank and comment lines are counted too, so the number in the failure message is the line's
    // position in the file: a call below one comment line is reported as call 2.
    ++number;
    if (line.empty() || line[0] == '#') continue;
    if (!run(first, line, here, out)) {
      std::fprintf(stderr, "kalo_kfb_commands_demo: call %d failed: %s\n", number, line.c_str());
      return 1;
    }
  }
  first.layout();
  first.getChannelView()->setZoom(512, 0, 0);
  first.getChannelView()->invalidate(nullptr, 0);
  QX_GUI::runHostMessageLoop(600);
  if (!KFBDemo::writeCapture(kProgram, &first, out, "kfb_final.png")) return 1;

  // The saved file in a second window: the same pixels, the same stamp.
  KFBCore other;
  KeptWindow second;
  second.setCore(&other);
  if (second.create(gui, nullptr, "Kalo frame buffer", 0x27) != 0) return 1;
  // The name is fixed here, so the call file must contain a saveraw line that writes
  // kfb_saved.klimg.
  const bool opened = second.loadRawImage((out + "/kfb_saved.klimg").c_str());
  // Two empty images would compare equal, so the last test demands that there are pixels at all.
  const bool same = opened && imageBytes(other) == imageBytes(core) && !imageBytes(core).empty();
  const bool stamped = second.stamp.getText() && std::strcmp(second.stamp.getText(), first.stamp.getText()) == 0;
  std::printf("%s/kfb_saved.klimg reopened: %s\n", out.c_str(),
              same && stamped ? "equal pixels and stamp" : "DIFFERENT");
  // Each window lets go of its core before its native window is destroyed, and the message loop
  // then runs once more before the program ends.
  second.setCore(nullptr);
  second.destroyNative();
  first.setCore(nullptr);
  first.destroyNative();
  QX_GUI::runHostMessageLoop(50);
  std::filesystem::remove_all(history);
  return same && stamped ? 0 : 1;
}
