// The script interface "TweakAccessor" of the shader texture maps and
// materials: tweaks read and set by number or by name within a group,
// counts, and the shader's load, reload, reset, clear and export, reached
// through the host's function publishing (function ids 0 to 11).
//
// Script numbers are one-based; indices inside are zero-based. Errors are
// raised as TweakAccessorInterface::Error with fixed texts.
#pragma once

#include <string>

#include "glsltweaks/mtltweaks.h"
#include "glsltweaks/tweakmap.h"
#include "max/core/ifnpub.h"
#include "max/core/tab.h"

class ClassDesc;

namespace KaloTweaks {

inline const Interface_ID kTweakAccessorId(0x5478019a, 0x126a6cc5);

namespace tweakfn {
enum : FunctionID {
  getTweak = 0,
  setTweak = 1,
  tweakCount = 2,
  groupCount = 3,
  isShaderLoaded = 4,
  load = 5,
  reload = 6,
  reset = 7,
  clear = 8,
  exportShader = 9,
  getUseQuickShader = 10,
  setUseQuickShader = 11,
};
}

// What TweakVisitor::visit sees of one tweak.
struct TweakVisit {
  const FPValue* value;
  int tweakIndex;
  int groupIndex;
  const char* name;  // null when the record has none
};

class TweakVisitor {
 public:
  virtual ~TweakVisitor() = default;
  // 0 ends the walk.
  virtual int visit(const TweakVisit& v) = 0;
};

class TweakAccessorInterface : public FPMixinInterface {
 public:
  class Error : public MAXException {
   public:
    explicit Error(const MCHAR* text) : MAXException(text, 0) {}
  };

  // The one inGroup default (the Integer 1) every keyword argument shares.
  static const FPValue& defaultGroup();

  virtual FPValue* getTweak(const FPValue* tweak, const FPValue* inGroup) = 0;
  virtual void setTweak(const FPValue* tweak, const FPValue* value, const FPValue* inGroup) = 0;
  virtual int tweakCount(const FPValue* inGroup) = 0;
  virtual int groupCount() = 0;
  virtual bool isShaderLoaded() = 0;
  virtual void getTweakValue(FPValue& out, int tweak, int group) = 0;
  virtual void setTweakValue(int tweak, int group, const FPValue* value) = 0;
  virtual void enumTweaks(TweakVisitor& visitor) = 0;
  virtual void load(const MCHAR* path) = 0;
  virtual void reload() = 0;
  virtual void reset() = 0;
  virtual void clear() = 0;
  virtual bool exportShader(const MCHAR* path, bool compress) = 0;
  virtual bool getUseQuickShader() = 0;
  virtual void setUseQuickShader(bool on) = 0;
  virtual void setNotifyUI(int on) = 0;

 protected:
  FPStatus _dispatch_fn(FunctionID fid, TimeValue t, FPValue& result, FPParams* params) override;
};

class AbstractTweakAccessor : public TweakAccessorInterface {
 public:
  explicit AbstractTweakAccessor(MtlTweaks& store);
  ~AbstractTweakAccessor() override;

  FPValue* getTweak(const FPValue* tweak, const FPValue* inGroup) override;
  void setTweak(const FPValue* tweak, const FPValue* value, const FPValue* inGroup) override;
  int tweakCount(const FPValue* inGroup) override;
  int groupCount() override { return static_cast<int>(store.tweakBlocks.size()); }
  bool isShaderLoaded() override { return store.isShaderLoaded() != 0; }
  void getTweakValue(FPValue& out, int tweak, int group) override;
  void setTweakValue(int tweak, int group, const FPValue* value) override;
  void enumTweaks(TweakVisitor& visitor) override;
  void load(const MCHAR* path) override;
  void reload() override;
  void reset() override;
  void clear() override { store.clear(0); }
  bool exportShader(const MCHAR* path, bool compress) override;
  bool getUseQuickShader() override { return store.getUseQuickShader() != 0; }
  void setUseQuickShader(bool on) override { store.setUseQuickShader(on ? 1 : 0); }
  void setNotifyUI(int on) override { notifyUI = on; }

  // (tweak, group), zero-based; -1 where not found.
  TweakMap::Entry resolveTweak(const FPValue* tweak, const FPValue* inGroup);
  int findGroup(const char* groupName);
  TweakMap::Entry findTweakInGroup(const char* tweakName, int group);
  TweakMap::Entry findTweakInNamedGroup(const char* tweakName, const char* groupName);
  void checkTweak(int tweak, int group);

  MtlTweaks& store;
  TweakMap nameCache;
  int notifyUI = 1;
};

// The texture map's (1) and the material's (0) form; each answers the
// descriptor of its own class.
template <int IsTexture>
class TweakAccessor final : public AbstractTweakAccessor {
 public:
  using AbstractTweakAccessor::AbstractTweakAccessor;
  FPInterfaceDesc* GetDesc() override { return descriptor(); }
  // Made by the form's class descriptor at start-up (bindTweakAccessorDesc).
  static FPInterfaceDesc*& descriptor() {
    static FPInterfaceDesc* d = nullptr;
    return d;
  }
};

// Fills a descriptor with the interface's functions and properties, bound
// to a class descriptor (a mix-in: the class does not list it).
void initTweakAccessorDesc(FPInterfaceDesc& desc, ClassDesc* cd);

// The script's text as 8 bits (TYPE_STRING or TYPE_TSTR); empty otherwise.
std::string WideToNarrow(const FPValue& v);
// An option's stored value into a parameter: floats, integers, colours and
// float tables; false (nothing written) for other kinds.
bool setParamFromFPValue(IParamBlock2* block, ParamID id, const FPValue& v);

}  // namespace KaloTweaks
