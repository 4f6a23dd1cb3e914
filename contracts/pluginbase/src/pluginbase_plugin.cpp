/*
 * Gives a plug-in instance its own heap copy of its name and routes ID, type name and destruction
 * through the virtual getPluginDesc, so overriding that one method connects an instance to its
 * descriptor.
 */
#include <cstring>

#include "kplugin/plugin.h"
#include "kplugin/plugindesc.h"

Plugin::~Plugin() {
  delete[] name;
  name = nullptr;
}

PluginDesc* Plugin::getPluginDesc() { return nullptr; }

void Plugin::setName(const char* newName) {
  delete[] name;
  name = nullptr;
  if (!newName) return;
  const std::size_t len = std::strlen(newName);
  name = new char[len + 1];
  // The extra byte carries the terminator: "first" takes 6 bytes.
  std::memcpy(name, newName, len + 1);
}

PluginID Plugin::getPluginID() {
  PluginDesc* desc = getPluginDesc();
  return desc ? desc->getPluginID() : 0;
}

const char* Plugin::getPluginDescName() {
  PluginDesc* desc = getPluginDesc();
  return desc ? desc->getName() : nullptr;
}

void Plugin::deleteThis() {
  if (PluginDesc* desc = getPluginDesc()) desc->deletePlugin(this);
}
