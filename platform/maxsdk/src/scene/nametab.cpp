#include "max/scene/nametab.h"

#include <cstdint>
#include <utility>

#include "max/io/isave.h"

namespace {
constexpr USHORT NAMETAB_FLAGS_CHUNK = 0x4d01;
constexpr USHORT NAMETAB_NAME_CHUNK = 0x4d02;
}  // namespace

const MCHAR* NameTab::operator[](int i) const {
  return i >= 0 && i < Count() ? names_[static_cast<size_t>(i)].data() : nullptr;
}

int NameTab::AddName(const MCHAR* name) {
  names_.emplace_back(name ? name : u"");
  return Count() - 1;
}

IOResult NameTab::Load(ILoad* iload) {
  names_.clear();
  flags_ = 0;
  // Read into locals first: a table cut half way must not leave half a list.
  std::vector<MSTR> names;
  ULONG flags = 0;
  IOResult r;
  while ((r = iload->OpenChunk()) == IO_OK) {
    IOResult rr = IO_OK;
    switch (iload->CurChunkID()) {
      case NAMETAB_FLAGS_CHUNK: {
        std::uint32_t f = 0;
        ULONG n = 0;
        if (iload->CurChunkLength() != sizeof f) {
          iload->ReportError(u"a name table's flags chunk is not 4 bytes long");
          rr = IO_ERROR;
        } else if ((rr = iload->Read(&f, sizeof f, &n)) == IO_OK) {
          flags = f;
        }
        break;
      }
      case NAMETAB_NAME_CHUNK: {
        MSTR name;
        rr = iload->ReadWStringChunk(name);
        if (rr == IO_OK) names.push_back(std::move(name));
        break;
      }
      default: break;
    }
    if (iload->CloseChunk() != IO_OK || rr != IO_OK) return IO_ERROR;
  }
  if (r != IO_END) return IO_ERROR;
  names_ = std::move(names);
  flags_ = flags;
  return IO_OK;
}
