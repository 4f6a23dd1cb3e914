#include "kfbcorrections/ccwnd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "kfbcorrections/streamio.h"
#include "kimage/filestream.h"
#include "kutils/charstring.h"
#include "kutils/memorystream.h"
#include "kutils/replacingfile.h"
#include "qxgui/guimetrics.h"

namespace KFBCorrections {

namespace {

// The order the panels are made in.
constexpr int kCreationOrder[CCWnd::kinds] = {kPanelCurve,  kPanelLevels,       kPanelExposure, kPanelWhiteBalance,
                                              kPanelHueSat, kPanelColorBalance, kPanelLut,      kPanelOcio,
                                              kPanelIcc,    kPanelBackground};

// The column's order, top to bottom: the background stands right below the
// curve and ICC comes last.
constexpr int kDisplayOrder[CCWnd::kinds] = {kPanelExposure, kPanelWhiteBalance, kPanelHueSat,     kPanelColorBalance,
                                             kPanelLevels,   kPanelCurve,        kPanelBackground, kPanelLut,
                                             kPanelOcio,     kPanelIcc};

// The records of a global correction file, in file order.
constexpr int kGlobalOrder[10] = {kPanelExposure,     kPanelLevels,    kPanelCurve,  kPanelLut,
                                  kPanelIcc,          kPanelOcio,      kPanelHueSat, kPanelColorBalance,
                                  kPanelWhiteBalance, kPanelBackground};
// A correction file is a few kilobytes, a LUT record with the largest
// table 192 MiB; anything far beyond is not one.
constexpr std::size_t kMaxGlobalFile = std::size_t(256) << 20;

// The whole of a regular file (no FIFO or device), or false.
bool readWholeFile(const std::string& path, std::vector<unsigned char>& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok =
      ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 && std::uint64_t(st.st_size) <= kMaxGlobalFile;
  if (ok) {
    out.resize(std::size_t(st.st_size));
    std::size_t got = 0;
    while (got < out.size()) {
      const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += std::size_t(n);
    }
    out.resize(got);
  }
  ::close(fd);
  return ok;
}

// The whole stream's bytes, or false.
bool bytesOf(PMemStream& s, std::string& out) {
  out.assign(static_cast<std::size_t>(s.getSize()), '\0');
  s.seek(0);
  int got = 0;
  if (out.empty()) return true;
  return s.read(out.data(), static_cast<int>(out.size()), got) == 0 && got == static_cast<int>(out.size());
}

// A replacing write of what `fill` writes into a memory stream.
template <class F>
bool writeFileWith(const std::string& path, F&& fill) {
  PMemStream mem(16384);
  mem.open();
  if (!fill(&mem)) return false;
  std::string data;
  if (!bytesOf(mem, data)) return false;
  return KUtils::replaceFileContents(path, data.data(), data.size()).empty();
}

std::string filterFor(const char* extension) {
  std::string f = "Preset (*";
  f += extension;
  f += ")";
  f.push_back('\0');
  f += "*";
  f += extension;
  f.push_back('\0');
  f.push_back('\0');
  return f;
}

// A panel's preset stream written: false without the panel.
template <class P>
bool savedBy(P* panel, PStream* s) {
  if (panel) panel->save(s);
  return panel != nullptr;
}

// A record read by a panel or a correction: the first stages' readers
// answer nonzero for a record they took; the later ones (LUT, ICC, OCIO,
// background) take the version their reader is given.
template <class P>
bool loadedBy(P* panel, PStream* s, int version) {
  if (!panel) return false;
  if constexpr (requires { panel->load(s, version); })
    return panel->load(s, version);
  else
    return panel->load(s) != 0;
}

// A stand-in of the correction takes the record whole.
template <class Correction>
bool takenBy(PStream* s, int version) {
  Correction scratch;
  return loadedBy(&scratch, s, version);
}

}  // namespace

// One row a panel kind: everything the root does by kind goes through it.
struct CCWnd::Panel {
  int kind;
  const char* name;       // its rollout's native window
  int height;             // content height before the UI scale
  const char* extension;  // its preset files'
  std::uint32_t flag;     // its correction's bit of the display-options word
  int fileVersion;        // what its reader is given for a preset or a global record
  RolloutWnd* (*make)(CCWnd&);
  void (*reset)(CCWnd&);
  bool (*write)(CCWnd&, PStream*);
  bool (*read)(CCWnd&, PStream*, int version);
  bool (*check)(PStream*, int version);
};

// The parts of a panel whose stage is a correction of its own: the panel
// (member) made and handed its listener, reset by resetValues (and
// repainted where it draws its own picture), its stream written, read and
// checked through the correction.
template <class Correction, auto member, auto listenerField, auto resetValues, bool repaint>
struct CCWnd::StagePanel {
  static RolloutWnd* make(CCWnd& w) {
    auto*& panel = w.*member;
    panel = new std::remove_pointer_t<std::remove_reference_t<decltype(panel)>>;
    panel->Correction::setListener(w.listeners.*listenerField);
    return panel;
  }
  static void reset(CCWnd& w) {
    auto* panel = w.*member;
    if (!panel) return;
    (panel->*resetValues)();
    if constexpr (repaint) panel->invalidate(nullptr, 1);
  }
  static bool write(CCWnd& w, PStream* s) { return savedBy(w.*member, s); }
  static bool read(CCWnd& w, PStream* s, int version) { return loadedBy(w.*member, s, version); }
  static constexpr Panel row(int kind, const char* name, int height, const char* extension, std::uint32_t flag,
                             int fileVersion) {
    return {kind, name, height, extension, flag, fileVersion, make, reset, write, read, takenBy<Correction>};
  }
};

const CCWnd::Panel& CCWnd::panel(int kind) {
  using Exposure =
      StagePanel<ExposureCorrection, &CCWnd::exposure, &CCListeners::exposure, &ExposureWnd::resetValues, false>;
  using WhiteBalance = StagePanel<WhiteBalanceCorrection, &CCWnd::whiteBalance, &CCListeners::whiteBalance,
                                  &WhiteBalanceWnd::reset, false>;
  using HueSat = StagePanel<HueSatCorrection, &CCWnd::hueSat, &CCListeners::hueSat, &HSLWnd::reset, false>;
  using ColorBalance = StagePanel<ColorBalanceCorrection, &CCWnd::colorBalance, &CCListeners::colorBalance,
                                  &ColorBalanceWnd::reset, false>;
  using Lut = StagePanel<LutCorrection, &CCWnd::lut, &CCListeners::lut, &LutWnd::reset, false>;
  using Icc = StagePanel<IccCorrection, &CCWnd::icc, &CCListeners::icc, &IccWnd::reset, false>;
  using Ocio = StagePanel<OcioCorrection, &CCWnd::ocio, &CCListeners::ocio, &OcioWnd::reset, false>;
  using Background =
      StagePanel<BackgroundCorrection, &CCWnd::background, &CCListeners::background, &CCBkgWnd::reset, true>;
  static constexpr Panel table[kinds] = {
      Exposure::row(kPanelExposure, "Esposure window", 120, ".kccexp", 1u << 5, 0),
      WhiteBalance::row(kPanelWhiteBalance, "White Balance window", 50, ".kccwb", 1u << 28, 0),
      HueSat::row(kPanelHueSat, "Hue/Saturation window", 130, ".kcchsl", 1u << 27, 0),
      ColorBalance::row(kPanelColorBalance, "Color balance window", 155, ".kccbal", 1u << 26, 0),
      // The levels panel's model is its node list, its listener the toolbar's.
      {kPanelLevels, "Color levels", 260, ".kcclvl", 1u << 3, 0,
       [](CCWnd& w) -> RolloutWnd* {
         w.levels = new LevelsWnd;
         w.levels->setLevelsTBNotify(w.listeners.levels);
         return w.levels;
       },
       [](CCWnd& w) {
         if (!w.levels) return;
         w.levels->reset();
         w.levels->invalidate(nullptr, 1);
       },
       [](CCWnd& w, PStream* s) { return savedBy(w.levels, s); },
       [](CCWnd& w, PStream* s, int v) { return loadedBy(w.levels, s, v); }, takenBy<LevelsModel>},
      // The curve panel's stream is its editor's curve set; a load is one
      // step of the editor's undo history.
      {kPanelCurve, "Curve window", 320, ".kcccrv", 1u << 4, 0,
       [](CCWnd& w) -> RolloutWnd* { return w.curve = new CurveWnd; },
       [](CCWnd& w) {
         w.resetCurves();
         if (w.curve) w.curve->invalidate(nullptr, 1);
       },
       [](CCWnd& w, PStream* s) {
         BezierControl* ed = w.curve ? w.curve->getBezierControl() : nullptr;
         return ed && ed->writeBezierFile(*s);
       },
       [](CCWnd& w, PStream* s, int) {
         BezierControl* ed = w.curve ? w.curve->getBezierControl() : nullptr;
         if (!ed) return false;
         ed->recordStep("Load from file");
         const bool ok = ed->readBezierFile(*s);
         if (!ok) ed->dropCurrentStep();
         ed->invalidate(nullptr, 0);
         return ok;
       },
       [](PStream* s, int) {
         BezierBaseControl scratch;
         return scratch.readBezierFile(*s);
       }},
      Lut::row(kPanelLut, "Lut correction", 60, ".kcclut", 1u << 20, 2),
      Icc::row(kPanelIcc, "ICC correction", 90, ".kccicc", 1u << 21, 1),
      Ocio::row(kPanelOcio, "OCIO correction", 120, ".kccocio", 1u << 25, 1),
      Background::row(kPanelBackground, "Background image", 60, ".kccbgimg", 1u << 29, 2),
  };
  static_assert(
      [] {
        for (int k = 0; k < kinds; k++)
          if (table[k].kind != k) return false;
        return true;
      }(),
      "the panel table is indexed by kind");
  return table[kind];
}

const char* CCWnd::presetExtension(int kind) { return kind >= 0 && kind < kinds ? panel(kind).extension : ""; }

int CCWnd::fileVersion(int kind) { return panel(kind).fileVersion; }

int CCWnd::onCreate() {
  const float s = QX_GUI::GuiMetrics::instance().uiScale();
  int width = 0, height = 0;
  getClientSize(&width, &height);
  if (width <= 0) width = QX_GUI::GuiMetrics::instance().sizeForKind(0);
  menu = new MenuWnd;
  menu->setMenuNotify(listeners.menu);
  menu->createNative(getHandler(), this, "Menu window", 24, 0, 0, 0, 0, width, 20);
  for (int kind : kCreationOrder) {
    const Panel& slot = panel(kind);
    RolloutWnd* r = slot.make(*this);
    rollouts[slot.kind] = r;
    r->setRolloutNotify(listeners.rollout);
    r->setKind(slot.kind);
    const int content = static_cast<int>(float(slot.height) * s);
    r->setContentHeight(content);
    r->createNative(getHandler(), this, slot.name, 24, 0, 0, 0, 0, width, 20 + content);
    r->setTitleHeight(QX_GUI::GuiMetrics::instance().itemSize());
    r->setExpanded((expandedMask >> slot.kind & 1u) != 0);
  }
  return -1;
}

std::uint32_t CCWnd::getExpandedMask() const {
  std::uint32_t mask = 0;
  for (int k = 0; k < kinds; k++)
    if (rollouts[k] ? rollouts[k]->isExpanded() : (expandedMask >> k & 1u)) mask |= 1u << k;
  return mask;
}

void CCWnd::setRolloutEnabled(int kind, bool on) {
  if (RolloutWnd* r = getRollout(kind)) r->setChecked(on);
}

int CCWnd::layoutRollouts(int width) {
  const QX_GUI::GuiMetrics& metrics = QX_GUI::GuiMetrics::instance();
  const int margin = static_cast<int>(5.0f * metrics.uiScale());
  const int inner = std::abs(width - 2 * margin);
  int y = margin;
  const int strip = metrics.itemSize();
  if (menu) {
    menu->setRect(margin, y, inner, strip);
    y += strip;
  }
  for (int kind : kDisplayOrder) {
    RolloutWnd* r = rollouts[kind];
    if (!r) continue;
    const int h = r->getHeight();
    r->setRect(margin, y, inner, h);
    r->onSize(inner, h);
    y += h;
  }
  return y + margin;
}

void CCWnd::resetCurves() {
  if (BezierControl* ed = curve ? curve->getBezierControl() : nullptr) ed->resetCurves(false);
}

void CCWnd::resetPanel(int kind, int, int) {
  if (kind >= 0 && kind < kinds) panel(kind).reset(*this);
  if (onPanelReset) onPanelReset();
}

int CCWnd::onClose() {
  if (onClosed) onClosed();
  hide();
  return 0;
}

int CCWnd::onSize(int width, int) {
  if (!owner) return -1;
  layoutRollouts(width);
  // The editor's plot follows its new size, and its view the curves.
  if (BezierControl* ed = curve ? curve->getBezierControl() : nullptr) {
    ed->layout();
    ed->fitAll();
  }
  return -1;
}

bool CCWnd::writePanel(int kind, PStream* s) { return kind >= 0 && kind < kinds && panel(kind).write(*this, s); }

bool CCWnd::readPanel(int kind, PStream* s, int version) {
  return kind >= 0 && kind < kinds && panel(kind).read(*this, s, version);
}

bool CCWnd::writeCorrections(PStream* s) {
  if (!s) return false;
  writeWord(s, blockVersion);
  writeWord(s, kinds);
  for (int k = 0; k < kinds; k++) {
    PMemStream body(4096);
    body.open();
    writePanel(k, &body);
    std::string bytes;
    if (!bytesOf(body, bytes)) return false;
    writeWord(s, static_cast<std::uint32_t>(k));
    writeWord(s, static_cast<std::uint32_t>(fileVersion(k)));
    writeWord(s, static_cast<std::uint32_t>(bytes.size()));
    int n = 0;
    if (!bytes.empty() &&
        (s->write(bytes.data(), static_cast<int>(bytes.size()), n) != 0 || n != static_cast<int>(bytes.size())))
      return false;
  }
  return true;
}

bool CCWnd::readCorrections(PStream* s) {
  if (!s) return false;
  std::uint32_t version = 0, count = 0;
  if (!readWord(s, version) || version < 1 || !readWord(s, count)) return false;
  for (std::uint32_t i = 0; i < count; i++) {
    std::uint32_t kind = 0, readerVersion = 0, length = 0;
    if (!readWord(s, kind) || !readWord(s, readerVersion) || !readWord(s, length)) break;
    // The length is checked against what the stream still holds before
    // anything is allocated for it.
    const std::int64_t left = s->getSize() - s->tell();
    if (left < 0 || std::int64_t(length) > left) break;
    std::vector<unsigned char> body(length);
    int n = 0;
    if (length && (s->read(body.data(), static_cast<int>(length), n) != 0 || n != static_cast<int>(length))) break;
    if (kind >= static_cast<std::uint32_t>(kinds)) continue;
    PBufStream view;
    view.setBuffer(body.empty() ? nullptr : body.data(), static_cast<int>(body.size()));
    view.open();
    readPanel(static_cast<int>(kind), &view, static_cast<int>(readerVersion & 0x7FFFFFFF));
  }
  return true;
}

int CCWnd::saveCorrectionsFile(const char* path) {
  if (!path || !*path) return 0;
  std::string file(path);
  for (char& c : file)
    if (c == '\\') c = '/';
  // ".cube" anywhere names a table; ".kccglb" anywhere is kept as given.
  if (file.find(".cube") != std::string::npos) {
    const std::string text = exportCube(32);
    return KUtils::replaceFileContents(file, text.data(), text.size()).empty() ? 1 : 0;
  }
  if (file.find(".kccglb") == std::string::npos) file += ".kccglb";
  return writeFileWith(file, [this](PStream* s) { return writeGlobalCorrections(s); }) ? 1 : 0;
}

std::uint32_t CCWnd::correctionFlags() {
  if (flagsSource) return flagsSource();
  std::uint32_t f = 0;
  for (int k = 0; k < kinds; k++)
    if (rollouts[k] && rollouts[k]->isChecked()) f |= panel(k).flag;
  return f;
}

bool CCWnd::writeGlobalCorrections(PStream* s) {
  if (!s) return false;
  writeWord(s, globalFileVersion);
  writeWord(s, correctionFlags());
  for (int kind : kGlobalOrder)
    if (!writePanel(kind, s)) return false;
  return true;
}

bool CCWnd::readGlobalCorrections(const unsigned char* data, std::size_t size) {
  if (!data || size < 4 || size > std::size_t(0x7FFFFFFF)) return false;
  PBufStream in;
  in.setBuffer(const_cast<unsigned char*>(data), static_cast<int>(size));
  in.open();
  std::uint32_t raw = 0;
  if (!readWord(&in, raw)) return false;
  const std::int32_t version = static_cast<std::int32_t>(raw);
  if (version < 1) return false;
  std::uint32_t flags = 0;
  if (version >= 2 && !readWord(&in, flags)) return false;
  // The records this version holds: the first six, then hue/saturation and
  // colour balance (2), white balance (3), the background (4).
  const int records = version >= 4 ? 10 : version == 3 ? 9 : version == 2 ? 8 : 6;
  // Every record is read into a stand-in first: a file cut short or with a
  // record its reader refuses changes no panel.
  const std::int64_t start = in.tell();
  for (int r = 0; r < records; r++)
    if (!checkRecord(kGlobalOrder[r], &in, fileVersion(kGlobalOrder[r]))) return false;
  in.seek(start);
  for (int r = 0; r < records; r++)
    if (!readPanel(kGlobalOrder[r], &in, fileVersion(kGlobalOrder[r]))) return false;
  if (version >= 2) {
    if (flagsSink) {
      flagsSink(flags);
    } else {
      for (int k = 0; k < kinds; k++) {
        const bool lutOcio = k == kPanelLut || k == kPanelOcio, srgbIcc = k == kPanelIcc;
        bool on = (flags & panel(k).flag) != 0;
        // Of each pair at most one runs.
        if (lutOcio && (flags & panel(kPanelLut).flag) && (flags & panel(kPanelOcio).flag)) on = false;
        if (srgbIcc && (flags & 0x40u)) on = false;
        setRolloutEnabled(k, on);
      }
    }
  }
  invalidate(nullptr, 0);
  return true;
}

bool CCWnd::checkRecord(int kind, PStream* s, int version) {
  return kind >= 0 && kind < kinds && panel(kind).check(s, version);
}

namespace {

// "%f" of the value, without the C runtime's locale: render threads may be
// printing numbers under another one meanwhile.
void appendFixed(std::string& out, double v) {
  char text[400];
  const std::to_chars_result r = std::to_chars(text, text + sizeof text, v, std::chars_format::fixed, 6);
  if (r.ec == std::errc()) out.append(text, r.ptr);
}

}  // namespace

std::string CCWnd::exportCube(int n) {
  n = std::clamp(n, 2, 256);
  const std::size_t cells = std::size_t(n) * std::size_t(n) * std::size_t(n);
  // The lattice in the file's order: blue outermost, red fastest; each
  // coordinate the single-precision product of its index and the step.
  const float step = 1.0f / float(n - 1);
  std::vector<float> rgb(cells * 3);
  std::size_t k = 0;
  for (int b = 0; b < n; b++)
    for (int g = 0; g < n; g++)
      for (int r = 0; r < n; r++, k += 3) {
        rgb[k] = float(r) * step;
        rgb[k + 1] = float(g) * step;
        rgb[k + 2] = float(b) * step;
      }
  if (correctionPass) {
    correctionPass(rgb.data(), static_cast<int>(cells));
  } else {
    applyCheckedStages(rgb.data(), static_cast<int>(cells));
  }
  std::string text = "TITLE \"Kalo CC LUT\"\nLUT_3D_SIZE " + std::to_string(n) + "\n";
  text.reserve(text.size() + cells * 27);
  for (std::size_t i = 0; i < cells * 3; i += 3) {
    appendFixed(text, double(rgb[i]));
    text += ' ';
    appendFixed(text, double(rgb[i + 1]));
    text += ' ';
    appendFixed(text, double(rgb[i + 2]));
    text += '\n';
  }
  return text;
}

void CCWnd::applyCheckedStages(float* rgb, int count) {
  BezierCurve curveCopy;
  bool useCurve = false;
  if (rollouts[kPanelCurve] && rollouts[kPanelCurve]->isChecked() && curve && curve->getBezierControl()) {
    BezierControl* ed = curve->getBezierControl();
    ed->lock.enter();
    if (BezierCurve* c = ed->curve(0)) curveCopy = *c, useCurve = true;
    ed->lock.leave();
  }
  // The panels that are on, in the display chain's order (null marks the
  // curve, the editor's first curve on each channel). The background
  // picture has no place in a table and is left out.
  static constexpr int order[] = {kPanelLevels,       kPanelCurve, kPanelExposure, kPanelWhiteBalance, kPanelHueSat,
                                  kPanelColorBalance, kPanelLut,   kPanelIcc,      kPanelOcio};
  std::vector<ColCor*> steps;
  for (int kind : order) {
    if (kind == kPanelCurve) {
      if (useCurve) steps.push_back(nullptr);
      continue;
    }
    RolloutWnd* r = rollouts[kind];
    if (!r || !r->isChecked()) continue;
    if (ColCor* c = r->getColCor()) steps.push_back(c);
  }
  for (ColCor* c : steps) {
    if (c) {
      c->beginApply(1);
      c->apply(rgb, nullptr, count, 0, 0, 1);
      c->endApply(1);
    } else {
      for (int i = 0; i < count * 3; i++) rgb[i] = curveCopy.eval(rgb[i]);
    }
  }
}

int CCWnd::loadCorrectionsFile(const char* path) {
  lastLoadError.clear();
  if (!path || !*path) {
    lastLoadError = "no file name";
    return 0;
  }
  std::string file(path);
  for (char& c : file)
    if (c == '\\') c = '/';
  std::vector<unsigned char> bytes;
  if (!readWholeFile(file, bytes)) {
    lastLoadError = "not a regular file that opens";
    return 0;
  }
  if (readGlobalCorrections(bytes.data(), bytes.size())) return 1;
  lastLoadError = "not a global correction file (a version below 1, or a record damaged or cut short)";
  return 0;
}

// The preset file a caller names, or the one the file dialog gives (none
// when the user cancels); a name from the dialog to save under gets the
// extension unless it holds it somewhere (look.kccexp.bak stays as it is).
std::optional<std::string> CCWnd::presetFile(int kind, const char* path, bool saving) {
  std::string file;
  if (path) {
    file = path;
  } else {
    char name[512] = {};
    const char* extension = panel(kind).extension;
    const std::string filter = filterFor(extension);
    const bool chosen = saving ? saveFileDialog(name, sizeof name, "Choose file to save", filter.c_str(), 1,
                                                extension + 1, nullptr, nullptr)
                               : openFileDialog(name, sizeof name, "Choose file to load", filter.c_str(), 1,
                                                extension + 1, nullptr, nullptr);
    if (!chosen || !name[0]) return std::nullopt;
    file = name;
    if (saving && file.find(extension) == std::string::npos) file += extension;
  }
  for (char& c : file)
    if (c == '\\') c = '/';
  return file;
}

int CCWnd::savePreset(int kind, const char* path) {
  if (kind < 0 || kind >= kinds) return 0;
  const std::optional<std::string> file = presetFile(kind, path, true);
  if (!file || file->empty()) return 0;
  return writeFileWith(*file, [this, kind](PStream* s) { return writePanel(kind, s); }) ? 1 : 0;
}

int CCWnd::loadPreset(int kind, const char* path) {
  lastLoadError.clear();
  if (kind < 0 || kind >= kinds) {
    lastLoadError = "no correction panel of kind " + std::to_string(kind);
    return 0;
  }
  const std::optional<std::string> chosen = presetFile(kind, path, false);
  if (!chosen) return 0;
  const std::string& file = *chosen;
  std::vector<unsigned char> bytes;
  if (!readWholeFile(file, bytes)) {
    lastLoadError = "not a regular file that opens";
    return 0;
  }
  // The record is read into a stand-in first: a damaged file (random
  // bytes, a record cut short) leaves the panel as it was.
  PBufStream in;
  in.setBuffer(bytes.empty() ? nullptr : bytes.data(), static_cast<int>(bytes.size()));
  in.open();
  const int version = fileVersion(kind);
  if (!checkRecord(kind, &in, version)) {
    lastLoadError = std::string("not a ") + panel(kind).extension + " preset (its record is damaged or cut short)";
    return 0;
  }
  in.seek(0);
  if (!readPanel(kind, &in, version)) {
    lastLoadError = std::string("the ") + panel(kind).extension + " preset has no panel to go to";
    return 0;
  }
  return 1;
}

}  // namespace KFBCorrections
