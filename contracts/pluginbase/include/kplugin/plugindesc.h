#pragma once
// Plug-in library descriptors. A plug-in library exports `getLibDesc`
// (plain C name, no parameters), which returns its PluginLibDesc; that lists
// one PluginDesc per plug-in type. The library owns every descriptor; they
// live as long as it stays loaded.
#include "kplugin/plugin.h"

class PluginDesc : public PluginBase {
 public:
  virtual PluginID getPluginID() = 0;
  // Creates an instance; the argument is the manager caller's, passed through.
  virtual Plugin* newPlugin(void* creationArg) = 0;
  // Destroys an instance that this descriptor created.
  virtual void deletePlugin(Plugin* plugin) = 0;
  // A readable description of the type for tools; the manager never asks.
  virtual const char* getDescription();
  // Must stay valid and unchanged while the manager knows the descriptor:
  // it keys the manager's name map.
  virtual const char* getName() = 0;
  // The manager makes the descriptor available / withdraws it.
  virtual void attach(void* hostContext);
  virtual void detach(void* hostContext);
};

class EnumPluginDescCallback {
 public:
  // Nonzero to continue, 0 to stop the enumeration.
  virtual int visit(PluginDesc* desc) = 0;

 protected:
  // Not deleted through this type: callbacks live on the caller's stack.
  ~EnumPluginDescCallback() = default;
};

class PluginLibDesc : public PluginBase {
 public:
  virtual const char* getName() = 0;
  virtual const char* getDescription() = 0;
  // With a null callback: the number of descriptors. Otherwise visits them in
  // order, stops at the first visit answering 0 and returns its position,
  // or the number of descriptors when none stopped.
  virtual int enumPluginDescs(EnumPluginDescCallback* callback) = 0;
};

// enumPluginDescs over a plain array of descriptors, with the contract above.
int enumPluginDescArray(PluginDesc* const* descs, int count, EnumPluginDescCallback* callback);

// Finds the first descriptor with a given plug-in ID, never reporting skip.
class FindPluginDescCb : public EnumPluginDescCallback {
 public:
  explicit FindPluginDescCb(PluginID wantedID, PluginDesc* skip = nullptr)
      : found(nullptr), skip(skip), wantedID(wantedID) {}
  int visit(PluginDesc* desc) override;

  PluginDesc* found;
  PluginDesc* skip;
  PluginID wantedID;
};

// Counts the descriptors visited and passes them on to an optional callback,
// remembering whether that one stopped.
class EnumDescs : public EnumPluginDescCallback {
 public:
  explicit EnumDescs(EnumPluginDescCallback* wrapped = nullptr) : count(0), stopped(0), wrapped(wrapped) {}
  int visit(PluginDesc* desc) override;

  int count;
  int stopped;
  EnumPluginDescCallback* wrapped;
};

// The export every plug-in library offers.
using GetLibDescFunc = PluginLibDesc* (*)();
inline constexpr const char* kGetLibDescName = "getLibDesc";
#define KALO_PLUGIN_LIBDESC_EXPORT extern "C" __attribute__((visibility("default"))) PluginLibDesc* getLibDesc()
