#pragma once
// The rendered data of one rectangle of the image: one pixel buffer per
// render channel and the layout of the per-channel data every fragment of the
// region carries. The renderer asks it for fragments and hands it each
// finished pixel's fragment list (OutputRegion); the frame buffer and the
// image writers read it back through the pixel-buffer interfaces, copy
// regions into one another and move them between render hosts in their
// serialised form.
//
// Lifecycle: describe the channels (setChannels, or setChannelCount and
// setChannelInfo, or syncChannels), set the rectangle (setRegion), size the
// buffers (allocateBuffers), fill and read; clearBuffers starts a new pass.
// Nothing here locks: one thread at a time, or the users serialise access.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "kalo/regionchannelcallback.h"
#include "kutils/chunkedbuffer.h"
#include "kutils/errorcode.h"
#include "kutils/fragmentmanager.h"
#include "kutils/klfragment.h"
#include "kutils/memorypool.h"
#include "kutils/pixelbuffer.h"
#include "kutils/table.h"

namespace KUtils {

class CopyMask;

// One channel of a region.
struct KLRegionChannel {
  std::int32_t type;  // data type code 0..6
  char name[64];
  std::int32_t alias;  // render-channel identifier, -1 when unknown
  // The channel's pixels, row by row from the region's top-left corner; null
  // when not allocated.
  ChunkedBuffer* buffer;
  // The renderer's handler (not owned); null for channels described by hand
  // or read from a file.
  RegionChannelCallback* callback;
  std::int32_t dataOffset;  // inside each fragment's data
  std::int32_t dataSize;    // bytes in each fragment's data
  std::int32_t flags;       // the callback's flags (kChannelNoFragmentData, ...)
};

class KLRegionData : public OutputRegion, public PixelBufferInterface2 {
 public:
  static constexpr std::uint32_t kSerialMagic = 0x0F000002u;
  // Magic, host name, rectangle and channel count.
  static constexpr int kSerialHeaderBytes = 56;
  // Zero bytes behind the channels: the serialised size has always been the
  // header, the channels and 4 bytes more.
  static constexpr int kSerialSpareBytes = 4;
  static constexpr int kAliasHeads = 147;
  static constexpr int kFragmentBlock = 1000;

  KLRegionData();
  ~KLRegionData() override;
  KLRegionData(const KLRegionData&) = delete;
  KLRegionData& operator=(const KLRegionData&) = delete;

  // 128-byte aligned objects.
  static void* operator new(std::size_t size);
  static void operator delete(void* p);
  static void* operator new[](std::size_t size);
  static void operator delete[](void* p);

  // ---- construction and release
  // Every buffer, the alias lists, the fragment blocks and the start data
  // freed; the rectangle and settings back to their defaults; the channel
  // records stay.
  void freeData();
  // Every buffer and the alias lists freed.
  void releaseChannels();

  // ---- channel table
  void setChannelCount(int n);
  void setChannelInfo(int index, int type, int alias, const char* name);
  // Appends a channel described by cb; its index, or -1 for null.
  int addChannel(RegionChannelCallback* cb);
  void setChannels(const Table<RegionChannelCallback*>& list);
  void clearCallbacks();
  int findChannel(const char* name) const;
  int findChannel(const char* name, int start) const;
  void setChannelNames(const Table<RegionChannelCallback*>& list);
  int sameChannels(const Table<RegionChannelCallback*>& list) const;
  void addMissingChannels(const Table<RegionChannelCallback*>& list);
  // 0 when the table now matches the list, 1 when it does not.
  int syncChannels(const Table<RegionChannelCallback*>& list);
  int reorderChannels(const Table<RegionChannelCallback*>& list);
  void removeStaleChannels(const Table<RegionChannelCallback*>& list);
  void removeChannel(int index);

  int channelCount() const { return channels.count(); }
  // The record, or null out of range.
  KLRegionChannel* getChannel(int index);
  const KLRegionChannel* getChannel(int index) const;
  ChunkedBuffer* getChannelBuffer(int index) const;

  // ---- buffers and layout
  void allocateChannelBuffer(int index);
  void allocateBuffers();
  void rebuildAliasLists();

  // ---- PluginBase
  PluginInterface* getInterface(InterfaceID id) override;

  // ---- FragmentManager / OutputRegion
  Fragment* newFragment() override;
  int deleteFragment(Fragment* f) override;
  // The fragment for the next sample once `f` is done with: this region's
  // own fragment cleared in place exactly as newFragment clears a new one;
  // for anything else (null, another region's, another kind) a new fragment,
  // `f` left to whoever owns it.
  Fragment* renewFragment(Fragment* f);
  void getRegion(RegionRect* out) override;
  void setRegion(const RegionRect* r) override;
  void storeFragments(int x, int y, FragmentList* list) override;
  void clearBuffers() override;
  int resetPools() override;
  int compareFragments(FragmentList* a, void*, FragmentList* b, void*, float s) override;
  int getBuffer(void* out, int size) override;
  ErrorCode setBuffer(const void* in, std::size_t size) override;

  // ---- region operations
  void storeFragment(int x, int y, KLFragment* front, KLFragment* sum);
  void copyFrom(const KLRegionData& src);
  void drawHLine(int x0, int y, int x1, const float color[3], int index);
  void drawVLine(int x, int y0, int y1, const float color[3], int index);
  void fillRect(int x0, int y0, int x1, int y1, const float c1[3], const float c2[3], int index1, int index2);
  void markRect(int x0, int y0, int x1, int y1, int mode);
  void copyRectIntoChannel(const ChunkedBuffer& src, int index, int x, int y, int w, int h);

  // ---- PixelBufferInterface2
  PluginBase* getPlugin() override { return this; }
  int getWidth() override { return width; }
  int getHeight() override { return height; }
  int getPixels(int channel, int alphaChannel, const RegionRect* r, int format, int size, void* dst, int byteOrder,
                int mapperCount, PixelMapper** mappers) override;
  int getChannelCount() override { return channels.count(); }
  int getChannelInfo(int index, PixelChannelInfo* out) override;
  int findChannelByAlias(int alias) override;
  int getPixels2(int channel, int alphaChannel, const RegionRect* r, int format, int size, void* dst, int byteOrder,
                 int mapperCount, PixelMapper** mappers, int mode) override;

  // ---- state read by the fragments and by tests
  int getCapacity() const { return capacity; }
  int getFragmentDataTotal() const { return fragmentDataTotal; }
  int getFragmentDataSize() const { return fragmentDataSize; }
  const char* getHostName() const { return hostName; }
  int fragmentsInUse() const { return fragmentPool.getInUse(); }
  const unsigned char* getStartData(int mode) const { return startData[mode]; }

  // Rectangle in image pixels (x1, y1 exclusive) and its size.
  std::int32_t x0, x1, y0, y1;
  std::int32_t width, height;
  // Settings of the pixel operations.
  CopyMask* copyMask;  // mask of copyFrom, not owned; null for a plain copy
  std::int32_t compareRenderID, compareNormals, compareDepth;
  float normalThreshold;
  float depthThreshold;
  float thirdThreshold;
  std::int32_t frontByDepth;  // front fragment by depth instead of weight

 private:
  friend class KLFragment;

  struct AliasNode {
    std::int32_t index;
    AliasNode* next;
  };

  void setDefaults();
  // allocateBuffers, giving buffers only to the channels marked in wanted
  // (all when null); the others lose theirs.
  void sizeBuffers(const std::vector<bool>* wanted);
  // width * height, 0 for an empty or inverted rectangle.
  std::int64_t pixelTotal() const;
  // The channel's buffer when it holds the whole rectangle, else null.
  ChunkedBuffer* pixelBuffer(int index) const;
  // The channel's part lies inside a fragment's data block (channels added
  // after allocateBuffers have none until it runs again).
  bool channelFits(const KLRegionChannel& c) const {
    return c.dataOffset >= 0 && c.dataOffset + c.dataSize <= fragmentDataSize;
  }
  void readHostName();
  void freeAliasLists();
  void deleteBuffer(KLRegionChannel& c);
  void clearChannelRange(KLRegionChannel& c, int first, int n);
  int nameSurplus(const char* name, const Table<RegionChannelCallback*>& list) const;
  bool reorderStep(const Table<RegionChannelCallback*>& list);
  bool matchesList(const Table<RegionChannelCallback*>& list) const;
  AliasNode* aliasHead(int head) const { return head >= 0 && head < aliasLists.count() ? aliasLists[head] : nullptr; }
  void drawHostLabel(int index, const char* host);
  bool drawableChannel(int index) const;
  void setPixelColor(int index, int px, int py, const float color[3]);

  std::int32_t capacity;
  std::int32_t pixelCount;
  Table<KLRegionChannel> channels;
  std::int32_t fragmentDataTotal;
  char hostName[32];
  Table<AliasNode*> aliasLists;
  Table<AliasNode> aliasNodes;
  // Whether a list of a built-in alias (kAliasColor to kAliasWeight) has a
  // channel: what the lists say, kept beside them as they are rebuilt or
  // freed (fragments ask it for every sample).
  bool builtinsListed = false;
  FragmentPool fragmentPool;
  MemoryPool fragmentDataPool;
  unsigned char* startData[3];
  std::int32_t fragmentDataSize;
};

inline void KLFragment::setValueInline(int alias, const void* value) {
  storeBuiltin(alias, value);
  if (tellsChannels()) tellChannelsOf(alias, value);
}

inline void KLFragment::storeBuiltin(int alias, const void* value) {
  // The built-in channels (alias 9 has no field).
  switch (alias) {
    case kAliasColor: std::memcpy(color, value, sizeof(color)); break;
    case kAliasAlpha: std::memcpy(alpha, value, sizeof(alpha)); break;
    case kAliasTransparency: std::memcpy(transparency, value, sizeof(transparency)); break;
    case kAliasBackground: std::memcpy(background, value, sizeof(background)); break;
    case kAliasDepth: std::memcpy(&depth, value, sizeof(depth)); break;
    case kAliasRenderID: std::memcpy(&renderID, value, sizeof(renderID)); break;
    case kAliasNormal: std::memcpy(normal, value, sizeof(normal)); break;
    case kAliasAlphaTransparency: std::memcpy(alphaTransparency, value, sizeof(alphaTransparency)); break;
    case kAliasWeight: std::memcpy(&weight, value, sizeof(weight)); break;
    default: break;
  }
}

inline void KLFragment::clearForUse() {
  if (region && data && region->startData[0])
    std::memcpy(data, region->startData[0], static_cast<size_t>(region->fragmentDataSize));
  startBuiltins(0);
}

inline bool KLFragment::tellsBuiltins() const { return tellsChannels() && region->builtinsListed; }

inline void KLFragment::tellChannelsOf(int alias, const void* value) {
  // Aliases past the listed ones share list 0.
  const bool listed = alias >= 1 && alias < KLRegionData::kAliasHeads;
  if (region->aliasHead(listed ? alias : 0)) tellChannels(alias, value);
}

}  // namespace KUtils
