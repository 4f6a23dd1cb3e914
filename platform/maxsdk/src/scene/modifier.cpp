#include "max/scene/modifier.h"

#include "max/io/isave.h"

ModContext::ModContext(Matrix3* tm_, Box3* box_, LocalModData* ld)
    : tm(tm_ ? new Matrix3(*tm_) : nullptr), box(box_ ? new Box3(*box_) : nullptr), localData(ld) {}

ModContext::ModContext(const ModContext& o)
    : tm(o.tm ? new Matrix3(*o.tm) : nullptr), box(o.box ? new Box3(*o.box) : nullptr),
      localData(o.localData ? o.localData->Clone() : nullptr) {}

ModContext& ModContext::operator=(const ModContext& o) {
  if (this == &o) return *this;
  ModContext copy(o);
  std::swap(tm, copy.tm);
  std::swap(box, copy.box);
  std::swap(localData, copy.localData);
  return *this;
}

ModContext::~ModContext() {
  delete tm;
  delete box;
  delete localData;
}

Modifier::Modifier() = default;
Modifier::~Modifier() = default;

void Modifier::EnableMod() {
  enabled_ = true;
  NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

void Modifier::DisableMod() {
  enabled_ = false;
  NotifyDependents(FOREVER, PART_ALL, REFMSG_CHANGE);
}

MSTR Modifier::GetName() { return name_.Length() ? name_ : MSTR(GetObjectName()); }

namespace {
constexpr USHORT MODIFIER_BASE_CHUNK = 0x4100;
constexpr USHORT MODIFIER_NAME_CHUNK = 0x4101;
constexpr USHORT MODIFIER_FLAGS_CHUNK = 0x4102;
constexpr std::uint32_t MOD_DISABLED = 0x1, MOD_DISABLED_IN_VIEWS = 0x2, MOD_DISABLED_IN_RENDER = 0x4;
}  // namespace

IOResult Modifier::Save(ISave* isave) {
  isave->BeginChunk(MODIFIER_BASE_CHUNK);
  isave->BeginChunk(MODIFIER_NAME_CHUNK);
  IOResult r = isave->WriteWString(name_.data());
  isave->EndChunk();
  const std::uint32_t flags = (enabled_ ? 0 : MOD_DISABLED) | (enabledInViews_ ? 0 : MOD_DISABLED_IN_VIEWS) |
                              (enabledInRender_ ? 0 : MOD_DISABLED_IN_RENDER);
  ULONG n = 0;
  isave->BeginChunk(MODIFIER_FLAGS_CHUNK);
  if (r == IO_OK) r = isave->Write(&flags, sizeof flags, &n);
  isave->EndChunk();
  isave->EndChunk();
  return r;
}

IOResult Modifier::Load(ILoad* iload) {
  // Only the base chunk is read: what follows belongs to the derived class.
  if (iload->PeekNextChunkID() != MODIFIER_BASE_CHUNK) return IO_OK;
  if (iload->OpenChunk() != IO_OK) return IO_ERROR;
  IOResult r;
  while ((r = iload->OpenChunk()) == IO_OK) {
    IOResult rr = IO_OK;
    if (iload->CurChunkID() == MODIFIER_NAME_CHUNK) {
      rr = iload->ReadWStringChunk(name_);
    } else if (iload->CurChunkID() == MODIFIER_FLAGS_CHUNK) {
      std::uint32_t flags = 0;
      ULONG n = 0;
      rr = iload->Read(&flags, sizeof flags, &n);
      enabled_ = !(flags & MOD_DISABLED);
      enabledInViews_ = !(flags & MOD_DISABLED_IN_VIEWS);
      enabledInRender_ = !(flags & MOD_DISABLED_IN_RENDER);
    }
    if (iload->CloseChunk() != IO_OK || rr != IO_OK) return IO_ERROR;
  }
  if (r != IO_END) return IO_ERROR;
  return iload->CloseChunk();
}

void Modifier::BaseClone(ReferenceTarget* from, ReferenceTarget* to, RemapDir& remap) {
  auto* f = dynamic_cast<Modifier*>(from);
  auto* t = dynamic_cast<Modifier*>(to);
  if (f && t) {
    t->name_ = f->name_;
    t->enabled_ = f->enabled_;
    t->enabledInViews_ = f->enabledInViews_;
    t->enabledInRender_ = f->enabledInRender_;
  }
  BaseObject::BaseClone(from, to, remap);
}
