// The window that reports the load of a render preset or a render log: the
// file, the outcome (the reader's error with its line, or success) and, for
// a log, the scene nodes it set and those it skipped. It opens where the
// user left the last one.
#pragma once

#include <string>
#include <vector>

#include "controls/ciwnd.h"
#include "render/supportops.h"

namespace KaloVolumeGridPlugin {

class RendComponentMax;

struct PresetLoadOutcome {
  std::string path;
  bool preset = false;
  bool ok = false;
  // The reader's error text, or the success line.
  std::string message;
  // A log's nodes, each once in the file's order.
  std::vector<std::string> applied, skipped;
};

constexpr const char* kPresetLoadedText = "The settings were successfully loaded.";
// At most this many node names per list; the rest are counted.
constexpr int kPresetResultNamesShown = 12;

class PresetLoadResult : public CIWnd {
 public:
  PresetLoadResult(const PresetLoadOutcome& outcome, PairRecord& place);
  ~PresetLoadResult() override = default;
  int usesBackBuffer() override { return 0; }
  void onInitDialog() override;
  void onOK() override { rememberPlace(); }
  void onCancel() override { rememberPlace(); }
  // Modal over owner: 1 once closed, -1 when it could not open.
  INT_PTR run(HWND owner);

  // The texts of the rows and where each sits.
  std::vector<std::string> lines;
  std::vector<PresetRowRecord> rows;
  HalfRecord okPlace;

 private:
  void layout();
  void rememberPlace();
  PairRecord& place_;
  HWND owner_ = nullptr;
  std::u16string title_;
};

// Logged ("Message: ..."), then shown over owner unless the host runs in
// quiet mode; the component keeps the window's place.
void showPresetLoadResult(RendComponentMax& c, const PresetLoadOutcome& outcome, HWND owner);

}  // namespace KaloVolumeGridPlugin
