// The tiled EXR writer: one tile per finished region.
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfThreading.h>
#include <ImfTileDescription.h>
#include <ImfTiledOutputFile.h>

#include <cstring>
#include <exception>

#include "exrchannelnames.h"
#include "exrostream.h"
#include "kimage/chunkedtransfer.h"
#include "kimage/exrfile.h"
#include "kutils/chunkedbuffer.h"
#include "kutils/klregiondata.h"

using KUtils::ErrorCode;

namespace {

// The channel names of one render channel in a tiled file.
void tiledNames(int type, int id, const std::string& name, bool severalZ, std::string out[4]) {
  // Entries left empty mean "no such component", and the loops over the names skip them.
  for (int k = 0; k < 4; k++) out[k].clear();
  switch (type) {
    // As in the scan-line writer, only a lone channel with alias 117 is called "Z".
    case 1: out[0] = (id == 117 && !severalZ) ? "Z" : name; break;
    case 2:
      if (id == 126) {
        out[0] = "R";
        out[1] = "G";
        out[2] = "B";
      } else if (id == 125) {
        out[0] = "A";
      } else {
        // The full channel name stays in front of the suffix, since a tiled file here has one part
        // and no part name to carry it.
        out[0] = name + ".R";
        out[1] = name + ".G";
        out[2] = name + ".B";
      }
      break;
    case 3:
      out[0] = name + ".X";
      out[1] = name + ".Y";
      break;
    case 4: out[0] = name; break;
    case 5:
      out[0] = name + ".X";
      out[1] = name + ".Y";
      out[2] = name + ".Z";
      break;
    case 6:
      out[0] = name + ".R";
      out[1] = name + ".G";
      out[2] = name + ".B";
      out[3] = name + ".A";
      break;
    default: break;
  }
}

}  // namespace

ExrTiledFileData::ExrTiledFileData() = default;

ExrTiledFileData::~ExrTiledFileData() { close(); }

// Builds the header right away, so resolution, region, pixel type and the other header settings
// must be in place before this call. Buffers and names are indexed by the descriptor's place in
// the table, skipped ones included, because fillTileFrameBuffer uses the region's channel index
// directly.
ErrorCode ExrTiledFileData::setChannels(const KUtils::Table<KUtils::RegionChannelCallback*>* descriptors) {
  static const char* const source = "ExrTiledFileData::setChannels";
  if (!descriptors) return ErrorCode(source, -1, "No channels specified");
  if (width == 0 || height == 0) return ErrorCode(source, -2, "No resolution specified yet");
  int zCount = 0;
  // Counted in a pass of its own, since the name of the first such channel already depends on
  // whether another one follows.
  for (int i = 0; i < descriptors->count(); i++) {
    const KUtils::RegionChannelCallback* d = (*descriptors)[i];
    if (d && !(d->getFlags() & 2) && d->getAlias() == 117) zCount++;
  }
  severalZ = zCount > 1;
  channelBuffers.clear();
  channelBufferSizes.clear();
  channelBuffers.resize(static_cast<std::size_t>(descriptors->count()));
  channelBufferSizes.resize(static_cast<std::size_t>(descriptors->count()), 0);
  header.reset();
  // Without a region of its own the file covers the whole image.
  if (regionMode == -1) {
    regionX = 0;
    regionY = 0;
    regionWidth = width;
    regionHeight = height;
  }
  header = std::make_unique<Imf::Header>(
      makeHeader(regionX, regionY, regionX + regionWidth - 1, regionY + regionHeight - 1));
  const auto type = static_cast<Imf::PixelType>(pixelType);
  channelNotes.clear();
  channelNames.assign(static_cast<std::size_t>(descriptors->count()), {});
  for (int i = 0; i < descriptors->count(); i++) {
    const KUtils::RegionChannelCallback* d = (*descriptors)[i];
    if (!d || (d->getFlags() & 2)) continue;
    std::string names[4];
    const std::string name = d->getName() ? d->getName() : "";
    tiledNames(d->getType(), d->getAlias(), name, severalZ, names);
    const int count = d->getType() == 2 && d->getAlias() == 125 ? 1 : componentCount(d->getType());
    std::string note;
    if (count > 0 && KImage::claimChannelNames(names, count, name, i, header->channels(), note))
      channelNotes.push_back(note);
    for (const std::string& n : names)
      if (!n.empty()) header->channels().insert(n, Imf::Channel(d->getType() == 4 ? Imf::UINT : type));
    // Stored only after claiming, so the slices use the same names as the header. A skipped
    // descriptor keeps an empty list.
    channelNames[static_cast<std::size_t>(i)].assign(names, names + 4);
  }
  return ErrorCode();
}

// Opens the output and writes the header made by setChannels. The checks for variable buckets and
// a missing header come before fileCreated is set, so those errors can be corrected and the call
// repeated. A later failure sticks until close resets the flag.
ErrorCode ExrTiledFileData::create() {
  static const char* const source = "ExrTiledFileData::create";
  if (fileCreated) return file ? ErrorCode() : ErrorCode(source, -1, "Error creating OpenExr file");
  delete file;
  file = nullptr;
  if (variableBuckets) return ErrorCode(source, -1, "Tiled OpenExr does not support variable bucket size");
  if (!header) return ErrorCode(source, -1, "Header not created yet");
  fileCreated = 1;
  if (bucketWidth <= 0 || bucketHeight <= 0) return ErrorCode(source, -1, "Error creating OpenExr file");
  ErrorCode error;
  if (!openOutput(source, error)) return ErrorCode::wrap(error, source, -1, "Error creating OpenExr file");
  try {
    // The tile size has to be in the header before the file is constructed. With ONE_LEVEL there
    // is only level 0, which is the level writeRegion passes.
    header->setTileDescription(Imf::TileDescription(
        static_cast<unsigned>(bucketWidth), static_cast<unsigned>(bucketHeight), Imf::ONE_LEVEL, Imf::ROUND_DOWN));
    file = new Imf::TiledOutputFile(*stream, *header, Imf::globalThreadCount());
  } catch (const std::exception& e) {
    file = nullptr;
    output.abandon();
    return ErrorCode(source, -1, "Error creating OpenExr file: %s", e.what());
  }
  return ErrorCode();
}

// Copies the region's channels into buffers and adds a slice for each named component. A channel
// with too few elements for w * h pixels gets no slice, and OpenEXR then stores zeros for it.
void ExrTiledFileData::fillTileFrameBuffer(Imf::FrameBuffer& frame, KUtils::KLRegionData* region) {
  const int w = region->width, h = region->height;
  for (int i = 0; i < region->channelCount(); i++) {
    const KUtils::KLRegionChannel* c = region->getChannel(i);
    const int bpp = bytesPerPixel(c->type);
    if (!c->buffer || (c->flags & 2) || bpp == 0 || c->buffer->getCapacity() < w * h) continue;
    // Sized for a full bucket, although a tile at the right or bottom edge may be smaller; its
    // rows are packed at the region's own width w.
    unsigned char* b = buffer(i, static_cast<std::size_t>(bucketWidth) * static_cast<std::size_t>(bucketHeight) * bpp);
    KImage::copyOut(*c->buffer, b, w * h);
    // Slices are addressed by absolute pixel position. For a 64 wide tile at (64, 128) with bpp
    // 12, base is moved back by (64 + 128 * 64) * 12 = 99072 bytes, which 64 * 12 + 128 * 768 adds
    // again for the first pixel.
    char* base = reinterpret_cast<char*>(b) -
                 (static_cast<std::ptrdiff_t>(region->x0) + static_cast<std::ptrdiff_t>(region->y0) * w) * bpp;
    const std::size_t xs = static_cast<std::size_t>(bpp), ys = static_cast<std::size_t>(w) * bpp;
    // The names the header was given; a channel it does not know has none.
    if (static_cast<std::size_t>(i) >= channelNames.size() || channelNames[static_cast<std::size_t>(i)].empty())
      continue;
    const std::vector<std::string>& names = channelNames[static_cast<std::size_t>(i)];
    const std::size_t pixels = static_cast<std::size_t>(w) * h;
    if (c->type == 2 && c->alias == 125) {
      float* p = reinterpret_cast<float*>(b);
      // Only the first float of each triple is given a slice, so the mean of the three is put
      // there before the conversion.
      for (std::size_t k = 0; k < pixels; k++) p[3 * k] = (p[3 * k] + p[3 * k + 1] + p[3 * k + 2]) * 0.33333334f;
    }
    // Type 4 holds integers and must stay as it is. The slices step 4 bytes per component, so each
    // converted value has to remain in its own 4-byte place.
    if (c->type != 4) convertToHalf(b, pixels * static_cast<std::size_t>(componentCount(c->type)));
    const auto type = c->type == 4 ? Imf::UINT : static_cast<Imf::PixelType>(pixelType);
    for (int s = 0; s < 4; s++)
      if (!names[s].empty()) frame.insert(names[s], Imf::Slice(type, base + 4 * s, xs, ys));
  }
}

// Writes one region as one tile and needs create to have succeeded. The region must match the tile
// grid exactly, because a tile can only be written whole.
ErrorCode ExrTiledFileData::writeRegion(KUtils::KLRegionData* region) {
  static const char* const source = "ExrTiledFileData::writeRegion";
  if (bucketWidth <= 0 || bucketHeight <= 0 || !region) return ErrorCode();
  if (!file) return ErrorCode(source, -1, "Error creating OpenExr file");
  // The division rounds down to a grid cell, so a misplaced region is found by comparing corners:
  // with buckets of 64, x0 130 gives tile 2, which starts at 128, and the call fails.
  const int tx = (region->x0 - regionX) / bucketWidth;
  const int ty = (region->y0 - regionY) / bucketHeight;
  int tile[4];
  // The lower bounds are tested on the coordinates themselves, since integer division truncates
  // toward zero and would turn an offset of -10 into tile 0.
  const bool valid =
      region->x0 >= regionX && region->y0 >= regionY && tx < file->numXTiles(0) && ty < file->numYTiles(0);
  if (valid) {
    // The library clips tiles at the edge of the data window: 100 columns in buckets of 64 make a
    // second tile of 64 to 99. Adding 1 turns its inclusive corner into the region's exclusive
    // one.
    const Imath::Box2i b = file->dataWindowForTile(tx, ty, 0);
    tile[0] = b.min.x;
    tile[1] = b.min.y;
    tile[2] = b.max.x + 1;
    tile[3] = b.max.y + 1;
  } else {
    // Outside the grid the nominal cell is computed just for the error message.
    tile[0] = regionX + tx * bucketWidth;
    tile[1] = regionY + ty * bucketHeight;
    tile[2] = tile[0] + bucketWidth;
    tile[3] = tile[1] + bucketHeight;
  }
  if (tile[0] != region->x0 || tile[1] != region->y0 || tile[2] != region->x1 || tile[3] != region->y1 || !valid)
    return ErrorCode(source, -1, "Region data ((%i, %i)-(%i, %i)) and tile size ((%i, %i)-(%i, %i)) do not match",
                     region->x0, region->y0, region->x1, region->y1, tile[0], tile[1], tile[2], tile[3]);
  try {
    Imf::FrameBuffer frame;
    fillTileFrameBuffer(frame, region);
    file->setFrameBuffer(frame);
    file->writeTile(tx, ty, 0);
  } catch (...) {
    // Records the failure, then lets the exception go on to the caller; it is not turned into an
    // ErrorCode.
    writeFailed = true;
    throw;
  }
  return ErrorCode();
}

// Drops the header and resets fileCreated, so another file needs setChannels and then create
// again.
ErrorCode ExrTiledFileData::close() {
  static const char* const source = "ExrTiledFileData::close";
  ErrorCode result;
  closeOutputFile(file, source, result);
  header.reset();
  freeBuffers();
  fileCreated = 0;
  return result;
}
