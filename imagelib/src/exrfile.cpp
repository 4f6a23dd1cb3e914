// ExrFile and the state its two writers share: attributes, buffers, the
// temporary output, and reading a file back into a receiver.
#include "kimage/exrfile.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfInputFile.h>
#include <ImfMultiPartOutputFile.h>
#include <ImfThreading.h>
#include <ImfTiledOutputFile.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <exception>
#include <new>

#include "exrostream.h"
#include "kimage/chunkedtransfer.h"
#include "kimage/exrattributes.h"
#include "kimage/exrchannelgroups.h"
#include "kimage/exrhalf.h"
#include "kimage/exrinputstream.h"
#include "kimage/imagelibcore.h"
#include "kutils/chunkedbuffer.h"
#include "kutils/klregiondata.h"
#include "kutils/threadmanager.h"

using KUtils::ErrorCode;

// ------------------------------------------------------------ data base

ExrFileDataBase::ExrFileDataBase() { KImage::initEXRLibrary(); }

// The reader goes first because it reads through inputStream, a member that is destroyed after
// this body has run. An output that was never committed is abandoned, so an object dropped halfway
// through a write does not replace the target.
ExrFileDataBase::~ExrFileDataBase() {
  delete inputFile;
  output.abandon();
}

// Settings count from 1 and OpenEXR's enumeration from 0: 1 gives no compression, 4 gives ZIP, 10
// gives DWAB. A setting outside 1 to 10, 0 included, falls back to ZIP.
int ExrFileDataBase::compressionOf(int setting) {
  return (setting >= 1 && setting <= 10) ? setting - 1 : static_cast<int>(Imf::ZIP_COMPRESSION);
}

int ExrFileDataBase::bytesPerPixel(int type) { return KUtils::channelTypeSize(type); }

int ExrFileDataBase::componentCount(int type) {
  switch (type) {
    case 1:
    case 4: return 1;
    case 3: return 2;
    case 2:
    case 5: return 3;
    case 6: return 4;
    default: return 0;
  }
}

// The count is in floats, not pixels. Halves stay in their 4-byte slots, so strides remain those
// of the float data. A second call on the same buffer would read halves as floats and ruin them.
void ExrFileDataBase::convertToHalf(void* buffer, std::size_t count) {
  if (pixelType == Imf::HALF) KImage::convertFloatsToHalf(buffer, count);
}

// 16 bits gives half, 17 and more give float. The choice also steers convertToHalf, so it has to
// be made before pixels are converted.
void ExrFileDataBase::setBitsPerChannel(int bits) { pixelType = bits < 17 ? Imf::HALF : Imf::FLOAT; }

void ExrFileDataBase::setFileName(const char* name) { fileName = name ? name : ""; }

namespace {
// The attribute setters answer this when attributeHeader() gives null; -3 tells it apart from the
// -1 of a refused attribute.
ErrorCode noHeader(const char* source) { return ErrorCode(source, -3, "Header not created yet"); }

// OpenEXR refusals inside an attribute operation come back as failures.
template <class F>
ErrorCode guarded(const char* source, F f) {
  try {
    f();
  } catch (const std::exception& e) {
    // The message goes in as an argument, not as the format, so a percent sign in it is harmless.
    return ErrorCode(source, -1, "%s", e.what());
  }
  return ErrorCode();
}
}  // namespace

ErrorCode ExrFileDataBase::setCameraInfo(const RawCameraInfo& camera) {
  static const char* const source = "ExrFileDataBase::setCameraInfo";
  Imf::Header* h = attributeHeader();
  if (!h) return noHeader(source);
  return guarded(source, [&] { KImage::insertCameraAttributes(*h, camera); });
}

ErrorCode ExrFileDataBase::setKaloInfo(const InfoMap& info) {
  static const char* const source = "ExrFileDataBase::setKaloInfo";
  Imf::Header* h = attributeHeader();
  if (!h) return noHeader(source);
  return guarded(source, [&] { KImage::insertInfoAttributes(*h, info); });
}

ErrorCode ExrFileDataBase::setStampText(const char* text) {
  static const char* const source = "ExrFileDataBase::setStampText";
  Imf::Header* h = attributeHeader();
  if (!h) return noHeader(source);
  return guarded(source, [&] { KImage::insertStampText(*h, text); });
}

ErrorCode ExrFileDataBase::setExtraAttributes(const char* text) {
  static const char* const source = "ExrFileDataBase::setExtraAttributes";
  Imf::Header* h = attributeHeader();
  if (!h) return noHeader(source);
  // The header is asked for first, so a call without one fails even when the text is empty.
  if (!text || !*text) return ErrorCode();
  // The callee gets a writable copy of its own; the caller's text stays as it was.
  std::string copy(text);
  return KImage::WriteEXRExtraAttributes(*h, copy.data());
}

// Windows are inclusive at both ends: a width of 1920 gives a display window from 0 to 1919, and
// x1, y1 are the last data column and row. Size, aspect and compression are taken now, so a later
// change does not reach a header already made.
Imf::Header ExrFileDataBase::makeHeader(int x0, int y0, int x1, int y1) const {
  const Imath::Box2i display(Imath::V2i(0, 0), Imath::V2i(width - 1, height - 1));
  const Imath::Box2i data(Imath::V2i(x0, y0), Imath::V2i(x1, y1));
  return Imf::Header(display, data, pixelAspect, Imath::V2f(0, 0), 1.0f, Imf::INCREASING_Y,
                     static_cast<Imf::Compression>(compressionOf(compressionSetting)));
}

void ExrFileDataBase::closeInput() {
  // The reader uses inputStream and must be gone before the stream is. The null pointer lets this
  // run again, as open() does at its start and on failure.
  delete inputFile;
  inputFile = nullptr;
  inputStream.reset();
}

void ExrFileDataBase::freeBuffers() {
  for (auto& b : channelBuffers) b.reset();
  // The sizes are cleared along with the memory, keeping both lists in step for buffer().
  for (auto& s : channelBufferSizes) s = 0;
}

// Gives slot i at least the requested bytes, growing both lists when i lies beyond them. A large
// enough buffer is reused with its old contents; a larger request replaces it, which invalidates
// earlier pointers to that slot and loses its data. New memory is not cleared.
unsigned char* ExrFileDataBase::buffer(int i, std::size_t bytes) {
  const auto at = static_cast<std::size_t>(i);
  if (at >= channelBuffers.size()) {
    channelBuffers.resize(at + 1);
    channelBufferSizes.resize(at + 1, 0);
  }
  if (!channelBuffers[at] || channelBufferSizes[at] < bytes) {
    channelBuffers[at].reset(new unsigned char[bytes ? bytes : 1]);
    channelBufferSizes[at] = bytes;
  }
  return channelBuffers[at].get();
}

bool ExrFileDataBase::openOutput(const char* source, ErrorCode& error) {
  // The stream writes to the output's descriptor, so it is dropped before the output. This also
  // discards what an unfinished earlier write left behind.
  stream.reset();
  output.abandon();
  writeFailed = false;
  if (!output.create(fileName.c_str())) {
    // errno is saved at once, before building the error can change it.
    const int e = errno;
    error = ErrorCode(source, -1, "Cannot create \"%s\" (%i)", fileName.c_str(), e);
    return false;
  }
  stream = std::make_unique<KImage::FdOStream>(output.descriptor(), output.temporaryPath().c_str());
  return true;
}

// Settles the temporary output. With no failure flagged and no error in the result, it is
// committed under the file name; otherwise it is abandoned and the result gains an error. Errors
// the caller already put into the result therefore also prevent the replacement. Without an open
// output the result stays untouched.
void ExrFileDataBase::finishOutput(const char* source, ErrorCode& result) {
  // Nothing may write through the descriptor once the output is committed or abandoned.
  stream.reset();
  if (!output.isOpen()) return;
  if (!writeFailed && !result.getHead()) {
    if (!output.commit()) {
      const int e = errno;
      result.addError(source, -1, "Error replacing file \"%s\" (%i)", fileName.c_str(), e);
    }
    return;
  }
  output.abandon();
  result.addError(source, -1, "File \"%s\" was not written completely and is left unchanged.", fileName.c_str());
}

// ------------------------------------------------------------ reading

namespace {
// Pixels read (of the data window, inside the display window) from which a
// file is read by every processor.
constexpr std::int64_t kThreadedReadPixels = std::int64_t{1} << 16;
}  // namespace

ErrorCode ExrFileDataBase::open() {
  closeInput();
  try {
    // Through the loaders' stream, which checks the header's sizes against
    // the file before OpenEXR allocates for them.
    inputStream = std::make_unique<KImage::EXRInputStream>(fileName.c_str());
    // OpenEXR makes two line buffers, each with its own decompressor, per
    // thread it is given, at once: for a small picture that costs more
    // than all its lines. Such a file is read by one thread; a larger one
    // is opened again with every processor.
    inputFile = new Imf::InputFile(*inputStream, 1);
    const Imath::Box2i display = inputFile->header().displayWindow(), data = inputFile->header().dataWindow();
    // Taken in 64 bits, since window corners may span the whole int range. Display columns 0 to
    // 1919 and data columns 100 to 299 overlap in 200; windows that do not meet give zero or less.
    const std::int64_t w = std::int64_t{std::min(display.max.x, data.max.x)} - std::max(display.min.x, data.min.x) + 1;
    const std::int64_t h = std::int64_t{std::min(display.max.y, data.max.y)} - std::max(display.min.y, data.min.y) + 1;
    const int threads = KUtils::getNumProcessors();
    // Both sides are tested for sign because two negative ones would multiply to a positive area.
    // A 256 x 256 overlap is exactly 65536 pixels and already gets all processors.
    if (threads > 1 && w > 0 && h > 0 && w * h >= kThreadedReadPixels) {
      delete inputFile;
      // Cleared before the next constructor runs: if that throws, closeInput() must not delete the
      // old reader twice.
      inputFile = nullptr;
      // The first reader has moved the stream past the header, and the second one needs it from
      // the start.
      inputStream->seekg(0);
      inputFile = new Imf::InputFile(*inputStream, threads);
    }
  } catch (const std::exception& e) {
    closeInput();
    return ErrorCode("ExrFileDataBase::open", -1, "Error opening OpenExr file: %s", e.what());
  }
  return ErrorCode();
}

// Tells the receiver the image size, then the channel count, then the channels, and after that
// delivers the pixels one group at a time. A failure can come after some of these calls, so on -1
// the receiver may hold part of an image.
int ExrFileDataBase::read(RIFileCallback* receiver) {
  if (!inputFile || !receiver) return -1;
  try {
    const Imf::Header& h = inputFile->header();
    const Imath::Box2i display = h.displayWindow();
    const Imath::Box2i data = h.dataWindow();
    const std::int64_t w64 = static_cast<std::int64_t>(display.max.x) - display.min.x + 1;
    const std::int64_t h64 = static_cast<std::int64_t>(display.max.y) - display.min.y + 1;
    // A picture takes at most three floats, 12 bytes, a pixel. This limit therefore keeps the int
    // products for byte sizes and pixel indexes below from overflowing.
    if (w64 < 1 || h64 < 1 || w64 * h64 > (INT_MAX / 16)) return -1;
    const int w = static_cast<int>(w64), hh = static_cast<int>(h64);
    receiver->setImageInfo(w, hh, h.pixelAspectRatio());
    ChannelGroups::Groups groups;
    for (auto it = h.channels().begin(); it != h.channels().end(); ++it)
      ChannelGroups::addChannel(groups, static_cast<int>(it.channel().type), it.name());
    receiver->setChannelCount(groups.count());
    for (int i = 0; i < groups.count(); i++)
      receiver->addChannel(i, ChannelGroup::dataType(groups[i]), ChannelGroup::renderChannelId(groups[i]),
                           groups[i].name.ptr());
    // Only the part of the data window inside the display window is read,
    // so that nothing lands outside the image's buffer.
    const int x0 = std::max(data.min.x, display.min.x), x1 = std::min(data.max.x, display.max.x);
    const int y0 = std::max(data.min.y, display.min.y), y1 = std::min(data.max.y, display.max.y);
    // False when the windows do not meet; the pictures are then delivered wholly black without
    // reading a line.
    const bool inside = x0 <= x1 && y0 <= y1;
    const int dw = data.max.x - data.min.x + 1;
    // Every read decompresses whole lines of the data window, whichever
    // channels it asks for: the groups are read together, as many at a
    // time as fit a budget of picture bytes (a file of many channels would
    // otherwise be decompressed once a group).
    const auto floatsOf = [](int type) { return type == 1 ? 1 : (type == 3 ? 2 : (type == 2 || type == 5 ? 3 : 0)); };
    constexpr std::int64_t kBatchPictureBytes = std::int64_t{64} << 20;
    // Counts the bytes of one float per pixel. At 1920 x 1080 that is 8,294,400, so a three-float
    // group takes 24,883,200: two fit the budget of 67,108,864 and a third starts the next batch.
    const std::int64_t pictureFloats = std::int64_t{w} * hh * 4;
    for (int first = 0; first < groups.count();) {
      std::vector<int> batch;
      std::int64_t batchBytes = 0;
      int next = first;
      for (; next < groups.count(); next++) {
        const int n = floatsOf(ChannelGroup::dataType(groups[next]));
        // A type without a float count is announced to the receiver but gets no pixels.
        if (n == 0) continue;
        // The first group of a batch is taken whatever its size, or one above the budget would
        // stall the loop.
        if (!batch.empty() && batchBytes + pictureFloats * n > kBatchPictureBytes) break;
        batch.push_back(next);
        batchBytes += pictureFloats * n;
      }
      first = next;
      if (batch.empty()) continue;
      std::vector<std::unique_ptr<KUtils::ChunkedBuffer>> pictures;
      std::vector<std::size_t> scratchOffset;  // of each group's floats in a scratch row
      std::size_t rowBytes = 0;                // of a scratch row, all groups of the batch
      for (int i : batch) {
        const int n = floatsOf(ChannelGroup::dataType(groups[i]));
        const int bytes = w * hh * n * 4;
        pictures.push_back(std::make_unique<KUtils::ChunkedBuffer>(n * 4, bytes));
        KUtils::ChunkedBuffer& pixels = *pictures.back();
        pixels.reserve(w * hh, n * 4, bytes, w);
        // Outside the data window the picture is black: only those rows and
        // columns are cleared, the rest is written once from the file.
        const int top = inside ? y0 - display.min.y : hh, bottom = inside ? y1 - display.min.y : hh - 1;
        // With 100 display rows and data in rows 20 to 79, this clears rows 0 to 19 and the next
        // call rows 80 to 99. When the windows do not meet, this one clears everything and the
        // next nothing.
        KImage::clearRange(pixels, 0, top * w);
        KImage::clearRange(pixels, (bottom + 1) * w, (hh - 1 - bottom) * w);
        // Groups lie one after another in a scratch row, each as wide as the data window. For 100
        // columns, groups of three floats and one float start at bytes 0 and 1200 of a 1600-byte
        // row.
        scratchOffset.push_back(rowBytes);
        rowBytes += static_cast<std::size_t>(n) * 4 * static_cast<std::size_t>(dw);
      }
      if (inside) {
        const int left = x0 - display.min.x, right = x1 - display.min.x;
        // Lines of the file (the whole width of the data window, as OpenEXR
        // writes them) land in a band of scratch rows, a few megabytes at
        // a time; the columns inside the display window go to the pictures.
        const int band = static_cast<int>(std::clamp<std::size_t>((std::size_t{16} << 20) / rowBytes, 1, y1 - y0 + 1));
        // A row of 48,000 bytes gives a band of 349 lines. The band has at least one line and no
        // more than there are to read.
        std::vector<char> scratch(static_cast<std::size_t>(band) * rowBytes);
        for (int yb = y0; yb <= y1; yb += band) {
          const int ye = std::min(y1, yb + band - 1);
          Imf::FrameBuffer frame;
          for (std::size_t b = 0; b < batch.size(); b++) {
            const ChannelGroup& g = groups[batch[b]];
            const int n = floatsOf(ChannelGroup::dataType(g));
            const std::size_t xs = static_cast<std::size_t>(n) * 4;
            // OpenEXR finds a pixel at base + x * xStride + y * yStride with the file's own
            // coordinates. Shifting the base back puts column data.min.x of line yb at the group's
            // start in the scratch.
            char* origin = scratch.data() + scratchOffset[b] -
                           static_cast<std::ptrdiff_t>(data.min.x) * static_cast<std::ptrdiff_t>(xs) -
                           static_cast<std::ptrdiff_t>(yb) * static_cast<std::ptrdiff_t>(rowBytes);
            // The group's components fill the pixel's floats in order, whichever
            // slots of the group they hold.
            int offset = 0;
            // If slot 0 is empty and slots 1 and 2 are named, they land at bytes 0 and 4. Floats
            // that no component fills keep the zero the scratch was created with.
            for (int k = 0; k < 3 && offset < n; k++)
              if (!g.component[k].empty())
                frame.insert(g.component[k].ptr(), Imf::Slice(Imf::FLOAT, origin + 4 * offset++, xs, rowBytes));
          }
          // Set anew for each band, because the slices' origin depends on yb.
          inputFile->setFrameBuffer(frame);
          inputFile->readPixels(yb, ye);
          for (std::size_t b = 0; b < batch.size(); b++) {
            KUtils::ChunkedBuffer& pixels = *pictures[b];
            const std::size_t xs = static_cast<std::size_t>(pixels.getElementSize());
            for (int y = yb; y <= ye; y++) {
              const int row = (y - display.min.y) * w;
              // The three steps cover the row exactly once: with 100 columns, left 10 and right
              // 89, they write 10, 80 and 10 pixels. The copy skips data columns that lie left of
              // the display window.
              KImage::clearRange(pixels, row, left);
              KImage::copyIn(pixels, row + left,
                             scratch.data() + static_cast<std::size_t>(y - yb) * rowBytes + scratchOffset[b] +
                                 static_cast<std::size_t>(x0 - data.min.x) * xs,
                             right - left + 1);
              KImage::clearRange(pixels, row + right + 1, w - 1 - right);
            }
          }
        }
      }
      // Pictures are handed over once the whole batch is read, under the group's own index, so
      // skipped groups do not shift the numbering. Their memory goes when this pass ends.
      for (std::size_t b = 0; b < batch.size(); b++)
        receiver->addRegionData(*pictures[b], w * hh * pictures[b]->getElementSize(), batch[b], 0, 0, w, hh, 0, 0);
    }
  } catch (...) {
    return -1;
  }
  return 0;
}

// ------------------------------------------------------------ ExrFile

ExrFile::ExrFile(int t) : type(t) {
  // A failed construction is not thrown to the caller but leaves data null, which the methods
  // below test for.
  try {
    if (t == kTiled)
      data = std::make_unique<ExrTiledFileData>();
    else
      data = std::make_unique<ExrFileData>(t == kMultiPart);
  } catch (...) {
    data.reset();
  }
}

ExrFile::~ExrFile() {
  // The result is lost here; a caller who wants to know whether closing worked must call Close()
  // first.
  if (data) data->close();
}

ErrorCode ExrFile::Create(const char* path, PStream*) {
  if (!data) return ErrorCode("ExrFile::Create", -1, "Cannot create exr file data");
  // Just notes the name. The output is requested by WTRegion, after resolution, depth and channels
  // could be set.
  data->setFileName(path);
  return ErrorCode();
}

ErrorCode ExrFile::Open(const char* path, PStream*) {
  if (!data) return ErrorCode("ExrFile::Open", -1, "Cannot create exr file data");
  data->setFileName(path);
  return data->open();
}

ErrorCode ExrFile::Close() { return data ? data->close() : ErrorCode(); }

int ExrFile::Read(RIFileCallback* receiver) { return data ? data->read(receiver) : -1; }

ErrorCode ExrFile::WriteHeader(int bits) {
  if (data) data->setBitsPerChannel(bits);
  return ErrorCode();
}

ErrorCode ExrFile::WriteResolution(int w, int h, float aspect) {
  if (data) data->setResolution(w, h, aspect);
  return ErrorCode();
}

ErrorCode ExrFile::WriteBucketInfo(int w, int h, int variable) {
  // Bucket sizes concern tiled files; for the other types the call succeeds without effect.
  if (data && type == kTiled) data->setBucketInfo(w, h, variable);
  return ErrorCode();
}

ErrorCode ExrFile::WTRegion(KUtils::KLRegionData* region, int, int, int) {
  if (!data || !region) return ErrorCode();
  // Runs before each region, so create() has to cope with being called again for the same file.
  ErrorCode e = data->create();
  if (e.getHead()) return ErrorCode::wrap(e, "ExrFile::WTRegion", -1, "Error creating OpenExr file");
  try {
    return data->writeRegion(region);
  } catch (...) {
    return ErrorCode("ExrFile::WTRegion", -1,
                     type == kTiled ? "Error writing tile to .exr file" : "Error writing .exr file");
  }
}

ErrorCode ExrFile::WTChannelInfo(const KUtils::Table<KUtils::RegionChannelCallback*>* channels) {
  if (!data) return ErrorCode();
  try {
    return data->setChannels(channels);
  } catch (const std::exception& e) {
    return ErrorCode("ExrFile::WTChannelInfo", -1, "%s", e.what());
  }
}

// Wraps the region's channels in callbacks and passes them to the overload above. The table holds
// bare pointers into owned, which stay valid while that vector grows but end with this call.
ErrorCode ExrFile::WTChannelInfo(KUtils::KLRegionData* region) {
  static const char* const source = "ExrFile::WTChannelInfo";
  if (!region) return ErrorCode(source, -1, "No region data specified");
  if (!data) return ErrorCode(source, -1, "EXR data not created");
  std::vector<std::unique_ptr<ExrRegionChannelCallback>> owned;
  KUtils::Table<KUtils::RegionChannelCallback*> table(100);
  for (int i = 0; i < region->channelCount(); i++) {
    const KUtils::KLRegionChannel* c = region->getChannel(i);
    // Empty places are skipped, so table positions can differ from region indexes: channels 0 and
    // 2 around a gap become entries 0 and 1.
    if (!c) continue;
    owned.push_back(std::make_unique<ExrRegionChannelCallback>(c->type, c->alias, c->name));
    table.append(owned.back().get());
  }
  return WTChannelInfo(&table);
}

ErrorCode ExrFile::WTCameraInfo(const RawCameraInfo* camera) {
  if (!data || !camera) return ErrorCode();
  return data->setCameraInfo(*camera);
}

ErrorCode ExrFile::WTKaloInfo(const InfoMap* info) {
  if (!data || !info) return ErrorCode();
  return data->setKaloInfo(*info);
}

ErrorCode ExrFile::WTRenderRegion(int mode, int x, int y, int w, int h) {
  if (data && type == kTiled) data->setRenderRegion(mode, x, y, w, h);
  return ErrorCode();
}

ErrorCode ExrFile::WTExtraAttributes(const char* text) {
  // Tested before the header is asked for, so here an empty text succeeds even when there is no
  // header yet.
  if (!data || !text || !*text) return ErrorCode();
  return data->setExtraAttributes(text);
}

// Accepted so that callers need not treat this format differently; nothing is stored.
ErrorCode ExrFile::WTSceneInfo(const TagString*) { return ErrorCode(); }

ErrorCode ExrFile::WTStampText(const char* text) {
  if (!data || !text || !*text) return ErrorCode();
  return data->setStampText(text);
}

void ExrFile::setCompression(int setting) {
  if (data) data->setCompression(setting);
}

void ExrFile::setAutoDataWindow(int flag) {
  if (data) data->setAutoDataWindow(flag);
}
