/*
 * Converts a tiled file of per-pixel fragments to a deep scan line EXR file, one row of tiles at a
 * time. klst2scanlineexr opens the source through the reader, maps its channels to EXR names and
 * types, copies the metadata into the header and writes the rows in order. As tiles arrive, the
 * reader's callback fills per-channel tables of pointers into the fragments, which OpenEXR then
 * reads in place. With two buffered rows a loader thread fills one grid row while the other is
 * written; readyRows, changed by interlocked calls, and two events keep the threads in step.
 */
#include "shademap/klstconvert.h"

#include <ImfBoxAttribute.h>
#include <ImfChannelList.h>
#include <ImfDeepFrameBuffer.h>
#include <ImfDeepScanLineOutputFile.h>
#include <ImfDoubleAttribute.h>
#include <ImfFloatAttribute.h>
#include <ImfHeader.h>
#include <ImfIntAttribute.h>
#include <ImfMatrixAttribute.h>
#include <ImfPartType.h>
#include <ImfStringAttribute.h>
#include <ImfThreading.h>
#include <ImfVecAttribute.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include "kutils/atomics.h"
#include "kutils/locks.h"
#include "kutils/replacingfile.h"

using KUtils::ErrorCode;

namespace {
// The row buffers any file may have, and the bytes more for each byte of
// it: a tile's fragment counts deflate to no less than a 512th (zlib's
// ceiling is about 1 to 1032; 4-byte counts plus the pointers the
// converter keeps per pixel).
constexpr std::int64_t kRowBufferFloor = std::int64_t(16) << 20;
constexpr std::int64_t kRowBytesPerFileByte = 512;
}  // namespace

namespace ShmapExr {
namespace {
// A square matrix attribute from N x N values in row order, converted to the
// matrix's element type.
template <class Matrix, int N, class T>
int addSquare(Imf::Header& header, const char* name, const T* v) {
  Matrix m;
  // For N = 3, i / 3 is the row and i % 3 the column, so v[5] lands in m[1][2].
  for (int i = 0; i < N * N; ++i) m[i / N][i % N] = v[i];
  header.insert(name, Imf::TypedAttribute<Matrix>(m));
  return 1;
}
}  // namespace

int addText(Imf::Header& header, const char* name, const char* text, std::size_t length) {
  // The value need not end in a NUL: the copy stops at the first one or at length, whichever comes
  // first.
  std::size_t n = 0;
  while (n < length && text[n]) ++n;
  header.insert(name, Imf::StringAttribute(std::string(text, n)));
  return 1;
}

// The count picks the attribute type: a single value, a vector of 2 or 3, a box as min x, min y,
// max x, max y, or a square matrix. Another count adds nothing and returns 0. Integer matrices
// become double ones, which hold every 32-bit integer exactly.
int addInts(Imf::Header& header, const char* name, const std::int32_t* v, int count) {
  switch (count) {
    case 1: header.insert(name, Imf::IntAttribute(v[0])); return 1;
    case 2: header.insert(name, Imf::V2iAttribute(Imath::V2i(v[0], v[1]))); return 1;
    case 3: header.insert(name, Imf::V3iAttribute(Imath::V3i(v[0], v[1], v[2]))); return 1;
    case 4:
      header.insert(name, Imf::Box2iAttribute(Imath::Box2i(Imath::V2i(v[0], v[1]), Imath::V2i(v[2], v[3]))));
      return 1;
    case 9: return addSquare<Imath::M33d, 3>(header, name, v);
    case 16: return addSquare<Imath::M44d, 4>(header, name, v);
    default: return 0;
  }
}

int addFloats(Imf::Header& header, const char* name, const float* v, int count) {
  switch (count) {
    case 1: header.insert(name, Imf::FloatAttribute(v[0])); return 1;
    case 2: header.insert(name, Imf::V2fAttribute(Imath::V2f(v[0], v[1]))); return 1;
    case 3: header.insert(name, Imf::V3fAttribute(Imath::V3f(v[0], v[1], v[2]))); return 1;
    case 4:
      header.insert(name, Imf::Box2fAttribute(Imath::Box2f(Imath::V2f(v[0], v[1]), Imath::V2f(v[2], v[3]))));
      return 1;
    case 9: return addSquare<Imath::M33f, 3>(header, name, v);
    case 16: return addSquare<Imath::M44f, 4>(header, name, v);
    default: return 0;
  }
}

int addDoubles(Imf::Header& header, const char* name, const double* v, int count) {
  switch (count) {
    case 1: header.insert(name, Imf::DoubleAttribute(v[0])); return 1;
    case 2: header.insert(name, Imf::V2dAttribute(Imath::V2d(v[0], v[1]))); return 1;
    case 3: header.insert(name, Imf::V3dAttribute(Imath::V3d(v[0], v[1], v[2]))); return 1;
    case 4:
      // OpenEXR's standard attributes include no box of doubles, so the four values are narrowed
      // to float.
      header.insert(name,
                    Imf::Box2fAttribute(Imath::Box2f(Imath::V2f(static_cast<float>(v[0]), static_cast<float>(v[1])),
                                                     Imath::V2f(static_cast<float>(v[2]), static_cast<float>(v[3])))));
      return 1;
    case 9: return addSquare<Imath::M33d, 3>(header, name, v);
    case 16: return addSquare<Imath::M44d, 4>(header, name, v);
    default: return 0;
  }
}

// Turns one metadata entry into a header attribute; returns 1 if it added one, and 0 for an empty
// key, an unhandled type, too few bytes or a count that fits no attribute. The element count comes
// from the byte length with the remainder ignored: a type 2 entry of 14 bytes holds 3 integers and
// becomes a V3i.
int addMetaAttribute(Imf::Header& header, const ShmapMetaInfo& e) {
  if (!e.key || !e.key[0]) return 0;
  std::vector<unsigned char> bytes(e.value, e.value + e.length);
  auto ints = [&](int n) {
    std::vector<std::int32_t> v(n);
    if (n) std::memcpy(v.data(), bytes.data(), static_cast<std::size_t>(n) * 4);
    return v;
  };
  switch (e.type) {
    case 0: return addText(header, e.key, reinterpret_cast<const char*>(e.value), e.length);
    case 1:
      if (e.length < 4) return 0;
      // The temporary vector lives to the end of the full expression, so its data stays valid
      // throughout the call.
      return addInts(header, e.key, ints(1).data(), 1);
    case 2: return addInts(header, e.key, ints(static_cast<int>(e.length / 4)).data(), static_cast<int>(e.length / 4));
    case 3:
    case 4: {
      const int n = e.type == 3 ? (e.length >= 4 ? 1 : 0) : static_cast<int>(e.length / 4);
      std::vector<float> v(n);
      if (n) std::memcpy(v.data(), bytes.data(), static_cast<std::size_t>(n) * 4);
      return n ? addFloats(header, e.key, v.data(), n) : 0;
    }
    case 5:
    case 6: {
      const int n = e.type == 5 ? (e.length >= 8 ? 1 : 0) : static_cast<int>(e.length / 8);
      std::vector<double> v(n);
      if (n) std::memcpy(v.data(), bytes.data(), static_cast<std::size_t>(n) * 8);
      return n ? addDoubles(header, e.key, v.data(), n) : 0;
    }
    default: return 0;
  }
}

}  // namespace ShmapExr

// The conversion's error chain: the loader thread and the converter add to
// it at once.
struct KlstConvert::Chain {
  ErrorCode chain;
  KUtils::CriticalSection lock;
  void add(const char* source, int code, const char* format, ...) __attribute__((format(printf, 4, 5))) {
    va_list args;
    va_start(args, format);
    KUtils::CriticalSectionLock guard(lock);
    chain.addErrorV(source, code, format, args);
    va_end(args);
  }
  // Adds the entries of other from the last one back to its head, under one lock so that the other
  // thread's errors cannot fall between them. The "%s" keeps a percent sign in a message from
  // being read as a format.
  void take(const ErrorCode& other) {
    std::vector<const KUtils::ErrorChain*> entries;
    for (const KUtils::ErrorChain* e = other.getHead(); e; e = e->next) entries.push_back(e);
    KUtils::CriticalSectionLock guard(lock);
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
      chain.addError((*it)->source, (*it)->code, "%s", (*it)->message);
  }
  // Tests for an entry, not for a nonzero code, so that an entry of code 0 stops the conversion as
  // well.
  bool failed() {
    KUtils::CriticalSectionLock guard(lock);
    return chain.getHead() != nullptr;
  }
};

KlstConvert::KlstConvert() = default;

KlstConvert::~KlstConvert() {
  release();
  converterEvent.close();
  loaderEvent.close();
}

// With entriesTotal at 0, tileLoaded ignores tiles until klst2scanlineexr has sized the tables
// again.
void KlstConvert::release() {
  exrChannels.clear();
  pointers.clear();
  entriesPerRow = entriesTotal = 0;
  reader.release();
}

// Lists one EXR channel per component, with its byte offset in a fragment and its pixel type as
// numbered by Imf::PixelType: 0 UINT, 1 HALF, 2 FLOAT. The byte size decides between half and
// float, and a channel whose size fits neither is left out. tileLoaded and writeRow index the
// pointer tables in the order of this list, so the tables must be filled anew after it changes.
void KlstConvert::buildChannels() {
  std::vector<ExrChannel> out;
  int depthChannels = 0;
  bool rgb = false;
  for (int i = 0; i < reader.channelCount; ++i) {
    const ShmapChannelInfo& c = reader.channels[i];
    if (!c.usable || c.alias == 17394 || c.name.empty()) continue;
    auto add = [&](const std::string& name, int type) { out.push_back({name, type, c.offset}); };
    auto addComponents = [&](const char* const* suffixes, int n, int halfSize, int floatSize, bool plainNames) {
      if (c.size != halfSize && c.size != floatSize) return;
      const int type = c.size == halfSize ? 1 : 2;
      const int step = type == 1 ? 2 : 4;
      // A float colour at offset 8 gives components at 8, 12 and 16, a half one at 8, 10 and 12.
      for (int k = 0; k < n; ++k) {
        char name[600];
        if (plainNames)
          std::snprintf(name, sizeof(name), "%s%s", "", suffixes[k]);
        else
          std::snprintf(name, sizeof(name), "%s%s", c.name.c_str(), suffixes[k]);
        out.push_back({name, type, c.offset + k * step});
      }
    };
    switch (c.type) {
      case 1:
        if (c.size == 2 || c.size == 4) {
          std::string name = c.name;
          if (c.alias == 138) {
            // Z and ZBack are the names OpenEXR gives the front and back depth of a deep sample; a
            // third depth channel and later ones keep their own names.
            if (depthChannels == 0) name = "Z";
            if (depthChannels == 1) name = "ZBack";
            ++depthChannels;
          }
          add(name, c.size == 2 ? 1 : 2);
        }
        break;
      case 2: {
        if (c.alias == 2 && c.name == "Alpha") break;
        // Just the first colour with alias 1 gets the bare names R, G and B. EXR channel names are
        // unique within a header, so a further one takes its own name as a prefix, as in name.red.
        if (c.alias == 1 && !rgb && (c.size == 6 || c.size == 12)) {
          static const char* const plain[] = {"R", "G", "B"};
          rgb = true;
          addComponents(plain, 3, 6, 12, true);
        } else {
          static const char* const colour[] = {".red", ".green", ".blue"};
          addComponents(colour, 3, 6, 12, false);
        }
        break;
      }
      case 3: {
        static const char* const xy[] = {".X", ".Y"};
        addComponents(xy, 2, 4, 8, false);
        break;
      }
      case 4:
        if (c.size == 4) add(c.name, 0);
        break;
      case 5: {
        static const char* const xyz[] = {".X", ".Y", ".Z"};
        addComponents(xyz, 3, 6, 12, false);
        break;
      }
      case 6: {
        static const char* const rgba[] = {".red", ".green", ".blue", ".alpha"};
        addComponents(rgba, 4, 8, 16, false);
        break;
      }
      default: break;
    }
  }
  exrChannels.swap(out);
}

// Called for a loaded tile, with the grid entry of its top left pixel. For each pixel and channel
// it stores the address of that channel in the pixel's first fragment, or null for a pixel without
// fragments. With a grid 128 wide and gridIndex 64, pixel 2 of row 1 is entry 64 + 128 + 2 = 194.
// Nothing is stored while the tables do not match the channel list.
void KlstConvert::tileLoaded(int gridIndex) {
  if (pointers.size() != exrChannels.size() || entriesTotal == 0) return;
  const int G = reader.gridWidth;
  for (int row = 0; row < reader.tileHeight; ++row)
    for (int x = 0; x < reader.tileWidth; ++x) {
      const std::size_t i = static_cast<std::size_t>(gridIndex) + static_cast<std::size_t>(row) * G + x;
      if (i >= entriesTotal || i >= reader.fragmentGrid.size()) continue;
      const unsigned char* first = reader.fragmentGrid[i];
      for (std::size_t c = 0; c < exrChannels.size(); ++c)
        pointers[c][i] = first ? first + exrChannels[c].offset : nullptr;
    }
}

// The loader: tile rows into alternate grid rows, never more than two ahead.
void KlstConvert::run(void* data) {
  // readyRows holds the rows loaded and not yet written, 0 to 2 while both threads run. At 1 the
  // converter may still be reading that row, but the other grid row is free; at 2 both are taken
  // and the loader waits. A negative value means that the converter has subtracted 100 and wants
  // the loader to stop.
  Chain& chain = *static_cast<Chain*>(data);
  for (int i = 0; i < reader.tilesDown; ++i) {
    bool stop = false;
    while (KUtils::interlockedLoad32(&readyRows) > 1) loaderEvent.wait(5);
    if (KUtils::interlockedLoad32(&readyRows) < 0) stop = true;
    if (stop) break;
    const int rect[4] = {0, i, reader.tilesAcross, 1};
    ErrorCode e = reader.loadTiles(rect, 0, i % 2, i % 2, true);
    if (e.getHead()) chain.take(e);
    if (chain.failed()) break;
    KUtils::interlockedIncrement32(&readyRows);
    converterEvent.set();
  }
  // The count is the loader's last touch of this object: once it leaves the
  // handshake's range the converter may return and destroy the events, so
  // the signal goes first and the converter's waits are bounded.
  const int last = chain.failed() ? -10 : 10;
  converterEvent.set();
  // Adding 10 keeps the state positive, so the converter still writes the one or two rows that
  // wait (11 or 12). Subtracting 10 turns it negative at once, and the waiting rows are given up.
  KUtils::interlockedExchangeAdd32(&readyRows, last);
}

void KlstConvert::writeRow(void* filePointer, int r, int b, Chain& chain) {
  Imf::DeepScanLineOutputFile& file = *static_cast<Imf::DeepScanLineOutputFile*>(filePointer);
  const std::int64_t G = reader.gridWidth, T = reader.tileHeight;
  const std::int64_t xmin = reader.dataWindow[0], ymin = reader.dataWindow[1];
  // Pixel (x, y) of tile row r lands in grid tile row b.
  const std::int64_t originEntries = (ymin + (r - b) * T) * G + xmin;
  // OpenEXR finds a pixel at base + y * yStride + x * xStride with absolute coordinates, so the
  // base is moved back by the origin. With the data window at (10, 20), G = 128, T = 64, r = 3 and
  // b = 1, the origin is 148 * 128 + 10 = 18954; pixel (10, 212), the row's first, is 27146 -
  // 18954 = 8192, the start of grid row 1. The base can lie outside the buffer, hence integer
  // instead of pointer arithmetic.
  auto origin = [&](const void* base, std::size_t elementSize) {
    return reinterpret_cast<char*>(reinterpret_cast<std::intptr_t>(base) -
                                   static_cast<std::intptr_t>(originEntries * static_cast<std::int64_t>(elementSize)));
  };
  Imf::DeepFrameBuffer fb;
  fb.insertSampleCountSlice(
      Imf::Slice(Imf::UINT, origin(reader.countGrid.data(), 4), 4, static_cast<std::size_t>(4 * G)));
  // A table entry leads to the pixel's first sample; the next ones follow fragmentSize bytes
  // apart, because a fragment keeps all its channels together.
  for (std::size_t c = 0; c < exrChannels.size(); ++c)
    fb.insert(
        exrChannels[c].name.c_str(),
        Imf::DeepSlice(static_cast<Imf::PixelType>(exrChannels[c].pixelType), origin(pointers[c].data(), sizeof(void*)),
                       sizeof(void*), static_cast<std::size_t>(sizeof(void*) * G), reader.fragmentSize, 1, 1, 0.0));
  file.setFrameBuffer(fb);
  // The last row of tiles may reach below the data window: with height 150 and tiles of 64 lines,
  // row 2 writes 150 - 128 = 22 lines. writePixels goes on where the previous call ended, so rows
  // must be written in order.
  const std::int64_t left = reader.dataWindow[3] - static_cast<std::int64_t>(r) * T;
  file.writePixels(static_cast<int>(left < T ? left : T));
  (void)chain;
}

ErrorCode KlstConvert::klst2scanlineexr(ErrorCode& errorOut, const char* sourcePath, const char* targetPath,
                                        KUtils::ThreadManager* threadManager, KUtils::ProgressCallback* progress,
                                        int sortMode, int compression, int loadMode, int threadCount) {
  static const char* kSource = "KlstConvert::klst2scanlineexr";
  Chain chain;
  if (threadCount <= 0) threadCount = KUtils::getNumProcessors();
  if (threadCount <= 0) threadCount = 1;
  reader.setTileCallback(this);
  // Mode 1 gives 2, mode 2 gives 3 and any other mode 1. Read as the bits of ShmapFragmentSorter,
  // these are "RA", "GA", "BA" alone, both sets, and "A" alone.
  const int sortFlags = sortMode == 1 ? 2 : (sortMode == 2 ? 3 : 1);
  ErrorCode opened = reader.open(sourcePath, sortFlags, threadManager, threadCount);
  if (opened.getHead()) {
    reader.close();
    if (progress) progress->error(opened);
    errorOut = opened;
    return opened;
  }
  // The second grid row serves the loader thread, which has nothing to load ahead when there is a
  // single row of tiles.
  bufferedRows = (loadMode == 2 && reader.state == 1 && reader.tilesDown > 1) ? 2 : 1;
  buildChannels();
  if (reader.state == 1) {
    // The buffers of a row of tiles follow the header's sizes, which a file
    // may claim at will: they are bounded by the bytes the file holds
    // (a row of empty tiles costs the file 8 bytes a tile), the second
    // buffered row given up before the file is refused.
    const std::int64_t perPixel = static_cast<std::int64_t>(sizeof(std::int32_t) + sizeof(unsigned char*) +
                                                            sizeof(const unsigned char*) * exrChannels.size());
    // With 8-byte pointers and 5 channels a pixel takes 4 + 8 + 40 = 52 bytes, so 64 tiles of
    // 64x64 need 13631488 bytes. A file of 10000 bytes has a budget of 16777216 + 5120000 =
    // 21897216: two rows are too many, one is accepted.
    const std::int64_t rowBytes =
        static_cast<std::int64_t>(reader.tilesAcross) * reader.tileWidth * reader.tileHeight * perPixel;
    const std::int64_t fileBytes = reader.openFileSize();
    const std::int64_t budget = kRowBufferFloor + fileBytes * kRowBytesPerFileByte;
    if (bufferedRows == 2 && 2 * rowBytes > budget) bufferedRows = 1;
    if (rowBytes > budget) {
      reader.close();
      chain.add(kSource, -1,
                "%s: a row of %d tiles of %dx%d pixels needs %lld MB, more than a file of %lld bytes can describe",
                sourcePath, reader.tilesAcross, reader.tileWidth, reader.tileHeight,
                static_cast<long long>(rowBytes >> 20), static_cast<long long>(fileBytes));
      if (progress) progress->error(chain.chain);
      errorOut = chain.chain;
      return chain.chain;
    }
  }
  if (reader.state == 1) {
    reader.setThreadSlots(bufferedRows);
    reader.allocateTileGrid(reader.tilesAcross, bufferedRows, false);
  }
  // 0, 1 and 2 are OpenEXR's NO_COMPRESSION, RLE and ZIPS, which deep scan lines can use.
  if (compression < 0 || compression > 2) {
    if (progress)
      progress->warning("Invalid deep EXR compression method (%d) specified, falling back to ZIPS compression.",
                        compression);
    compression = 2;
  }
  const int* dw = reader.dataWindow;
  const int* sw = reader.displayWindow;
  // The reader's windows hold x, y, width and height, while a Box2i includes its max corner: x =
  // 10 with width 100 ends at 109.
  Imath::Box2i dataWindow(Imath::V2i(dw[0], dw[1]), Imath::V2i(dw[0] + dw[2] - 1, dw[1] + dw[3] - 1));
  // A display window without extent (the reader lets one pass) is the data
  // window.
  Imath::Box2i displayWindow = dataWindow;
  if (sw[2] > 0 && sw[3] > 0)
    displayWindow = Imath::Box2i(Imath::V2i(sw[0], sw[1]), Imath::V2i(sw[0] + sw[2] - 1, sw[1] + sw[3] - 1));
  // A NaN fails the first comparison and an infinity the second, so either gives 1.
  const float aspect = reader.pixelAspect > 0.0f && reader.pixelAspect < 1e30f ? reader.pixelAspect : 1.0f;
  KUtils::ReplacingFile out;
  std::unique_ptr<Imf::DeepScanLineOutputFile> file;
  bool written = false;
  try {
    Imf::Header header(displayWindow, dataWindow, aspect, Imath::V2f(0.0f, 0.0f), 1.0f, Imf::INCREASING_Y,
                       static_cast<Imf::Compression>(compression));
    header.setType(Imf::DEEPSCANLINE);
    for (const ExrChannel& c : exrChannels)
      header.channels().insert(c.name.c_str(), Imf::Channel(static_cast<Imf::PixelType>(c.pixelType), 1, 1, false));
    for (const ShmapMetaInfo* m = reader.nextMetaInfo(nullptr); m; m = reader.nextMetaInfo(m)) {
      // Caught entry by entry, so that one rejected attribute does not end the conversion.
      try {
        ShmapExr::addMetaAttribute(header, *m);
      } catch (const std::exception&) {
        // A key that clashes with a structural attribute of another type.
      }
    }
    if (progress) {
      progress->beginProgress();
      progress->setText("Writing EXR ...");
      progress->setTotal(reader.tilesDown);
    }
    if (!out.create(targetPath ? targetPath : "")) {
      chain.add(kSource, -1, "write error: %s", "cannot create the output file");
    } else {
      // Just the temporary name is needed from here on, as OpenEXR opens the file itself by its
      // path.
      const int fd = out.takeDescriptor();
      if (fd >= 0) ::close(fd);
      file.reset(new Imf::DeepScanLineOutputFile(out.temporaryPath().c_str(), header, Imf::globalThreadCount()));
      const std::size_t rowEntries = static_cast<std::size_t>(reader.gridWidth) * reader.tileHeight;
      const std::size_t total = rowEntries * bufferedRows;
      // The tables need their final size before the loader starts, since tileLoaded writes into
      // them from then on and drops tiles when the sizes disagree. Tables of the right size from
      // an earlier run are used again.
      if (entriesTotal != total || pointers.size() != exrChannels.size()) {
        pointers.assign(exrChannels.size(), std::vector<const unsigned char*>(total, nullptr));
      }
      entriesPerRow = rowEntries;
      entriesTotal = total;
      // Signals and a count left over from an earlier run would upset the handshake, so they are
      // cleared before the thread starts.
      converterEvent.reset();
      loaderEvent.reset();
      KUtils::interlockedExchange32(&readyRows, 0);
      bool loader = false;
      if (bufferedRows == 2) {
        KUtils::ThreadManager* tm = threadManager;
        loader = tm && tm->runThread(this, &chain) == 0;
        // Without a thread the loop below loads each row itself, into grid row 0. The tables keep
        // their two-row size, and entriesTotal limits the part in use.
        if (!loader) {
          bufferedRows = 1;
          reader.setThreadSlots(1);
          reader.allocateTileGrid(reader.tilesAcross, 1, false);
          entriesTotal = rowEntries;
        }
      }
      int r = 0;
      for (; r < reader.tilesDown; ++r) {
        if (progress && progress->queryAbort()) {
          progress->info("EXR write canceled.");
          chain.add(kSource, 0, "EXR write canceled");
          break;
        }
        // 0 means that no row is ready yet, a positive value that at least one is, and a negative
        // one that loading has failed.
        int rowState = 0;
        if (loader) {
          while ((rowState = KUtils::interlockedLoad32(&readyRows)) == 0) converterEvent.wait(5);
        } else {
          const int rect[4] = {0, r, reader.tilesAcross, 1};
          ErrorCode e = reader.loadTiles(rect, 0, 0, 0, true);
          if (e.getHead()) chain.take(e);
          rowState = e.getHead() ? -1 : 1;
        }
        if (rowState <= 0) {
          if (!chain.failed()) chain.add(kSource, 0, "Unknown error has occured (%i)", rowState);
          break;
        }
        // The loader may have added an error while an earlier row still counts as ready.
        if (chain.failed()) break;
        try {
          writeRow(file.get(), r, loader ? r % 2 : 0, chain);
        } catch (const std::exception& e) {
          chain.add(kSource, -1, "write error: %s", e.what());
          break;
        }
        if (loader) {
          // This must follow writeRow: the decrement hands the grid row back to the loader, which
          // then overwrites it.
          KUtils::interlockedDecrement32(&readyRows);
          loaderEvent.set();
        }
        if (progress) progress->setProgress(r + 1);
      }
      if (loader) {
        // The -100 tells the loader to stop at its next check. With 100 added back, 0 to 2 means
        // that it is still running, while its final +10 or -10 takes the value out of that range.
        // Setting loaderEvent on each turn wakes a loader that waits for a free row. Leaving
        // before this would let chain, which the loader uses, go out of scope under it.
        KUtils::interlockedExchangeAdd32(&readyRows, -100);
        for (;;) {
          const int v = KUtils::interlockedLoad32(&readyRows) + 100;
          if (v < 0 || v > 2) break;
          loaderEvent.set();
          converterEvent.wait(5);
        }
      }
      // A break leaves r short of tilesDown, so a run that stopped early does not count as
      // written.
      written = !chain.failed() && r == reader.tilesDown;
    }
  } catch (const std::exception& e) {
    chain.add(kSource, -1, "write error: %s", e.what());
  }
  // The loader has ended by now (the handshake above), whatever went wrong.
  file.reset();
  // The EXR object is destroyed before this point because its destructor completes the line offset
  // table; a commit ahead of that would put an unfinished file in place.
  if (written) {
    if (!out.commit()) chain.add(kSource, -1, "write error: %s", "cannot put the output file in place");
  } else {
    out.abandon();
  }
  if (progress) {
    // A chain whose code is 0, the code a cancel is added with, ends the progress without an error
    // report.
    if (chain.failed() && chain.chain.getCode() != 0) progress->error(chain.chain);
    progress->endProgress();
  }
  reader.close();
  for (ExrChannel& c : exrChannels) c.name.shrink_to_fit();
  errorOut = chain.chain;
  return chain.chain;
}
