// The tweak groups as chunks. Every count read is bounded by the bytes of
// its chunk before anything is allocated; a damaged load changes nothing.
#include <cstring>

#include "glsltweaks/mtltweaks.h"

namespace KaloTweaks {

namespace {

// These numbers are written into saved files. After a change of one, chunks saved under the old
// number would be passed over as unknown.
enum : USHORT {
  kGroupChunk = 0x4200,
  kGroupName = 0x4201,
  kRecordChunk = 0x4210,
  kRecordFixed = 0x4211,
  kRecordName = 0x4212,
  kRecordDisplayName = 0x4213,
  kRecordDescription = 0x4214,
  kRecordLabel = 0x4215,
  kRecordText = 0x4216,
  kOptionChunk = 0x4220,
  kOptionLabel = 0x4221,
  kOptionValue = 0x4222,
};

constexpr ULONG kFixedSize = 5 * 4 + 16;
// The bytes readValue takes before the tab: type, i, f, d, b, the four floats of p, the missing
// flag and the count, 42 in all. It must change together with the writes in saveGroups.
constexpr ULONG kValueHeader = 4 + 4 + 4 + 8 + 1 + 16 + 1 + 4;
constexpr ULONG kTabElement = 8;

// A failed write is remembered in ok and does not stop the save, so each BeginChunk still meets
// its EndChunk and saveGroups reports the error at the end.
class Writer {
 public:
  explicit Writer(ISave* s) : s(s) {}
  // Writes the raw bytes of the object, which makes the size of T part of the format. Arrays bind
  // by reference, so sizeof covers all their elements.
  template <class T>
  void put(const T& v) {
    ULONG n = 0;
    if (s->Write(&v, sizeof v, &n) != IO_OK || n != sizeof v) ok = false;
  }
  void text(USHORT id, const std::string& t) {
    s->BeginChunk(id);
    if (s->WriteCString(t.c_str()) != IO_OK) ok = false;
    s->EndChunk();
  }
  ISave* s;
  bool ok = true;
};

// A short read counts as a failure, and v may then be partly overwritten.
template <class T>
bool get(ILoad* l, T& v) {
  ULONG n = 0;
  return l->Read(&v, sizeof v, &n) == IO_OK && n == sizeof v;
}

bool readValue(ILoad* l, FPValue& v) {
  const ULONG length = l->CurChunkLength();
  if (length < kValueHeader) return false;
  std::int32_t type = 0, i = 0, count = 0;
  float f = 0;
  double d = 0;
  unsigned char b = 0, missing = 0;
  float p[4];
  if (!get(l, type) || !get(l, i) || !get(l, f) || !get(l, d) || !get(l, b) || !get(l, p) || !get(l, missing) ||
      !get(l, count))
    return false;
  // Must come before the resize below. A chunk of 66 bytes leaves 24 after the header, so a count
  // of 3 is accepted and 4 is refused.
  if (count < 0 || static_cast<unsigned long>(count) > (length - kValueHeader) / kTabElement) return false;
  // Starting afresh drops what an earlier value chunk of the same option may have left, such as
  // its tab.
  v = FPValue();
  v.type = type, v.i = i, v.f = f, v.d = d, v.b = b != 0, v.tabMissing = missing != 0;
  v.p = Point4(p[0], p[1], p[2], p[3]);
  v.tab.resize(static_cast<std::size_t>(count));
  for (FPValue& e : v.tab)
    if (!get(l, e.i) || !get(l, e.f)) return false;
  return true;
}

// Chunks with other ids are closed unread. IO_END is the only good way out of the loop, and
// another result from OpenChunk fails the option.
bool readOption(ILoad* l, TweakOption& o) {
  IOResult r;
  while ((r = l->OpenChunk()) == IO_OK) {
    bool ok = true;
    if (l->CurChunkID() == kOptionLabel) ok = l->ReadCStringChunk(o.label) == IO_OK;
    if (l->CurChunkID() == kOptionValue) ok = readValue(l, o.value);
    if (!ok || l->CloseChunk() != IO_OK) return false;
  }
  return r == IO_END;
}

// The fixed chunk is required, while the strings and options may be absent and then keep their
// defaults.
bool readRecord(ILoad* l, TweakInfo& t) {
  IOResult r;
  bool fixed = false;
  while ((r = l->OpenChunk()) == IO_OK) {
    bool ok = true;
    switch (l->CurChunkID()) {
      case kRecordFixed:
        // The && chain fixes the reading order, which must mirror the puts in saveGroups.
        ok = get(l, t.type) && get(l, t.hideTag) && get(l, t.flags) && get(l, t.defaultOption) &&
             get(l, t.currentOption) && get(l, t.value.i);
        fixed = ok;
        break;
      case kRecordName: ok = l->ReadCStringChunk(t.name) == IO_OK; break;
      case kRecordDisplayName: ok = l->ReadCStringChunk(t.displayName) == IO_OK; break;
      case kRecordDescription: ok = l->ReadCStringChunk(t.description) == IO_OK; break;
      case kRecordLabel: ok = l->ReadCStringChunk(t.label) == IO_OK; break;
      case kRecordText: ok = l->ReadCStringChunk(t.text) == IO_OK; break;
      case kOptionChunk:
        t.options.emplace_back();
        ok = readOption(l, t.options.back());
        break;
      default: break;
    }
    if (!ok || l->CloseChunk() != IO_OK) return false;
  }
  if (r != IO_END || !fixed) return false;
  // Records of a type beyond the table, or option indices outside the list,
  // are refused: the rollouts and lookups index by them.
  const int n = static_cast<int>(t.options.size());
  // Checked last because the number of options is known only after the whole record is read. With
  // two options the indices -1, 0 and 1 pass and 2 is refused.
  return t.type >= kUnsupported && t.type <= kString && t.defaultOption >= -1 && t.defaultOption < n &&
         t.currentOption >= -1 && t.currentOption < n;
}

bool readGroup(ILoad* l, TweakSet& g) {
  IOResult r;
  while ((r = l->OpenChunk()) == IO_OK) {
    bool ok = true;
    if (l->CurChunkID() == kGroupName) ok = l->ReadCStringChunk(g.name) == IO_OK;
    if (l->CurChunkID() == kRecordChunk) {
      g.tweaks.emplace_back();
      // The record is filled in place. A failed one stays half read in g, but loadGroups then
      // discards the entire list.
      ok = readRecord(l, g.tweaks.back());
    }
    if (!ok || l->CloseChunk() != IO_OK) return false;
  }
  return r == IO_END;
}

}  // namespace

// Each group chunk nests its name and records, and each record its fixed fields, strings and
// options. Pointers are not written, neither a record's texture nor an option's ptr.
IOResult MtlTweaks::saveGroups(ISave* isave) const {
  if (!isave) return IO_ERROR;
  Writer w(isave);
  for (const TweakSet& g : tweakSets) {
    isave->BeginChunk(kGroupChunk);
    w.text(kGroupName, g.name);
    for (const TweakInfo& t : g.tweaks) {
      isave->BeginChunk(kRecordChunk);
      isave->BeginChunk(kRecordFixed);
      w.put(t.type), w.put(t.hideTag), w.put(t.flags), w.put(t.defaultOption), w.put(t.currentOption);
      w.put(t.value.i);
      isave->EndChunk();
      w.text(kRecordName, t.name);
      w.text(kRecordDisplayName, t.displayName);
      w.text(kRecordDescription, t.description);
      w.text(kRecordLabel, t.label);
      w.text(kRecordText, t.text);
      for (const TweakOption& o : t.options) {
        isave->BeginChunk(kOptionChunk);
        w.text(kOptionLabel, o.label);
        isave->BeginChunk(kOptionValue);
        const FPValue& v = o.value;
        const float p[4] = {v.p.x, v.p.y, v.p.z, v.p.w};
        // The casts pin the widths to what readValue expects, whatever the member types are.
        w.put(static_cast<std::int32_t>(v.type)), w.put(static_cast<std::int32_t>(v.i)), w.put(v.f), w.put(v.d);
        w.put(static_cast<unsigned char>(v.b)), w.put(p), w.put(static_cast<unsigned char>(v.tabMissing));
        w.put(static_cast<std::int32_t>(v.tab.size()));
        for (const FPValue& e : v.tab) w.put(static_cast<std::int32_t>(e.i)), w.put(e.f);
        isave->EndChunk();
        isave->EndChunk();
      }
      isave->EndChunk();
    }
    isave->EndChunk();
  }
  return w.ok ? IO_OK : IO_ERROR;
}

// Consumes chunks until IO_END, skipping unknown ids. Input without a single group still succeeds
// and leaves tweakSets empty.
IOResult MtlTweaks::loadGroups(ILoad* iload) {
  if (!iload) return IO_ERROR;
  std::vector<TweakSet> loaded;
  IOResult r;
  while ((r = iload->OpenChunk()) == IO_OK) {
    bool ok = true;
    if (iload->CurChunkID() == kGroupChunk) {
      loaded.emplace_back();
      ok = readGroup(iload, loaded.back());
    }
    if (!ok || iload->CloseChunk() != IO_OK) return IO_ERROR;
  }
  if (r != IO_END) return IO_ERROR;
  // The first change to the object, after the last error return, so a failed load keeps the old
  // groups.
  tweakSets = std::move(loaded);
  return IO_OK;
}

}  // namespace KaloTweaks
