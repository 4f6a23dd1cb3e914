#pragma once
// Undo of a tab's structure: elements inserted into or deleted from a tab
// while the hold is on.
#include <vector>

#include "max/core/hold.h"
#include "max/params/iparamb2.h"

// Records the insertion of `num` elements at `start`, or (with `removed`)
// the deletion of those elements. Tabs of references and bitmaps are not
// recorded: their deleted targets may be gone by the time of an undo.
RestoreObj* newTabRestore(IParamBlock2* block, ParamID id, int start, int num, bool inserted,
                          std::vector<PB2Value> removed);
