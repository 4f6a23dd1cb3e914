// The render history's state, its folder and list, the size limit and the
// A/B marks. Rows live in this object's table; the grid, when there is one,
// shows the same rows.
#include "kfbhistory/history.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "kfbcorrections/ccwnd.h"
#include "kimage/kfbcore.h"
#include "kimage/rawimagefiles.h"
#include "kutils/filepath.h"
#include "kutils/memorystream.h"
#include "qxgui/controlrecords.h"
#include "qxgui/guimetrics.h"
#include "win32/shell.h"

namespace KFBHistory {

namespace {
// Bytes in a megabyte, 64 bits wide so that the product with maxSizeMB in enforceSizeLimit cannot
// overflow: a limit of 5000 gives 5242880000, more than 32 bits hold.
constexpr std::uint64_t kMB = 1048576;
constexpr const char* kSettingsCaption = "Render history settings";

// Counts bytes. Callers pass 511 for a folder, which leaves room for the terminator in the
// record's 512-byte field.
std::string cut(const std::string& s, std::size_t n) { return s.size() > n ? s.substr(0, n) : s; }

std::string slashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// Gives 0 for a file that is missing, unreadable or not a regular file, and reports through ec
// instead of throwing, so sizes can be added up even when some files have gone.
std::int64_t fileSizeOf(const std::string& path) {
  std::error_code ec;
  const auto st = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::is_regular_file(st)) return 0;
  const auto n = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<std::int64_t>(n);
}

// Exchanges the first and third byte of each triple in place: 1 2 3 4 5 6 becomes 3 2 1 6 5 4. The
// bound i + 2 leaves an incomplete last triple alone and makes an empty buffer a no-op.
void swapRB(std::vector<unsigned char>& px) {
  for (std::size_t i = 0; i + 2 < px.size(); i += 3) std::swap(px[i], px[i + 2]);
}
}  // namespace

// ---- the record

HistorySettingsRecord::HistorySettingsRecord() {
  // Must come before the two words below, which are the record's nonzero defaults.
  std::memset(bytes, 0, sizeof bytes);
  // Word 516 is where getSettings puts maxSizeMB, so a fresh record carries a limit of 200 MB.
  setWord(516, 200);
  setWord(520, 100);
}

// Puts the value together low byte first, so neither the machine's byte order nor the alignment of
// o matters. Bytes 44 1 0 0 give 44 + 256 = 300.
std::uint32_t HistorySettingsRecord::word(int o) const {
  return std::uint32_t(bytes[o]) | std::uint32_t(bytes[o + 1]) << 8 | std::uint32_t(bytes[o + 2]) << 16 |
         std::uint32_t(bytes[o + 3]) << 24;
}

// Counterpart of word(): the low byte goes to o. setSettings relies on this when it tests flag
// bits in byte 524 alone.
void HistorySettingsRecord::setWord(int o, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[o + i] = static_cast<unsigned char>(v >> (8 * i));
}

// The text starts at byte 1, after the enabled byte. strnlen stops at 511, so a stored record
// without a terminator is not read beyond its field.
std::string HistorySettingsRecord::folder() const {
  const char* p = reinterpret_cast<const char*>(bytes + 1);
  return std::string(p, strnlen(p, 511));
}

// Clears the whole field before copying, so nothing of a longer earlier folder stays behind, and
// copies at most 511 bytes, so the last one remains a terminator. A null text leaves the folder
// empty.
void HistorySettingsRecord::setFolder(const char* text) {
  std::memset(bytes + 1, 0, 512);
  if (text) std::memcpy(bytes + 1, text, strnlen(text, 511));
}

// ---- names, texts and cells

std::string historyFileName(const SYSTEMTIME& t) {
  // The zero-padded widths matter twice: isHistoryFileName accepts this shape alone, and
  // reloadList takes the alphabetical order of the names as their order in time. Without the
  // padding, month 10 would sort before month 2.
  char name[64];
  std::snprintf(name, sizeof name, "kfbHistory_%04i_%02i_%02i_%02i_%02i_%02i_%03i.klimg", t.wYear, t.wMonth, t.wDay,
                t.wHour, t.wMinute, t.wSecond, t.wMilliseconds);
  return name;
}

bool isHistoryFileName(const std::string& name) {
  // kfbHistory_ YYYY _MM _DD _hh _mm _ss _mmm .klimg
  static const char pattern[] = "kfbHistory_####_##_##_##_##_##_###.klimg";
  // The - 1 leaves out the terminator. Lengths must agree first, since the loop indexes both
  // strings with the same i.
  if (name.size() != sizeof pattern - 1) return false;
  for (std::size_t i = 0; i < name.size(); ++i)
    if (pattern[i] == '#' ? !(name[i] >= '0' && name[i] <= '9') : name[i] != pattern[i]) return false;
  return true;
}

std::string rowText(const HistoryImageInfo& info, const char* noteText) {
  std::string out;
  if (!info.sceneText.empty()) out = info.sceneText + "\n";
  // The time is split by truncation: 3725500 ms is 3725.5 s, which gives 1 hour, 62 - 60 = 2
  // minutes and 3725.5 - 3600 - 120 = 5.5 seconds, shown as "1h 2m 5.5s".
  const float t = static_cast<float>(info.renderTimeMs) / 1000.0f;
  const int hours = static_cast<int>(t / 3600.0f);
  const int minutes = static_cast<int>(t / 60.0f) - 60 * hours;
  const float seconds = t - 3600.0f * static_cast<float>(hours) - 60.0f * static_cast<float>(minutes);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%i x %i\n%ih %im %.1fs", info.width, info.height, hours, minutes, seconds);
  out += buf;
  if (noteText && *noteText) out += std::string("\n") + noteText;
  // The note stands last, so it is the first to be shortened when the text is too long.
  return cut(out, 1635);
}

// A tab closes a cell, and three cells make a row, so the last cell needs its tab too.
// "a\tb\tc\td\t" gives the rows {a, b, c} and {d, empty, empty}. A null text gives no rows.
std::vector<std::array<std::string, 3>> comparisonRows(const char* text) {
  std::vector<std::array<std::string, 3>> rows;
  if (!text) return rows;
  std::string cell;
  std::size_t n = 0;
  for (const char* p = text; *p; ++p) {
    if (*p != '\t') {
      if (cell.size() < 511) cell.push_back(*p);  // the rest of a long cell is dropped
      continue;
    }
    // A row is opened by its first cell and starts with three empty strings, so a last row that is
    // cut short can still be read in full.
    if (n % 3 == 0) rows.push_back({});
    rows.back()[n % 3] = cell;
    cell.clear();
    ++n;
  }
  return rows;
}

// Finds the smallest frame with the proportions of w x h that covers W x H, and how far it sticks
// out on one side when centred. For a box of 100 x 50, an image of 100 x 100 gives J = 100, so the
// frame is 100 x 100 with oy = 25; an image of 300 x 100 gives I = 150, so it is 150 x 50 with ox
// = 25.
void previewFrame(int W, int H, int w, int h, int& fw, int& fh, int& ox, int& oy) {
  fw = W, fh = H, ox = 0, oy = 0;
  // Without a usable image size the frame stays the box itself, and the divisions below never see
  // a zero.
  if (w <= 0 || h <= 0) return;
  // Multiplied in 64 bits, because the product of two pixel sizes may not fit an int even when the
  // quotient does.
  const int I = static_cast<int>(static_cast<std::int64_t>(w) * H / h);
  const int J = static_cast<int>(static_cast<std::int64_t>(h) * W / w);
  if (H < J) {
    fh = J;
    oy = (J - H) / 2;
  } else if (W < I) {
    fw = I;
    ox = (I - W) / 2;
  }
}

// ---- the panel

HistoryWnd::HistoryWnd() { setClassName("KFBHistory"); }
HistoryWnd::~HistoryWnd() {
  // Comes first, so that the floating windows are cut off from the panel while its members are
  // still intact.
  releaseFloating();
  // Children still here have native windows of a panel that outlives this
  // object: they go with those.
  for (QX_GUI::GenWnd* w :
       {static_cast<QX_GUI::GenWnd*>(historyToolbar), static_cast<QX_GUI::GenWnd*>(settingsToolbar), ownGrid})
    if (w) w->destroyNative();
}

void HistoryWnd::attachGrid(QX_GUI::GenWnd* g) { grid = g; }

// Copies the stored fields straight into the members, without setSettings, so nothing is listed,
// cleared or saved here. When nothing can be loaded the history is switched off and the other
// members keep their values.
void HistoryWnd::loadStoredSettings() {
  HistorySettingsRecord r;
  if (window && window->loadHistorySettings(&r)) {
    enabled = r.enabled();
    historyFolder = r.folder();
    maxSizeMB = r.maxSizeMB();
    flags = r.flags();
    autoLoadCorrections = r.autoLoadCorrections();
    useProjectPath = r.useProjectPath();
  } else {
    enabled = false;
  }
}

// Leaves the word at 520 as the caller's record has it; saveSettings writes that one itself.
// Returns 0 for a null record, else 1.
int HistoryWnd::getSettings(HistorySettingsRecord* r) const {
  if (!r) return 0;
  r->bytes[0] = enabled ? 1 : 0;
  r->setFolder(historyFolder.c_str());
  r->setWord(516, maxSizeMB);
  r->setWord(524, flags);
  r->bytes[528] = autoLoadCorrections ? 1 : 0;
  r->bytes[529] = useProjectPath ? 1 : 0;
  return 1;
}

void HistoryWnd::saveSettings() {
  if (!window) return;
  HistorySettingsRecord r;
  getSettings(&r);
  r.setWord(520, 100);
  window->saveHistorySettings(&r);
}

void HistoryWnd::setSettings(const HistorySettingsRecord* r) {
  if (!r) return;
  // The members are set before any list is built, because reloadList and saveSettings further down
  // work from them.
  maxSizeMB = r->maxSizeMB();
  // Byte 524 is the low byte of the flags word: bit 0 is auto save, bit 1 is completed renders
  // only. A value of 3 switches both on.
  setAutoSave(r->bytes[524] & 1);
  setCompletedRendersOnly(r->bytes[524] & 2);
  autoLoadCorrections = r->autoLoadCorrections();
  useProjectPath = r->useProjectPath();
  // useProjectPath has to be taken over before this test. While the project path is in use, the
  // folder chosen by hand is kept and the record's one is ignored.
  if (!useProjectPath) historyFolder = r->folder();
  enabled = r->enabled();
  if (enabled) {
    // With a folder the list is built and the settings are stored. Without one, an existing dialog
    // is opened instead and nothing is stored yet; saving is then left to dialogOk.
    if (!historyFolder.empty()) {
      refreshProjectPath();
      reloadList();
      saveSettings();
    } else if (settingsDialog && settingsDialog->getNativeWindow()) {
      settingsDialog->showSettings(true);
    } else {
      reloadList();
      saveSettings();
    }
  } else {
    // Switching off empties the table and the grid but leaves the image files on disk, so
    // switching on again lists them anew.
    clearList();
    saveSettings();
  }
}

// Changes one byte in a copy of the current settings and sends it through setSettings, so that
// listing, clearing and saving follow as for any other change.
void HistoryWnd::setEnabled(bool flag) {
  HistorySettingsRecord r;
  getSettings(&r);
  r.bytes[0] = flag ? 1 : 0;
  setSettings(&r);
}

void HistoryWnd::setFolder(const char* text) {
  // Ignored while the project path is in use. A null text becomes an empty folder.
  if (!useProjectPath) historyFolder = cut(slashes(text ? text : ""), 511);
}

void HistoryWnd::setProjectPath(const char* path) {
  if (!path || !*path) return;
  std::string p = slashes(path);
  // Adds the separator only when it is missing: both "C:\work" and "C:\work\" end as
  // "C:/work/kfb_history". back() needs the test for an empty path above.
  if (p.back() != '/') p += '/';
  projectFolder = cut(p + "kfb_history", 511);
}

bool HistoryWnd::folderReady(const std::string& folder, bool create) {
  // An empty name counts as ready, because there is nothing to create; a caller that needs a real
  // folder has to test for emptiness itself, as dialogOk does.
  if (folder.empty() || KUtils::fileExists(folder.c_str())) return true;
  std::error_code ec;
  // create_directories returns false when it made nothing new, hence the second look at whether
  // the folder is there.
  return create && (std::filesystem::create_directories(folder, ec) || KUtils::fileExists(folder.c_str()));
}

void HistoryWnd::refreshProjectPath() {
  if (!useProjectPath) return;
  const std::string before = projectFolder;
  // projectFolder is compared right after this call, so a receiver has to call setProjectPath
  // before it returns for the change to be noticed.
  if (window) window->sendEvent(2, 12, 0, 0);
  if (projectFolder == before) return;
  if (!folderReady(projectFolder, true)) {
    char text[600];
    std::snprintf(text, sizeof text, "The project path \"%s\" cannot be created", projectFolder.c_str());
    ask(text, kSettingsCaption, 4);
    return;
  }
  enforceSizeLimit();
  reloadList();
  saveSettings();
}

// ---- the list

int HistoryWnd::addImage(const std::string& path) {
  HistoryEntry e;
  e.path = cut(path, 512);
  e.thumbWidth = QX_GUI::GuiMetrics::instance().thumbnailWidth();
  e.thumbHeight = QX_GUI::GuiMetrics::instance().scaledRatioSize();
  // The buffer starts black and is shared: the copy of e that goes into the table uses the same
  // vector, so the pointer given to the grid stays valid when rows are moved within the table.
  e.thumbnail = std::make_shared<std::vector<unsigned char>>(std::size_t(e.thumbWidth) * e.thumbHeight * 3, 0);
  int row = 0;
  if (grid) {
    QX_GUI::GridRowRecord r{0, e.thumbHeight, e.thumbWidth, e.thumbHeight, e.thumbnail.get(), ""};
    grid->controlCommand(3, reinterpret_cast<std::intptr_t>(&r), 0);
    // The row is read back from the record, so the grid can decide the place; the clamp keeps it a
    // valid insert position. Without a grid new images go to row 0.
    row = std::clamp(r.row, 0, rowCount());
  }
  entries.insert(entries.begin() + row, e);
  rowTexts.insert(rowTexts.begin() + row, std::string());
  // Keeps the selection on the same image: with row 2 selected, an insert at row 0 makes it 3. A
  // selection of -1 stays -1.
  if (selected >= row) ++selected;
  return row;
}

void HistoryWnd::clearList() {
  if (grid) grid->controlCommand(5, 0, 0);
  entries.clear();
  rowTexts.clear();
  selected = -1;
}

void HistoryWnd::reloadList() {
  // Hidden while its rows are replaced and shown again at the end.
  if (grid) grid->hide();
  clearList();
  const std::string folder = folderInForce();
  if (!folder.empty()) {
    std::vector<std::string> paths;
    // Opening and stepping report through ec instead of throwing: a folder that cannot be read
    // gives an empty list, and an error on the way ends the scan with the names found so far.
    std::error_code ec;
    // Only the history's own files: another .klimg of a chosen folder is
    // never listed, counted or recycled.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (isHistoryFileName(name) && it->is_regular_file(ec)) {
        std::string dir = folder;
        if (dir.back() != '/') dir += '/';
        paths.push_back(dir + name);
      }
    }
    // Oldest first, so that adding each image at row 0 leaves the newest on top: files 1, 2, 3 end
    // up as rows 3, 2, 1. enforceSizeLimit depends on the oldest being last.
    std::sort(paths.begin(), paths.end());
    for (const std::string& p : paths) addImage(p);
  }
  decorateRows();
  listLoaded = 1;
  if (grid) grid->show(1);
}

// A row out of range, including the -1 of an empty selection, gives an empty path, so callers test
// the path and not the row.
std::string HistoryWnd::pathAt(int row) const {
  return row >= 0 && row < rowCount() ? entries[std::size_t(row)].path : std::string();
}

// The pointer leads into the table and is no longer valid once a row is added or deleted.
const HistoryEntry* HistoryWnd::entryAt(int row) const {
  return row >= 0 && row < rowCount() ? &entries[std::size_t(row)] : nullptr;
}

const std::string& HistoryWnd::rowTextAt(int row) const {
  // Gives the returned reference something lasting to refer to when the row is out of range.
  static const std::string none;
  return row >= 0 && row < rowCount() ? rowTexts[std::size_t(row)] : none;
}

int HistoryWnd::selectRow(int row) {
  // An invalid row leaves the selection alone and is answered with the row count, which is no
  // valid row either.
  if (row < 0 || row >= rowCount()) return rowCount();
  selected = row;
  return grid ? static_cast<int>(grid->controlCommand(12, row, 0)) : 0;
}

// The grid's own selection wins and is copied into selected; without a grid of that kind the
// remembered row is used. A number beyond the table becomes -1, so a result that is not negative
// can index the rows.
int HistoryWnd::firstSelected() {
  if (grid && grid->getKind() == QX_GUI::kindGridView) {
    selected = static_cast<int>(grid->controlCommand(7, -1, 0));
    if (selected >= rowCount()) selected = -1;
  }
  return selected;
}

// Makes prepareRow read the file again at the next draw. That is also how an old digit or letter
// disappears, since marks are blended into the pixels. Rows out of range are ignored, so compareA
// and compareB can be passed while they are -1.
void HistoryWnd::unprepare(int row) {
  if (row >= 0 && row < rowCount()) entries[std::size_t(row)].prepared = 0;
}

void HistoryWnd::decorateRows() {
  const int count = rowCount();
  // Nine rows carry digits, but the tenth is renewed as well: an image pushed from row 8 to row 9
  // has to lose its 9.
  const int n = std::min(count, 10);
  if (grid)
    for (int r = 0; r < count; ++r) grid->controlCommand(18, r, QX_GUI::GuiMetrics::instance().scaledRatioSize());
  for (int r = 0; r < n; ++r) unprepare(r);
  if (compareA >= n) unprepare(compareA);
  if (compareB >= n) unprepare(compareB);
  if (grid) grid->controlCommand(15, 0, 0);
}

void HistoryWnd::invalidateThumbnails() {
  for (auto& e : entries) e.prepared = 0;
  if (grid) grid->controlCommand(15, 0, 0);
}

void HistoryWnd::setRowText(int row, const HistoryImageInfo& info, const char* noteText) {
  if (row < 0 || row >= rowCount()) return;
  rowTexts[std::size_t(row)] = rowText(info, noteText);
  if (grid) {
    // The pointer is taken from the stored string and not from a temporary, so the table has to be
    // updated first.
    grid->controlCommand(9, reinterpret_cast<std::intptr_t>(rowTexts[std::size_t(row)].c_str()), row);
    grid->controlCommand(16, reinterpret_cast<std::intptr_t>(noteText ? noteText : ""), row);
  }
}

bool HistoryWnd::prepareRow(int row) {
  if (row < 0 || row >= rowCount()) return false;
  HistoryEntry& e = entries[std::size_t(row)];
  // A row already prepared costs no file access. False here tells the painter that there are no
  // new pixels to push.
  if (e.prepared) return false;
  const std::uint32_t bg = getSystemColor(6);
  const unsigned char background[3] = {static_cast<unsigned char>(bg), static_cast<unsigned char>(bg >> 8),
                                       static_cast<unsigned char>(bg >> 16)};
  RawImageInfo raw;
  // Read into a separate buffer, so a failed read cannot leave a half-written thumbnail.
  std::vector<unsigned char> px(e.thumbnail->size());
  const bool read =
      readRawImagePreview(e.path.c_str(), e.thumbWidth, e.thumbHeight, px.data(), &raw, 1, background, nullptr);
  HistoryImageInfo info;
  if (read) {
    swapRB(px);
    *e.thumbnail = px;
    info.width = raw.width;
    info.height = raw.height;
    info.renderTimeMs = raw.sceneInfo.kind;
    // A null text is replaced, since a std::string cannot be built from a null pointer.
    info.sceneText = raw.sceneInfo.getText() ? raw.sceneInfo.getText() : "";
    info.hasSettings = raw.settingsPresent;
  }
  // After the new pixels are in place, which would otherwise overwrite the marks.
  drawMarks(row);
  char noteText[1024] = {};
  ReadRawImageNote(e.path.c_str(), noteText, sizeof noteText);
  setRowText(row, info, noteText);
  e.hasSettings = info.hasSettings;
  // Set after a failed read too, so a broken file is not tried again at each draw.
  e.prepared = 1;
  return read;
}

int HistoryWnd::deleteRow(int row, std::int64_t* sizeOut) {
  if (row < 0 || row >= rowCount()) return row;
  const std::string path = entries[std::size_t(row)].path;
  // Taken before the deletion, as fileSizeOf gives 0 for a file that has gone.
  if (sizeOut) *sizeOut = fileSizeOf(path);
  // The whole path, never a shortened one that could name another file.
  std::string list = path;
  // The shell expects a list of names, each with its own terminator and one more after the last.
  list.push_back('\0');
  list.push_back('\0');
  SHFILEOPSTRUCTA op{};
  op.wFunc = FO_DELETE;
  op.pFrom = list.data();
  // Undo sends the file to the recycle bin. The other flags suppress progress, questions and error
  // boxes, so a failure shows up in the return value alone.
  op.fFlags = FOF_ALLOWUNDO | FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
  const int r = SHFileOperationA(&op);
  // The row leaves the grid and the table whether or not the shell succeeded; a file that is still
  // there is listed again by the next reloadList.
  if (grid) grid->controlCommand(4, row, 0);
  entries.erase(entries.begin() + row);
  rowTexts.erase(rowTexts.begin() + row);
  if (selected == row)
    selected = -1;
  else if (selected > row)
    --selected;
  // The rows below have moved up by one, so those now among the first nine need a new digit. After
  // deleting row 2 these are rows 2 to 8.
  for (int i = row; i <= 8 && i < rowCount(); ++i) unprepare(i);
  return r == 0 ? -1 : row;
}

void HistoryWnd::enforceSizeLimit() {
  const int n = rowCount();
  std::uint64_t total = 0;
  // Row 0 is left out of the sum. With a limit of 200 MB and rows 1 to 4 of 60 MB each, the total
  // of 240 costs row 4; 180 is below the limit and the loop ends.
  for (int i = 1; i < n; ++i) total += static_cast<std::uint64_t>(fileSizeOf(entries[std::size_t(i)].path));
  const std::uint64_t limit = static_cast<std::uint64_t>(maxSizeMB) * kMB;
  for (int i = n - 1; i >= 2 && total >= limit; --i) {
    std::int64_t size = 0;
    // Only a deletion that worked lowers the total, and std::min keeps the unsigned value from
    // wrapping below zero. Going from the bottom up leaves the rows above in place, so a mark
    // changes only when its own row goes.
    if (deleteRow(i, &size) == -1) total -= std::min<std::uint64_t>(total, static_cast<std::uint64_t>(size));
    if (compareA == i) compareA = -1;
    if (compareB == i) compareB = -1;
  }
}

void HistoryWnd::clearHistory() {
  // The count is fixed beforehand and deleteRow drops the row even on failure, so the loop ends.
  // The reloadList below brings back files that could not be removed.
  for (int n = rowCount(); n > 0; --n) deleteRow(0, nullptr);
  if (window) window->enableCompareButtons(false);
  compareA = compareB = -1;
  if (window && window->getChannelView()) window->repaintWindow();
  reloadList();
}

// ---- loading, deleting, digit keys

void HistoryWnd::loadSelected() {
  if (rendering || !window || !window->getCore() || !window->getCore()->hasImage()) return;
  // The path is fetched before the current image is saved, so the choice cannot depend on what
  // saving does to the rows.
  const std::string path = pathAt(firstSelected());
  if (path.empty()) return;
  if (currentUnsaved) saveCurrentImage();
  window->loadRawImage(path.c_str());
}

void HistoryWnd::deleteSelected() {
  // Asks again on each pass, because a deletion shifts the rows behind it. The loop ends when the
  // selection is empty.
  for (int r; (r = firstSelected()) >= 0;) {
    // The marks are row numbers and have to follow: with A on row 5, deleting row 3 makes it 4.
    // The compare buttons stay on as long as the other mark exists.
    if (r == compareA) {
      compareA = -1;
      if (window) window->enableCompareButtons(compareB >= 0);
    } else if (r < compareA) {
      --compareA;
    }
    if (r == compareB) {
      compareB = -1;
      if (window) window->enableCompareButtons(compareA >= 0);
    } else if (r < compareB) {
      --compareB;
    }
    deleteRow(r, nullptr);
  }
}

bool HistoryWnd::onDigitKey(int key) {
  // Two key ranges lead to rows 0 to 8: 49 ('1') to 57 ('9') and 327 to 335. '0' gives -1 and is
  // refused.
  const int c = key > 326 ? key - 327 : key - 49;
  if (c < 0 || c > 8) return false;
  // A row already selected is not loaded again, but the key still counts as handled, as does a
  // digit without a row.
  if (c != firstSelected() && c < rowCount()) {
    selectRow(c);
    loadSelected();
  }
  return true;
}

// ---- notes

bool HistoryWnd::loadNote() {
  if (!enabled) return false;
  const std::string path = pathAt(firstSelected());
  if (path.empty()) return false;
  char text[1024] = {};
  ReadRawImageNote(path.c_str(), text, sizeof text);
  note = text;
  return true;
}

void HistoryWnd::setNote(const char* text) {
  // 1023 bytes and a terminator fill the 1024-byte buffers the notes are read into.
  note = cut(text ? text : "", 1023);
  saveNote();
}

bool HistoryWnd::saveNote() {
  const int row = firstSelected();
  const std::string path = pathAt(row);
  if (path.empty()) return false;
  RawImageInfo raw;
  // The call also delivers the image's data, so the row text can be renewed without preparing the
  // row again. On failure the text stays as it was.
  if (!replaceRawImageNote(path.c_str(), note.c_str(), &raw)) return false;
  HistoryImageInfo info;
  info.width = raw.width;
  info.height = raw.height;
  info.renderTimeMs = raw.sceneInfo.kind;
  info.sceneText = raw.sceneInfo.getText() ? raw.sceneInfo.getText() : "";
  info.hasSettings = raw.settingsPresent;
  setRowText(row, info, note.c_str());
  return true;
}

// ---- A/B, renderer settings, corrections

void HistoryWnd::mark(bool a) {
  const int s = firstSelected();
  if (s < 0) return;
  // References, so that one body serves both marks and assignments reach the members.
  int& mine = a ? compareA : compareB;
  int& other = a ? compareB : compareA;
  if (mine >= 0) unprepare(mine);
  // Marking the row that already has this letter takes the letter away.
  if (s == mine) {
    mine = -1;
    if (window) {
      if (other < 0) window->enableCompareButtons(false);
      window->setCompareIndexes(compareA, compareB);
      window->updateChannelList();
    }
  } else {
    // A row carries one letter at most: with B on row 4, setting A there gives compareA = 4 and
    // compareB = -1.
    if (s == other) {
      unprepare(other);
      other = -1;
    }
    mine = s;
    unprepare(s);
    if (window) {
      float aspect = 1.0f;
      window->readRawImageFile(pathAt(s).c_str(), window->compareImage(a), aspect);
      window->setCompareIndexes(compareA, compareB);
      window->enableCompareButtons(true);
      window->updateChannelList();
    }
  }
  if (grid) grid->controlCommand(15, 0, 0);
  if (window) window->repaintWindow();
}

void HistoryWnd::clearAB() {
  // Both rows are released before the indexes are reset, or it would no longer be known which ones
  // to redraw.
  unprepare(compareA);
  unprepare(compareB);
  compareA = compareB = -1;
  if (window) {
    window->setCompareIndexes(-1, -1);
    window->enableCompareButtons(false);
  }
  if (grid) grid->controlCommand(15, 0, 0);
}

void HistoryWnd::loadRenderSettings() {
  const std::string path = pathAt(firstSelected());
  if (path.empty() || !window) return;
  PBufStream s;
  ReadRawImageSettings(path.c_str(), &s);
  s.open();
  const unsigned char* b = s.getBuffer();
  // strnlen bounds the text by the stream's size, in case the buffer has no terminator; no buffer
  // gives an empty text.
  setRenderSettings(b ? std::string(reinterpret_cast<const char*>(b),
                                    strnlen(reinterpret_cast<const char*>(b), std::size_t(s.getSize())))
                      : std::string());
  s.close();
  window->sendEvent(2, 10, 0, 0);
}

void HistoryWnd::compareRenderSettings(bool show) {
  const std::string path = pathAt(firstSelected());
  if (!path.empty() && window) {
    PBufStream s;
    ReadRawImageSettings(path.c_str(), &s);
    s.open();
    const unsigned char* b = s.getBuffer();
    setRenderSettings(b ? std::string(reinterpret_cast<const char*>(b),
                                      strnlen(reinterpret_cast<const char*>(b), std::size_t(s.getSize())))
                        : std::string());
    s.close();
    // Sent before settingsComparison is read below, so a text set in answer to it is already
    // shown.
    window->sendEvent(2, 11, 0, 0);
  }
  fillComparison(settingsComparison ? settingsComparison->c_str() : nullptr);
  if (show && compareList) compareList->show(1);
}

void HistoryWnd::fillComparison(const char* text) {
  // Kept in a member because the item records below point into its strings. It is filled even when
  // there is no list.
  comparisonTable = comparisonRows(text);
  if (!compareList) return;
  compareList->controlCommand(1, 0, 0);
  for (std::size_t r = 0; r < comparisonTable.size(); ++r)
    for (int c = 0; c < 3; ++c) {
      QX_GUI::ListItemRecord item{static_cast<int>(r), c, comparisonTable[r][std::size_t(c)].c_str(), 0, 0};
      compareList->controlCommand(c == 0 ? 3 : 4, reinterpret_cast<std::intptr_t>(&item), 0);
    }
}

void HistoryWnd::loadColorCorrections() {
  const std::string path = pathAt(firstSelected());
  if (path.empty() || !window) return;
  PBufStream s;
  readRawImageColorCorrections(path.c_str(), &s);
  s.open();
  if (KFBCorrections::CCWnd* cc = window->getCorrectionsWindow()) cc->readCorrections(&s);
  s.close();
}

// ---- the settings dialog

HistoryWnd::DialogValues HistoryWnd::dialogValues() {
  if (window) window->sendEvent(2, 12, 0, 0);
  DialogValues v;
  v.folder = historyFolder;
  v.size = std::to_string(maxSizeMB);
  v.useProject = useProjectPath;
  v.autoSave = isAutoSave();
  v.completedOnly = isCompletedRendersOnly();
  v.autoLoad = autoLoadCorrections;
  return v;
}

int HistoryWnd::dialogOk(const DialogValues& v) {
  char text[700];
  if (v.useProject) {
    // The folder is checked before anything else is stored, so a refusal leaves the size and the
    // flags alone.
    if (!folderReady(projectFolder, true)) {
      std::snprintf(text, sizeof text, "The project path \"%s\" cannot be created", projectFolder.c_str());
      ask(text, kSettingsCaption, 4);
      useProjectPath = false;
      return 0;
    }
  } else {
    const std::string folder = cut(slashes(v.folder), 511);
    if (!KUtils::fileExists(folder.c_str())) {
      std::snprintf(text, sizeof text, "The path \"%s\" does not exist. Would you like to create it?", folder.c_str());
      if (ask(text, kSettingsCaption, 4) != 1) return 0;
      // The test for an empty name is needed because folderReady accepts one.
      if (folder.empty() || !folderReady(folder, true)) {
        std::snprintf(text, sizeof text, "The path \"%s\" cannot be created. Please choose a different one.",
                      folder.c_str());
        ask(text, kSettingsCaption, 4);
        return 0;
      }
    }
    historyFolder = folder;
  }
  useProjectPath = v.useProject;
  // A limit of 0 would recycle every image but the two newest: it is kept
  // as it was, like a size that is not a number.
  unsigned value = 0;
  char tail = 0;
  // %c catches anything behind the number: "500" converts one field, "500x" two and "abc" none.
  // The search for '-' is needed because %u also accepts "-5" and turns it into a huge value.
  if (std::sscanf(v.size.c_str(), "%u%c", &value, &tail) == 1 && value > 0 && v.size.find('-') == std::string::npos)
    maxSizeMB = value;
  setAutoSave(v.autoSave);
  setCompletedRendersOnly(v.completedOnly);
  autoLoadCorrections = v.autoLoad;
  // The limit applies to the folder now in force.
  reloadList();
  enforceSizeLimit();
  saveSettings();
  return 1;
}

void HistoryWnd::dialogClear() {
  if (ask("Are you sure you want to clear all images in the KFB history?", "Clear KFB history", 4) == 1) clearHistory();
}

}  // namespace KFBHistory
