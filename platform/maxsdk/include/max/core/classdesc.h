#pragma once
// Class descriptors: how a deliverable describes each of its classes to the
// host, the two further interfaces the material browser asks for, and the
// host's class directory.
#include <map>
#include <vector>

#include "max/core/ifnpub.h"
#include "max/core/reference.h"
#include "max/core/tab.h"

class ParamBlockDesc2;
class IParamMap2;
class ParamMap2UserDlgProc;
class IMtlParams;
class IObjParam;
class Interface;
class IAutoMParamDlg;
struct _IMAGELIST;
using HIMAGELIST = _IMAGELIST*;

class KMAX_API ClassDesc : public MaxHeapOperators {
 public:
  virtual ~ClassDesc();
  virtual int IsPublic() = 0;
  virtual void* Create(BOOL loading = FALSE) = 0;
  virtual int BeginCreate(Interface*) { return 0; }
  virtual int EndCreate(Interface*) { return 0; }
  virtual const MCHAR* ClassName() = 0;
  virtual SClass_ID SuperClassID() = 0;
  virtual Class_ID ClassID() = 0;
  virtual const MCHAR* Category() = 0;
  virtual BOOL OkToCreate(Interface*) { return TRUE; }
  virtual BOOL HasClassParams() { return FALSE; }
  virtual void ResetClassParams(BOOL = FALSE) {}
  virtual DWORD InitialRollupPageState() { return 0x7fffffff; }
  // The script name; classes without one are found by their class name.
  virtual const MCHAR* InternalName() { return nullptr; }
  virtual HINSTANCE HInstance() { return nullptr; }
  // Class-level data saved with the scene.
  virtual BOOL NeedsToSave() { return FALSE; }
  virtual IOResult Save(ISave*) { return IO_OK; }
  virtual IOResult Load(ILoad*) { return IO_OK; }
  virtual void BeginEditParams(IObjParam*, ReferenceMaker*, ULONG, Animatable*) {}
  virtual void EndEditParams(IObjParam*, ReferenceMaker*, ULONG, Animatable*) {}
  virtual const MCHAR* GetRsrcString(StringResID id);
  // Parameter-block descriptors (none for a plain ClassDesc).
  virtual int NumParamBlockDescs() { return 0; }
  virtual ParamBlockDesc2* GetParamBlockDesc(int) { return nullptr; }
  virtual ParamBlockDesc2* GetParamBlockDescByID(BlockID) { return nullptr; }
  virtual void AddParamBlockDesc(ParamBlockDesc2*) {}
  virtual void MakeAutoParamBlocks(ReferenceMaker*) {}
  // Function-published interfaces owned by the descriptor.
  virtual int NumInterfaces() { return static_cast<int>(interfaces_.size()); }
  virtual FPInterface* GetInterfaceAt(int i);
  virtual FPInterface* GetInterface(Interface_ID id);
  virtual FPInterface* GetInterface(const MCHAR* name);
  // Adds the interface unless one of the same id is there already.
  virtual void AddInterface(FPInterface* fpi);
  virtual void ClearInterfaces() { interfaces_.clear(); }
  // A command the host (or one of its systems, such as Particle Flow) asks
  // the class: the answer and what the arguments point to are the
  // command's; 0 for a command the class does not know.
  virtual INT_PTR Execute(int /*cmd*/, ULONG_PTR /*arg1*/ = 0, ULONG_PTR /*arg2*/ = 0, ULONG_PTR /*arg3*/ = 0) {
    return 0;
  }

 private:
  std::vector<FPInterface*> interfaces_;
  std::map<StringResID, MSTR> rsrcStrings_;
};

class KMAX_API ClassDesc2 : public ClassDesc {
 public:
  ClassDesc2();
  ~ClassDesc2() override;
  int NumParamBlockDescs() override { return pbDescs_.Count(); }
  // Out of range raises MaxSDK::Util::TabOutOfRangeException.
  ParamBlockDesc2* GetParamBlockDesc(int i) override { return pbDescs_[i]; }
  ParamBlockDesc2* GetParamBlockDescByID(BlockID id) override;
  void AddParamBlockDesc(ParamBlockDesc2* pbd) override;
  void ClearParamBlockDescs() { pbDescs_.ZeroCount(); }
  // Builds every P_AUTO_CONSTRUCT block of the class as the owner's
  // reference given in its descriptor.
  void MakeAutoParamBlocks(ReferenceMaker* owner) override;
  // Every auto-constructed block of `owner` back to its defaults.
  virtual void Reset(ReferenceMaker* owner, BOOL updateUI = TRUE, BOOL callSetHandlers = TRUE);
  // Opens the P_AUTO_UI rollouts of every block of `obj` in the material
  // editor; the returned dialog closes them.
  virtual IAutoMParamDlg* CreateParamDlgs(HWND hwMtlEdit, IMtlParams* imp, ReferenceTarget* obj);
  virtual IAutoMParamDlg* CreateParamDlg(BlockID id, HWND hwMtlEdit, IMtlParams* imp, ReferenceTarget* obj,
                                         MapID mapId = 0);
  // Refreshes the controls of open parameter maps of `pbd` (all parameters
  // when id is -1, all elements when tabIndex is -1).
  virtual void InvalidateUI(ParamBlockDesc2* pbd, ParamID id = -1, int tabIndex = -1);
  void InvalidateUI() {}
  virtual void SetUserDlgProc(ParamBlockDesc2* pbd, MapID mapId, ParamMap2UserDlgProc* proc);
  virtual IParamMap2* GetParamMap(ParamBlockDesc2* pbd, MapID mapId = 0);
  // The host's open maps for this class (kept by the map functions).
  void HostAddMap(IParamMap2* map);
  void HostRemoveMap(IParamMap2* map);
  // Hands `proc` to every open map `mapId` of `pbd`.
  void HostSetMapProcs(ParamBlockDesc2* pbd, MapID mapId, ParamMap2UserDlgProc* proc);

 private:
  Tab<ParamBlockDesc2*> pbDescs_;
  std::vector<IParamMap2*> maps_;
};

// Renderer compatibility, registered on the descriptor under the host's own
// (misspelt) interface name.
constexpr Interface_ID IMTLRENDER_COMPATIBILITY_MTLBASE_INTERFACEID(0x5537445b, 0x70a97e02);
class KMAX_API IMtlRender_Compatibility_MtlBase : public FPStaticInterface {
 public:
  void Init(ClassDesc& classDesc);
  virtual bool IsCompatibleWithRenderer(ClassDesc& rendererClassDesc) = 0;
  virtual bool GetCustomMtlBrowserIcon(HIMAGELIST&, int&, int&, int&) { return false; }
};
// Asks the descriptor's compatibility interface; a class without one is
// compatible with every renderer.
KMAX_API bool IsMtlRenderCompatible(ClassDesc& mtlClassDesc, ClassDesc& rendererClassDesc);

constexpr Interface_ID IMATERIAL_BROWSER_ENTRY_INFO_INTERFACE(0x5e19378b, 0x55535e13);
class KMAX_API IMaterialBrowserEntryInfo : public FPStaticInterface {
 public:
  Interface_ID GetID() override { return IMATERIAL_BROWSER_ENTRY_INFO_INTERFACE; }
  virtual const MCHAR* GetEntryName() const { return nullptr; }
  virtual const MCHAR* GetEntryCategory() const { return nullptr; }
  virtual void* GetEntryThumbnail() const { return nullptr; }
  virtual bool HasEntryThumbnail() const { return false; }
};

// Every class the host knows, entered by the plug-in loader and by the host
// itself (its own classes: parameter blocks, the scene).
class KMAX_API ClassDirectory {
 public:
  static ClassDirectory& GetInstance();
  // False (and nothing entered) when the class is known already.
  bool AddClass(ClassDesc* cd, const MSTR& moduleName);
  void RemoveClass(ClassDesc* cd);
  ClassDesc* FindClass(SClass_ID superClass, const Class_ID& id) const;
  // By internal name, then by class name (case-insensitive).
  ClassDesc* FindClassByName(const MCHAR* name) const;
  MSTR ModuleOf(ClassDesc* cd) const;
  int Count() const { return static_cast<int>(entries_.size()); }
  ClassDesc* Get(int i) const { return entries_[static_cast<size_t>(i)].cd; }

 private:
  struct Entry {
    ClassDesc* cd;
    MSTR module;
  };
  std::vector<Entry> entries_;
};
