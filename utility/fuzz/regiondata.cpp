// Serialised render regions as they arrive from another render host: the
// first byte picks the receiving region's channel table, the rest is what
// KLRegionData::setBuffer gets. A region that took the bytes must serialise
// again into bytes that a region of the same table takes.
#include <cstdio>
#include <cstring>
#include <memory>

#include "kalo/regionchannelcallback.h"
#include "kalofuzz.h"
#include "kutils/klregiondata.h"
#include "kutils/regionrect.h"

using namespace KUtils;

namespace {

// One row of a channel table, in the shape makeRegion hands to setChannelInfo, plus the flags that
// call has no parameter for.
struct Channel {
  int type, alias, flags;
  const char* name;
};

// The tables are built on the first call and live until exit, so the returned reference stays
// valid.
const std::vector<Channel>& table(int which) {
  static const std::vector<Channel> tables[] = {
      {{kChannelTypeColor, 126, 0, "RGB color"},
       {kChannelTypeColor, 125, 0, "Alpha"},
       {kChannelTypeFloat, 117, 0, "Z-depth"},
       {kChannelTypeInt, 6, 0, "Render ID"}},
      {{kChannelTypeColor, 126, 0, "RGB color"}, {kChannelTypeColor, kAliasRenderHostLabel, 0, "Host"}},
      {{kChannelTypeNone, -1, 0, "none"},
       {kChannelTypeFloat, -1, 0, "f"},
       {kChannelTypeColor, -1, 0, "c"},
       {kChannelTypeFloat2, -1, 0, "f2"},
       {kChannelTypeInt, -1, 0, "i"},
       {kChannelTypeVector, -1, 0, "v"},
       {kChannelTypeAColor, -1, 0, "ac"}},
      {{kChannelTypeColor, 126, kChannelNoBuffer, "unbuffered"}, {kChannelTypeFloat, 117, 0, "Z-depth"}},
      {},
  };
  // The 5 is the number of tables above and has to agree with kTables; both change when a table is
  // added.
  return tables[which % 5];
}
constexpr int kTables = 5;

struct RegionDeleter {
  void operator()(KLRegionData* r) const { delete r; }
};
using Region = std::unique_ptr<KLRegionData, RegionDeleter>;

// The channel count is set before the loop, which then fills the channels by index; flags are
// written straight into the channel record.
Region makeRegion(int which) {
  Region r(new KLRegionData);
  const std::vector<Channel>& t = table(which);
  r->setChannelCount(static_cast<int>(t.size()));
  for (std::size_t i = 0; i < t.size(); i++) {
    r->setChannelInfo(static_cast<int>(i), t[i].type, t[i].alias, t[i].name);
    r->getChannel(static_cast<int>(i))->flags = t[i].flags;
  }
  return r;
}

// Works in two passes: a call with a null buffer gives the byte count, a second call writes into a
// block of that size. If the write returns 0 the result is emptied, so callers need only test for
// an empty result.
kalofuzz::Bytes serialise(KLRegionData& r) {
  const int n = r.getBuffer(nullptr, 0);
  kalofuzz::Bytes out(static_cast<std::size_t>(n));
  if (n > 0 && r.getBuffer(out.data(), n) == 0) out.clear();
  return out;
}

}  // namespace

void kalofuzz::seeds(std::vector<Seed>& out) {
  // Left, top, right and bottom: {-3, 5, 2, 7} is 5 wide and 2 high with a negative origin, and
  // the last row is an empty rectangle.
  const int sizes[][4] = {{0, 0, 4, 3}, {10, 20, 11, 21}, {-3, 5, 2, 7}, {0, 0, 0, 0}};
  for (int from = 0; from < kTables; from++) {
    for (const auto& s : sizes) {
      Region r = makeRegion(from);
      RegionRect rect{s[0], s[1], s[2], s[3], 0, 0};
      r->setRegion(&rect);
      r->allocateBuffers();
      for (int c = 0; c < r->channelCount(); c++) {
        ChunkedBuffer* b = r->getChannelBuffer(c);
        if (!b) continue;
        // The pattern varies with element, byte and channel, wrapping at 256: element 2, byte 1 of
        // channel 3 holds 14 + 1 + 3 = 18.
        for (int i = 0; i < b->getCount(); i++)
          for (int k = 0; k < b->getElementSize(); k++) b->element(i)[k] = static_cast<unsigned char>(i * 7 + k + c);
      }
      Bytes bytes = serialise(*r);
      if (bytes.empty()) continue;
      // Into the table it came from, and into the next one (a sender whose
      // channels differ).
      for (int to : {from, (from + 1) % kTables}) {
        // The leading byte is below kTables, so the modulo in LLVMFuzzerTestOneInput gives back
        // this very table.
        Bytes seed{static_cast<unsigned char>(to)};
        seed.insert(seed.end(), bytes.begin(), bytes.end());
        out.push_back({"region_" + std::to_string(from) + "_" + std::to_string(to) + "_" + std::to_string(s[2] - s[0]) +
                           "x" + std::to_string(s[3] - s[1]),
                       std::move(seed)});
      }
    }
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const int which = data[0] % kTables;
  Region r = makeRegion(which);
  // A non-zero head means the bytes were refused, which is a normal outcome for arbitrary input
  // and ends the run without a failure.
  if (r->setBuffer(data + 1, size - 1).getHead()) return 0;
  // Every pixel the rectangle claims is there.
  for (int c = 0; c < r->channelCount(); c++) {
    const ChunkedBuffer* b = r->getChannelBuffer(c);
    if (!b) continue;
    kalofuzz::check(b->getCount() >= r->width * r->height, "a channel buffer smaller than the region");
    unsigned sum = 0;
    // Reading the last byte of each element lets a memory checker catch storage shorter than the
    // count claims.
    for (int i = 0; i < r->width * r->height; i++) sum += b->element(i)[b->getElementSize() - 1];
    (void)sum;
  }
  const kalofuzz::Bytes again = serialise(*r);
  kalofuzz::check(!again.empty(), "a region read from bytes cannot be serialised");
  Region back = makeRegion(which);
  const ErrorCode refused = back->setBuffer(again.data(), again.size());
  if (refused.getHead()) {
    std::fprintf(stderr, "%s\n", refused.getErrorString().ptr());
    kalofuzz::fail("a serialised region is refused");
  }
  // Only the size is compared here, neither the rectangle's position nor the pixels.
  kalofuzz::check(back->width == r->width && back->height == r->height, "the rectangle changed on the way");
  return 0;
}
