/*
 * Writes the fragments of a render to a tiled shade-map file while they pass on to the normal
 * output. beginFrame opens a temporary file and declares its channels, regionStart begins a tile
 * for a slot, and the Plug around each output region records the fragments before forwarding them.
 * On a render server the Plug also appends the finished tile to the region's bytes, and the Plug
 * on the master cuts it off again and writes it to its own file. endFrame adds the camera data,
 * closes the file and commits it or converts it to EXR. setup has to come before beginFrame.
 */
#include "stereocamera/shademapexport.h"

#include <ImfThreading.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include <unistd.h>

#include "kalo/core.h"
#include "kalo/fragment.h"
#include "kalo/ids.h"
#include "kalo/regionchannelcallback.h"
#include "kutils/progress.h"
#include "kutils/replacingfile.h"

namespace KaloStereo {

using namespace KUtils;

namespace {

// Read byte by byte because the trailer sits at the end of a buffer of any length, so its address
// need not be aligned.
std::uint32_t loadU32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
// Copies the bit pattern, so a stored -1 (all bits set) comes back as -1.
std::int32_t loadI32(const unsigned char* p) {
  const std::uint32_t u = loadU32(p);
  std::int32_t v;
  std::memcpy(&v, &u, 4);
  return v;
}
void storeU32(unsigned char* p, std::uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void storeI32(unsigned char* p, std::int32_t v) {
  std::uint32_t u;
  std::memcpy(&u, &v, 4);
  storeU32(p, u);
}

bool endsWithExr(const std::string& name) {
  if (name.size() < 4) return false;
  const char* e = name.c_str() + name.size() - 4;
  // Setting bit 0x20 turns an ASCII capital into its small letter, so ".EXR" and ".Exr" match too.
  return e[0] == '.' && (e[1] | 0x20) == 'e' && (e[2] | 0x20) == 'x' && (e[3] | 0x20) == 'r';
}

// Bytes a value of the type takes in the file; 16-bit colours halve the
// float colours.
int storedSize(int type, bool halves) {
  // A 16-bit value takes 2 bytes, so a three-part colour shrinks from 12 to 6. Vectors keep full
  // floats in both cases, and a type not listed takes no space.
  switch (type) {
    case kChannelTypeFloat:
    case kChannelTypeInt: return 4;
    case kChannelTypeFloat2: return 8;
    case kChannelTypeColor: return halves ? 6 : 12;
    case kChannelTypeVector: return 12;
    case kChannelTypeAColor: return halves ? 8 : 16;
    default: return 0;
  }
}

}  // namespace

// Channels with these aliases are left out of the extra channels. 138 and 17394 are also the
// aliases beginFrame gives to its own depth range and filter channels.
bool neverExported(int alias) {
  static const int never[] = {100, 113, 114, 117, 122, 123, 124, 125, 126, 131, 138, 17394};
  return std::find(std::begin(never), std::end(never), alias) != std::end(never);
}

ShadeMapExport::ShadeMapExport() = default;
ShadeMapExport::~ShadeMapExport() { reset(); }

// The sequence and the source are borrowed and must outlive their use here; reset does not clear
// them.
void ShadeMapExport::setup(KaloSequenceData* sequence, ShadeMapSource* src, int realColorIndex) {
  seq = sequence;
  source = src;
  realColor = realColorIndex;
}

// A negative index means the channel is absent: storeFragments then writes a depth range of 0 or a
// filter of 1.
void ShadeMapExport::setDeepChannels(int depthIndex, int weightIndex) {
  depthChannel = depthIndex;
  weightChannel = weightIndex;
}

void ShadeMapExport::reset() {
  extras.clear();
  extras.shrink_to_fit();
  if (writer.isOpen()) writer.close();
  writer.release();
  converter.release();
  file.abandon();
  temporary.clear();
  opened = false;
}

void ShadeMapExport::log(int level, const char* text, const char* arg) {
  ProgressCallback* l = seq ? seq->log : nullptr;
  if (!l) return;
  // Text without an argument goes through "%s", so a percent sign in it is not taken for a format.
  if (arg)
    l->message(0, level, text, arg);
  else
    l->message(0, level, "%s", text);
}

// Clears what an earlier frame left behind first, so a frame that never reached endFrame leaves no
// open writer or temporary for this one.
void ShadeMapExport::beginFrame(KaloFrameData& frame) {
  opened = false;
  toExr = false;
  extras.clear();
  target.clear();
  if (writer.isOpen()) writer.close();
  file.abandon();
  temporary.clear();
  KaloRenderChannelRegistry* list = seq ? seq->channels : nullptr;
  const int listCount = list ? list->getChannelCount() : 0;
  // Only the registry index is kept for now; the file channel is filled in at the end, once the
  // writer is open.
  for (int i = 0; i < listCount; i++)
    if (RegionChannelCallback* cb = list->getChannel(i))
      if (!neverExported(cb->getAlias())) extras.push_back({i, nullptr});
  const int n = int(extras.size());
  deep = source ? source->getDeepOutput() : 0;
  if (!source || !source->getShadeMapPath(frame.frameNumber, target)) target.clear();
  toExr = endsWithExr(target);
  if (toExr && !deep) log(levelError, "EXR could be saved in deep mode only\n");

  // A new file beside the target, never one of another name that exists
  // (an EXR target is converted from a tiled file beside it; a tiled
  // target takes the temporary's place once it is whole).
  if (!target.empty()) {
    std::string base = target;
    if (toExr) base = target.substr(0, target.size() - 4) + ".klst";
    if (file.create(base.c_str())) {
      // The writer opens the file by its path, so the stream used to create it is closed first.
      file.closeStream();
      temporary = file.temporaryPath();
    }
  }

  const int W = frame.width, H = frame.height;
  // Held as x, y, width, height. Margins of 100 left and right and 50 top and bottom in a 640 x
  // 480 frame give 100, 50, 440, 380. Margins meant for another image size are ignored.
  int dataWindow[4] = {0, 0, W, H};
  const KaloFrameData::Region& r = frame.region;
  if (r.forWidth == W && r.forHeight == H && (r.left || r.right || r.top || r.bottom)) {
    dataWindow[0] = r.left;
    dataWindow[1] = r.top;
    dataWindow[2] = W - r.left - r.right;
    dataWindow[3] = H - r.top - r.bottom;
  }
  const int displayWindow[4] = {0, 0, W, H};
  // One tile a bucket: the tiles take the edge the core's buckets have.
  const int tile = seq && seq->core ? KaloImageSampler::bucketEdge(seq->core->bucketSize) : 32;
  const int threads = seq && seq->numThreads > 0 ? seq->numThreads : 1;
  // One rectangle a render thread, found by slot; regionStart ignores slots outside this range.
  slotRegions.assign(std::size_t(threads), RegionRect{0, 0, 0, 0, 0, 0});
  const int compression = source && source->getKlstCompression() ? 3 : 0;
  // The channel count has to match the addChannel calls below: 6 basic ones, 4 more for a deep or
  // EXR target, and the extras. With two extras that makes 8 or 12. An empty temporary path fails
  // before the writer is asked.
  if (temporary.empty() || writer.open(temporary.c_str(), dataWindow, displayWindow, tile, tile, 1.0f,
                                       (deep || toExr ? 10 : 6) + n, compression, threads, serverFlag != 0) != 0) {
    // Saved at once, because later calls may change errno; when nothing set it, a general
    // input/output error is reported.
    const int e = errno;
    log(levelError, "Could not save shademap %s\n", ("\"" + target + "\": " + std::strerror(e ? e : EIO)).c_str());
    file.abandon();
    temporary.clear();
    return;
  }
  opened = true;
  const bool halves = !(source && source->getFloatOutput());
  const int C = halves ? 6 : 12;
  color = writer.addChannel("COLOR", 1, 2, C);
  alpha = writer.addChannel("ALPHA", 2, 2, C);
  transparency = writer.addChannel("TRANSPARENCY", 3, 2, C);
  fourth = writer.addChannel("", 8, 2, C);
  zDepth = writer.addChannel("ZDepth", 5, 1, 4);
  renderId = writer.addChannel("RenderID", 6, 4, 4);
  // Null marks the deep channels as absent, which storeFragments tests before it fills them.
  deepMin = deepMax = weight = filter = nullptr;
  // A deep image is sorted by the depth ranges: an EXR target of a render
  // without deep output takes each surface's depth as its range, its whole
  // weight as its coverage.
  if (deep || toExr) {
    deepMin = writer.addChannel("DEEP_MIN", 138, 1, 4);
    deepMax = writer.addChannel("DEEP_MAX", 138, 1, 4);
    weight = writer.addChannel("WEIGHT", 10, 1, 4);
    filter = writer.addChannel("FILTER", 17394, 2, C);
  }
  for (Extra& e : extras) {
    RegionChannelCallback* cb = list->getChannel(e.index);
    e.out = writer.addChannel(cb->getName(), cb->getAlias(), cb->getType(), storedSize(cb->getType(), halves));
  }
}

// The rectangle is kept even when no file is open, since getBuffer puts it in the trailer.
void ShadeMapExport::regionStart(const RegionRect& rect, int slot) {
  if (slot >= 0 && std::size_t(slot) < slotRegions.size()) slotRegions[std::size_t(slot)] = rect;
  if (opened) writer.beginTile(slot, rect.x0, rect.y0);
}

OutputRegion* ShadeMapExport::newOutputRegion(OutputRegion& inner, int slot) { return new Plug(*this, inner, slot); }

// The cast holds only for regions made by newOutputRegion, which hands out heap-allocated Plugs.
void ShadeMapExport::releaseOutputRegion(OutputRegion* region, int) { delete static_cast<Plug*>(region); }

// Goes over the list twice: once to count the surfaces worth storing, so the writer can allocate
// their records in one piece, and once to fill them. Whatever happens to the file, the list then
// goes to the inner region.
void ShadeMapExport::Plug::storeFragments(int x, int y, FragmentList* list) {
  ShadeMapExport& o = owner;
  if (o.opened && list) {
    int count = 0;
    for (Fragment* f = list->first; f; f = f->next) {
      float w = 0.0f;
      f->getValue(kAliasWeight, &w);
      // The surfaces written below, so that every record allocated is filled.
      if (w > 1e-6f && f->getID() >= 0) count++;
    }
    unsigned char* storage = count > 0 ? o.writer.allocFragments(slot, x, y, count) : nullptr;
    int written = 0;
    if (storage) {
      const int stride = o.writer.fragmentSize;
      for (Fragment* f = list->first; f && written < count; f = f->next) {
        float w = 0.0f;
        f->getValue(kAliasWeight, &w);
        // Has to be the same test as in the counting loop, or records would stay unfilled. Written
        // as a negation, it also drops a weight that is not a number.
        if (f->getID() < 0 || !(w > 1e-6f)) continue;
        unsigned char* at = storage + std::size_t(written) * std::size_t(stride);
        // Undoes the weighting of the fragment's values: a depth of 50 at weight 0.25 is stored as
        // 200.
        const float k = float(1.0 / double(w));
        float v[4] = {0, 0, 0, 0};
        float depth = 0.0f;
        f->getValue(kAliasDepth, &depth);
        // The renderer's depth is already the distance in front of the
        // camera along its view (positive), what ZDepth holds.
        o.zDepth->setFloat(at + o.zDepth->offset, depth * k);
        // The separate colour channel given to setup is used only without deep output; a negative
        // index falls back to the fragment's own colour.
        if (o.deep || o.realColor < 0)
          f->getValue(kAliasColor, v);
        else
          f->getValueByIndex(o.realColor, v);
        o.color->setScaled(k, v, at + o.color->offset);
        if (o.deepMin && !o.deep) {
          const float one[3] = {1.0f, 1.0f, 1.0f};
          o.weight->setFloat(at + o.weight->offset, w);
          o.deepMin->setFloat(at + o.deepMin->offset, depth * k);
          o.deepMax->setFloat(at + o.deepMax->offset, depth * k);
          o.filter->setColor(at + o.filter->offset, one);
        } else if (o.deep) {
          o.weight->setFloat(at + o.weight->offset, w);
          float range[3] = {0, 0, 0};
          // The range is stored as it was read, not divided by the weight like the other values:
          // the second component is the near end, the third the far end.
          if (o.depthChannel >= 0) f->getValueByIndex(o.depthChannel, range);
          o.deepMin->setFloat(at + o.deepMin->offset, range[1]);
          o.deepMax->setFloat(at + o.deepMax->offset, range[2]);
          float fc[3] = {1.0f, 1.0f, 1.0f};
          if (o.weightChannel >= 0) f->getValueByIndex(o.weightChannel, fc);
          o.filter->setColor(at + o.filter->offset, fc);
        }
        f->getValue(kAliasTransparency, v);
        o.transparency->setScaled(k, v, at + o.transparency->offset);
        f->getValue(kAliasAlpha, v);
        o.alpha->setScaled(k, v, at + o.alpha->offset);
        f->getValue(kAliasAlphaTransparency, v);
        o.fourth->setScaled(k, v, at + o.fourth->offset);
        // Stays -1 when the fragment supplies no id.
        std::int32_t id = -1;
        f->getValue(kAliasRenderID, &id);
        o.renderId->setInt(at + o.renderId->offset, id);
        for (const Extra& e : o.extras) {
          // Sixteen bytes hold the largest type, a colour with alpha as four floats; zeros remain
          // where the fragment has no value.
          unsigned char value[16] = {};
          f->getValueByIndex(e.index, value);
          e.out->setScaled(k, value, at + e.out->offset);
        }
        written++;
      }
    }
    // Called for empty pixels as well, with a count of 0 and no storage.
    o.writer.setPixel(slot, x, y, written, storage);
  }
  inner.storeFragments(x, y, list);
}

// The inner region's bytes come first, then on a server the tile block and the trailer. Without a
// buffer it returns the size needed, which must agree with what the second call writes.
int ShadeMapExport::Plug::getBuffer(void* out, int size) {
  ShadeMapExport& o = owner;
  const bool server = o.serverFlag != 0;
  const int S = server ? o.writer.getTileBlock(slot, nullptr, 0) : -1;
  const std::int64_t block = S > 0 ? S : 0;
  if (!out) {
    const int wrapped = inner.getBuffer(nullptr, 0);
    if (wrapped < 0) return wrapped;
    // Summed in 64 bits, since two large int sizes could overflow; a total that does not fit an
    // int is reported as -1. Outside a server only 8 bytes are added.
    const std::int64_t need = std::int64_t(wrapped) + (server ? block + kShadeMapTrailerBytes : 8);
    return need > std::numeric_limits<int>::max() ? -1 : int(need);
  }
  unsigned char* bytes = static_cast<unsigned char*>(out);
  if (size < 0) return 0;
  if (server) {
    // A buffer too small for block and trailer gets the inner bytes alone, without the magic, so
    // setBuffer passes it on whole.
    if (std::int64_t(size) < block + kShadeMapTrailerBytes) return inner.getBuffer(out, size);
    unsigned char* end = bytes + size;
    const RegionRect& r =
        std::size_t(slot) < o.slotRegions.size() ? o.slotRegions[std::size_t(slot)] : RegionRect{0, 0, 0, 0, 0, 0};
    std::int32_t result = -1;
    if (S > 0) result = o.writer.getTileBlock(slot, end - kShadeMapTrailerBytes - block, S);
    // The fields are placed by their distance from the end, so they can be found without knowing
    // the length of the inner bytes. setBuffer reads the same distances; change both together.
    storeU32(end - 4, kShadeMapTrailerMagic);
    storeI32(end - 8, S > 0 ? S : -1);
    storeI32(end - 12, r.x0);
    storeI32(end - 16, r.y0);
    storeI32(end - 20, r.x1);
    storeI32(end - 24, r.y1);
    storeI32(end - 28, S > 0 ? result : -1);
    return inner.getBuffer(out, size - int(block) - kShadeMapTrailerBytes);
  }
  if (size < 8) return inner.getBuffer(out, size);
  // The short ending for a region without a tile: size -1 and the magic, which setBuffer strips as
  // 8 bytes.
  storeU32(bytes + size - 4, kShadeMapTrailerMagic);
  storeI32(bytes + size - 8, -1);
  return inner.getBuffer(out, size - 8);
}

// Takes off what getBuffer appended. On a server, or when the magic is missing, the buffer goes to
// the inner region untouched.
ErrorCode ShadeMapExport::Plug::setBuffer(const void* in, std::size_t size) {
  ShadeMapExport& o = owner;
  const unsigned char* bytes = static_cast<const unsigned char*>(in);
  if (o.serverFlag || !bytes || size < 8 || loadU32(bytes + size - 4) != kShadeMapTrailerMagic)
    return inner.setBuffer(in, size);
  const std::int32_t S = loadI32(bytes + size - 8);
  if (S < 0) return inner.setBuffer(in, size - 8);
  // The block and trailer must lie inside the buffer, and the region inside
  // the image, before anything is written.
  const std::uint64_t need = std::uint64_t(std::uint32_t(S)) + kShadeMapTrailerBytes;
  if (std::uint64_t(size) < need) return inner.setBuffer(in, size);
  const unsigned char* end = bytes + size;
  const std::int32_t x = loadI32(end - 12), y = loadI32(end - 16);
  const std::int32_t result = loadI32(end - 28);
  const int* dw = o.writer.dataWindow;
  const int* disp = o.writer.displayWindow;
  // Accepts a start inside either the data window or the whole image, whichever reaches further.
  const bool inside = x >= 0 && y >= 0 && x < std::max(dw[0] + dw[2], disp[2]) && y < std::max(dw[1] + dw[3], disp[3]);
  // A tile that failed on the server or starts outside the image is skipped, but its pixels still
  // reach the inner region below. The tile's place counts from the data window: x = 132 with a
  // window starting at 100 becomes 32.
  if (result == 0 && inside && o.opened)
    o.writer.writeTileBlock(x - dw[0], y - dw[1], true, S, end - kShadeMapTrailerBytes - S);
  return inner.setBuffer(in, size - std::size_t(need));
}

void ShadeMapExport::endFrame(KaloFrameData& frame) {
  // World to camera as twelve doubles: the matrix columns, then the offset.
  double tm[12];
  for (int c = 0; c < 3; c++)
    for (int k = 0; k < 3; k++) tm[c * 3 + k] = double(frame.worldToCam.m[c][k]);
  // (m[c] is column c.)
  for (int k = 0; k < 3; k++) tm[9 + k] = frame.worldToCam.offs[k];
  // A file that never opened counts as failed, so nothing is committed or converted.
  bool failed = !opened;
  if (opened) {
    writer.setCameraTransform(tm);
    if (deep) {
      const Matrix& m = frame.camToWorld.m;
      // Four groups of four: the camera's x axis, its z axis, its negated y axis and its position,
      // with 0, 0, 0, 1 as the fourth entries.
      float ct[16];
      for (int k = 0; k < 3; k++) {
        ct[0 + k] = m[0][k];
        ct[4 + k] = m[2][k];
        ct[8 + k] = -m[1][k];
        // The scene offset is added back, so the position is not relative to the shifted origin.
        ct[12 + k] = float(frame.camToWorld.offs[k] + frame.sceneOffset[k]);
      }
      ct[3] = ct[7] = ct[11] = 0.0f;
      ct[15] = 1.0f;
      writer.addMetaFloatArray("cameraTransform", ct, 16);
      writer.addMetaInt("cameraProjection", cameraInfo.projection);
      // Radians to degrees: 1.5708 becomes 90.
      writer.addMetaFloat("cameraFov", cameraInfo.fovRadians * 180.0f / 3.1415927f);
      writer.addMetaFloat("cameraTargetDistance", cameraInfo.targetDistance);
      writer.addMetaFloat("cameraNearRange", cameraInfo.nearRange);
      writer.addMetaFloat("cameraFarRange", cameraInfo.farRange);
      writer.addMetaFloat("cameraNearClip", cameraInfo.clipOn ? cameraInfo.nearClip : 0.0f);
      // Without clipping the range runs from 0 to 1e30, whatever distances the camera info holds.
      writer.addMetaFloat("cameraFarClip", cameraInfo.clipOn ? cameraInfo.farClip : 1.0e30f);
      // Present only when the frame carries the item; otherwise fixed lens values are written.
      const auto* lens = static_cast<const ShadeMapLens*>(frame.getItem(ids::kPhysicalCameraInfo));
      writer.addMetaFloat("cameraAperture", lens ? lens->filmWidthMm : 36.0f);
      writer.addMetaFloat("cameraFocalLength", lens ? lens->focalLengthMm : 40.0f);
      writer.addMetaFloat("cameraFNumber", lens ? lens->fNumber : 8.0f);
    }
    if (writer.close() != 0) {
      const int e = errno;
      log(levelError, "Could not save shademap %s\n", ("\"" + target + "\": " + std::strerror(e ? e : EIO)).c_str());
      failed = true;
    }
  }
  opened = false;
  // A server keeps no file of its own: its tiles have travelled with the regions, and its
  // temporary is given up below.
  if (!failed && !serverFlag) {
    if (toExr) {
      writer.release();
      const unsigned flags = seq ? seq->outputFlags : 0;
      // Without bit 0x1000 the mode is 0, whatever 0x800 says; with it, 0x800 chooses 2 over 1.
      // Flags of 0x1800 thus give 2.
      const int mode = !(flags & 0x1000u) ? 0 : (flags & 0x800u) ? 2 : 1;
      const int threads = seq && seq->numThreads > 0 ? seq->numThreads : 1;
      // This count is global to the OpenEXR library, so it is put back to 0, no worker threads,
      // right after the conversion.
      Imf::setGlobalThreadCount(threads);
      ErrorCode error;
      ErrorCode chain =
          converter.klst2scanlineexr(error, temporary.c_str(), target.c_str(), nullptr, seq ? seq->log : nullptr, mode,
                                     source ? source->getExrCompression() : 2, 2, threads);
      Imf::setGlobalThreadCount(0);
      converter.release();
      // An error can come back through the return value or through the argument; either one means
      // failure, and the returned one is reported first.
      if (chain.getHead() || error.getHead()) {
        char text[ProgressCallback::messageBufferSize];
        (chain.getHead() ? chain : error).getErrorString(text, int(sizeof(text)));
        log(levelError, "Could not save shademap %s\n", ("\"" + target + "\": " + text).c_str());
      } else {
        log(levelInfo, "Shademap file \"%s\" saved successfully\n", target.c_str());
      }
      // The temporary was only the converter's input, so it goes whether or not the conversion
      // worked; the check after it reports one that is still there.
      file.abandon();
      if (::access(temporary.c_str(), F_OK) == 0)
        log(levelError, "Could not delete temporary file %s\n", temporary.c_str());
    } else if (file.commit()) {
      log(levelInfo, "Shademap file \"%s\" saved successfully\n", target.c_str());
    } else {
      const int e = errno;
      log(levelError, "Could not save shademap %s\n", ("\"" + target + "\": " + std::strerror(e ? e : EIO)).c_str());
    }
  }
  // Reached on every path, so failed frames and servers give up their temporary too.
  file.abandon();
  temporary.clear();
}

}  // namespace KaloStereo
