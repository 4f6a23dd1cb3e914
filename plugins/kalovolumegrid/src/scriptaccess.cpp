/*
 * Sets a parameter by name at time 0, with one template behind both the int and the float call.
 */
#include "scriptaccess.h"

namespace KaloVolumeGridPlugin {

namespace {

// The first block that knows the name decides the result; a later block with the same name is not
// tried.
template <class T>
bool assign(ReferenceMaker* object, const MCHAR* name, T value) {
  if (!object || !name) return false;
  for (int i = 0; i < object->NumParamBlocks(); i++) {
    IParamBlock2* pb = object->GetParamBlock(i);
    if (!pb || !pb->GetDesc()) continue;
    const int index = pb->GetDesc()->NameToIndex(name);
    if (index < 0) continue;
    // NameToIndex gives a position, while SetValue needs the ID stored there.
    const ParamDef& d = pb->GetDesc()->paramdefs[size_t(index)];
    if (d.flags & P_READ_ONLY) return false;
    return pb->SetValue(d.ID, 0, value) != FALSE;
  }
  return false;
}

}  // namespace

bool assignByScript(ReferenceMaker* object, const MCHAR* name, int value) { return assign(object, name, value); }
bool assignByScript(ReferenceMaker* object, const MCHAR* name, float value) { return assign(object, name, value); }

}  // namespace KaloVolumeGridPlugin
