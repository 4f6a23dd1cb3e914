// The plug-in manager's instance-ID record read from a stream: a record it
// takes is saved back byte for byte, and one it refuses leaves the counter
// as it was.
#include <cstring>

#include "kalofuzz.h"
#include "kplugin/pluginmanager.h"
#include "kutils/memorystream.h"

namespace {

kalofuzz::Bytes saved(DefaultPluginManager& m) {
  unsigned char record[32] = {};
  PBufStream s;
  s.setBuffer(record, sizeof record);
  kalofuzz::check(m.saveIDCounter(&s) == 1, "the counter cannot be saved");
  return kalofuzz::Bytes(record, record + s.tell());
}

}  // namespace

void kalofuzz::seeds(std::vector<Seed>& out) {
  DefaultPluginManager m;
  for (std::int64_t id : {std::int64_t{0}, std::int64_t{1}, std::int64_t{2015020901}, INT64_MAX, std::int64_t{-1}}) {
    m.setLastPluginID(id);
    Bytes record = saved(m);
    out.push_back({"id_" + std::to_string(id), record});
    record.resize(7);
    out.push_back({"id_cut_" + std::to_string(id), std::move(record)});
  }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static DefaultPluginManager* manager = new DefaultPluginManager;
  manager->setLastPluginID(12345);
  const kalofuzz::Bytes before = saved(*manager);
  kalofuzz::Bytes bytes(data, data + size);
  PBufStream s;
  s.setBuffer(bytes.data(), static_cast<int>(bytes.size()));
  if (manager->loadIDCounter(&s) == 1) {
    kalofuzz::check(size >= 12 && saved(*manager) == kalofuzz::Bytes(data, data + 12),
                    "a counter read does not save back as it was read");
  } else {
    kalofuzz::check(saved(*manager) == before, "a refused record changed the counter");
  }
  return 0;
}
