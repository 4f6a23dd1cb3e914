#pragma once
// The interface model of every object that a plug-in hands to the renderer
// or to another plug-in: an object is asked for an interface by a 64-bit ID
// and answers with an interface pointer or null. An object either implements
// the interface itself (and overrides getInterface, falling back to the
// PluginBase version) or attaches separate interface objects to its list.
// Nothing here locks: attaching and detaching must not overlap any other call
// on the same object; lookups alone may run concurrently.
#include <cstdint>

using InterfaceID = std::uint64_t;
using PluginID = std::uint64_t;

class PluginBase;

class PluginInterface {
 public:
  virtual ~PluginInterface() {}
  virtual InterfaceID getInterfaceID() = 0;
  // The object that owns this interface.
  virtual PluginBase* getPlugin() = 0;
  virtual const char* getInterfaceName();
  // Hands the interface back to its owner (owner's releaseInterface).
  virtual void release();
};

// One attachment in an object's interface list, newest first.
struct InterfaceRecord {
  PluginInterface* iface;  // may be null
  int owned;               // nonzero: released when the owning object is destroyed
  InterfaceRecord* next;   // the next older record
};

class PluginBase {
 public:
  PluginBase() : interfaces(nullptr) {}
  // Attachments belong to one object: a copy starts with an empty list, and
  // assignment keeps the target's own list.
  PluginBase(const PluginBase&) : interfaces(nullptr) {}
  PluginBase& operator=(const PluginBase&) { return *this; }
  // Releases the owned interfaces, oldest first, and frees the list.
  virtual ~PluginBase();

  // The newest attached interface whose ID equals id (all 64 bits), or null.
  virtual PluginInterface* getInterface(InterfaceID id);
  // Told that an interface of this object is released; does nothing here.
  virtual void releaseInterface(PluginInterface* iface);
  // 1 when attached, 0 when the record cannot be allocated. No duplicate
  // check; never takes ownership of the interface's memory.
  virtual int attachInterface(PluginInterface* iface, int owned);
  // Removes the newest record holding this very pointer, without releasing
  // it: 1 when one was removed, 0 when none held it.
  virtual int detachInterface(PluginInterface* iface);

 private:
  InterfaceRecord* interfaces;
};
