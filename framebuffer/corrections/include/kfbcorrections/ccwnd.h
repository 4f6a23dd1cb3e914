#pragma once
// The corrections root: the "Globals..." strip and the ten correction
// rollouts stacked in one column (curve, levels, exposure, white balance,
// hue/saturation, colour balance, LUT, OCIO, ICC, background image), with
// the whole set's file and each panel's preset file.
//
// The global correction block: int32 version (1), int32 count, then per
// panel int32 kind, int32 the version its reader is given, int32 byte
// length and that many bytes of the panel's preset stream. A preset file is
// one panel's stream alone.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "kfbcorrections/curvepanel.h"
#include "kfbcorrections/panels.h"
#include "kfbcorrections/rollout.h"
#include "qxgui/genwnd.h"

class PStream;

namespace KFBCorrections {

// The window-side objects the root hands to its panels (any may be null).
struct CCListeners {
  RolloutNotify* rollout = nullptr;
  MenuNotify* menu = nullptr;
  ExpoNotify* exposure = nullptr;
  WhiteBalanceNotify* whiteBalance = nullptr;
  HueSatNotify* hueSat = nullptr;
  ColorBalanceNotify* colorBalance = nullptr;
  LevelsTBNotify* levels = nullptr;
  LutNotify* lut = nullptr;
  IccNotify* icc = nullptr;
  OcioNotify* ocio = nullptr;
  CCBkgNotify* background = nullptr;
};

class CCWnd : public QX_GUI::GenWnd {
 public:
  static constexpr int kinds = 10;
  static constexpr int blockVersion = 1;

  CCWnd() { setClassName("VUZ:CCWND"); }
  // Set before the native window is made.
  void setListeners(const CCListeners& l) { listeners = l; }
  // Bit k: rollout kind k starts expanded (the saved settings).
  void setExpandedMask(std::uint32_t mask) { expandedMask = mask; }
  std::uint32_t getExpandedMask() const;

  RolloutWnd* getRollout(int kind) const { return kind >= 0 && kind < kinds ? rollouts[kind] : nullptr; }
  MenuWnd* getMenu() const { return menu; }
  CurveWnd* curvePanel() const { return curve; }
  ExposureWnd* exposurePanel() const { return exposure; }
  WhiteBalanceWnd* whiteBalancePanel() const { return whiteBalance; }
  HSLWnd* hueSatPanel() const { return hueSat; }
  ColorBalanceWnd* colorBalancePanel() const { return colorBalance; }
  LevelsWnd* levelsPanel() const { return levels; }
  LutWnd* lutPanel() const { return lut; }
  IccWnd* iccPanel() const { return icc; }
  OcioWnd* ocioPanel() const { return ocio; }
  CCBkgWnd* backgroundPanel() const { return background; }

  // The check box of that kind's rollout, the owner not told.
  void setRolloutEnabled(int kind, bool on);
  // Stacks the strip and the rollouts in the given width; the height used.
  int layoutRollouts(int width);

  // The global block. A block of version 0, one cut short or one whose
  // lengths run past the stream changes nothing it has not read whole.
  bool writeCorrections(PStream* stream);
  bool readCorrections(PStream* stream);
  // The global correction file: int32 version (4 written), the display
  // options word (version 2 and later), then the panels' preset records one
  // after another: exposure, levels, curve set, LUT, ICC, OCIO, then
  // hue/saturation and colour balance (version 2 and later), white balance
  // (3), background (4). The reader reads every record into a stand-in
  // before any panel: a file cut short or refused changes nothing.
  static constexpr int globalFileVersion = 4;
  bool writeGlobalCorrections(PStream* stream);
  bool readGlobalCorrections(const unsigned char* data, std::size_t size);
  // The owner's display options word and its receiver of a loaded word;
  // without them the rollouts' check boxes stand for the word.
  void setDisplayFlagsLink(std::function<std::uint32_t()> source, std::function<void(std::uint32_t)> sink) {
    flagsSource = std::move(source);
    flagsSink = std::move(sink);
  }
  // ".kccglb" appended unless the name holds it; the file replaced whole.
  // 1 written. A name holding ".cube" exports the corrections that are on as a 32^3
  // table instead.
  std::string exportCube(int size);
  // The owner's correction chain run over count RGB triples; without one
  // the export walks the panels whose rollouts are checked, in the same
  // order.
  using CorrectionPass = std::function<void(float* rgb, int count)>;
  void setCorrectionPass(CorrectionPass pass) { correctionPass = std::move(pass); }
  int saveCorrectionsFile(const char* path);
  // 1 when the file opened and held a block of version 1 or higher.
  int loadCorrectionsFile(const char* path);
  // A panel's preset file; a null path asks with a file dialog, and a name
  // the dialog gives gets the panel's extension unless the extension occurs
  // in it somewhere; a path a caller gives is used as it stands. A preset
  // load answers 1 when the file held a record the panel's reader takes
  // whole; a damaged one changes nothing and answers 0.
  int savePreset(int kind, const char* path);
  int loadPreset(int kind, const char* path);
  // Why the last preset or correction-file load answered 0.
  const std::string& loadError() const { return lastLoadError; }
  // The preset files' extension and the file dialog's filter of a kind.
  static const char* presetExtension(int kind);

  // The frame-buffer window that holds the root (not owned); until it is
  // set a resize changes nothing.
  void setOwner(QX_GUI::GenWnd* w) { owner = w; }
  QX_GUI::GenWnd* getOwner() const { return owner; }

  // One panel back to its defaults (the panel kind), then the owner's
  // canvas repainted through onPanelReset. a and b are the caller's two
  // further values, handed on as they come; the panels' defaults do not
  // depend on them.
  void resetPanel(int kind, int a = 0, int b = 0);
  void resetCurves();
  // Called after every resetPanel and when the root closes (the owner
  // releases its button and clears its shown bit).
  void setOwnerHooks(std::function<void()> panelReset, std::function<void()> closed) {
    onPanelReset = std::move(panelReset);
    onClosed = std::move(closed);
  }

  // One panel's preset stream (the window state's blob blocks): false when
  // the panel is missing or refused the block.
  bool savePanelBlock(int kind, PStream* stream) { return writePanel(kind, stream); }
  bool loadPanelBlock(int kind, PStream* stream, int version) { return readPanel(kind, stream, version); }

  int onCreate() override;
  // Closing hides the root; it is never destroyed by a close.
  int onClose() override;
  // With an owner: the rollouts re-stacked in the new width, then the curve
  // editor laid out in its new size and fitted to its curves. -1 always.
  int onSize(int width, int height) override;

 private:
  bool writePanel(int kind, PStream* stream);
  // Reads one panel's stream; version is what its reader is given.
  bool readPanel(int kind, PStream* stream, int version);
  static int fileVersion(int kind);
  void applyCheckedStages(float* rgb, int count);
  std::uint32_t correctionFlags();
  static bool checkRecord(int kind, PStream* stream, int version);
  std::optional<std::string> presetFile(int kind, const char* path, bool saving);
  // The table of the panel kinds: each kind's names, sizes, bits and
  // versions, and how it is made, reset, written, read and checked.
  struct Panel;
  static const Panel& panel(int kind);
  template <class Correction, auto member, auto listenerField, auto resetValues, bool repaint>
  struct StagePanel;
  std::function<std::uint32_t()> flagsSource;
  std::function<void(std::uint32_t)> flagsSink;
  std::function<void()> onPanelReset, onClosed;
  CorrectionPass correctionPass;
  std::string lastLoadError;

  CCListeners listeners;
  QX_GUI::GenWnd* owner = nullptr;
  std::uint32_t expandedMask = 0;
  MenuWnd* menu = nullptr;
  RolloutWnd* rollouts[kinds] = {};
  CurveWnd* curve = nullptr;
  ExposureWnd* exposure = nullptr;
  WhiteBalanceWnd* whiteBalance = nullptr;
  HSLWnd* hueSat = nullptr;
  ColorBalanceWnd* colorBalance = nullptr;
  LevelsWnd* levels = nullptr;
  LutWnd* lut = nullptr;
  IccWnd* icc = nullptr;
  OcioWnd* ocio = nullptr;
  CCBkgWnd* background = nullptr;
};

}  // namespace KFBCorrections
