#pragma once
// The plug-in manager: loads plug-in libraries (shared libraries exporting
// getLibDesc) from folders, accepts the plug-in descriptors they list,
// keeps the descriptors that the hosting program registers itself, finds
// descriptors by name and by plug-in ID, and creates and registers plug-in
// instances under 64-bit instance IDs.
//
// Use it in this order: newDefaultPluginManager; registerPluginDesc for
// built-in descriptors; loadLibraries or loadPluginsFromFolders; lookups,
// instance creation and deletion; deleteAllPlugins (the manager's
// destructor destroys no instance); unloadAllLibraries and
// unregisterAllPluginDescs; deleteDefaultPluginManager.
//
// A descriptor whose plug-in ID is already listed by a library of the
// manager is skipped with a warning; a library none of whose descriptors is
// accepted is unloaded again. The manager takes no lock: one thread owns it
// and makes every call. What it does is reported through the optional
// progress callback passed to the loading calls.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kplugin/plugindesc.h"
#include "kutils/hashmap.h"
#include "kutils/progress.h"
#include "kutils/table.h"

class PStream;

class EnumPluginLibCallback {
 public:
  // Nonzero to continue, 0 to stop.
  virtual int visit(PluginLibDesc* library) = 0;

 protected:
  ~EnumPluginLibCallback() = default;
};

class EnumPluginCallback {
 public:
  // Nonzero to continue, 0 to stop.
  virtual int visit(Plugin* plugin) = 0;

 protected:
  ~EnumPluginCallback() = default;
};

class PluginManager : public PluginBase {
 public:
  // Libraries and descriptors. The host context is handed unchanged to the
  // descriptors' attach and detach.
  virtual PluginLibDesc* loadLibraries(const char* pattern, void* hostContext, KUtils::ProgressCallback* progress) = 0;
  virtual bool unloadLibrary(PluginLibDesc* library, void* hostContext) = 0;
  virtual bool unloadAllLibraries(void* hostContext) = 0;
  virtual int registerPluginDesc(PluginDesc* desc, void* hostContext) = 0;
  virtual int unregisterPluginDesc(PluginDesc* desc, void* hostContext) = 0;
  virtual int unregisterAllPluginDescs(void* hostContext) = 0;
  // Newest library first, the built-in library last; returns the number of
  // libraries, the built-in one included.
  virtual int enumLibraries(EnumPluginLibCallback* callback) = 0;
  // Every descriptor of every library, newest library first; returns the
  // number visited.
  virtual int enumPluginDescs(EnumPluginDescCallback* callback) = 0;
  virtual PluginDesc* findPluginDescByName(const char* name) = 0;
  virtual PluginDesc* findPluginDescByID(PluginID id) = 0;

  // Instances. An instance ID of 0 asks for a fresh one.
  virtual Plugin* newPluginByName(const char* name, void* creationArg, std::uint64_t instanceID);
  virtual Plugin* newPlugin(PluginID id, void* creationArg, std::uint64_t instanceID) = 0;
  virtual void deletePlugin(Plugin* plugin) = 0;
  virtual void deleteAllPlugins() = 0;
  virtual int enumPlugins(EnumPluginCallback* callback) = 0;
  virtual Plugin* findPlugin(std::uint64_t instanceID) = 0;
  // The last issued instance ID as a 12-byte record: the marker 256 as 32
  // bits, then the ID as 64 bits, little-endian. Saving answers 1, or 0 when
  // the stream did not take the whole record.
  virtual int saveIDCounter(PStream* stream) = 0;
  virtual int loadIDCounter(PStream* stream) = 0;
  virtual void setPluginID(Plugin* plugin, std::uint64_t instanceID) = 0;
  // Path of the library whose descriptors include the instance's type (empty
  // for the built-in library); false when no library lists it.
  virtual bool getPluginFileName(Plugin* plugin, char* buffer, int length) = 0;
  virtual void setLastPluginID(std::int64_t id) = 0;

  // Address of symbol in the loaded library whose file name (without
  // folder) is fileName; null when there is none.
  virtual void* getLibraryProcAddress(const char* fileName, const char* symbol) = 0;
};

// The built-in library: descriptors the hosting program registers itself.
class DefaultPluginManager;
class SystemLibDesc : public PluginLibDesc {
 public:
  explicit SystemLibDesc(DefaultPluginManager* manager);
  ~SystemLibDesc() override;

  const char* getName() override { return "SystemLib"; }
  const char* getDescription() override { return "System plugins"; }
  int enumPluginDescs(EnumPluginDescCallback* callback) override;

  void addPluginDesc(PluginDesc* desc, void* hostContext);
  void removePluginDesc(PluginDesc* desc, void* hostContext);
  void removeAllPluginDescs(void* hostContext);
  int indexOf(PluginDesc* desc) const;

 private:
  KUtils::Table<PluginDesc*, 100> descs;
  DefaultPluginManager* manager;
};

// One library of the manager's table.
struct PluginLibEntry {
  static constexpr int kPathSize = 512;
  char path[kPathSize];    // full path of the library file; empty for the built-in library
  PluginLibDesc* library;  // what getLibDesc returned; the built-in library for entry 0
  void* module;            // dynamic-library handle; null for the built-in library
  std::uint64_t serial;    // tells apart two loads of one file; 0 for the built-in library
};

class DefaultPluginManager : public PluginManager {
 public:
  DefaultPluginManager();
  ~DefaultPluginManager() override;
  DefaultPluginManager(const DefaultPluginManager&) = delete;
  DefaultPluginManager& operator=(const DefaultPluginManager&) = delete;

  PluginLibDesc* loadLibraries(const char* pattern, void* hostContext, KUtils::ProgressCallback* progress) override;
  bool unloadLibrary(PluginLibDesc* library, void* hostContext) override;
  bool unloadAllLibraries(void* hostContext) override;
  int registerPluginDesc(PluginDesc* desc, void* hostContext) override;
  int unregisterPluginDesc(PluginDesc* desc, void* hostContext) override;
  int unregisterAllPluginDescs(void* hostContext) override;
  int enumLibraries(EnumPluginLibCallback* callback) override;
  int enumPluginDescs(EnumPluginDescCallback* callback) override;
  PluginDesc* findPluginDescByName(const char* name) override;
  PluginDesc* findPluginDescByID(PluginID id) override;

  Plugin* newPlugin(PluginID id, void* creationArg, std::uint64_t instanceID) override;
  void deletePlugin(Plugin* plugin) override;
  void deleteAllPlugins() override;
  int enumPlugins(EnumPluginCallback* callback) override;
  Plugin* findPlugin(std::uint64_t instanceID) override;
  int saveIDCounter(PStream* stream) override;
  int loadIDCounter(PStream* stream) override;
  void setPluginID(Plugin* plugin, std::uint64_t instanceID) override;
  bool getPluginFileName(Plugin* plugin, char* buffer, int length) override;
  void setLastPluginID(std::int64_t id) override;

  void* getLibraryProcAddress(const char* fileName, const char* symbol) override;

  // Destroys the manager.
  virtual void deleteThis();

  // Loads one library file; its descriptor, or null when it was not taken.
  PluginLibDesc* loadLibrary(const char* path, void* hostContext, KUtils::ProgressCallback* progress);
  bool unloadLibraryAt(int position, void* hostContext);

  // Name-map updates. A name keeps pointing at an accepted descriptor as
  // long as any library (or the built-in set) that has one of that name is
  // loaded; the descriptor accepted first wins.
  void addDescName(PluginDesc* desc);
  void removeDescName(PluginDesc* desc);

  std::int64_t getLastPluginID() const { return lastID; }

 private:
  friend class SystemLibDesc;
  friend class AttachDescCb;

  // A descriptor made available, with the library entry that brought it.
  struct Accepted {
    PluginDesc* desc;
    std::uint64_t serial;
    // Its name when it was accepted (a descriptor may answer differently
    // later, or be gone with its library).
    struct Name {
      bool known;
      std::string text;
    } name;
  };
  static Accepted::Name nameOf(PluginDesc* desc);

  void accept(PluginDesc* desc, std::uint64_t serial, void* hostContext);
  // Records the acceptance and enters the descriptor's name.
  void enter(PluginDesc* desc, std::uint64_t serial);
  bool isAccepted(PluginDesc* desc, std::uint64_t serial) const;
  // Detaches and unnames the descriptors that the entry brought.
  void withdraw(std::uint64_t serial, void* hostContext);
  // Forgets one acceptance of desc by the built-in library.
  void forgetBuiltIn(PluginDesc* desc);
  int positionOfSerial(std::uint64_t serial) const;
  // Steps shared by the unload operations; false when the library could not
  // be closed (the entry is removed all the same).
  bool unloadEntry(int position, void* hostContext);

  SystemLibDesc builtIn;
  KUtils::Table<PluginLibEntry, 100> libraries;
  std::map<std::uint64_t, Plugin*> registry;
  std::int64_t lastID;
  KUtils::HashMap<PluginDesc*> names;  // owns copies of the names
  std::vector<Accepted> accepted;      // in acceptance order
  std::uint64_t nextSerial;
};

DefaultPluginManager* newDefaultPluginManager();
void deleteDefaultPluginManager(DefaultPluginManager* manager);

// Loads the libraries of every pattern of the ';'-separated pattern list in
// every folder of the ';'-separated folder list (folder and pattern are put
// together without a separator). False when loading a folder failed fatally.
bool loadPluginsFromFolders(PluginManager* manager, const char* folders, const char* patterns, void* hostContext,
                            KUtils::ProgressCallback* progress);

namespace KUtils {
class ErrorCode;
}
// Loads a shared library; on failure sets error (source "loadLib") and
// returns null.
void* loadLib(const char* path, KUtils::ErrorCode& error);
