#pragma once
// Name tables: lists of node names with flags. Older scenes kept a light's
// include/exclude list as one (the flags are those of ExclList); the host
// turns it into an exclusion list once the scene's nodes exist
// (Interface::ConvertNameTabToExclList).
#include <vector>

#include "max/core/constants.h"
#include "max/core/maxtypes.h"
#include "max/core/strings.h"

class ILoad;

class KMAX_API NameTab {
 public:
  int Count() const { return static_cast<int>(names_.size()); }
  // Name i; null for i out of range.
  const MCHAR* operator[](int i) const;
  // Appends `name` (null reads as empty); its entry.
  int AddName(const MCHAR* name);
  void Clear() { names_.clear(); }

  void SetFlag(ULONG f, BOOL on = TRUE) { flags_ = on ? (flags_ | f) : (flags_ & ~f); }
  BOOL TestFlag(ULONG f) const { return (flags_ & f) != 0; }
  ULONG Flags() const { return flags_; }

  // In the caller's chunk: a flags chunk (0x4d01, 4 bytes) and one wide
  // text chunk per name (0x4d02). A damaged table reports why, loads
  // nothing (the table is left empty with no flags) and leaves the
  // caller's chunk open, so the caller can go on past it.
  IOResult Load(ILoad* iload);

 private:
  std::vector<MSTR> names_;
  ULONG flags_ = 0;
};
