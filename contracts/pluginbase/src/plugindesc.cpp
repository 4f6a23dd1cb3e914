#include "kplugin/plugindesc.h"

const char* PluginDesc::getDescription() { return nullptr; }
void PluginDesc::attach(void*) {}
void PluginDesc::detach(void*) {}

int enumPluginDescArray(PluginDesc* const* descs, int count, EnumPluginDescCallback* callback) {
  // A hole in a library's list is no descriptor.
  if (!callback) {
    int n = 0;
    for (int i = 0; i < count; i++)
      if (descs[i]) n++;
    return n;
  }
  for (int i = 0; i < count; i++)
    if (descs[i] && !callback->visit(descs[i])) return i;
  return count;
}

int FindPluginDescCb::visit(PluginDesc* desc) {
  if (!desc || desc == skip) return 1;
  if (desc->getPluginID() == wantedID) {
    found = desc;
    return 0;
  }
  return 1;
}

int EnumDescs::visit(PluginDesc* desc) {
  // Libraries list their descriptors themselves; a null entry among them is
  // neither counted nor passed on.
  if (!desc) return 1;
  count++;
  if (!wrapped) return 1;
  if (wrapped->visit(desc)) return 1;
  stopped = 1;
  return 0;
}
