// The multi-sub texture at shading time: the snapshot of its slots, the id
// of a shading point in each selection mode, the slot that id selects and
// the three evaluations.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "kalo/ids.h"
#include "kalo/interface.h"
#include "kalo/shadedata.h"
#include "krender/krenderobject.h"
#include "krender/log.h"
#include "kutils/exception.h"
#include "max/core/interface.h"
#include "max/scene/inode.h"
#include "max/scene/object.h"
#include "max/scene/particleids.h"
#include "multimap.h"

namespace KaloMultiSub {

// Picks a slot for a shading point and evaluates its colour and texture. Update must run first: it
// copies the parameter block into per-slot arrays and builds lookupTable, sorted by id. The three
// evaluations then go through choose, which gets an id from getSelectionId, searches the table and
// returns the slot's colour, texture and multiplier, or the default ones. The random modes turn a
// seed into an id from 1 to maxId, and the name mode shares a cache of ids between threads under a
// lock.
std::uint32_t lookup3(const void* data, std::size_t length) { return KUtils::hashBytes(data, length, 0); }

// The shift and the 32-bit mask let just the low 16 bits of the seed count, so 0 and 0x10000 give
// the same number. The result is at least 0 and below 1.
double unitRandomFromSeed(std::uint32_t seed) {
  // drand48 seeded by srand48: state (seed << 16) | 0x330E, one step, the
  // low 32 bits of the new state.
  const std::uint64_t state = (std::uint64_t(seed) << 16) | 0x330Eu;
  const std::uint64_t next = (0x5DEECE66Dull * state + 0xBu) & 0xFFFFFFFFull;
  return double(next) / 4294967296.0;
}

// Seed 0 gives about 0.3862, so with n = 20 the product is 7.72 and the id 8. The cap holds the
// top draw below n: 20 * 0.99999 truncates to 19, and the id is 20.
int randomId(std::uint32_t seed, int n, double cap) {
  return int(double(n) * std::min(unitRandomFromSeed(seed), cap)) + 1;
}

namespace {

constexpr double kCap = 0.99999;

// Unsigned arithmetic, so large values wrap. k gives each source its own sequence: v = 41 with k =
// 1361 makes 41 * (1681 + 1361) = 124722. A v of 0 gives seed 0 whatever k is.
std::uint32_t seedOf(std::uint32_t v, std::uint32_t k) { return v * (v * v + k); }

// Shared by qsort and bsearch, which must agree on the order. The slot is not compared, so when
// several slots have the same id it is not defined which of them is found.
int compareIds(const void* a, const void* b) {
  const int x = static_cast<const KaloMultiMap::LookupEntry*>(a)->id;
  const int y = static_cast<const KaloMultiMap::LookupEntry*>(b)->id;
  return x < y ? -1 : (x > y ? 1 : 0);
}

// Told once per process: a shading point that could not be given its id.
void warnOnce(const char* what) {
  static std::atomic<bool> told{false};
  // Several render threads can fail at the same moment; the atomic exchange lets one of them
  // through. The flag is shared by all textures and messages.
  if (told.exchange(true)) return;
  const std::string text = std::string("KaloMultiSubTex: ") + what + "; the default colour is used";
  if (KUtils::ProgressCallback* log = KUtils::getKaloProgressCallback()) log->warning("%s", text.c_str());
  if (Interface* core = GetCOREInterface())
    if (LogSys* hostLog = core->Log()) hostLog->LogEntry(SYSLOG_WARN, FALSE, u"Kalo", MSTR::FromUTF8(text).data());
}

}  // namespace

void KaloMultiMap::Update(TimeValue t, Interval& valid) {
  if (!pblock) return;
  if (!ivalid.InInterval(t)) {
    // Starts unlimited and is narrowed by each value and texture read below, so the snapshot is
    // rebuilt when t leaves the span in which all of them hold.
    ivalid = FOREVER;
    pblock->GetValue(kFromId, t, idSource, ivalid);
    pblock->GetValue(kDefaultTexmap, t, defaultTexmap, ivalid);
    pblock->GetValue(kDefaultTexmapOn, t, defaultMapOn, ivalid);
    pblock->GetValue(kDefaultTexmapMult, t, defaultMultiplier, ivalid);
    pblock->GetValue(kDefaultColor, t, defaultColor, ivalid);
    pblock->GetValue(kBlend, t, blendColorAndTex, ivalid);
    defaultMultiplier *= 0.01f;
    // With blending on, such a texture would add nothing, so it is dropped and neither updated nor
    // evaluated. With blending off it stays, because EvalColor then ignores both the flag and the
    // multiplier.
    if (blendColorAndTex && (!defaultMapOn || defaultMultiplier == 0.0f)) defaultTexmap = nullptr;
    if (defaultTexmap) defaultTexmap->Update(t, ivalid);

    rows = pblock->Count(kTexmapId);
    // The six tables are kept together; a shorter one (a damaged scene)
    // limits the slots read.
    for (ParamID id : {kTexmapOn, kTexmap, kTexmapColor, kTexmapMult, kTexmapMapOn})
      rows = std::min(rows, pblock->Count(id));
    const std::size_t n = std::size_t(std::max(rows, 0));
    lookupTable.assign(n, LookupEntry{0, 0});
    rowEnabled.assign(n, 0);
    rowTexmaps.assign(n, nullptr);
    rowMapOn.assign(n, 0);
    rowMultipliers.assign(n, 0.0f);
    rowColors.assign(n, Color(0.0f, 0.0f, 0.0f));
    rowIds.assign(n, 0);
    // For an empty table these starting values remain, and choose goes to the default.
    minId = INT_MAX;
    maxId = INT_MIN;
    for (int i = 0; i < rows; ++i) {
      const std::size_t s = std::size_t(i);
      pblock->GetValue(kTexmapOn, t, rowEnabled[s], ivalid, i);
      pblock->GetValue(kTexmapId, t, rowIds[s], ivalid, i);
      pblock->GetValue(kTexmap, t, rowTexmaps[s], ivalid, i);
      pblock->GetValue(kTexmapColor, t, rowColors[s], ivalid, i);
      pblock->GetValue(kTexmapMult, t, rowMultipliers[s], ivalid, i);
      pblock->GetValue(kTexmapMapOn, t, rowMapOn[s], ivalid, i);
      // The slot is stored with the id because sorting moves the entries while the row arrays stay
      // in slot order. Disabled slots are entered too and count towards minId and maxId, so a
      // random mode can land on one and get the default.
      lookupTable[s] = LookupEntry{rowIds[s], i};
      maxId = std::max(maxId, rowIds[s]);
      minId = std::min(minId, rowIds[s]);
      rowMultipliers[s] *= 0.01f;
      if (blendColorAndTex && (!rowMapOn[s] || rowMultipliers[s] == 0.0f)) rowTexmaps[s] = nullptr;
      if (rowTexmaps[s]) rowTexmaps[s]->Update(t, ivalid);
    }
    if (n > 0) std::qsort(lookupTable.data(), n, sizeof(LookupEntry), compareIds);
  }
  // Needed also when nothing was reread: the caller's interval must still shrink to the
  // snapshot's.
  valid &= ivalid;
}

// The face number selects the particle. On false, id is left as it was and the caller has to use
// another source.
bool KaloMultiMap::getNodeInterfaceValue(ShadeContext& sc, int& id) {
  Object* obj = sc.GetEvalObject();
  if (!obj || !obj->IsParticleSystem()) return false;
  auto* ids = static_cast<IParticleIds*>(obj->GetInterface(kParticleIdsInterface));
  if (!ids || !ids->HasParticleIds()) return false;
  id = ids->ParticleId(sc.FaceNumber());
  return true;
}

bool KaloMultiMap::getRandomNodeInterfaceValue(ShadeContext& sc, int n, int k, int& id, double cap) {
  int p = 0;
  if (!getNodeInterfaceValue(sc, p)) return false;
  id = randomId(seedOf(std::uint32_t(p), std::uint32_t(k)), n, cap);
  return true;
}

// Outside the renderer the result is 0. Inside it, the shade data's offset is added to the
// instance's id, or to 0 without an instance: 41 with an offset of 5 gives 46.
int KaloMultiMap::getShadingInstanceId(ShadeContext& sc) {
  KUtils::KaloInterface* rc = KUtils::KaloInterface::fromShadeContext(&sc);
  if (!rc) return 0;
  const auto* inst = static_cast<const KUtils::KRenderInstance*>(rc->instance);
  int i = inst ? inst->getInstanceID() : 0;
  if (rc->shadeData)
    if (auto* offset = static_cast<KUtils::InstanceIdOffsetInterface*>(
            rc->shadeData->getInterface(KUtils::ids::kInstanceIdOffset)))
      i += offset->getInstanceIdOffset(*rc);
  return i;
}

int KaloMultiMap::getRandomShadingInstanceId(ShadeContext& sc, int n, int k, double cap) {
  const std::uint32_t i = std::uint32_t(getShadingInstanceId(sc));
  return randomId(seedOf(i, std::uint32_t(k)), n, cap);
}

// Looks up under the read lock, hashes the name with no lock held, then stores under the write
// lock. The key is the node alone, so an id keeps the name and maxId it was first computed with
// until the cache is emptied.
int KaloMultiMap::nameId(ShadeContext& sc) {
  INode* node = sc.Node();
  if (!node) return 0;
  nameIdCacheLock.lockRead();
  {
    auto it = nameIdCache.find(node);
    if (it != nameIdCache.end()) {
      // Copied before the unlock, since an insertion by another thread may resize the table and
      // move the entry.
      const int id = it->value;
      nameIdCacheLock.unlockRead();
      return id;
    }
  }
  nameIdCacheLock.unlockRead();
  std::uint32_t h = 0;
  // The renderer's 8-bit name and the host's UTF-16 name hash differently, so one node can get
  // different ids inside and outside the renderer. With no instance h stays 0.
  if (KUtils::KaloInterface* rc = KUtils::KaloInterface::fromShadeContext(&sc)) {
    if (const auto* inst = static_cast<const KUtils::KRenderInstance*>(rc->instance))
      h = lookup3(inst->nodeNameUtf8.c_str(), std::strlen(inst->nodeNameUtf8.c_str()));
  } else {
    const MCHAR* name = node->GetName();
    std::size_t length = 0;
    while (name && name[length]) ++length;
    // UTF-16 little-endian bytes, as the host keeps its names.
    std::string bytes(2 * length, '\0');
    for (std::size_t c = 0; c < length; ++c) {
      bytes[2 * c] = char(name[c] & 0xFF);
      bytes[2 * c + 1] = char((name[c] >> 8) & 0xFF);
    }
    h = lookup3(bytes.data(), bytes.size());
  }
  const int id = randomId(h, maxId, kCap);
  nameIdCacheLock.lockWrite();
  // Releases the lock if findOrInsert throws as well; otherwise the other threads would wait on it
  // forever. On success the value is copied out before the destructor runs.
  struct Unlock {
    KUtils::RWSpinLock& lock;
    ~Unlock() { lock.unlockWrite(); }
  } unlock{nameIdCacheLock};
  // Resizes by the load first; another thread that stored the node meanwhile
  // keeps its id.
  return nameIdCache.findOrInsert(node, id)->value;
}

int KaloMultiMap::getSelectionId(ShadeContext& sc) {
  INode* node = sc.Node();
  switch (idSource) {
    // Material numbers count from 0 and slot ids normally from 1, hence the + 1. The 0 returned
    // below for a missing node is not reserved: a slot with id 0 is selected by it.
    case 0: return sc.mtlNum + 1;
    case 1: return node ? int(node->GetGBufID()) : 0;
    case 2: return node ? randomId(seedOf(std::uint32_t(node->GetHandle()), 8943u), maxId, kCap) : 0;
    case 3: return node ? randomId(seedOf(std::uint32_t(node->GetRenderID()), 2394u), maxId, kCap) : 0;
    case 4: return nameId(sc);
    case 5: {
      int id = 0;
      if (getRandomNodeInterfaceValue(sc, maxId, 7843, id, kCap)) return id;
      return getRandomShadingInstanceId(sc, maxId, 1361, kCap);
    }
    case 6: return getRandomShadingInstanceId(sc, maxId, 1361, kCap);
    default: return 0;
  }
}

KaloMultiMap::Choice KaloMultiMap::choose(ShadeContext& sc) {
  applyGBuffer(sc);
  const Choice fallback{defaultColor, defaultTexmap, defaultMultiplier};
  int id = 0;
  try {
    id = getSelectionId(sc);
  } catch (const KUtils::ExceptionMsg&) {
    warnOnce("the name cache could not get memory");
    // Plain default colour with no texture, unlike fallback, so the point is still shaded after a
    // failure.
    return Choice{defaultColor, nullptr, 0.0f};
  } catch (const std::exception&) {
    warnOnce("the name cache could not get memory");
    return Choice{defaultColor, nullptr, 0.0f};
  }
  // Spares the search for ids that cannot match: with ids 1 to 20, material number 40 becomes id
  // 41 and takes the default.
  if (id < minId || id > maxId || lookupTable.empty()) return fallback;
  const LookupEntry key{id, 0};
  const auto* found = static_cast<const LookupEntry*>(
      std::bsearch(&key, lookupTable.data(), lookupTable.size(), sizeof(LookupEntry), compareIds));
  if (!found) return fallback;
  const std::size_t s = std::size_t(found->slot);
  if (!rowEnabled[s]) return fallback;
  return Choice{rowColors[s], rowTexmaps[s], rowMultipliers[s]};
}

AColor KaloMultiMap::EvalColor(ShadeContext& sc) {
  const Choice c = choose(sc);
  if (!blendColorAndTex) return c.map ? c.map->EvalColor(sc) : AColor(c.color.r, c.color.g, c.color.b, 1.0f);
  // Written as a negated comparison so that a multiplier that is not a number also ends here.
  if (!c.map || !(c.mult >= 1e-12f)) return AColor(c.color.r, c.color.g, c.color.b, 1.0f);
  const AColor x = c.map->EvalColor(sc);
  const float a = std::min(std::max(x.a, 0.0f), 1.0f);
  // The colour gives way by the texture's alpha times the multiplier, and the texture is added
  // without being weighed by its alpha. For colour 0.2, texture 1 and multiplier 0.5, alpha 1
  // gives 0.1 + 0.5 = 0.6 and alpha 0 gives 0.2 + 0.5 = 0.7. Clamping alpha to 1 keeps k from
  // going negative.
  const float k = 1.0f - a * c.mult;
  return AColor(c.color.r * k + std::max(x.r, 0.0f) * c.mult, c.color.g * k + std::max(x.g, 0.0f) * c.mult,
                c.color.b * k + std::max(x.b, 0.0f) * c.mult, 1.0f);
}

// Weighs the texture by the multiplier even with blending off, unlike EvalColor, and uses the mean
// of the colour's channels: 0.2, 0.4 and 0.6 give 0.4.
float KaloMultiMap::EvalMono(ShadeContext& sc) {
  const Choice c = choose(sc);
  const float v = (c.color.r + c.color.g + c.color.b) / 3.0f;
  if (!c.map || !(c.mult >= 1e-12f)) return v;
  return v * (1.0f - c.mult) + c.map->EvalMono(sc) * c.mult;
}

// The colour has no part in a bump, so without a usable texture the result is zero; otherwise a
// perturbation of 2 at multiplier 0.5 becomes 1.
Point3 KaloMultiMap::EvalNormalPerturb(ShadeContext& sc) {
  const Choice c = choose(sc);
  if (!c.map || !(c.mult >= 1e-12f)) return Point3(0.0f, 0.0f, 0.0f);
  return c.map->EvalNormalPerturb(sc) * c.mult;
}

}  // namespace KaloMultiSub
