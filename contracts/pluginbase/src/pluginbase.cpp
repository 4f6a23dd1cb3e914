#include "kplugin/pluginbase.h"

#include <new>

const char* PluginInterface::getInterfaceName() { return nullptr; }

void PluginInterface::release() {
  if (PluginBase* owner = getPlugin()) owner->releaseInterface(this);
}

PluginBase::~PluginBase() {
  // Owned interfaces go back oldest first. The list is taken off the object
  // before any release runs, so a release that reaches back into this object
  // finds nothing attached; reversing it keeps long lists off the stack.
  InterfaceRecord* rec = interfaces;
  interfaces = nullptr;
  InterfaceRecord* oldestFirst = nullptr;
  while (rec) {
    InterfaceRecord* next = rec->next;
    rec->next = oldestFirst;
    oldestFirst = rec;
    rec = next;
  }
  while (oldestFirst) {
    InterfaceRecord* next = oldestFirst->next;
    if (oldestFirst->iface && oldestFirst->owned) oldestFirst->iface->release();
    delete oldestFirst;
    oldestFirst = next;
  }
}

PluginInterface* PluginBase::getInterface(InterfaceID id) {
  for (InterfaceRecord* rec = interfaces; rec; rec = rec->next)
    if (rec->iface && rec->iface->getInterfaceID() == id) return rec->iface;
  return nullptr;
}

void PluginBase::releaseInterface(PluginInterface*) {}

int PluginBase::attachInterface(PluginInterface* iface, int owned) {
  InterfaceRecord* rec = new (std::nothrow) InterfaceRecord{iface, owned, interfaces};
  if (!rec) return 0;
  interfaces = rec;
  return 1;
}

int PluginBase::detachInterface(PluginInterface* iface) {
  for (InterfaceRecord** link = &interfaces; *link; link = &(*link)->next) {
    InterfaceRecord* rec = *link;
    if (rec->iface != iface) continue;
    *link = rec->next;
    rec->iface = nullptr;
    rec->next = nullptr;
    delete rec;
    return 1;
  }
  return 0;
}
