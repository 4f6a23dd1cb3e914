#pragma once
// The root of every host object: identity, sub-animatables, parameter
// blocks and interface lookup.
#include <vector>

#include "max/core/constants.h"
#include "max/core/strings.h"

class BaseInterface;
class IParamBlock2;
class CustAttribContainer;
class ClassDesc;
class AssetEnumCallback;

class KMAX_API InterfaceServer {
 public:
  virtual ~InterfaceServer();
  // The host's default answers the function-published interfaces that were
  // registered on the object's class descriptor.
  virtual BaseInterface* GetInterface(Interface_ID id);
};

class KMAX_API BaseInterface : public InterfaceServer {
 public:
  virtual Interface_ID GetID() { return Interface_ID(0, 0); }
  virtual void DeleteInterface() {}
  BaseInterface* GetInterface(Interface_ID id) override { return id == GetID() ? this : nullptr; }
};

class KMAX_API Animatable : public InterfaceServer, public MaxHeapOperators {
 public:
  Animatable();
  ~Animatable() override;
  virtual void DeleteThis() { delete this; }
  virtual Class_ID ClassID() { return Class_ID(0, 0); }
  virtual SClass_ID SuperClassID() = 0;
  virtual void GetClassName(MSTR& s) { s = u""; }
  virtual int NumSubs() { return 0; }
  virtual Animatable* SubAnim(int) { return nullptr; }
  virtual MSTR SubAnimName(int) { return MSTR(); }
  virtual int NumParamBlocks() { return 0; }
  virtual IParamBlock2* GetParamBlock(int) { return nullptr; }
  virtual IParamBlock2* GetParamBlockByID(BlockID) { return nullptr; }
  virtual void* GetInterface(ULONG) { return nullptr; }
  virtual void ReleaseInterface(ULONG, void*) {}
  BaseInterface* GetInterface(Interface_ID id) override;
  // Reports the files the object refers to (none by default).
  virtual void EnumAuxFiles(AssetEnumCallback& assetEnum, DWORD flags) {
    (void)assetEnum;
    (void)flags;
  }
  // Key deletion (this host keeps no animation keys yet).
  virtual void DeleteKeys(DWORD) {}
  // Custom attributes: none by default; a test may install a container.
  CustAttribContainer* GetCustAttribContainer() { return custAttribs_; }
  void SetCustAttribContainer(CustAttribContainer* c) { custAttribs_ = c; }
  // The descriptor of this object's class in the class directory, or null.
  ClassDesc* GetClassDescriptor();

 private:
  CustAttribContainer* custAttribs_ = nullptr;
};

// Custom attribute with the viewport-shading check and set operations.
class KMAX_API CustAttrib : public BaseInterface {
 public:
  virtual bool CheckState() { return false; }
  virtual void SetState(int) {}
};

class KMAX_API CustAttribContainer {
 public:
  virtual ~CustAttribContainer() = default;
  int GetNumCustAttribs() const { return static_cast<int>(attribs_.size()); }
  CustAttrib* GetCustAttrib(int i) const {
    return i >= 0 && i < GetNumCustAttribs() ? attribs_[static_cast<size_t>(i)] : nullptr;
  }
  void AppendCustAttrib(CustAttrib* a) { attribs_.push_back(a); }

 private:
  std::vector<CustAttrib*> attribs_;
};
