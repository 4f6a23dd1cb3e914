// Converting any image into a tiled raw image beside it, streaming the
// loader's texels into tiles that are written and freed as they complete.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kalo/regionchannelcallback.h"
#include "kbitmaps/klimgbmpbuffer.h"
#include "kimage/imageload.h"
#include "kimage/rawimageformat.h"
#include "kutils/filepath.h"
#include "kutils/table.h"

namespace KUtils {

using namespace KImage;

namespace {

// Both the writer and the reader of the note use this text. Changing it makes existing copies
// unrecognisable, and convertToRawImage then leaves them as they are instead of refreshing them.
constexpr const char* kStampPrefix = "Kalo texture copy: source size ";

// What the channel-information tag records of the two channels.
class ImageChannelDescription final : public RegionChannelCallback {
 public:
  // Keeps the name pointer without copying the text, so the string has to outlive the object;
  // write passes literals.
  ImageChannelDescription(int alias, const char* name) : alias(alias), name(name) {}
  void clear(void* pixels, int count) override { std::memset(pixels, 0, static_cast<size_t>(count) * 12); }
  void initData(void*, int) override {}
  void setValue(void* data, const void* value) override { std::memcpy(data, value, 12); }
  void accumulate(void*, const void*, const float*, int, int) override {}
  void scale(void*, const float*, int) override {}
  void setColor(void*, const float*) override {}
  void applyColorMapping(void*, Fragment*, ColorMapper*, int, double, void*) override {}
  void storePixel(int, int, void*, Fragment*, Fragment*, float, int) override {}
  int getType() const override { return kChannelTypeColor; }
  int getAlias() const override { return alias; }
  const char* getName() const override { return name; }
  int getFlags() const override { return 0; }

 private:
  int alias;
  const char* name;
};

// The loader's destination: texels gather in 128 x 128 tiles; a tile is
// written (alpha region, then colour region) the moment its last texel
// arrives and its memory is freed.
class TilesBuffer final : public ImgBuffer {
 public:
  explicit TilesBuffer(RIFile& file) : file(file) {}

  void setSize(int w, int h) override {
    width = w > 0 ? w : 0;
    height = h > 0 ? h : 0;
    // Rounded up so that a partial tile counts: 300 x 100 texels give 3 tiles across and 1 down.
    across = (width + kRawTileSize - 1) / kRawTileSize;
    down = (height + kRawTileSize - 1) / kRawTileSize;
    tiles.assign(static_cast<size_t>(across) * down, Tile());
  }
  // No memory is taken for the whole image; each tile allocates its own when its first texel
  // arrives.
  int allocate() override { return 1; }
  // Does nothing on purpose: finish still needs the texels of incomplete tiles after the loader is
  // done.
  void freePixels() override {}
  void setPixel8(int x, int y, std::uint32_t packed) override {
    const float k = 0.003921569f;
    // The packed value holds alpha in its top byte, then red, green and blue; k is about 1/255, so
    // 0xFF becomes 1.
    const float c[4] = {((packed >> 16) & 0xFF) * k, ((packed >> 8) & 0xFF) * k, (packed & 0xFF) * k,
                        ((packed >> 24) & 0xFF) * k};
    setPixel(x, y, c);
  }
  void setPixel(int x, int y, const float c[4]) override {
    if (x < 0 || y < 0 || x >= width || y >= height) return;
    Tile& t = tiles[static_cast<size_t>(x / kRawTileSize) + static_cast<size_t>(y / kRawTileSize) * across];
    // A written tile has given up its memory, so texels that arrive for it later are dropped.
    if (t.state == Tile::kWritten) return;
    if (t.state == Tile::kEmpty) setUp(t, x, y);
    // Rows are t.w apart, not a full tile width, because border tiles are narrower. In a 300-wide
    // image the last tile starts at 256 and is 44 wide, so texel (260, 2) has index 2 * 44 + 4 =
    // 92.
    const size_t i = static_cast<size_t>(y - t.y0) * t.w + (x - t.x0);
    // Only the first arrival of a texel counts; otherwise one sent twice would complete the tile
    // while others were still absent. The later value still replaces the earlier one.
    if (!t.seen[i]) {
      t.seen[i] = true;
      t.written++;
    }
    float* col = &t.color[i * 3];
    float* al = &t.alpha[i * 3];
    col[0] = c[0], col[1] = c[1], col[2] = c[2];
    // Alpha is repeated three times because its region is written through the same three-float
    // call as colour.
    al[0] = al[1] = al[2] = c[3];
    if (t.written == t.w * t.h) write(t);
  }

  // Tiles the loader left incomplete are written with what they hold, so
  // that the copy covers the whole image.
  void finish() {
    for (size_t i = 0; i < tiles.size(); i++) {
      Tile& t = tiles[i];
      if (t.state == Tile::kWritten) continue;
      if (t.state == Tile::kEmpty)
        setUp(t, static_cast<int>(i % across) * kRawTileSize, static_cast<int>(i / across) * kRawTileSize);
      write(t);
    }
  }

  // setPixel has no way to return a failure, so the first one is kept here for the caller to check
  // after finish.
  ErrorCode error;

 private:
  // A tile moves from empty to set up to written and does not go back unless setSize starts over.
  struct Tile {
    enum State { kEmpty, kSetUp, kWritten } state = kEmpty;
    int x0 = 0, y0 = 0, w = 0, h = 0, written = 0;
    std::vector<float> color, alpha;
    std::vector<bool> seen;
  };

  void setUp(Tile& t, int x, int y) {
    t.x0 = x / kRawTileSize * kRawTileSize;
    t.y0 = y / kRawTileSize * kRawTileSize;
    t.w = std::min(t.x0 + kRawTileSize, width) - t.x0;
    t.h = std::min(t.y0 + kRawTileSize, height) - t.y0;
    const size_t n = static_cast<size_t>(t.w) * t.h;
    t.color.assign(n * 3, 0.0f);
    t.alpha.assign(n * 3, 0.0f);
    t.seen.assign(n, false);
    t.state = Tile::kSetUp;
  }

  void write(Tile& t) {
    // The channel description goes into the file once, ahead of the first tile's regions.
    if (firstWrite) {
      ImageChannelDescription colour(kRawColorChannel, "RGB color"), alphaChannel(kRawAlphaChannel, "Alpha");
      Table<RegionChannelCallback*> channels;
      channels.append(&colour);
      channels.append(&alphaChannel);
      keep(file.WTChannelInfo(&channels));
      firstWrite = false;
    }
    const auto u = [](int v) { return static_cast<std::uint32_t>(v); };
    keep(file._WT3Float(t.alpha.data(), kRawAlphaChannel, u(t.x0), u(t.y0), u(t.w), u(t.h), 0, 0, 0));
    keep(file._WT3Float(t.color.data(), kRawColorChannel, u(t.x0), u(t.y0), u(t.w), u(t.h), 0, 0, 0));
    // Assigning a fresh Tile releases the vectors but also resets the state to empty, so kWritten
    // has to be set afterwards.
    t = Tile();
    t.state = Tile::kWritten;
  }
  void keep(const ErrorCode& e) {
    if (e.getHead() && !error.getHead()) error = e;
  }

  RIFile& file;
  int width = 0, height = 0, across = 0, down = 0;
  std::vector<Tile> tiles;
  bool firstWrite = true;
};

}  // namespace

// Returns the source size and time recorded in the copy's note. Both outputs are left untouched
// unless the note has the expected length, can be read and yields both numbers.
bool readRawImageSourceStamp(RIFile& file, std::int64_t& size, std::int64_t& time) {
  const int note = file.findTag(kTagNote, 0);
  if (note < 0 || file.getTagDataSize(note) != kNotePayload) return false;
  // One zero byte more than the payload, so sscanf always finds an end to the string.
  char text[kNotePayload + 1] = {};
  if (file.readTagData(note, text) != 0) return false;
  long long s = 0, t = 0;
  const std::string format = std::string(kStampPrefix) + "%lld, time %lld";
  if (std::sscanf(text, format.c_str(), &s, &t) != 2) return false;
  size = s;
  time = t;
  return true;
}

// Sets ours when the file carries a readable stamp, and returns true only if that stamp matches
// both size and time. A file that cannot be opened counts as not ours.
static bool copyIsCurrent(const char* copy, std::int64_t size, std::int64_t time, bool* ours) {
  RIFile f;
  *ours = false;
  if (f.Open(copy, nullptr).getHead()) return false;
  bool current = false;
  std::int64_t s = 0, t = 0;
  if (f.loadTagList() == 0 && readRawImageSourceStamp(f, s, t)) {
    *ours = true;
    current = s == size && t == time;
  }
  f.Close();
  return current;
}

// Puts the copy's name in path and makes the copy if needed. path is filled before the later
// steps, which can still fail, so a caller has to go by the returned code and not by path.
ErrorCode convertToRawImage(const char* fileName, const char* layerSelector, const char* channelSelector, char* path,
                            int pathSize) {
  const char* source = "convertToRawImage";
  if (!fileName || !path || pathSize < 1) return makeImgError(IMGERR_OPEN);
  path[0] = 0;
  const std::string copy = std::string(fileName) + ".klimg";
  // A cut name could be any other file: refuse it instead.
  if (copy.size() + 1 > static_cast<size_t>(std::min(pathSize, 512)))
    return makeImgErrorMsg(source, IMGERR_OPEN, "File name \"%s\" is too long for its raw-image copy", fileName);
  std::memcpy(path, copy.c_str(), copy.size() + 1);
  // Taken before the source is read: if it changes during the conversion, the stamp no longer
  // matches and the next call converts again.
  const std::int64_t size = getFileSize(fileName), time = getFileTime(fileName);
  if (fileExists(copy.c_str())) {
    bool ours = false;
    // A matching stamp means the copy is reused; a file without a stamp is somebody else's and is
    // used as it stands, never overwritten. Only a stamped copy with an old size or time goes on
    // to be rebuilt.
    if (copyIsCurrent(copy.c_str(), size, time, &ours) || !ours) return ErrorCode();
  }
  // The resolution is written before any texel arrives, so the header is read on its own first. An
  // unreadable source also stops here, before a file is created.
  IMGINFO info;
  ErrorCode header = KImage::LoadImageHeader(fileName, &info);
  if (header.getHead()) return header;
  RIFile file;
  ErrorCode e = file.Create(copy.c_str(), nullptr);
  if (!e.getHead()) e = file.WriteHeader(32);
  if (!e.getHead()) e = file.WriteResolution(info.width, info.height, 1.0f);
  char note[256];
  std::snprintf(note, sizeof note, "%s%lld, time %lld", kStampPrefix, static_cast<long long>(size),
                static_cast<long long>(time));
  if (!e.getHead()) e = file.WTNote(note);
  if (e.getHead()) return e;  // the temporary goes with the file object
  TilesBuffer tiles(file);
  ErrorCode loaded = KImage::LoadImageFile(fileName, layerSelector, channelSelector, tiles, nullptr);
  if (loaded.getHead()) return loaded;  // nothing half written takes the copy's place
  tiles.finish();
  if (tiles.error.getHead()) return tiles.error;
  // Closing can fail too, so its result is the result of the conversion.
  return file.Close();
}

}  // namespace KUtils
