// Saving the frame buffer's image into the history: reserving a name from
// the local clock, writing the file tag by tag, listing it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kfbcorrections/ccwnd.h"
#include "kfbhistory/history.h"
#include "kimage/kfbcore.h"
#include "kimage/rifile.h"
#include "kutils/filepath.h"
#include "kutils/imagetorgb24.h"
#include "kutils/klregiondata.h"
#include "kutils/memorystream.h"
#include "kutils/replacingfile.h"
#include "kutils/textencoding.h"
#include "qxgui/guimetrics.h"
#include "win32/hooks.h"

namespace KFBHistory {

namespace {
// The bytes a record writer puts into a memory stream.
std::vector<unsigned char> recordBytes(const std::function<int(PStream&)>& write) {
  PMemStream m(1000);
  m.open();
  std::vector<unsigned char> out;
  if (write(m) < 0) return out;
  const std::int64_t n = m.getSize();
  if (n <= 0) return out;
  out.resize(std::size_t(n));
  m.seek(0);
  int got = 0;
  if (m.read(out.data(), static_cast<int>(n), got) != 0 || got != n) out.clear();
  return out;
}

int findType(KUtils::KLRegionData* image, int alias) {
  for (int i = 0; i < image->channelCount(); ++i)
    if (const KUtils::KLRegionChannel* c = image->getChannel(i); c && c->alias == alias) return i;
  return -1;
}
}  // namespace

bool writeHistoryImage(const char* path, KFBCore* core, int tw, int th, unsigned char* thumb, std::uint32_t bg,
                       const RecordWriter& stamp, const RecordWriter& overlays, const char* settings,
                       int settingsLength, const void* corrections, int correctionsLength, ColCor* const* chain,
                       int chainLength, PStream* stream) {
  if (!core) return false;
  if (thumb)
    for (int i = 0; i < tw * th; ++i) {
      thumb[3 * i] = static_cast<unsigned char>(bg >> 16);
      thumb[3 * i + 1] = static_cast<unsigned char>(bg >> 8);
      thumb[3 * i + 2] = static_cast<unsigned char>(bg);
    }
  RIFile file;
  KUtils::KLRegionData* image = core->acquireImage();
  bool ok = image != nullptr;
  // Every step must succeed; the first that fails stops the file.
  auto step = [&](const KUtils::ErrorCode& e) {
    if (ok && e.getHead()) ok = false;
    return ok;
  };
  if (ok) step(file.Create(path, stream));
  if (ok) step(file.WriteHeader(32));
  if (ok) step(file.WriteResolution(image->getWidth(), image->getHeight(), core->getPixelAspect()));
  if (ok) step(file.WTSceneInfo(core->getTextBuffer()));
  if (ok) step(file.WTCameraInfo(&core->getCameraInfo()));
  if (ok) {
    const int* r = core->getRenderRegion();
    step(file.WTRenderRegion(r[0], r[1], r[2], r[3], r[4]));
  }
  if (ok) step(file.WTChannelInfo(image));
  if (ok) step(file.WTRegion(image, -1, 0, 0));
  if (ok && thumb) {
    const int colour = findType(image, 126), alpha = findType(image, 125);
    const KUtils::KLRegionChannel* c = colour >= 0 ? image->getChannel(colour) : nullptr;
    if (c && c->buffer) {
      const int W = image->getWidth(), H = image->getHeight();
      int fw, fh, ox, oy;
      previewFrame(W, H, tw, th, fw, fh, ox, oy);
      const unsigned char mask[3] = {255, 255, 255};
      const KUtils::KLRegionChannel* a = alpha >= 0 ? image->getChannel(alpha) : nullptr;
      ok = KUtils::imageToRGB24(1, c->type, c->alias, c->buffer, a ? a->buffer : nullptr, fw, fh, ox, oy, W, H, thumb,
                                tw, th, mask, KUtils::imageToRGB24Clamp, chain, chainLength, 1) == 0;
    } else {
      std::memset(thumb, 0, std::size_t(tw) * th * 3);
    }
    if (ok) {
      // The tag holds blue first.
      std::vector<unsigned char> bgr(thumb, thumb + std::size_t(tw) * th * 3);
      for (std::size_t i = 0; i + 2 < bgr.size(); i += 3) std::swap(bgr[i], bgr[i + 2]);
      step(file.WTPreview(bgr.data(), tw, th));
    }
  }
  // The stamp and overlay records go in as their writers made them; the
  // tag writer stores every byte tag as given (one rule for all of them).
  if (ok && stamp) {
    const auto bytes = recordBytes(stamp);
    step(file.WTStamp(bytes.data(), static_cast<int>(bytes.size())));
  }
  if (ok && overlays) {
    const auto bytes = recordBytes(overlays);
    step(file.WTOverlayTexts(bytes.data(), static_cast<int>(bytes.size())));
  }
  static const char empty = 0;
  if (ok) step(file.WTKaloSettings(settings ? settings : &empty, settings ? settingsLength : 0));
  if (ok) step(file.WTColorCorrections(corrections ? corrections : &empty, corrections ? correctionsLength : 0));
  // Only a whole file is closed into place; an abandoned one is dropped
  // with its temporary.
  if (ok) step(file.Close());
  core->releaseImage();
  return ok;
}

namespace {

// Other temporaries beside the name: another process's save of the same
// millisecond (this one's own reservation is `mine`).
bool othersBeside(const std::string& name, const std::string& mine) {
  const std::size_t slash = name.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : name.substr(0, slash + 1);
  const std::string prefix = (slash == std::string::npos ? name : name.substr(slash + 1)) + ".tmp";
  const std::string own = mine.substr(mine.rfind('/') + 1);
  DIR* dir = opendir(folder.c_str());
  if (!dir) return false;
  bool found = false;
  while (const dirent* e = readdir(dir))
    if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0 && own != e->d_name) found = true;
  closedir(dir);
  return found;
}

}  // namespace

// The name is taken from the clock and reserved by the first temporary
// beside it, made exclusively: the file itself takes the name only once
// written whole (renamed from its own temporary, as every replacing write
// is), so no empty file ever stands under a history name, and a save
// killed midway leaves temporaries that the next write beside them
// removes.
bool HistoryWnd::makeHistoryFileName(char* out, int size, std::string* reservation) {
  const std::string folder = folderInForce();
  for (int attempt = 0; attempt < 10; ++attempt) {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    std::string dir = folder;
    if (!dir.empty() && dir.back() != '/') dir += '/';
    const std::string name = dir + historyFileName(t);
    if (name.size() > 511) return false;  // never a cut name that may be another file
    struct stat st {};
    if (::lstat(name.c_str(), &st) == 0 || errno != ENOENT) {
      Sleep(5);
      continue;
    }
    const std::string reserved = KUtils::temporaryBeside(name, 0);
    const int fd = ::open(reserved.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      if (othersBeside(name, reserved) || !out || size <= 0) {
        ::unlink(reserved.c_str());
        if (!out || size <= 0) return false;
        Sleep(5);
        continue;
      }
      std::snprintf(out, std::size_t(size), "%s", name.c_str());
      if (reservation)
        *reservation = reserved;
      else
        ::unlink(reserved.c_str());
      return true;
    }
    Sleep(5);
  }
  return false;
}

bool HistoryWnd::saveCurrentImage() {
  refreshProjectPath();
  saveFailure.clear();
  if (!window || !window->getCore() || !window->getCore()->hasImage()) {
    saveFailure = "the frame buffer holds no image";
    return false;
  }
  const std::string folder = folderInForce();
  if (folder.empty() || !KUtils::fileExists(folder.c_str())) {
    saveFailure = folder.empty() ? "no history folder is set" : "the history folder " + folder + " does not exist";
    return false;
  }
  char path[512];
  bool saved = false;
  std::string reservation;
  bool reserved = makeHistoryFileName(path, sizeof path, &reservation);
  if (reserved) {
    const int tw = QX_GUI::GuiMetrics::instance().thumbnailWidth();
    const int th = QX_GUI::GuiMetrics::instance().scaledRatioSize();
    std::vector<unsigned char> thumb(std::size_t(tw) * th * 3);
    if (firstSaveAfterRender) {
      window->sendEvent(2, 9, 0, 0);
      firstSaveAfterRender = 0;
    }
    std::vector<unsigned char> corrections;
    if (KFBCorrections::CCWnd* cc = window->getCorrectionsWindow()) {
      PMemStream m(1000);
      m.open();
      if (cc->writeCorrections(&m) && m.getSize() > 0) {
        corrections.resize(std::size_t(m.getSize()));
        m.seek(0);
        int got = 0;
        if (m.read(corrections.data(), static_cast<int>(corrections.size()), got) != 0 ||
            got != static_cast<int>(corrections.size()))
          corrections.clear();
      }
    }
    std::vector<ColCor*> chain;
    if (window->anyCorrectionOn()) chain = window->getCorrectionChain();
    const std::string settings = renderSettings ? *renderSettings : std::string();
    saved = writeHistoryImage(
        path, window->getCore(), tw, th, thumb.data(), getSystemColor(6),
        [this](PStream& s) { return window->writeStampRecord(s); },
        [this](PStream& s) { return window->writeOverlayRecord(s); }, settings.c_str(),
        static_cast<int>(settings.size()), corrections.data(), static_cast<int>(corrections.size()), chain.data(),
        static_cast<int>(chain.size()), writeStream);
    // The file is in place (or was never put there): the name needs no
    // holding any more.
    ::unlink(reservation.c_str());
    if (saved) {
      addImage(path);
      if (compareA >= 0) ++compareA;
      if (compareB >= 0) ++compareB;
      if (window) {
        window->setCompareIndexes(compareA, compareB);
      }
      currentUnsaved = 0;
      decorateRows();
      enforceSizeLimit();
    }
  }
  if (!saved) {
    saveFailure = !reserved ? "no free name in " + folder + " (the clock's names were taken)"
                            : std::string("writing ") + path + " failed";
    window->sendEvent(2, 14, 0, 0);
  }
  return saved;
}

}  // namespace KFBHistory
