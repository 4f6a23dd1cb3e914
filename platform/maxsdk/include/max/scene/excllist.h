#pragma once
// Exclusion lists: the nodes a light leaves out (or, with NT_INCLUDE, the
// only nodes it affects), for illumination, shadow casting or both. The
// list names nodes by handle, so a node deleted since answers null and is
// never reached. Saved as the nodes' places in the scene file, restored
// once every node of the file exists.
#include <memory>
#include <vector>

#include "max/core/constants.h"
#include "max/core/maxtypes.h"

class INode;
class ISave;
class ILoad;
class IMergeManager;

// Flags: the list names the nodes included (else the nodes excluded), and
// what it applies to.
constexpr ULONG NT_INCLUDE = 0x1;
constexpr ULONG NT_AFFECT_ILLUM = 0x2;
constexpr ULONG NT_AFFECT_SHADOWCAST = 0x4;

class KMAX_API ExclList {
 public:
  ExclList();
  ~ExclList();
  ExclList(const ExclList& o);
  ExclList& operator=(const ExclList& o);

  int Count() const { return static_cast<int>(handles_.size()); }
  // The node of entry i; null for a node deleted since, or i out of range.
  INode* operator[](int i) const;
  void Set(int i, INode* node);
  // The entry of `node`, or -1.
  int FindNode(INode* node) const;
  // Appends `node` unless it is there already; its entry (-1 for null).
  int AddNode(INode* node);
  void RemoveNode(INode* node);
  void RemoveNode(int i);
  // Entries beyond n go; new ones are empty (null).
  void SetSize(int n);
  void Append(int n, INode** nodes);
  void Clear() { handles_.clear(); }
  // Drops the entries of deleted nodes.
  void Tidy();
  // After a merge: every entry the merge renumbered names its node's new
  // handle (null: nothing changes).
  void OnMerge(const IMergeManager* merge);

  void SetFlag(ULONG f, BOOL on = TRUE) { flags_ = on ? (flags_ | f) : (flags_ & ~f); }
  BOOL TestFlag(ULONG f) const { return (flags_ & f) != 0; }
  ULONG Flags() const { return flags_; }

  // Whether the light reaches `node` for `what` (NT_AFFECT_ILLUM or
  // NT_AFFECT_SHADOWCAST): a list that does not apply to `what` leaves
  // every node in; otherwise an include list reaches its nodes only, an
  // exclude list every node but its own.
  BOOL Affects(INode* node, ULONG what) const;

  // In the caller's chunk: the flags, then the nodes' places in the file.
  IOResult Save(ISave* isave);
  IOResult Load(ILoad* iload);

 private:
  class Restore;
  std::vector<ULONG> handles_;
  ULONG flags_ = NT_AFFECT_ILLUM | NT_AFFECT_SHADOWCAST;
  std::unique_ptr<Restore> pending_;
};
