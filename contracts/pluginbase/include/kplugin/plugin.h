#pragma once
// A PluginBase created by a plug-in descriptor and registered by the plug-in
// manager under a 64-bit instance ID.
#include "kplugin/pluginbase.h"

class PluginDesc;

class Plugin : public PluginBase {
 public:
  Plugin() : instanceID(0), name(nullptr) {}
  Plugin(const Plugin&) = delete;
  Plugin& operator=(const Plugin&) = delete;
  ~Plugin() override;

  // The descriptor that created the instance; null here.
  virtual PluginDesc* getPluginDesc();
  // Keeps a copy of name, freeing the previous one.
  virtual void setName(const char* name);

  const char* getName() const { return name; }
  // The descriptor's plug-in ID, 0 without a descriptor.
  PluginID getPluginID();
  // The descriptor's name, null without a descriptor.
  const char* getPluginDescName();
  // Has the descriptor destroy this instance; nothing without a descriptor.
  void deleteThis();

  // 0 until the plug-in manager registers the instance.
  std::uint64_t getInstanceID() const { return instanceID; }
  void setInstanceID(std::uint64_t id) { instanceID = id; }

 private:
  std::uint64_t instanceID;
  char* name;
};
