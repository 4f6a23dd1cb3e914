#include "kplugin/plugindesc.h"

const char* PluginDesc::getDescription() { return nullptr; }
void PluginDesc::attach(void*) {}
void PluginDesc::detach(void*) {}

int enumPluginDescArray(PluginDesc* const* descs, int count, EnumPluginDescCallback* callback) {
  if (!callback) return count;
  for (int i = 0; i < count; i++)
    if (!callback->visit(descs[i])) return i;
  return count;
}

int FindPluginDescCb::visit(PluginDesc* desc) {
  if (desc == skip) return 1;
  if (desc->getPluginID() == wantedID) {
    found = desc;
    return 0;
  }
  return 1;
}

int EnumDescs::visit(PluginDesc* desc) {
  count++;
  if (!wrapped) return 1;
  if (wrapped->visit(desc)) return 1;
  stopped = 1;
  return 0;
}
