// The scan-line EXR writer: the whole image in one region, one part per
// name prefix in multi-part files, written in batches of whole
// compression chunks.
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfMultiPartOutputFile.h>
#include <ImfOutputPart.h>
#include <ImfPartType.h>
#include <ImfThreading.h>

#include <cmath>
#include <cstring>
#include <exception>

#include "exrchannelnames.h"
#include "exrostream.h"
#include "kimage/chunkedtransfer.h"
#include "kimage/exrattributes.h"
#include "kimage/exrfile.h"
#include "kimage/imagesavesettings.h"
#include "kutils/chunkedbuffer.h"
#include "kutils/klregiondata.h"

using KUtils::ErrorCode;

ExrFileData::ExrFileData(bool multi) : multiPart(multi) {}

// The ErrorCode from close is dropped here, so a caller that must learn of a failed finish calls
// close itself first.
ExrFileData::~ExrFileData() { close(); }

ErrorCode ExrFileData::setCameraInfo(const RawCameraInfo& c) {
  camera = c;
  hasCamera = true;
  return ErrorCode();
}

ErrorCode ExrFileData::setKaloInfo(const InfoMap& map) {
  if (&map != &info) KImage::copyInfoMap(info, map);
  return ErrorCode();
}

// Null or empty text leaves the earlier text in place, so this call cannot clear it.
ErrorCode ExrFileData::setExtraAttributes(const char* text) {
  if (text && *text) extraAttributes.set(text);
  return ErrorCode();
}

// Kept like the other attributes until the headers exist, so that the stamp
// reaches scan-line files too.
ErrorCode ExrFileData::setStampText(const char* text) {
  if (text && *text) stampText.set(text);
  return ErrorCode();
}

// Keeps the descriptors whose flag bit 2 is clear. Each entry remembers its place in the table,
// because fillPart asks the region for its channel by that index; a skipped descriptor leaves a
// gap and does not shift the others. The resolution must be set first.
ErrorCode ExrFileData::setChannels(const KUtils::Table<KUtils::RegionChannelCallback*>* descriptors) {
  static const char* const source = "ExrFileData::setChannels";
  if (!descriptors) return ErrorCode(source, -1, "No channels specified");
  if (width == 0 || height == 0) return ErrorCode(source, -2, "No resolution specified yet");
  int zCount = 0;
  channels.clear();
  channelNotes.clear();
  for (int i = 0; i < descriptors->count(); i++) {
    const KUtils::RegionChannelCallback* d = (*descriptors)[i];
    if (!d || (d->getFlags() & 2)) continue;
    if (d->getAlias() == 117) zCount++;
    Channel c;
    c.index = i;
    c.type = d->getType();
    c.id = d->getAlias();
    c.name = d->getName() ? d->getName() : "";
    channels.push_back(c);
  }
  // A single channel with alias 117 gets the plain name "Z"; with two or more, each keeps its own
  // name so that they do not collide.
  severalZ = zCount > 1;
  freeBuffers();
  channelBuffers.clear();
  channelBufferSizes.clear();
  channelBuffers.resize(channels.size());
  channelBufferSizes.resize(channels.size(), 0);
  return ErrorCode();
}

// Picks the header for a channel and shortens name to what is left inside that part. In a
// multi-part file "light.key.spec" goes to part "light" and leaves "key.spec". "depth" goes to
// part "other" unchanged if otherAllowed is set; if not, it becomes the part name and name is left
// empty. A trailing dot does not count as a separator. In a single-part file name stays whole.
int ExrFileData::findOrAddPart(std::string& name, bool otherAllowed) {
  std::string partName;
  if (multiPart) {
    const std::size_t d = name.find('.');
    if (d != std::string::npos && d + 1 < name.size()) {
      partName = name.substr(0, d);
      name = name.substr(d + 1);
    } else if (otherAllowed) {
      partName = "other";
    } else {
      partName = name;
      name.clear();
    }
    for (std::size_t i = 0; i < headers.size(); i++)
      if (headers[i].hasName() && headers[i].name() == partName) return static_cast<int>(i);
  } else if (!headers.empty()) {
    return 0;
  }
  // endX and endY are exclusive, while the data window of a header is inclusive: columns 0 to 99
  // have endX 100 and pass 99.
  Imf::Header h = makeHeader(minX, minY, endX - 1, endY - 1);
  h.setType(Imf::SCANLINEIMAGE);
  h.setName(partName);
  headers.push_back(h);
  return static_cast<int>(headers.size()) - 1;
}

// Creates the part on first demand and caches its index. Named parts may have been added before
// it, so the index need not be 0; writeRegion allows for that.
int ExrFileData::mainPart() {
  if (mainIndex == -1) {
    std::string empty;
    mainIndex = findOrAddPart(empty, false);
  }
  return mainIndex;
}

// Rebuilds the headers from channels and gives each channel the part and component names that
// fillPart later looks up. The data window must be computed before this, since findOrAddPart puts
// it into each new header.
void ExrFileData::buildHeaders() {
  headers.clear();
  mainIndex = -1;
  channelNotes.clear();
  freeBuffers();
  channelBuffers.resize(channels.size());
  channelBufferSizes.resize(channels.size(), 0);
  const auto type = static_cast<Imf::PixelType>(pixelType);
  for (Channel& c : channels) {
    for (auto& n : c.component) n.clear();
    c.part = -1;
    std::string base = c.name;
    int part = -1;
    // Captures base by reference, so findOrAddPart has to shorten base before this is called. For
    // "diffuse" a single-part file gets "diffuse.R", while a multi-part file has an empty base by
    // then and gets "R" in part "diffuse".
    auto withBase = [&](std::initializer_list<const char*> suffixes) {
      int k = 0;
      for (const char* s : suffixes) c.component[k++] = base.empty() ? s : base + "." + s;
    };
    switch (c.type) {
      case 1:
        if (c.id == 117 && !severalZ) {
          part = mainPart();
          c.component[0] = "Z";
        } else {
          part = findOrAddPart(base, true);
          c.component[0] = base;
        }
        break;
      case 2:
        if (c.id == 125) {
          part = mainPart();
          c.component[0] = "A";
        } else {
          if (c.id == 126) {
            part = mainPart();
            base.clear();
          } else {
            part = findOrAddPart(base, false);
          }
          withBase({"R", "G", "B"});
        }
        break;
      case 3:
        part = findOrAddPart(base, false);
        withBase({"X", "Y"});
        break;
      case 4:
        part = findOrAddPart(base, true);
        c.component[0] = base;
        break;
      case 5:
        part = findOrAddPart(base, false);
        withBase({"X", "Y", "Z"});
        break;
      case 6:
        part = findOrAddPart(base, false);
        withBase({"R", "G", "B", "A"});
        break;
      // An unknown type keeps part -1, which matches no part in fillPart, so the channel is left
      // out of the file.
      default: continue;
    }
    c.part = part;
    Imf::ChannelList& list = headers[static_cast<std::size_t>(part)].channels();
    // Alias 125 arrives with three components but is stored as the single channel "A".
    const int count = c.type == 2 && c.id == 125 ? 1 : componentCount(c.type);
    std::string note;
    // Names are claimed before the insert because ChannelList::insert replaces an entry of the
    // same name without notice.
    if (KImage::claimChannelNames(c.component, count, c.name, c.index, list, note)) channelNotes.push_back(note);
    for (const std::string& n : c.component)
      if (!n.empty()) list.insert(n, Imf::Channel(c.type == 4 ? Imf::UINT : type));
  }
  // An image without channels still gets its one part.
  if (headers.empty()) mainPart();
  Imf::Header& first = headers[0];
  // The stored attributes are applied best-effort: a malformed text or a
  // refused name never stops the image.
  try {
    if (hasCamera) KImage::insertCameraAttributes(first, camera);
    if (!extraAttributes.empty()) {
      // The call takes writable text, so it gets a copy and the stored attributes stay as they
      // were for another build.
      std::string copy(extraAttributes.ptr());
      KImage::WriteEXRExtraAttributes(first, copy.data());
    }
    KImage::insertInfoAttributes(first, info);
    KImage::insertStampText(first, stampText.ptr());
  } catch (const std::exception&) {
  }
}

ErrorCode ExrFileData::createFile() {
  static const char* const source = "ExrFileData::createFile";
  if (fileCreated) return file ? ErrorCode() : ErrorCode(source, -1, "Error creating OpenExr file");
  delete file;
  file = nullptr;
  if (headers.empty()) return ErrorCode(source, -1, "Header not created yet");
  // Set before the attempt, so that after a failure further calls return the error at the top and
  // do not open the output again.
  fileCreated = 1;
  ErrorCode error;
  if (!openOutput(source, error)) return ErrorCode::wrap(error, source, -1, "Error creating OpenExr file");
  try {
    // Parts are numbered in the order of headers, which is why the index from findOrAddPart also
    // serves as the OutputPart number.
    file = new Imf::MultiPartOutputFile(*stream, headers.data(), static_cast<int>(headers.size()), false,
                                        Imf::globalThreadCount());
  } catch (const std::exception& e) {
    file = nullptr;
    output.abandon();
    return ErrorCode(source, -1, "Error creating OpenExr file: %s", e.what());
  }
  return ErrorCode();
}

// Sets the window to the whole image, then shrinks it to the box around the pixels with alpha if
// autoDataWindow is on and the region has a large enough alpha buffer.
void ExrFileData::computeDataWindow(KUtils::KLRegionData* region) {
  minX = 0;
  minY = 0;
  endX = width;
  endY = height;
  if (!autoDataWindow || !region) return;
  const int a = region->findChannelByAlias(125);
  const KUtils::KLRegionChannel* c = region->getChannel(a);
  if (!c || !c->buffer) return;
  const KUtils::ChunkedBuffer& b = *c->buffer;
  // A one-float alpha is read as its one value.
  const int components = b.getElementSize() >= 12 ? 3 : 1;
  const int n = width * height;
  if (b.getCapacity() < n) return;
  int x0 = width, y0 = height, x1 = -1, y1 = -1;
  for (int i = 0; i < n; i++) {
    float v[3];
    std::memcpy(v, b.element(i), static_cast<std::size_t>(components) * 4);
    bool counts = false;
    // The magnitude is tested, so negative values count as well; a NaN compares false and does
    // not.
    for (int k = 0; k < components; k++) counts = counts || std::fabs(v[k]) > 1e-12f;
    if (!counts) continue;
    const int x = i % width, y = i / width;
    x0 = std::min(x0, x);
    y0 = std::min(y0, y);
    x1 = std::max(x1, x);
    y1 = std::max(y1, y);
  }
  // An image without any covered pixel keeps the full window, since an empty one could not be
  // written.
  if (x1 < 0) return;
  minX = x0;
  minY = y0;
  // The end is exclusive: coverage in columns 10 to 19 gives minX 10 and endX 20, a width of 10.
  endX = x1 + 1;
  endY = y1 + 1;
}

// The table is indexed by the Imf::Compression value: ZIP (3) packs 16 lines into a chunk, DWAB
// (9) packs 256. A value outside the table counts as one line.
int ExrFileData::linesPerChunk() const {
  if (headers.empty()) return 1;
  static const int table[10] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};
  const int c = static_cast<int>(headers[0].compression());
  return (c >= 0 && c <= 9) ? table[c] : 1;
}

// Limits the lines held in memory at once. A window 4096 wide gives 33554432 / 49152 = 682 lines,
// rounded up to 688 for chunks of 16. With a height of 2160 the batches are then 688, 688, 688 and
// 96 lines.
int ExrFileData::linesPerBatch() const {
  const unsigned w = endX > minX ? static_cast<unsigned>(endX - minX) : 0u;
  const int h = endY > minY ? endY - minY : 0;
  unsigned n = w ? 33554432u / (12u * w) : 33554432u;
  if (n < 1) n = 1;
  const unsigned chunk = static_cast<unsigned>(linesPerChunk());
  // Rounding up keeps a batch from ending inside a compression chunk; only the last one may, at
  // the bottom of the window.
  n = (n + chunk - 1) / chunk * chunk;
  if (n < chunk) n = chunk;
  if (h > 0 && n > static_cast<unsigned>(h)) n = static_cast<unsigned>(h);
  return static_cast<int>(n);
}

// Copies rows y to y + k - 1 of one part's channels into line buffers and points frame at them.
// The buffers must outlive writePixels, as the slices refer to them directly.
void ExrFileData::fillPart(int part, KUtils::KLRegionData* region, Imf::FrameBuffer& frame, int y, int k, int lines) {
  const int W = endX - minX;
  for (std::size_t j = 0; j < channels.size(); j++) {
    const Channel& c = channels[j];
    const KUtils::KLRegionChannel* rc = region->getChannel(c.index);
    const int bpp = bytesPerPixel(c.type);
    if (!rc || !rc->buffer || (rc->flags & 2) || c.part != part || bpp == 0) {
      // Drops the buffer of a channel that belongs to another part or has no data. A channel in
      // the header without a slice is filled with zeros by OpenEXR.
      channelBuffers[j].reset();
      channelBufferSizes[j] = 0;
      continue;
    }
    const std::size_t rowBytes = static_cast<std::size_t>(W) * bpp;
    unsigned char* lineBuffer = buffer(static_cast<int>(j), rowBytes * static_cast<std::size_t>(lines));
    const KUtils::ChunkedBuffer& src = *rc->buffer;
    for (int t = 0; t < k; t++) {
      // Source elements are numbered over the full image width, not the window: with width 100,
      // minX 10 and row 7, copying starts at element 710.
      int e = minX + (y + t) * width;
      int left = W;
      unsigned char* out = lineBuffer + rowBytes * static_cast<std::size_t>(t);
      // A row may cross a chunk boundary.
      while (left > 0 && e < src.getCapacity()) {
        const int run = std::min(left, src.runFrom(e));
        std::memcpy(out, src.element(e), static_cast<std::size_t>(run) * bpp);
        out += static_cast<std::size_t>(run) * bpp;
        e += run;
        left -= run;
      }
      if (left > 0) std::memset(out, 0, static_cast<std::size_t>(left) * bpp);
    }
    const std::size_t pixels = static_cast<std::size_t>(k) * W;
    const bool alpha = c.type == 2 && c.id == 125;
    if (alpha) {
      float* p = reinterpret_cast<float*>(lineBuffer);
      // The mean replaces the first float of each triple, so (0.2, 0.4, 0.6) becomes 0.4. The
      // other two stay as padding, because the pixel stride is still bpp.
      for (std::size_t i = 0; i < pixels; i++) p[3 * i] = (p[3 * i] + p[3 * i + 1] + p[3 * i + 2]) * 0.33333334f;
    }
    if (c.type != 4) convertToHalf(lineBuffer, pixels * static_cast<std::size_t>(componentCount(c.type)));
    // Line y of the data window at row 0 of the buffer.
    char* base = reinterpret_cast<char*>(lineBuffer) -
                 (static_cast<std::ptrdiff_t>(y) * W + minX) * static_cast<std::ptrdiff_t>(bpp);
    // OpenEXR finds pixel (x, y) at base + x * bpp + y * rowBytes in absolute coordinates. With W
    // 50, minX 10, y 20 and bpp 12, base lies 12120 bytes before the buffer, and pixel (10, 20)
    // adds 120 + 12000 to land on its start.
    const auto type = c.type == 4 ? Imf::UINT : static_cast<Imf::PixelType>(pixelType);
    const int slices = alpha ? 1 : componentCount(c.type);
    for (int s = 0; s < slices; s++)
      frame.insert(c.component[s], Imf::Slice(type, base + 4 * s, static_cast<std::size_t>(bpp), rowBytes));
  }
}

// Expects a region the size of the whole image; a null region or another size is ignored and
// reported as success. The order is fixed: the window goes into the headers, and the headers into
// the file.
ErrorCode ExrFileData::writeRegion(KUtils::KLRegionData* region) {
  if (!region || region->width != width || region->height != height) return ErrorCode();
  computeDataWindow(region);
  buildHeaders();
  ErrorCode e = createFile();
  if (e.getHead()) return e;
  if (!file) return ErrorCode("ExrFileData::writeRegion", -1, "Error creating OpenExr file");
  const int count = static_cast<int>(headers.size());
  const int lines = linesPerBatch();
  try {
    for (int i = 0; i < count; i++) {
      int part = i;
      // Writes the main part's pixels first by swapping it with part 0. With mainIndex 2 of 4
      // parts the order is 2, 1, 0, 3; the headers keep their places.
      if (mainIndex > 0 && mainIndex < count) part = i == 0 ? mainIndex : (i == mainIndex ? 0 : i);
      Imf::OutputPart out(*file, part);
      for (int y = minY; y < endY;) {
        const int k = std::min(lines, endY - y);
        Imf::FrameBuffer frame;
        fillPart(part, region, frame, y, k, lines);
        out.setFrameBuffer(frame);
        // writePixels advances the part's current line by k, which keeps it in step with y.
        out.writePixels(k);
        y += k;
      }
    }
  } catch (...) {
    writeFailed = true;
    throw;
  }
  return ErrorCode();
}

// Clears the channels too, so setChannels must be called again before another image has anything
// to write.
ErrorCode ExrFileData::close() {
  static const char* const source = "ExrFileData::close";
  ErrorCode result;
  closeOutputFile(file, source, result);
  headers.clear();
  mainIndex = -1;
  channels.clear();
  return result;
}
