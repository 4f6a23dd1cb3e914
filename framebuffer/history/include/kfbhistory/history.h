#pragma once
// The frame buffer's render history: finished renders kept as raw render
// images (kfbHistory_<local time>.klimg) in a history folder, listed newest
// first, with the size limit, saving, notes, the A/B marks and the
// renderer-settings comparison. HistoryWnd holds the state and the row
// table; its grid ("GridView") and comparison list ("ReportView") mirror
// the table when their native windows exist, so that everything below the
// windows also runs without a display.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kfbwidgets/listeners.h"
#include "qxgui/controlrecords.h"
#include "qxgui/genwnd.h"
#include "win32/systime.h"

class ChanWnd;
class KFBCore;
class ColCor;
class PStream;
namespace KFBCorrections {
class CCWnd;
}
namespace KUtils {
class KLRegionData;
}

namespace KFBHistory {

// The record the window stores between runs; its byte layout is fixed
// (little-endian): enabled at 0, the folder at 1 (512 bytes), the size
// limit at 516, the constant 100 at 520, the flags at 524, auto-load at 528,
// use-project-path at 529.
struct HistorySettingsRecord {
  static constexpr int kSize = 532;
  unsigned char bytes[kSize];
  HistorySettingsRecord();  // fresh: off, no folder, 200 MB, 100, no flags
  bool enabled() const { return bytes[0] != 0; }
  std::string folder() const;
  std::uint32_t maxSizeMB() const { return word(516); }
  std::uint32_t flags() const { return word(524); }
  bool autoLoadCorrections() const { return bytes[528] != 0; }
  bool useProjectPath() const { return bytes[529] != 0; }
  std::uint32_t word(int offset) const;
  void setWord(int offset, std::uint32_t value);
  void setFolder(const char* text);  // at most 511 characters
};

// What the history asks of the frame-buffer window it serves. The window
// implements it: the history stands below the window and knows it only
// through this.
class HistoryHost {
 public:
  virtual ~HistoryHost() = default;
  // The stored settings record (0: the host keeps none).
  virtual int loadHistorySettings(HistorySettingsRecord* record) = 0;
  virtual void saveHistorySettings(const HistorySettingsRecord* record) = 0;
  // The window's events to its owner (kind 2: 8 changed, 9 saving, 10 to
  // 12 loaded, compared and removed, 14 saved).
  virtual int sendEvent(int kind, int code, int a, int b) = 0;
  virtual KFBCore* getCore() const = 0;
  virtual ChanWnd* getChannelView() const = 0;
  virtual KFBCorrections::CCWnd* getCorrectionsWindow() const = 0;
  // The corrections a saved render keeps: the chain when any is on.
  virtual bool anyCorrectionOn() const = 0;
  virtual const std::vector<ColCor*>& getCorrectionChain() const = 0;
  // The stamp's and the overlay texts' records, as a history file keeps
  // them (answers as the stream's writes: negative, failed).
  virtual int writeStampRecord(PStream& stream) = 0;
  virtual int writeOverlayRecord(PStream& stream) = 0;
  // The render shown: a raw render image replaces it.
  virtual bool loadRawImage(const char* path) = 0;
  // The A/B compare: the history indexes (negative: the current image),
  // the image of each side (owned by the window) and its buttons.
  virtual void setCompareIndexes(int a, int b) = 0;
  virtual KUtils::KLRegionData*& compareImage(bool a) = 0;
  virtual bool readRawImageFile(const char* path, KUtils::KLRegionData*& buffer, float& pixelAspect) = 0;
  virtual void enableCompareButtons(bool enable) = 0;
  virtual void updateChannelList() = 0;
  virtual void repaintWindow() = 0;
  // The history panel's place: docked in the window or floating, and its
  // closing (the toolbar's button let go, the option off).
  virtual bool historyDocked() const = 0;
  virtual void toggleHistoryDocked() = 0;
  virtual void historyPanelClosed() = 0;
};

struct HistoryImageInfo {
  int width = 0, height = 0;
  int renderTimeMs = 0;
  int hasSettings = 0;
  std::string sceneText;
};

struct HistoryEntry {
  std::string path;
  int thumbWidth = 0, thumbHeight = 0;
  std::shared_ptr<std::vector<unsigned char>> thumbnail;  // RGB rows
  int prepared = 0;
  int hasSettings = 0;
};

enum HistoryFlag : std::uint32_t { historyAutoSave = 1, historyCompletedOnly = 2 };

// "kfbHistory_%04i_%02i_%02i_%02i_%02i_%02i_%03i.klimg" of a local time.
std::string historyFileName(const SYSTEMTIME& t);
// Whether a file name (no folder) is one the history made.
bool isHistoryFileName(const std::string& name);
// The row text: scene text, size and render time, note.
std::string rowText(const HistoryImageInfo& info, const char* note);
// Cells of a comparison text: three per row, each ended by a tab; what
// follows the last tab is dropped, a cell keeps at most 511 characters.
std::vector<std::array<std::string, 3>> comparisonRows(const char* text);
// The frame of a w x h thumbnail around a W x H image: frame size and the
// image's offset in it (letter-boxed, never cropped).
void previewFrame(int W, int H, int w, int h, int& frameW, int& frameH, int& offsetX, int& offsetY);

// Writes one of the records a history file keeps beside the image into a
// stream (the window's stamp, its overlay texts); negative: failed.
using RecordWriter = std::function<int(PStream&)>;

// Writes one history file. Every step must succeed: the first failure
// stops the file (nothing of it is put in place) and answers false. With a
// stream given the file goes there instead (tests).
bool writeHistoryImage(const char* path, KFBCore* core, int thumbWidth, int thumbHeight, unsigned char* thumbnail,
                       std::uint32_t background, const RecordWriter& stamp, const RecordWriter& overlays,
                       const char* settings, int settingsLength, const void* corrections, int correctionsLength,
                       ColCor* const* chain, int chainLength, PStream* stream = nullptr);

class HistoryWnd;

// The settings dialog ("Render history settings"): the folder, the size
// limit and the four switches; OK applies them, Clear clears the history.
// Controls by id: 1537 browse, 1585 use project path, 1553 auto save, 1558
// completed renders only, 1569 auto load, 1281 OK, 1793 Clear.
class HistorySettings : public QX_GUI::GenWnd {
 public:
  explicit HistorySettings(HistoryWnd* p);
  ~HistorySettings() override;
  // Goes with its native window (the panel forgets it first).
  void onDetached() override;
  void detachPanel() { panel = nullptr; }
  int onCreate() override;
  int onClose() override;
  int onSize(int width, int height) override;
  int onCommand(int kind, int id) override;
  // Fills the controls from the panel and marks the dialog initialised;
  // with modal, runs it.
  void showSettings(bool modal = true);
  QX_GUI::GenWnd* control(int id) const;
  QX_GUI::GenWnd* folderField() const { return folder; }
  QX_GUI::GenWnd* sizeField() const { return size; }
  bool isInitialised() const { return initialised; }

 private:
  void layoutChildren(int width);
  HistoryWnd* panel;
  bool initialised = false;
  QX_GUI::GenWnd *folderLabel = nullptr, *folder = nullptr, *browse = nullptr, *sizeLabel = nullptr, *size = nullptr;
  QX_GUI::GenWnd *useProject = nullptr, *autoSave = nullptr, *autoLoad = nullptr, *completedOnly = nullptr;
  QX_GUI::GenWnd *ok = nullptr, *clear = nullptr;
};

// The note editor ("Render history note"): the selected image's note,
// saved into its file by "Save" (0x4700) and "Save and Close" (0x4800).
class HistoryNote : public QX_GUI::GenWnd {
 public:
  explicit HistoryNote(HistoryWnd* p);
  ~HistoryNote() override;
  void onDetached() override;
  void detachPanel() { panel = nullptr; }
  int onCreate() override;
  int onClose() override;
  int onSize(int width, int height) override;
  int onCommand(int kind, int id) override;
  // Loads the first selected row's note into the edit box; 1 when loaded.
  int loadFromSelection(bool show);
  void saveFromEditor();
  QX_GUI::GenWnd* editBox() const { return edit; }

 private:
  HistoryWnd* panel;
  QX_GUI::GenWnd *label = nullptr, *edit = nullptr, *save = nullptr, *saveClose = nullptr;
};

class HistoryWnd : public QX_GUI::GenWnd, public ToolBarNotify {
 public:
  HistoryWnd();
  ~HistoryWnd() override;
  void onDetached() override {}
  void onNativeDestroyed() override;

  // ---- the panel's windows: the history toolbar (700 to 705), the
  // settings toolbar (800) and the grid, made with the native panel
  int onCreate() override;
  int onSize(int width, int height) override;
  void buttonPressed(ToolBar* toolbar, int buttonId, int state, int option) override;
  ToolBar* getHistoryToolbar() const { return historyToolbar; }
  QX_GUI::GenWnd* getGrid() const { return grid; }
  // "Compare Kalo Settings": a top-level window holding the "ReportView"
  // list of name, saved value and current value.
  QX_GUI::GenWnd* getCompareWindow() const { return compareWindow; }
  QX_GUI::GenWnd* getCompareList() const { return compareList; }
  HistorySettings* getSettingsDialog() const { return settingsDialog; }
  HistoryNote* getNoteEditor() const { return noteEditor; }
  void updateButtons();
  // The grid's popup commands (10115 to 10123) and the settings menu's
  // (11120 settings, 11121 dock); true when the id was one of them.
  bool menuCommand(int id);
  // A menu's choice comes as the code (its control id is -1): the code
  // alone tells the command.
  int onCommand(int code, int) override { return menuCommand(code) ? 0 : -1; }
  // The grid's mouse: a left click makes the note editor follow the
  // selection, a double click loads, a right click opens the popup menu.
  void gridLeftDown();
  void gridRightDown(int x, int y);
  // A floating window of the panel went with its native window.
  void floatingGone(QX_GUI::GenWnd* w);

 private:
  // Lets the floating windows go (at the panel's end).
  void releaseFloating();

 public:
  // Blends an RGBA overlay into the row's thumbnail at (x, y); a negative
  // y is the bottom, a negative x the left; only what fits is drawn.
  void blendOverlay(int row, const unsigned char* rgba, int width, int height, int x, int y);
  void drawDigit(int row);

  void setFrameBufferWindow(HistoryHost* w) { window = w; }
  HistoryHost* getFrameBufferWindow() const { return window; }
  // The grid and the comparison list (native windows made by the caller,
  // or none).
  void attachGrid(QX_GUI::GenWnd* grid);
  void attachCompareList(QX_GUI::GenWnd* list) { compareList = list; }
  // Loads the stored settings (off when nothing is stored).
  void loadStoredSettings();

  // ---- settings
  int getSettings(HistorySettingsRecord* r) const;
  void setSettings(const HistorySettingsRecord* r);
  void saveSettings();
  void setProjectPath(const char* path);
  void refreshProjectPath();
  const std::string& getHistoryFolder() const { return historyFolder; }
  const std::string& getProjectFolder() const { return projectFolder; }
  // The folder in force ("" none).
  std::string folderInForce() const { return useProjectPath ? projectFolder : historyFolder; }
  void setFolder(const char* text);
  bool hasProjectPath() const { return !projectFolder.empty(); }
  bool isEnabled() const { return enabled; }
  void setEnabled(bool flag);
  std::uint32_t getMaxSizeMB() const { return maxSizeMB; }
  void setMaxSizeMB(std::uint32_t v) { maxSizeMB = v; }
  bool isAutoSave() const { return flags & historyAutoSave; }
  void setAutoSave(bool on) { flags = on ? flags | historyAutoSave : flags & ~std::uint32_t(historyAutoSave); }
  bool isCompletedRendersOnly() const { return flags & historyCompletedOnly; }
  void setCompletedRendersOnly(bool on) {
    flags = on ? flags | historyCompletedOnly : flags & ~std::uint32_t(historyCompletedOnly);
  }
  bool isAutoLoadCorrections() const { return autoLoadCorrections; }
  void setAutoLoadCorrections(bool on) { autoLoadCorrections = on; }
  bool isUseProjectPath() const { return useProjectPath; }
  void setUseProjectPath(bool on) { useProjectPath = on; }
  bool isRendering() const { return rendering; }
  void setRendering(bool on) { rendering = on; }
  void renderEnded() { firstSaveAfterRender = 1; }
  // What the window does at a render's start (the marks go, loading waits)
  // and end: the next save asks for the render's settings, and with auto
  // save on (and, with "Completed Renders Only", a completed render) the
  // image is saved.
  void renderStarted();
  void renderFinished(bool completed);
  // Shown: the project folder is asked for, the list built the first time.
  int show(int hint) override;
  // Closed: the window's history button and flag go off, the floating
  // windows hide, the settings are saved.
  int onClose() override;
  void imageChanged() { currentUnsaved = 1; }
  bool hasUnsavedImage() const { return currentUnsaved != 0; }
  void clearUnsavedImage() { currentUnsaved = 0; }
  void setRenderSettings(const std::string& t) { renderSettings = std::make_shared<const std::string>(t); }
  std::shared_ptr<const std::string> getRenderSettings() const { return renderSettings; }
  void setSettingsComparison(const std::string& t) { settingsComparison = std::make_shared<const std::string>(t); }

  // ---- the list
  void reloadList();
  void clearList();
  void enforceSizeLimit();
  // -1 when the file went to the recycle bin, else the row.
  int deleteRow(int row, std::int64_t* sizeOut);
  void clearHistory();
  int rowCount() const { return static_cast<int>(entries.size()); }
  std::string pathAt(int row) const;
  const HistoryEntry* entryAt(int row) const;
  int selectRow(int row);
  int firstSelected();
  // Reads the row's preview, marks and text when it is not prepared; true
  // when the preview was read from the file.
  bool prepareRow(int row);
  void decorateRows();
  void invalidateThumbnails();
  const std::string& rowTextAt(int row) const;

  // ---- saving and loading
  // False (and the frame buffer told, event 14) when nothing was saved;
  // lastSaveFailure then says why.
  bool saveCurrentImage();
  const std::string& lastSaveFailure() const { return saveFailure; }
  // A free name from the clock into out; with reservation, the name stays
  // held until that file is removed.
  bool makeHistoryFileName(char* out, int size, std::string* reservation = nullptr);
  void loadSelected();
  void deleteSelected();
  // Consumes the digit keys 1 to 9 (main keyboard and numeric pad).
  bool onDigitKey(int key);
  int onKeyDown(int key) override { return onDigitKey(key) ? 0 : forwardToListener(key); }
  // The stream the next saves write through instead of the file (tests).
  void setWriteStream(PStream* s) { writeStream = s; }

  // ---- notes: at most 1023 characters
  bool loadNote();
  void setNote(const char* text);
  const std::string& getNote() const { return note; }
  bool saveNote();

  // ---- A/B and settings
  void setA() { mark(true); }
  void setB() { mark(false); }
  void clearAB();
  int getCompareA() const { return compareA; }
  int getCompareB() const { return compareB; }
  void loadRenderSettings();
  void compareRenderSettings(bool show);
  void fillComparison(const char* text);
  const std::vector<std::array<std::string, 3>>& comparison() const { return comparisonTable; }
  void loadColorCorrections();

  // ---- the settings dialog's OK, Clear and opening (the controls' values
  // as the dialog read them); answers 1 when applied and closed.
  struct DialogValues {
    std::string folder;
    std::string size;
    bool useProject = false, autoSave = false, completedOnly = false, autoLoad = false;
  };
  DialogValues dialogValues();
  int dialogOk(const DialogValues& v);
  void dialogClear();

  // Message boxes and questions: the layer's, overridable (answer 1 yes).
  virtual int ask(const char* text, const char* caption, int flags) { return messageBox(text, caption, flags); }

 private:
  void mark(bool a);
  void drawMarks(int row);
  void pushThumbnail(int row);
  struct RowPainter : QX_GUI::DrawNotification {
    HistoryWnd* panel = nullptr;
    void beforeDraw(int row, void*, void*) override;
  } painter;
  HistorySettings* settingsDialog = nullptr;
  HistoryNote* noteEditor = nullptr;
  QX_GUI::GenWnd* compareWindow = nullptr;
  ToolBar* historyToolbar = nullptr;
  ToolBar* settingsToolbar = nullptr;
  QX_GUI::GenWnd* ownGrid = nullptr;
  void unprepare(int row);
  void setRowText(int row, const HistoryImageInfo& info, const char* noteText);
  int addImage(const std::string& path);
  bool folderReady(const std::string& folder, bool create);

  HistoryHost* window = nullptr;
  QX_GUI::GenWnd* grid = nullptr;
  QX_GUI::GenWnd* compareList = nullptr;
  PStream* writeStream = nullptr;
  std::string saveFailure;
  bool enabled = true;
  std::string historyFolder, projectFolder;
  bool useProjectPath = false;
  std::uint32_t maxSizeMB = 200;
  std::uint32_t flags = 0;
  bool autoLoadCorrections = false;
  bool rendering = false;
  int firstSaveAfterRender = 1;
  int currentUnsaved = 0;
  int listLoaded = 0;
  int compareA = -1, compareB = -1;
  int selected = -1;
  std::shared_ptr<const std::string> renderSettings, settingsComparison;
  std::vector<HistoryEntry> entries;
  std::vector<std::string> rowTexts;
  std::vector<std::array<std::string, 3>> comparisonTable;
  std::string note;
};

}  // namespace KFBHistory
