/*
 * Keeps a light's list of scene nodes by handle, so a deleted node reads as null instead of
 * leaving a dangling pointer. Lookups go through GetINodeByHandle, and Affects combines membership
 * with the flags to decide whether a node is touched. Saving turns handles into the file's
 * reference numbers; loading reads those numbers into the pending restore, which adds the nodes
 * after the whole scene is in.
 */
#include "max/scene/excllist.h"

#include <algorithm>
#include <cstdint>

#include "max/io/isave.h"
#include "max/scene/inode.h"

namespace {
constexpr USHORT EXCL_FLAGS_CHUNK = 0x4e01;
constexpr USHORT EXCL_NODES_CHUNK = 0x4e02;
}  // namespace

// The file's places of the list's nodes, turned into nodes once the whole
// file is loaded (a node may come after the light that names it).
class ExclList::Restore : public PostLoadCallback {
 public:
  // The list owns this object through pending_, so the plain pointer back to it is enough.
  explicit Restore(ExclList* list) : list_(list) {}
  std::vector<std::int32_t> ids;
  void proc(ILoad* iload) override {
    for (std::int32_t id : ids) {
      auto* node = dynamic_cast<INode*>(iload->GetObjectByRefID(id));
      if (node)
        list_->AddNode(node);
      else
        iload->ReportError(u"an exclusion list names an object that is no node; it is left out");
    }
    // Emptied so that a second call adds nothing.
    ids.clear();
  }

 private:
  ExclList* list_;
};

ExclList::ExclList() = default;
ExclList::~ExclList() = default;
// pending_ is left out of a copy, because it points back to the list it was made for.
ExclList::ExclList(const ExclList& o) : handles_(o.handles_), flags_(o.flags_) {}
ExclList& ExclList::operator=(const ExclList& o) {
  if (this != &o) {
    handles_ = o.handles_;
    flags_ = o.flags_;
  }
  return *this;
}

INode* ExclList::operator[](int i) const {
  if (i < 0 || i >= Count()) return nullptr;
  const ULONG h = handles_[static_cast<size_t>(i)];
  return h ? GetINodeByHandle(h) : nullptr;
}

void ExclList::Set(int i, INode* node) {
  if (i >= 0 && i < Count()) handles_[static_cast<size_t>(i)] = node ? node->GetHandle() : 0;
}

int ExclList::FindNode(INode* node) const {
  if (!node) return -1;
  // The handle is compared first as a cheap test; the lookup then confirms that the handle still
  // leads to this very node.
  for (int i = 0; i < Count(); ++i)
    if (handles_[static_cast<size_t>(i)] == node->GetHandle() && (*this)[i] == node) return i;
  return -1;
}

int ExclList::AddNode(INode* node) {
  if (!node) return -1;
  const int at = FindNode(node);
  // A node already listed keeps its place, so adding it twice returns the same index.
  if (at >= 0) return at;
  handles_.push_back(node->GetHandle());
  return Count() - 1;
}

// An unlisted node gives -1 from FindNode, which the index version ignores.
void ExclList::RemoveNode(INode* node) { RemoveNode(FindNode(node)); }

void ExclList::RemoveNode(int i) {
  if (i >= 0 && i < Count()) handles_.erase(handles_.begin() + i);
}

// New places hold handle 0, which reads as no node; a negative size empties the list.
void ExclList::SetSize(int n) { handles_.resize(static_cast<size_t>(std::max(n, 0)), 0); }

void ExclList::Append(int n, INode** nodes) {
  // Unlike AddNode this keeps duplicates, and a null node still takes a place, so indices match
  // the caller's array.
  for (int i = 0; nodes && i < n; ++i) handles_.push_back(nodes[i] ? nodes[i]->GetHandle() : 0);
}

void ExclList::Tidy() {
  std::vector<ULONG> live;
  for (ULONG h : handles_)
    if (h && GetINodeByHandle(h)) live.push_back(h);
  handles_.swap(live);
}

BOOL ExclList::Affects(INode* node, ULONG what) const {
  // A list that does not cover the asked effect restricts nothing. With only NT_AFFECT_SHADOWCAST
  // set, asking about NT_AFFECT_ILLUM gives TRUE for listed and unlisted nodes alike.
  if (!(flags_ & what)) return TRUE;
  const bool listed = FindNode(node) >= 0;
  return TestFlag(NT_INCLUDE) ? listed : !listed;
}

IOResult ExclList::Save(ISave* isave) {
  ULONG n = 0;
  isave->BeginChunk(EXCL_FLAGS_CHUNK);
  const std::uint32_t flags = flags_;
  isave->Write(&flags, sizeof flags, &n);
  isave->EndChunk();
  // Only nodes saved with the scene are named; a deleted one is left out.
  std::vector<std::int32_t> ids;
  for (int i = 0; i < Count(); ++i)
    if (INode* node = (*this)[i])
      if (const int id = isave->GetRefID(node); id >= 0) ids.push_back(id);
  isave->BeginChunk(EXCL_NODES_CHUNK);
  const auto count = static_cast<std::uint32_t>(ids.size());
  isave->Write(&count, sizeof count, &n);
  if (!ids.empty()) isave->Write(ids.data(), static_cast<ULONG>(ids.size() * sizeof(std::int32_t)), &n);
  isave->EndChunk();
  return IO_OK;
}

IOResult ExclList::Load(ILoad* iload) {
  handles_.clear();
  // These stand when the file has no flags chunk.
  flags_ = NT_AFFECT_ILLUM | NT_AFFECT_SHADOWCAST;
  // One restore for the list's life: the loader may hold it until it ends.
  if (!pending_) pending_ = std::make_unique<Restore>(this);
  pending_->ids.clear();
  IOResult r;
  ULONG n = 0;
  while ((r = iload->OpenChunk()) == IO_OK) {
    const USHORT id = iload->CurChunkID();
    if (id == EXCL_FLAGS_CHUNK) {
      std::uint32_t flags = 0;
      if (iload->CurChunkLength() != sizeof flags || iload->Read(&flags, sizeof flags, &n) != IO_OK) return IO_ERROR;
      flags_ = flags & (NT_INCLUDE | NT_AFFECT_ILLUM | NT_AFFECT_SHADOWCAST);
    } else if (id == EXCL_NODES_CHUNK) {
      std::uint32_t count = 0;
      if (iload->Read(&count, sizeof count, &n) != IO_OK) return IO_ERROR;
      // The count must be what the rest of the chunk holds, never more.
      if (iload->CurChunkLength() != static_cast<std::uint64_t>(count) * sizeof(std::int32_t)) {
        iload->ReportError(u"an exclusion list's node count does not match its chunk");
        return IO_ERROR;
      }
      // The length test above multiplies in 64 bits: a count of 0x40000001 would wrap to 4 bytes
      // in 32 bits and pass for one entry. Resizing comes after it, so the count cannot ask for
      // more memory than the chunk backs.
      pending_->ids.resize(count);
      if (count && iload->Read(pending_->ids.data(), count * sizeof(std::int32_t), &n) != IO_OK) return IO_ERROR;
    }
    if (iload->CloseChunk() != IO_OK) return IO_ERROR;
  }
  if (r == IO_ERROR) return IO_ERROR;
  if (!pending_->ids.empty()) iload->RegisterPostLoadCallback(pending_.get(), 5);
  return IO_OK;
}
