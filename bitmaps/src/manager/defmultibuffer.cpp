// The buffer of a multi-file pattern: one file per UV tile, frame or
// object, loaded through the manager when a lookup first needs it.
#include <algorithm>
#include <cmath>

#include "defaultbmpmanager.h"
#include "kbitmaps/mipmapbmpbuf.h"

namespace KUtils {

namespace {

// A radix tree whose nodes are never removed while it lives: readers walk
// it without locks once a node's created flag is set; a node is filled
// under its own lock with a second test of the flag.
template <class E, int Levels, int Bits>
class PersistentArray {
 public:
  static constexpr int kFanOut = 1 << Bits;
  // On inner levels ptr leads to an array of kFanOut child nodes, on the last level to the element
  // itself.
  struct Node {
    std::atomic<void*> ptr{nullptr};
    std::atomic<int> created{0};
    CriticalSection lock;
  };

  PersistentArray() = default;
  PersistentArray(const PersistentArray&) = delete;
  PersistentArray& operator=(const PersistentArray&) = delete;
  ~PersistentArray() { destroy(&root, 0); }

  // Walks to the element for key and creates whatever is missing on the way. The init function
  // runs once per element under that node's lock, so other threads asking for the same key wait
  // until it has finished. Bits of key above Levels * Bits are ignored.
  template <class Init>
  E* get(unsigned key, Init init) {
    Node* node = &root;
    for (int level = 0; level <= Levels; ++level) {
      // This acquire pairs with the release store of the flag: a reader that sees 1 also sees the
      // pointer and everything init wrote.
      if (!node->created.load(std::memory_order_acquire)) {
        CriticalSectionLock l(node->lock);
        // Another thread may have filled the node while this one waited; without the second test
        // its contents would be replaced and lost.
        if (!node->created.load(std::memory_order_relaxed)) {
          if (level < Levels) {
            node->ptr.store(new Node[kFanOut], std::memory_order_relaxed);
          } else {
            E* e = new E();
            init(*e);
            node->ptr.store(e, std::memory_order_relaxed);
          }
          node->created.store(1, std::memory_order_release);
        }
      }
      if (level == Levels) return static_cast<E*>(node->ptr.load(std::memory_order_relaxed));
      // The highest bits choose first. With 3 levels of 5 bits, key 1025 uses shifts 10, 5 and 0
      // and follows children 1, 0 and 1.
      const int shift = Bits * (Levels - 1 - level);
      node = static_cast<Node*>(node->ptr.load(std::memory_order_relaxed)) + ((key >> shift) & (kFanOut - 1));
    }
    return nullptr;
  }

  // Every created element, depth first, children in index order.
  template <class F>
  void forEach(F f) {
    visit(&root, 0, f);
  }

 private:
  template <class F>
  void visit(Node* node, int level, F& f) {
    // A node still being filled has no flag yet and is passed over, so an element under
    // construction is not visited.
    if (!node->created.load(std::memory_order_acquire)) return;
    if (level == Levels) {
      f(*static_cast<E*>(node->ptr.load(std::memory_order_relaxed)));
      return;
    }
    Node* children = static_cast<Node*>(node->ptr.load(std::memory_order_relaxed));
    for (int i = 0; i < kFanOut; ++i) visit(children + i, level + 1, f);
  }
  // Children are destroyed before the array that holds them. No other thread may be inside the
  // tree by now.
  void destroy(Node* node, int level) {
    if (!node->created.load(std::memory_order_acquire)) return;
    if (level == Levels) {
      delete static_cast<E*>(node->ptr.load());
      return;
    }
    Node* children = static_cast<Node*>(node->ptr.load());
    for (int i = 0; i < kFanOut; ++i) destroy(children + i, level + 1);
    delete[] children;
  }

  Node root;
};

struct TileSlot {
  BmpHandle* handle = nullptr;
};

}  // namespace

struct Tiles {
  PersistentArray<TileSlot, 3, 5> table;  // 15-bit tile keys
};

struct DefMultiBuffer::ObjectTable {
  PersistentArray<Tiles, 5, 6> objects;  // 30-bit object indices
};

DefMultiBuffer::DefMultiBuffer(int multiKind, ResourceManager* resources, ThreadManager* threads,
                               const char* patternText, DefaultBmpManager* manager, void* owner, int frameOffset)
    : objects(new ObjectTable()), multiKind(multiKind), resources(resources), threads(threads),
      constructionPattern(patternText), manager(manager), owner(owner), frameOffset(frameOffset) {
  // The tokens are scanned from the construction pattern only; a name given to load later does not
  // change the flags.
  flags = scanFileNameTokens(patternText, &userTokens);
  tileNumbering = flags & kTileNumberingMask;
}

DefMultiBuffer::~DefMultiBuffer() {
  delete objects.exchange(nullptr);
  for (ObjectTable* t : retiredTables) delete t;
}

// Every tile is built, requested and loaded again at its next use; the old
// tables stay readable for lookups that are still inside them.
void DefMultiBuffer::freeData() {
  // The exchange comes first, so new lookups start with an empty table while running ones finish
  // in the old one, which lives until the destructor.
  ObjectTable* old = objects.exchange(new ObjectTable());
  CriticalSectionLock l(retireLock);
  if (old) retiredTables.push_back(old);
}

// Only the pattern is recorded, so this succeeds even if no file exists; files are opened when a
// lookup needs them.
ErrorCode DefMultiBuffer::load(const char* fileName, const char*, const char*, int windows) {
  pattern.set(fileName);
  useFileWindows = windows;
  return ErrorCode();
}

// The value is stored for tiles made later and passed on to those that exist. Kinds other than the
// two tested here keep it for new tiles only.
void DefMultiBuffer::setInterpolation(int type) {
  interpolation = type;
  if (multiKind != kMultiFiltered && multiKind != kMultiMipMapped) return;
  objects.load()->objects.forEach(
      [&](Tiles& t) { t.table.forEach([&](TileSlot& s) { manager->setInterpolation(s.handle, type); }); });
}

void DefMultiBuffer::setFilteringMode(int type, const MipMapFilterParams& params) {
  filterType = type;
  filterParams = params;
  if (multiKind != kMultiFiltered && multiKind != kMultiMipMapped) return;
  objects.load()->objects.forEach(
      [&](Tiles& t) { t.table.forEach([&](TileSlot& s) { manager->setFilteringMode(s.handle, type, params); }); });
}

BmpHandle* DefMultiBuffer::makeTileHandle(int column, int row, int objectIndex, BmpEvalContext* context) {
  FileNamePatternInfo info;
  // Until load has supplied a name, the construction pattern is used.
  info.pattern = pattern.ptr() ? pattern.ptr() : constructionPattern.ptr();
  info.flags = flags;
  info.frameOffset = frameOffset;
  info.userTokens = &userTokens;
  CharString name;
  buildTileFileName(name, info, column, row, context);
  (void)objectIndex;
  BmpLoadParams p;
  p.fileName = name.ptr();
  p.kind = mipMaps ? 1 : 0;
  p.interpolation = interpolation;
  p.filterType = filterType;
  p.filterParams = filterParams;
  p.useFileWindows = useFileWindows;
  p.alphaFromLuminance = alphaFromLuminance;
  p.owner = owner;
  p.quiet = 1;
  // The reference obtained here stays with the tile slot. A null name gives a null handle, which
  // the manager calls below accept, so lookups then find no tile.
  BmpHandle* handle = manager->getBitmapHandle(p);
  manager->loadBitmap(handle, resources, threads, log);  // the tile's own messages report an error
  BmpFloatBuf* b = manager->getBitmap(handle, nullptr, context);
  // The answer is sticky: one on-demand tile sets it for the whole buffer.
  if (b && b->isOnDemand()) tiledAnswer.store(1);
  return handle;
}

// Finds the tile's slot by object and then by key. An object index below 1 counts as 0.
BmpFloatBuf* DefMultiBuffer::getMariBuffer(int column, int row, int objectIndex, BmpEvalContext* context) {
  Tiles* tiles = objects.load()->objects.get(static_cast<unsigned>(objectIndex < 1 ? 0 : objectIndex), [](Tiles&) {});
  // Ten columns form a row, so column 3 of row 2 has key 23. If the pattern has a frame number and
  // the context supplies one, the frame is the key instead.
  int key = column + 10 * row;
  int frame = 0;
  if ((flags & kPatternFrameNumber) && context && context->getFrameNumber(frame)) key = frame;
  // Loading happens inside the slot's init, so threads that need the same tile wait for one load.
  // The slot stays after a failed load, and this buffer does not ask again until freeData.
  TileSlot* slot = tiles->table.get(static_cast<unsigned>(key),
                                    [&](TileSlot& s) { s.handle = makeTileHandle(column, row, objectIndex, context); });
  return manager->getBitmap(slot->handle, nullptr, context);
}

BmpFloatBuf* DefMultiBuffer::chooseTile(TexUV& uv, BmpEvalContext* context) {
  int column = 0, row = 0, object = 0;
  if (context) {
    if (tileNumbering) {
      float cuv[2];
      context->getUV(cuv);
      const float fc = std::floor(cuv[0]), fr = std::floor(cuv[1]);
      // Ten columns and 900 rows give keys up to 8999, which fit the 15 bits of the table. Written
      // as a negated test, it also turns away NaN.
      if (!(fc >= 0.0f && fc <= 9.0f && fr >= 0.0f && fr <= 899.0f)) return nullptr;
      column = static_cast<int>(fc);
      row = static_cast<int>(fr);
      // The context's coordinates choose the tile, while uv is the point to look up: 3.25 in
      // column 3 becomes 0.25. The two may differ, so the clamp keeps the point inside the tile.
      uv.u = std::clamp(uv.u - column, 0.0f, 1.0f);
      uv.v = std::clamp(uv.v - row, 0.0f, 1.0f);
    }
    // Without user tokens, objects share the tiles of object 0 and no file is loaded once per
    // object.
    if (!userTokens.empty()) object = context->getObjectIndex();
  }
  return getMariBuffer(column, row, object, context);
}

// Common path of the context lookups: choose the tile, then call f on it. Without a tile the
// result is transparent black and the context is told that the lookup is not valid. With
// needsSize, a tile of width 0 is treated the same way.
template <class F>
AColor& DefMultiBuffer::contextLookup(AColor& out, const TexUV& uv, BmpEvalContext* context, bool needsSize, F f) {
  TexUV local = uv;
  BmpFloatBuf* b = chooseTile(local, context);
  if (!b || (needsSize && b->getWidth() == 0)) {
    if (context) context->setLookupValid(0);
    return out = AColor(0, 0, 0, 0);
  }
  // With tile numbering the coordinates are already clamped to the tile, so the context's wrap
  // mode is not applied.
  const int wrap = (tileNumbering || !context) ? 0 : context->getWrapMode();
  return f(b, local, wrap);
}

AColor& DefMultiBuffer::lookupNearestCtx(AColor& out, const TexUV& uv, BmpEvalContext* context) {
  return contextLookup(out, uv, context, false,
                       [&](BmpFloatBuf* b, const TexUV& p, int w) -> AColor& { return b->getNearestColor(out, p, w); });
}
AColor& DefMultiBuffer::lookupCtx(AColor& out, const TexUV& uv, BmpEvalContext* context) {
  return contextLookup(out, uv, context, false,
                       [&](BmpFloatBuf* b, const TexUV& p, int w) -> AColor& { return b->getColor(out, p, w); });
}
AColor& DefMultiBuffer::lookupBoxCtx(AColor& out, const TexUV& uv, const TexUV& footprint, BmpEvalContext* context) {
  return contextLookup(out, uv, context, true, [&](BmpFloatBuf* b, const TexUV& p, int w) -> AColor& {
    return b->getIsotropicColor(out, p, footprint, w);
  });
}
AColor& DefMultiBuffer::lookupFilteredCtx(AColor& out, const TexUV& uv, const TexUV& du, const TexUV& dv,
                                          BmpEvalContext* context) {
  return contextLookup(out, uv, context, true, [&](BmpFloatBuf* b, const TexUV& p, int w) -> AColor& {
    // Only these kinds try the mip-mapped filter; others, and tiles of another buffer type, fall
    // through to the box.
    if (multiKind == kMultiFiltered || multiKind == kMultiMipMapped) {
      if (auto* m = dynamic_cast<MipMapBmpFloatBuf*>(b)) return m->getFilteredColor(out, p, du, dv, w);
    }
    // The box spans the origin and both derivatives: du.u = 0.2 and dv.u = -0.1 give a width of
    // 0.3.
    const TexUV box{std::max({0.0f, du.u, dv.u}) - std::min({0.0f, du.u, dv.u}),
                    std::max({0.0f, du.v, dv.v}) - std::min({0.0f, du.v, dv.v})};
    return b->getIsotropicColor(out, p, box, w);
  });
}

// Without a context no tile can be chosen, so this and the next two lookups use column 0, row 0 of
// object 0 and ignore the wrap mode.
AColor& DefMultiBuffer::getNearestColor(AColor& out, const TexUV& uv, int) {
  BmpFloatBuf* b = getMariBuffer(0, 0, 0, nullptr);
  return b ? b->getNearestColor(out, uv, 0) : (out = AColor(0, 0, 0, 0));
}
AColor& DefMultiBuffer::getColor(AColor& out, const TexUV& uv, int) {
  BmpFloatBuf* b = getMariBuffer(0, 0, 0, nullptr);
  return b ? b->getColor(out, uv, 0) : (out = AColor(0, 0, 0, 0));
}
AColor& DefMultiBuffer::getIsotropicColor(AColor& out, const TexUV& uv, const TexUV& duv, int) {
  BmpFloatBuf* b = getMariBuffer(0, 0, 0, nullptr);
  return b ? b->getIsotropicColor(out, uv, duv, 0) : (out = AColor(0, 0, 0, 0));
}

// Sizes come from the one tile that a default context selects for the frame, so asking may load
// that file. The answer is 0 if there is no such tile.
int DefMultiBuffer::sizeQuery(int frame, bool width) {
  DefaultEvalContext context(tileNumbering, frame);
  TexUV uv{0.0f, 0.0f};
  BmpFloatBuf* b = chooseTile(uv, &context);
  if (!b) return 0;
  return width ? b->getWidth() : b->getHeight();
}

}  // namespace KUtils
