// Region data: construction, the channel table, channel buffers, the
// fragment-data layout and the alias lists.
#include "kutils/klregiondata.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <typeinfo>

#include "kutils/bytealloc.h"
#include "kutils/sysinfo.h"

namespace KUtils {

namespace {

// Maps a null callback or a null name to an empty string, so the strcmp calls in this file get a
// valid pointer.
const char* callbackName(const RegionChannelCallback* cb) {
  const char* name = cb ? cb->getName() : nullptr;
  return name ? name : "";
}

// Copies at most 63 characters and zeroes the rest, so the name always ends in a zero byte. A null
// source gives an empty name.
void copyName(char (&dst)[64], const char* src) {
  std::memset(dst, 0, sizeof(dst));
  if (src) std::memcpy(dst, src, strnlen(src, sizeof(dst) - 1));
}

// Compares name, type and the two masked flags. Alias and the other flags may differ and the entry
// still counts as the same. The callback must not be null, because its type is read directly.
bool sameEntry(const KLRegionChannel& c, const RegionChannelCallback* cb) {
  const int mask = kChannelNoBuffer | kChannelNoColorMapping;
  return std::strcmp(c.name, callbackName(cb)) == 0 && c.type == cb->getType() &&
         (c.flags & mask) == (cb->getFlags() & mask);
}

}  // namespace

// Memory from alignedMalloc must go back through alignedFree, so the four operators form matching
// pairs. A null result becomes bad_alloc, as callers of new expect.
void* KLRegionData::operator new(std::size_t size) {
  void* p = alignedMalloc(size);
  if (!p) throw std::bad_alloc();
  return p;
}

void KLRegionData::operator delete(void* p) { alignedFree(p); }

void* KLRegionData::operator new[](std::size_t size) {
  void* p = alignedMalloc(size);
  if (!p) throw std::bad_alloc();
  return p;
}

void KLRegionData::operator delete[](void* p) { alignedFree(p); }

// The start blocks begin as null, which tells sizeBuffers that they still have to be allocated.
KLRegionData::KLRegionData()
    : capacity(0), pixelCount(0), channels(100), fragmentDataTotal(0), aliasLists(100), aliasNodes(100),
      fragmentPool(kFragmentBlock), startData{nullptr, nullptr, nullptr}, fragmentDataSize(0) {
  setDefaults();
}

KLRegionData::~KLRegionData() { freeData(); }

void KLRegionData::setDefaults() {
  x0 = x1 = y0 = y1 = 0;
  width = height = 0;
  copyMask = nullptr;
  compareRenderID = compareNormals = compareDepth = 0;
  normalThreshold = 0.1f;
  depthThreshold = 10.0f;
  thirdThreshold = 0.15f;
  frontByDepth = 0;
  readHostName();
}

void KLRegionData::readHostName() {
  std::memset(hostName, 0, sizeof(hostName));
  char name[256];
  unsigned size = sizeof(name);
  // A return of 0 means success here. On failure hostName stays empty, and a long name is cut so
  // that the final zero byte survives.
  if (getComputerName(name, &size) == 0) std::memcpy(hostName, name, strnlen(name, sizeof(hostName) - 1));
}

// The list heads point into aliasNodes, so both tables are dropped together.
void KLRegionData::freeAliasLists() {
  aliasLists.freeMem();
  aliasNodes.freeMem();
  builtinsListed = false;
}

void KLRegionData::deleteBuffer(KLRegionChannel& c) {
  delete c.buffer;
  c.buffer = nullptr;
}

// Deletes the pixel buffers but keeps the channel entries. With capacity back at 0, the next
// allocation takes its size from the current rectangle.
void KLRegionData::releaseChannels() {
  for (int i = 0; i < channels.count(); i++) deleteBuffer(channels[i]);
  freeAliasLists();
  capacity = 0;
}

// Returns the object to its default state, with the channel entries still in the table. Because
// fragmentDataSize becomes 0, newFragment hands out fragments without a data block until
// sizeBuffers runs again.
void KLRegionData::freeData() {
  releaseChannels();
  fragmentPool.freeAll();
  fragmentDataPool.freeAll();
  for (auto& block : startData) {
    freeBytes(block);
    block = nullptr;
  }
  fragmentDataSize = 0;
  setDefaults();
}

// An empty or inverted rectangle counts as 0 pixels; without the test, two negative sides would
// give a positive product. The widening comes before the multiplication: 65536 x 65536 is
// 4294967296, which does not fit in 32 bits.
std::int64_t KLRegionData::pixelTotal() const {
  if (width <= 0 || height <= 0) return 0;
  return static_cast<std::int64_t>(width) * height;
}

// Unlike getChannelBuffer, this returns a buffer only if it covers the whole current rectangle, so
// callers can index it with px + py * width.
ChunkedBuffer* KLRegionData::pixelBuffer(int index) const {
  if (index < 0 || index >= channels.count()) return nullptr;
  ChunkedBuffer* b = channels[index].buffer;
  // A rectangle made larger without allocateBuffers is not backed yet.
  if (!b || b->getCount() < pixelTotal()) return nullptr;
  return b;
}

// ---------------------------------------------------------------- channels

KLRegionChannel* KLRegionData::getChannel(int index) {
  return index >= 0 && index < channels.count() ? &channels[index] : nullptr;
}

const KLRegionChannel* KLRegionData::getChannel(int index) const {
  return index >= 0 && index < channels.count() ? &channels[index] : nullptr;
}

ChunkedBuffer* KLRegionData::getChannelBuffer(int index) const {
  const KLRegionChannel* c = getChannel(index);
  return c ? c->buffer : nullptr;
}

// Buffers are released first, while the old entries still hold their pointers. The new entries are
// unnamed float channels with no callback and no fragment data; a negative count gives an empty
// table.
void KLRegionData::setChannelCount(int n) {
  releaseChannels();
  channels.setCount(std::max(n, 0));
  for (int i = 0; i < channels.count(); i++) {
    KLRegionChannel& c = channels[i];
    c.type = kChannelTypeFloat;
    copyName(c.name, nullptr);
    c.alias = -1;
    c.buffer = nullptr;
    c.callback = nullptr;
    c.dataOffset = c.dataSize = c.flags = 0;
  }
  fragmentDataTotal = 0;
}

void KLRegionData::setChannelInfo(int index, int type, int alias, const char* name) {
  KLRegionChannel* c = getChannel(index);
  if (!c) return;
  c->alias = alias;
  c->type = type;
  copyName(c->name, name);
  // The old buffer was sized for the old type, so it is dropped; allocateChannelBuffer makes a new
  // one later.
  deleteBuffer(*c);
  c->callback = nullptr;
  c->dataOffset = c->dataSize = c->flags = 0;
}

// Appends an entry and returns its index, or -1 for a null callback. No pixel buffer is made here;
// allocateChannelBuffer or sizeBuffers does that.
int KLRegionData::addChannel(RegionChannelCallback* cb) {
  if (!cb) return -1;
  KLRegionChannel c;
  c.type = cb->getType();
  copyName(c.name, cb->getName());
  c.alias = cb->getAlias();
  c.flags = cb->getFlags();
  c.buffer = nullptr;
  c.callback = cb;
  c.dataSize = (c.flags & kChannelNoFragmentData) ? 0 : channelTypeSize(c.type);
  const int n = channels.count();
  // The channel's part of the fragment data starts where the last entry's part ends. With parts of
  // 12 and 4 bytes already present at offsets 0 and 12, the next one starts at 16.
  c.dataOffset = n > 0 ? channels[n - 1].dataOffset + channels[n - 1].dataSize : 0;
  channels.append(c);
  fragmentDataTotal = c.dataOffset + c.dataSize;
  return n;
}

// Null entries are skipped, so channel indexes can differ from list indexes: for A, null, B the
// channel B gets index 1.
void KLRegionData::setChannels(const Table<RegionChannelCallback*>& list) {
  releaseChannels();
  channels.freeMem();
  fragmentDataTotal = 0;
  for (int i = 0; i < list.count(); i++)
    if (list[i]) addChannel(list[i]);
}

// Buffers and their pixels stay. From here on storeFragment passes over these channels, and
// clearing them writes zeros.
void KLRegionData::clearCallbacks() {
  for (int i = 0; i < channels.count(); i++) channels[i].callback = nullptr;
}

int KLRegionData::findChannel(const char* name) const { return findChannel(name, channels.count() - 1); }

// Searches downwards from start, so among equal names the one with the highest index wins.
// reorderStep relies on the upper bound to leave the places it has already filled alone.
int KLRegionData::findChannel(const char* name, int start) const {
  if (!name || start < 0) return -1;
  for (int i = std::min(start, channels.count() - 1); i >= 0; i--)
    if (std::strcmp(channels[i].name, name) == 0) return i;
  return -1;
}

void KLRegionData::setChannelNames(const Table<RegionChannelCallback*>& list) {
  if (list.count() != channels.count() || list.count() < 1) return;
  for (int i = 0; i < list.count(); i++)
    copyName(channels[i].name, list[i] ? callbackName(list[i]) : "Unknown channel");
}

int KLRegionData::sameChannels(const Table<RegionChannelCallback*>& list) const { return matchesList(list) ? 1 : 0; }

// A null list entry matches whatever channel stands at its place.
bool KLRegionData::matchesList(const Table<RegionChannelCallback*>& list) const {
  if (list.count() != channels.count()) return false;
  for (int i = 0; i < list.count(); i++)
    if (list[i] && !sameEntry(channels[i], list[i])) return false;
  return true;
}

// Positive when the list asks for more channels of this name than the table has: two in the list
// and one in the table give 1. This lets addMissingChannels handle duplicate names.
int KLRegionData::nameSurplus(const char* name, const Table<RegionChannelCallback*>& list) const {
  int n = 0;
  for (int i = 0; i < list.count(); i++)
    if (list[i] && std::strcmp(callbackName(list[i]), name) == 0) n++;
  for (int i = 0; i < channels.count(); i++)
    if (std::strcmp(channels[i].name, name) == 0) n--;
  return n;
}

void KLRegionData::addMissingChannels(const Table<RegionChannelCallback*>& list) {
  if (channels.count() >= list.count()) return;
  // Walks backwards, so new channels are appended in reverse. For list A, B, C and table A the
  // result is A, C, B, which reorderStep then puts right. Unnamed callbacks are added without a
  // search, since an empty name identifies nothing.
  for (int i = list.count() - 1; i >= 0; i--) {
    RegionChannelCallback* cb = list[i];
    if (!cb) continue;
    const char* name = callbackName(cb);
    const bool needed = name[0] == 0 || findChannel(name) < 0 || nameSurplus(name, list) > 0;
    if (!needed) continue;
    const int index = addChannel(cb);
    allocateChannelBuffer(index);
  }
}

void KLRegionData::removeStaleChannels(const Table<RegionChannelCallback*>& list) {
  Table<const char*> names(100);
  for (int i = 0; i < list.count(); i++) names.append(callbackName(list[i]));
  // The first two channels are kept whatever their names, and the first two names are not offered
  // to later channels.
  int i = 2;
  while (i < channels.count()) {
    int j = -1;
    for (int k = i; k < names.count(); k++) {
      if (std::strcmp(names[k], channels[i].name) == 0) {
        j = k;
        break;
      }
    }
    // The index stays put after a removal, because the next channel has moved into this slot.
    if (j < 0) {
      removeChannel(i);
      continue;
    }
    // Swapping uses up the matched name, so one list entry keeps one channel. With names A, B, C,
    // D and channels A, B, D, X, the D is matched and swapped forward; X is then compared with C
    // alone and removed.
    if (j != i) std::swap(names[i], names[j]);
    i++;
  }
}

void KLRegionData::removeChannel(int index) {
  if (index < 0 || index >= channels.count()) return;
  deleteBuffer(channels[index]);
  const int n = channels.count();
  // Entries move with their buffers and their data offsets. The offsets are not recomputed, so a
  // gap can remain in the fragment data; sizeBuffers allows for it.
  for (int i = index; i + 1 < n; i++) channels[i] = channels[i + 1];
  channels.setCount(n - 1);
  // The lists hold channel indexes, which have just moved.
  if (aliasLists.count() > 0) rebuildAliasLists();
}

// Fills places from the end. For each one it takes the nearest channel of that name at or below it
// and swaps whole entries, so buffers and data offsets travel with their channel.
bool KLRegionData::reorderStep(const Table<RegionChannelCallback*>& list) {
  bool moved = false;
  for (int i = std::min(list.count(), channels.count()) - 1; i >= 0; i--) {
    if (!list[i]) continue;
    const int j = findChannel(callbackName(list[i]), i);
    if (j >= 0 && j != i) {
      std::swap(channels[i], channels[j]);
      moved = true;
    }
  }
  if (moved && aliasLists.count() > 0) rebuildAliasLists();
  return moved;
}

int KLRegionData::syncChannels(const Table<RegionChannelCallback*>& list) {
  // Removal must come first, because addMissingChannels does nothing once the table is as long as
  // the list. With table A, B, X and list A, B, C, the stale X would otherwise keep C out.
  removeStaleChannels(list);
  addMissingChannels(list);
  if (channels.count() != list.count()) return 1;
  reorderStep(list);
  // The earlier steps go by name, so a channel with the right name but another type or other
  // masked flags shows up here. A result of 1 can leave the table already changed.
  if (!matchesList(list)) return 1;
  rebuildAliasLists();
  return 0;
}

// Only a difference in length is reported as 1; names that are not found keep their channels where
// they are and still give 0.
int KLRegionData::reorderChannels(const Table<RegionChannelCallback*>& list) {
  if (channels.count() != list.count()) return 1;
  reorderStep(list);
  return 0;
}

// ---------------------------------------------------------------- buffers

void KLRegionData::clearChannelRange(KLRegionChannel& c, int first, int n) {
  // The caller must pass a channel that has a buffer and a range that lies inside it.
  ChunkedBuffer& b = *c.buffer;
  const std::int64_t size = b.getElementSize();
  while (n > 0) {
    // Elements are contiguous only within a chunk, so the range is cleared run by run. For 100
    // elements with 40 left in the chunk, the first pass clears 40 and the next continues with 60.
    const int run = std::min(n, b.runFrom(first));
    unsigned char* p = b.element(first);
    if (c.callback)
      c.callback->clear(p, run);
    else
      std::memset(p, 0, static_cast<size_t>(run * size));
    first += run;
    n -= run;
  }
}

void KLRegionData::allocateChannelBuffer(int index) {
  KLRegionChannel* c = getChannel(index);
  if (!c) return;
  if (capacity == 0) {
    const std::int64_t n = pixelTotal();
    // Element indexes are ints, so a larger pixel count cannot be addressed and is refused.
    if (n > INT_MAX) throw std::bad_alloc();
    capacity = static_cast<std::int32_t>(n);
  }
  if (c->flags & kChannelNoBuffer) {
    deleteBuffer(*c);
    return;
  }
  // A buffer made while the rectangle was smaller (or empty) does not hold
  // what the capacity promises; its pixels are not part of the region.
  if (c->buffer && c->buffer->getCount() >= capacity) return;
  deleteBuffer(*c);
  const int size = channelTypeSize(c->type);
  c->buffer = new ChunkedBuffer(size, ChunkedBuffer::kRegionChunkLimit);
  c->buffer->reserve(capacity, size, ChunkedBuffer::kRegionChunkLimit, width);
  // A callback chooses its own cleared value, which need not be zero. The full capacity is
  // cleared, including elements beyond a smaller current rectangle.
  if (!c->callback)
    c->buffer->fill(0);
  else
    clearChannelRange(*c, 0, capacity);
}

void KLRegionData::allocateBuffers() { sizeBuffers(nullptr); }

// A null list means that every channel is wanted. Otherwise channels marked false, or past the end
// of the list, lose their buffers.
void KLRegionData::sizeBuffers(const std::vector<bool>* wanted) {
  pixelCount = 0;
  const std::int64_t pixels = pixelTotal();
  if (pixels > INT_MAX) throw std::bad_alloc();
  // Capacity only grows here: going from 100 x 100 to 50 x 50 keeps room for 10000 pixels and the
  // old contents. Growth drops all buffers, so they are remade at one common size.
  if (capacity < pixels) {
    for (int i = 0; i < channels.count(); i++) deleteBuffer(channels[i]);
    freeAliasLists();
    capacity = static_cast<std::int32_t>(pixels);
  }
  // Every channel that keeps a buffer gets one; existing ones keep their
  // contents.
  for (int i = channels.count() - 1; i >= 0; i--) {
    if (wanted && !(i < static_cast<int>(wanted->size()) && (*wanted)[i]))
      deleteBuffer(channels[i]);
    else
      allocateChannelBuffer(i);
  }

  // Fragment data: each channel's part must lie inside the block, also when
  // channels were removed or reordered since they were laid out.
  fragmentDataPool.reset();
  // Both measures are needed. With parts of 12, 4 and 12 bytes at offsets 0, 12 and 16, removing
  // the middle one leaves a sum of 24, but the last part still ends at 28, so the block must have
  // 28 bytes.
  std::int32_t sum = 0, end = 0;
  for (int i = 0; i < channels.count(); i++) {
    sum += channels[i].dataSize;
    end = std::max(end, channels[i].dataOffset + channels[i].dataSize);
  }
  const std::int32_t oldSize = fragmentDataSize;
  // The lower limit of 8 also meets the element size that deleteFragment requires before it
  // releases a block.
  fragmentDataSize = std::max<std::int32_t>(8, std::max(sum, end));
  if (fragmentDataSize != fragmentDataPool.getElementSize() || fragmentDataPool.getPerBlock() != kFragmentBlock) {
    fragmentDataPool.freeAll();
    fragmentDataPool.setLayout(fragmentDataSize, kFragmentBlock);
  }

  for (int m = 0; m < 3; m++) {
    if (!startData[m] || fragmentDataSize != oldSize) {
      freeBytes(startData[m]);
      startData[m] = static_cast<unsigned char*>(allocBytes(static_cast<size_t>(fragmentDataSize)));
      if (!startData[m]) throw std::bad_alloc();
    }
    // Zeroed before the callbacks run, so gaps and channels without a callback hold zeros. Each
    // callback gets the block number m and writes at its own offset.
    std::memset(startData[m], 0, static_cast<size_t>(fragmentDataSize));
    for (int i = channels.count() - 1; i >= 0; i--) {
      const KLRegionChannel& c = channels[i];
      if (c.callback && c.dataSize > 0) c.callback->initData(startData[m] + c.dataOffset, m);
    }
  }
  rebuildAliasLists();
}

void KLRegionData::rebuildAliasLists() {
  aliasLists.setCount(kAliasHeads);
  for (int h = 0; h < kAliasHeads; h++) aliasLists[h] = nullptr;
  // The node table gets its full size before pointers into it are taken; resizing it later could
  // leave the lists pointing at old memory.
  aliasNodes.setCount(channels.count());
  for (int i = 0; i < channels.count(); i++) aliasNodes[i] = AliasNode{-1, nullptr};
  for (int i = 0; i < channels.count(); i++) {
    const KLRegionChannel& c = channels[i];
    if (c.dataSize == 0) continue;
    // Aliases outside 1 to kAliasHeads - 1 share list 0. Nodes are pushed at the front, so with
    // channels 2 and 5 under one alias the list runs 5, then 2.
    const int head = c.alias >= 1 && c.alias < kAliasHeads ? c.alias : 0;
    AliasNode& node = aliasNodes[i];
    node.index = i;
    node.next = aliasLists[head];
    aliasLists[head] = &node;
  }
  builtinsListed = false;
  for (int alias = kAliasColor; alias <= kAliasWeight; alias++)
    if (aliasLists[alias]) builtinsListed = true;
}

// ---------------------------------------------------------------- plug-in

PluginInterface* KLRegionData::getInterface(InterfaceID id) {
  // Both IDs yield the same base pointer, and an unknown ID yields null.
  if (id == PixelBufferInterface::kInterfaceID || id == PixelBufferInterface2::kInterfaceID)
    return static_cast<PixelBufferInterface2*>(this);
  return nullptr;
}

// ---------------------------------------------------------------- fragments

namespace {

// What a fragment holds when the region hands it out, new or renewed.
void readyFragment(KLFragment& f) {
  f.next = nullptr;
  f.clearForUse();
}

}  // namespace

Fragment* KLRegionData::newFragment() {
  PooledFragment* f = fragmentPool.take();
  f->data = fragmentDataSize != 0 ? static_cast<unsigned char*>(fragmentDataPool.allocate()) : nullptr;
  // Marks the fragment as belonging to this region; renewFragment and deleteFragment test this
  // mark.
  f->region = this;
  readyFragment(*f);
  return f;
}

Fragment* KLRegionData::renewFragment(Fragment* base) {
  // The exact type is checked before the downcast, since a caller may pass a fragment of another
  // class. Such a fragment, or one that belongs to another region, is left untouched and a new one
  // is returned. Reuse clears the next link, so the caller must save the rest of a list first.
  if (base && typeid(*base) == typeid(PooledFragment)) {
    auto* f = static_cast<PooledFragment*>(static_cast<KLFragment*>(base));
    if (f->region == this) {
      readyFragment(*f);
      return f;
    }
  }
  return newFragment();
}

int KLRegionData::deleteFragment(Fragment* base) {
  if (!base) return 0;
  auto* f = static_cast<PooledFragment*>(static_cast<KLFragment*>(base));
  // A fragment already handed back (or another region's) is left alone, so a
  // second delete cannot put it on the free list twice.
  if (f->region != this) return 0;
  if (f->data && fragmentDataPool.getElementSize() >= 8) fragmentDataPool.release(f->data);
  f->data = nullptr;
  f->region = nullptr;
  fragmentPool.giveBack(f);
  return 0;
}

// The two pools are reset together because pooled fragments point to blocks in the data pool.
int KLRegionData::resetPools() {
  fragmentPool.reset();
  fragmentDataPool.reset();
  return 0;
}

void KLRegionData::clearBuffers() {
  const std::int64_t pixels = pixelTotal();
  for (int i = 0; i < channels.count(); i++) {
    KLRegionChannel& c = channels[i];
    if (!c.buffer) continue;
    // A buffer can be larger or smaller than the current rectangle, so the smaller count limits
    // the clearing.
    clearChannelRange(c, 0, static_cast<int>(std::min<std::int64_t>(pixels, c.buffer->getCount())));
  }
  resetPools();
}

void KLRegionData::getRegion(RegionRect* out) {
  out->x0 = x0;
  out->y0 = y0;
  out->x1 = x1;
  out->y1 = y1;
  out->width = width;
  out->height = height;
}

// Changes only the rectangle; buffers follow when allocateBuffers is called. The far corner is
// exclusive: x0 = 10 and x1 = 74 give a width of 64. Inverted corners give a negative size, which
// pixelTotal treats as empty.
void KLRegionData::setRegion(const RegionRect* r) {
  x0 = r->x0;
  y0 = r->y0;
  x1 = r->x1;
  y1 = r->y1;
  // Computed wide so that extreme corners cannot wrap.
  const std::int64_t w = static_cast<std::int64_t>(x1) - x0;
  const std::int64_t h = static_cast<std::int64_t>(y1) - y0;
  width = static_cast<std::int32_t>(std::clamp<std::int64_t>(w, INT_MIN, INT_MAX));
  height = static_cast<std::int32_t>(std::clamp<std::int64_t>(h, INT_MIN, INT_MAX));
}

}  // namespace KUtils
