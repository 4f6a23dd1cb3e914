// The tweak store's saved groups and the recently used list file: whatever
// the loaders accept saves and loads back to the same, whatever they refuse
// leaves what they held; neither reads past its bytes. The first byte picks
// the reader.
#include <string>

#include "glsltweaks/mrulist.h"
#include "glsltweaks/mtltweaks.h"
#include "kalofuzz.h"
#include "max/io/isave.h"

namespace {

// Fuzzes the two loaders with arbitrary bytes and supplies one starting input for each. The entry
// point strips the first byte and hands the rest to checkStore, which loads, saves, reloads and
// saves again, or to checkList, which reads it as a file and checks the limits. tagged builds
// seeds in that same layout, so its tags must match the entry point's choice.
kalofuzz::Bytes tagged(unsigned char tag, const std::vector<unsigned char>& body) {
  kalofuzz::Bytes b;
  b.reserve(body.size() + 1);
  b.push_back(tag);
  for (unsigned char c : body) b.push_back(c);
  return b;
}

void checkStore(const std::uint8_t* data, std::size_t size) {
  KaloTweaks::MtlTweaks store(0, 12);
  // One named group is in place before the load, so that a refused load which cleared or replaced
  // the groups shows up.
  store.tweakSets.resize(1);
  store.tweakSets[0].name = "kept";
  MemoryLoad in(data, size);
  if (store.loadGroups(&in) != IO_OK) {
    kalofuzz::check(store.tweakSets.size() == 1 && store.tweakSets[0].name == "kept",
                    "a refused load changed the groups");
    return;
  }
  for (const auto& g : store.tweakSets)
    for (const auto& r : g.tweaks) {
      const int n = static_cast<int>(r.options.size());
      // -1 is allowed beside the real indices, so an empty option list accepts only -1.
      kalofuzz::check(r.currentOption >= -1 && r.currentOption < n, "a selected option outside the list");
      kalofuzz::check(r.type >= -1 && r.type <= 15, "a type outside the table");
    }
  MemorySave out;
  kalofuzz::check(store.saveGroups(&out) == IO_OK, "an accepted load does not save");
  KaloTweaks::MtlTweaks again(0, 12);
  MemoryLoad back(out.Bytes().data(), out.Bytes().size());
  kalofuzz::check(again.loadGroups(&back) == IO_OK, "what was saved does not load");
  MemorySave twice;
  again.saveGroups(&twice);
  // The two saved forms are compared, not the input, so accepted input may differ from what is
  // saved.
  kalofuzz::check(twice.Bytes() == out.Bytes(), "a second round trip differs");
}

void checkList(const std::uint8_t* data, std::size_t size) {
  const char* path = kalofuzz::asFile(data, size);
  KaloTweaks::MRUList l(20);
  l.readFile(path);
  kalofuzz::check(l.count() <= 20, "more entries than the list holds");
  for (int i = 0; i < l.count(); i++) kalofuzz::check(l.at(i).size() <= 1999, "an entry longer than a read");
}

}  // namespace

void kalofuzz::seeds(std::vector<Seed>& out) {
  KaloTweaks::MtlTweaks store(0, 12);
  store.tweakSets.resize(2);
  store.tweakSets[0].name = "Shader Tweaks";
  KaloTweaks::TweakInfo t;
  t.type = KaloTweaks::kFloat3, t.name = "tint", t.label = "Tint";
  FPValue tab;
  tab.type = TYPE_FLOAT_TAB;
  tab.tab = {FPValue::Float(1), FPValue::Float(0), FPValue::Float(0)};
  t.addOptions({{"red", tab}});
  store.tweakSets[0].tweaks = {t};
  store.tweakSets[1].tweaks.resize(1);
  store.tweakSets[1].tweaks[0].type = KaloTweaks::kString;
  // The text holds a two-byte UTF-8 character, so the seed covers non-ASCII bytes.
  store.tweakSets[1].tweaks[0].text = "w\xc3\xa4rme";
  MemorySave s;
  store.saveGroups(&s);
  out.push_back({"store", tagged(0, s.Bytes())});
  // Covers both line endings, an empty line and a line of 2100 characters, longer than the 1999
  // allowed for an entry.
  const std::string list = "/shaders/a.glsl\n/shaders/b.glsl\r\n\n" + std::string(2100, 'x') + "\n";
  out.push_back({"list", tagged(1, std::vector<unsigned char>(list.begin(), list.end()))});
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // Only the lowest bit counts, so every first byte reaches a reader: even values the store, odd
  // ones the list.
  if (data[0] & 1)
    checkList(data + 1, size - 1);
  else
    checkStore(data + 1, size - 1);
  return 0;
}
