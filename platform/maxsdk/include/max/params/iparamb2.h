#pragma once
// Parameter blocks: descriptors declared with a type-checked builder (or
// built at run time from tables), and the blocks that hold the values of one
// object.
#include <functional>
#include <initializer_list>
#include <vector>

#include "max/core/interval.h"
#include "max/core/maths.h"
#include "max/core/reference.h"
#include "max/core/tab.h"

class ClassDesc2;
class IParamBlock2;
class IParamMap2;
class ParamMap2UserDlgProc;
class Texmap;
class Mtl;
class INode;
class Control;
struct DLGTEMPLATE;

class Bitmap;

// A bitmap parameter's value: the file it names and, once loaded, the
// image (the first frame the first time). Loading goes through the host's
// bitmap loader (SetBitmapFileLoader); a copy names the same file and has
// not loaded it.
class KMAX_API PBBitmap : public MaxHeapOperators {
 public:
  PBBitmap() = default;
  explicit PBBitmap(const MSTR& file) : fileName(file) {}
  PBBitmap(const PBBitmap& o) : fileName(o.fileName) {}
  PBBitmap& operator=(const PBBitmap& o);
  ~PBBitmap();
  MSTR fileName;
  // The loaded image (owned), null before Load or when it failed.
  Bitmap* bm = nullptr;
  bool operator==(const PBBitmap& o) const { return fileName == o.fileName; }
  // Loads the file's first frame unless loaded already; TRUE when there is
  // an image.
  BOOL Load();
  // Goes to the frame of time t (a still image has only the one).
  BOOL GoTo(TimeValue t);
  void Close();

 private:
  int loadedFrame_ = 0;
};

// Reads an image file (UTF-8 path) at a frame into a new bitmap; null when
// it cannot. The host installs the one its image library offers.
using BitmapFileLoader = Bitmap* (*)(const char* path, int frame);
KMAX_API void SetBitmapFileLoader(BitmapFileLoader loader);
KMAX_API BitmapFileLoader GetBitmapFileLoader();

// One parameter value of any kind. Colours are kept in p (RGB) or p4 (RGBA).
struct KMAX_API PB2Value {
  float f = 0.0f;
  int i = 0;
  Point3 p;
  Point4 p4;
  MSTR s;
  ReferenceTarget* r = nullptr;
  PBBitmap* bm = nullptr;  // owned by the block when stored there
};

// Which field of a PB2Value a parameter type keeps its value in.
enum class PBKind { Float, Int, Point3, Point4, String, Ref, Bitmap, None };
constexpr PBKind PBKindOf(int type) {
  switch (base_type(type)) {
    case TYPE_FLOAT:
    case TYPE_ANGLE:
    case TYPE_PCNT_FRAC:
    case TYPE_WORLD:
    case TYPE_COLOR_CHANNEL: return PBKind::Float;
    case TYPE_INT:
    case TYPE_BOOL:
    case TYPE_TIMEVALUE:
    case TYPE_RADIOBTN_INDEX:
    case TYPE_INDEX: return PBKind::Int;
    case TYPE_RGBA:
    case TYPE_HSV:
    case TYPE_POINT3: return PBKind::Point3;
    case TYPE_FRGBA:
    case TYPE_POINT4: return PBKind::Point4;
    case TYPE_STRING:
    case TYPE_FILENAME: return PBKind::String;
    case TYPE_MTL:
    case TYPE_TEXMAP:
    case TYPE_INODE:
    case TYPE_REFTARG: return PBKind::Ref;
    case TYPE_BITMAP: return PBKind::Bitmap;
    default: return PBKind::None;
  }
}

// What happened to a tab parameter's elements (PBAccessor::TabChanged).
enum tab_changes { tab_insert, tab_append, tab_delete, tab_ref_deleted, tab_setcount, tab_sort };

class KMAX_API PBAccessor {
 public:
  virtual ~PBAccessor() = default;
  virtual void Get(PB2Value&, ReferenceMaker*, ParamID, int, TimeValue, Interval&) {}
  virtual void Set(PB2Value&, ReferenceMaker*, ParamID, int, TimeValue) {}
  // After `count` elements from `tabIndex` were inserted, appended (with
  // their values) or deleted.
  virtual void TabChanged(tab_changes, ReferenceMaker*, ParamID, int, int) {}
  virtual MSTR GetLocalName(ReferenceMaker*, ParamID, int) { return MSTR(); }
  virtual BOOL KeyFrameAtTime(ReferenceMaker*, ParamID, int, TimeValue) { return FALSE; }
  virtual void DeleteThis() {}
};

class KMAX_API PBValidator {
 public:
  virtual ~PBValidator() = default;
  virtual BOOL Validate(PB2Value& v) = 0;
  virtual void DeleteThis() {}
};

enum ParamDimension { DIM_NONE = 0, DIM_ANGLE = 1, DIM_PERCENT = 2, DIM_WORLD = 3 };

// How a parameter appears in one parameter map (rollout).
struct KMAX_API ParamUIDef {
  MapID map_id = 0;
  int ctrl_type = -1;  // ControlType2
  std::vector<int> ctrl_ids;
  int edit_type = 1;  // EDITTYPE_*
  float scale = -1.0f;
  std::vector<StringResID> items;  // drop-down and radio texts
  std::vector<int> item_values;
};

struct KMAX_API ParamDef {
  ParamID ID = -1;
  MSTR int_name;
  int type = 0;  // ParamType2
  ULONG flags = 0;
  StringResID local_name = 0;
  int tab_size = 0;  // tabs only: initial count
  PB2Value def;
  bool has_range = false;
  PB2Value range_low, range_high;
  ParamDimension dim = DIM_NONE;
  std::vector<ParamUIDef> ui;
  PBAccessor* accessor = nullptr;
  PBValidator* validator = nullptr;
  int sub_tex_no = -1;  // also the tagged form 0xC0000000 | n
  int sub_mtl_no = -1;
  int ref_no = -1;  // owner's reference (P_OWNERS_REF)
  StringResID file_types = 0;
  int asset_type = 0;
  // Where the file button's dialog starts (a plug-in may keep it current);
  // never the parameter's value.
  MSTR init_file;
  StringResID tooltip = 0;
  std::vector<MSTR> aliases;
  // A boolean's check box enables the controls of these parameters while it
  // is on (in every open map of the block).
  std::vector<ParamID> enable_ctrls;
  const ParamUIDef* UIFor(MapID map) const {
    for (const auto& u : ui)
      if (u.map_id == map) return &u;
    return nullptr;
  }
};

struct KMAX_API ParamRolloutDef {
  MapID map_id = 0;
  ResID dlg_template = 0;  // dialog resource id; 0: a template made from the block
  StringResID title = 0;
  int test_flags = 0;
  int rollup_flags = 0;
  ParamMap2UserDlgProc* dlgProc = nullptr;
  const DLGTEMPLATE* tmpl = nullptr;  // an in-memory template, when given
};

template <int T>
struct PBDefaultType {
  using type = std::nullptr_t;
};
template <>
struct PBDefaultType<TYPE_FLOAT> {
  using type = double;
};
template <>
struct PBDefaultType<TYPE_ANGLE> {
  using type = double;
};
template <>
struct PBDefaultType<TYPE_PCNT_FRAC> {
  using type = double;
};
template <>
struct PBDefaultType<TYPE_WORLD> {
  using type = double;
};
template <>
struct PBDefaultType<TYPE_COLOR_CHANNEL> {
  using type = double;
};
template <>
struct PBDefaultType<TYPE_INT> {
  using type = int;
};
template <>
struct PBDefaultType<TYPE_BOOL> {
  using type = int;
};
template <>
struct PBDefaultType<TYPE_TIMEVALUE> {
  using type = int;
};
template <>
struct PBDefaultType<TYPE_RADIOBTN_INDEX> {
  using type = int;
};
template <>
struct PBDefaultType<TYPE_INDEX> {
  using type = int;
};
template <>
struct PBDefaultType<TYPE_RGBA> {
  using type = Color;
};
template <>
struct PBDefaultType<TYPE_HSV> {
  using type = Color;
};
template <>
struct PBDefaultType<TYPE_POINT3> {
  using type = Point3;
};
template <>
struct PBDefaultType<TYPE_FRGBA> {
  using type = AColor;
};
template <>
struct PBDefaultType<TYPE_POINT4> {
  using type = Point4;
};
template <>
struct PBDefaultType<TYPE_STRING> {
  using type = const MCHAR*;
};
template <>
struct PBDefaultType<TYPE_FILENAME> {
  using type = const MCHAR*;
};

class ParamBlockDesc2;

// The chained declaration of one parameter; T is its type code, so that a
// default or range of the wrong kind does not compile.
template <int T>
class ParamBuilder {
 public:
  using Value = typename PBDefaultType<base_type(T)>::type;
  ParamBuilder(ParamBlockDesc2& block, ParamDef& def) : b_(block), d_(def) {}
  ParamBuilder& def(Value v) {
    setValue(d_.def, v);
    return *this;
  }
  ParamBuilder& range(Value lo, Value hi) {
    d_.has_range = true;
    setValue(d_.range_low, lo);
    setValue(d_.range_high, hi);
    return *this;
  }
  ParamBuilder& tabSize(int n) {
    d_.tab_size = n;
    return *this;
  }
  ParamBuilder& dim(ParamDimension dd) {
    d_.dim = dd;
    return *this;
  }
  // UI in map `map`: control type and control ids (a spinner lists its edit
  // first, then the spinner).
  ParamBuilder& ui(MapID map, int ctrlType, std::initializer_list<int> ids) {
    ParamUIDef u;
    u.map_id = map;
    u.ctrl_type = ctrlType;
    u.ctrl_ids = ids;
    d_.ui.push_back(u);
    return *this;
  }
  ParamBuilder& ui(int ctrlType, std::initializer_list<int> ids) { return ui(0, ctrlType, ids); }
  ParamBuilder& spinner(int editType, float scale) {
    if (!d_.ui.empty()) {
      d_.ui.back().edit_type = editType;
      d_.ui.back().scale = scale;
    }
    return *this;
  }
  ParamBuilder& items(std::initializer_list<StringResID> texts, std::initializer_list<int> values = {}) {
    if (!d_.ui.empty()) {
      d_.ui.back().items = texts;
      d_.ui.back().item_values = values;
    }
    return *this;
  }
  ParamBuilder& accessor(PBAccessor* a) {
    d_.accessor = a;
    return *this;
  }
  ParamBuilder& validator(PBValidator* v) {
    d_.validator = v;
    return *this;
  }
  ParamBuilder& subTexNo(int n) {
    d_.sub_tex_no = n;
    return *this;
  }
  ParamBuilder& subMtlNo(int n) {
    d_.sub_mtl_no = n;
    return *this;
  }
  ParamBuilder& ownersRef(int refNo) {
    d_.ref_no = refNo;
    d_.flags |= P_OWNERS_REF;
    return *this;
  }
  ParamBuilder& fileTypes(StringResID id) {
    d_.file_types = id;
    return *this;
  }
  ParamBuilder& assetType(int t) {
    d_.asset_type = t;
    return *this;
  }
  ParamBuilder& initFile(const MCHAR* f) {
    d_.init_file = f;
    return *this;
  }
  ParamBuilder& tooltip(StringResID id) {
    d_.tooltip = id;
    return *this;
  }
  ParamBuilder& alias(const MCHAR* name) {
    d_.aliases.push_back(name);
    return *this;
  }
  // The controls of parameters `ids` are enabled while this boolean is on,
  // when it changes and when a rollout opens.
  ParamBuilder& enableCtrls(std::initializer_list<ParamID> ids) requires(T == TYPE_BOOL) {
    d_.enable_ctrls = ids;
    return *this;
  }
  // The next parameter of the block.
  template <int U>
  ParamBuilder<U> param(ParamID id, const MCHAR* name, ULONG flags, StringResID localName);

 private:
  static void setValue(PB2Value& v, double x) { v.f = static_cast<float>(x); }
  static void setValue(PB2Value& v, int x) { v.i = x; }
  static void setValue(PB2Value& v, const Color& c) { v.p = Point3(c.r, c.g, c.b); }
  static void setValue(PB2Value& v, const Point3& p) { v.p = p; }
  static void setValue(PB2Value& v, const AColor& c) { v.p4 = Point4(c.r, c.g, c.b, c.a); }
  static void setValue(PB2Value& v, const Point4& p) { v.p4 = p; }
  static void setValue(PB2Value& v, const MCHAR* s) { v.s = s; }
  static void setValue(PB2Value&, std::nullptr_t) {}
  ParamBlockDesc2& b_;
  ParamDef& d_;
};

class KMAX_API ParamBlockDesc2 : public MaxHeapOperators {
 public:
  ParamBlockDesc2() = default;
  // Enters the descriptor in `cd` (when given).
  ParamBlockDesc2(BlockID id, const MCHAR* int_name, StringResID local_name, ClassDesc2* cd, ULONG flags,
                  int ref_no = 0);
  // The same, then runs `build` on it: the declaration of the block's
  // rollouts and parameters in their order.
  ParamBlockDesc2(BlockID id, const MCHAR* int_name, StringResID local_name, ClassDesc2* cd, ULONG flags, int ref_no,
                  const std::function<void(ParamBlockDesc2&)>& build);
  virtual ~ParamBlockDesc2();
  ParamBlockDesc2(const ParamBlockDesc2&) = delete;
  ParamBlockDesc2& operator=(const ParamBlockDesc2&) = delete;

  ParamBlockDesc2& rollout(MapID map, ResID dlgTemplate, StringResID title, int testFlags = 0, int rollupFlags = 0,
                           ParamMap2UserDlgProc* proc = nullptr);
  ParamBlockDesc2& rollout(ResID dlgTemplate, StringResID title, int testFlags = 0, int rollupFlags = 0,
                           ParamMap2UserDlgProc* proc = nullptr) {
    return rollout(static_cast<MapID>(rollouts.size()), dlgTemplate, title, testFlags, rollupFlags, proc);
  }
  template <int T>
  ParamBuilder<T> param(ParamID id, const MCHAR* name, ULONG flags, StringResID localName) {
    ParamDef d;
    d.ID = id;
    d.int_name = name ? name : u"";
    d.type = T;
    d.flags = flags;
    d.local_name = localName;
    return ParamBuilder<T>(*this, AddParam(d));
  }
  // Run-time declaration (generated descriptors).
  ParamDef& AddParam(const ParamDef& def);
  void DeleteParam(ParamID id);
  void SetClassDesc(ClassDesc2* cd);

  int Count() const { return static_cast<int>(paramdefs.size()); }
  ParamID IndextoID(int i) const { return i >= 0 && i < Count() ? paramdefs[static_cast<size_t>(i)].ID : -1; }
  int IDtoIndex(ParamID id) const;
  int NameToIndex(const MCHAR* name) const;  // internal names and aliases
  ParamDef& GetParamDef(ParamID id);
  const ParamDef* FindParamDef(ParamID id) const;
  ParamRolloutDef* GetRollout(MapID map);
  void SetUserDlgProc(MapID map, ParamMap2UserDlgProc* proc);
  void SetUserDlgProc(ParamMap2UserDlgProc* proc) { SetUserDlgProc(0, proc); }
  ParamMap2UserDlgProc* GetUserDlgProc(MapID map = 0);
  void InvalidateUI(ParamID id = -1, int tabIndex = -1);
  bool HasUI() const { return (flags & P_AUTO_UI) != 0; }

  BlockID ID = 0;
  MSTR int_name;
  StringResID local_name = 0;
  ClassDesc2* cd = nullptr;
  ULONG flags = 0;
  int ref_no = 0;
  int version = 0;
  std::vector<ParamDef> paramdefs;
  std::vector<ParamRolloutDef> rollouts;
};

template <int T>
template <int U>
ParamBuilder<U> ParamBuilder<T>::param(ParamID id, const MCHAR* name, ULONG flags, StringResID localName) {
  return b_.template param<U>(id, name, flags, localName);
}

// The values of one block. Reference-valued parameters are references of
// the block, except owner's-reference ones, which read and write the
// owner's reference instead.
class KMAX_API IParamBlock2 : public ReferenceTarget {
 public:
  IParamBlock2(ParamBlockDesc2* desc, ReferenceMaker* owner);
  ~IParamBlock2() override;
  Class_ID ClassID() override;
  SClass_ID SuperClassID() override { return PARAMETER_BLOCK2_CLASS_ID; }
  void GetClassName(MSTR& s) override { s = u"ParamBlock2"; }

  ParamBlockDesc2* GetDesc() { return desc_; }
  BlockID ID() const { return desc_ ? desc_->ID : static_cast<BlockID>(-1); }
  ReferenceMaker* GetOwner() { return owner_; }
  void SetOwner(ReferenceMaker* owner) { owner_ = owner; }
  int NumParams() const { return desc_ ? desc_->Count() : 0; }
  ParamID IndextoID(int i) const { return desc_ ? desc_->IndextoID(i) : -1; }
  int IDtoIndex(ParamID id) const { return desc_ ? desc_->IDtoIndex(id) : -1; }
  int GetParameterType(ParamID id) const;

  BOOL GetValue(ParamID id, TimeValue t, float& v, Interval& ivalid, int tabIndex = 0);
  BOOL GetValue(ParamID id, TimeValue t, int& v, Interval& ivalid, int tabIndex = 0);
  BOOL GetValue(ParamID id, TimeValue t, Color& v, Interval& ivalid, int tabIndex = 0);
  BOOL GetValue(ParamID id, TimeValue t, AColor& v, Interval& ivalid, int tabIndex = 0);
  BOOL GetValue(ParamID id, TimeValue t, Point3& v, Interval& ivalid, int tabIndex = 0);
  BOOL GetValue(ParamID id, TimeValue t, Point4& v, Interval& ivalid, int tabIndex = 0);
  BOOL GetValue(ParamID id, TimeValue t, const MCHAR*& v, Interval& ivalid, int tabIndex = 0);
  BOOL GetValue(ParamID id, TimeValue t, MSTR& v, Interval& ivalid, int tabIndex = 0);
  BOOL GetValue(ParamID id, TimeValue t, Texmap*& v, Interval& ivalid, int tabIndex = 0);
  BOOL GetValue(ParamID id, TimeValue t, Mtl*& v, Interval& ivalid, int tabIndex = 0);
  BOOL GetValue(ParamID id, TimeValue t, INode*& v, Interval& ivalid, int tabIndex = 0);
  BOOL GetValue(ParamID id, TimeValue t, ReferenceTarget*& v, Interval& ivalid, int tabIndex = 0);
  BOOL GetValue(ParamID id, TimeValue t, PBBitmap*& v, Interval& ivalid, int tabIndex = 0);

  BOOL SetValue(ParamID id, TimeValue t, float v, int tabIndex = 0);
  BOOL SetValue(ParamID id, TimeValue t, double v, int tabIndex = 0) {
    return SetValue(id, t, static_cast<float>(v), tabIndex);
  }
  BOOL SetValue(ParamID id, TimeValue t, int v, int tabIndex = 0);
  BOOL SetValue(ParamID id, TimeValue t, const Color& v, int tabIndex = 0);
  BOOL SetValue(ParamID id, TimeValue t, const AColor& v, int tabIndex = 0);
  BOOL SetValue(ParamID id, TimeValue t, const Point3& v, int tabIndex = 0);
  BOOL SetValue(ParamID id, TimeValue t, const Point4& v, int tabIndex = 0);
  BOOL SetValue(ParamID id, TimeValue t, const MCHAR* v, int tabIndex = 0);
  BOOL SetValue(ParamID id, TimeValue t, const MSTR& v, int tabIndex = 0) {
    return SetValue(id, t, v.data(), tabIndex);
  }
  BOOL SetValue(ParamID id, TimeValue t, ReferenceTarget* v, int tabIndex = 0);
  BOOL SetValue(ParamID id, TimeValue t, Texmap* v, int tabIndex = 0);
  BOOL SetValue(ParamID id, TimeValue t, Mtl* v, int tabIndex = 0);
  BOOL SetValue(ParamID id, TimeValue t, INode* v, int tabIndex = 0);
  BOOL SetValue(ParamID id, TimeValue t, const PBBitmap* v, int tabIndex = 0);
  BOOL SetValue(ParamID id, TimeValue t, std::nullptr_t, int tabIndex = 0) {
    return SetValue(id, t, static_cast<ReferenceTarget*>(nullptr), tabIndex);
  }

  float GetFloat(ParamID id, TimeValue t = 0, int tabIndex = 0);
  int GetInt(ParamID id, TimeValue t = 0, int tabIndex = 0);
  Color GetColor(ParamID id, TimeValue t = 0, int tabIndex = 0);
  AColor GetAColor(ParamID id, TimeValue t = 0, int tabIndex = 0);
  Point3 GetPoint3(ParamID id, TimeValue t = 0, int tabIndex = 0);
  Point4 GetPoint4(ParamID id, TimeValue t = 0, int tabIndex = 0);
  const MCHAR* GetStr(ParamID id, TimeValue t = 0, int tabIndex = 0);
  Texmap* GetTexmap(ParamID id, TimeValue t = 0, int tabIndex = 0);
  Mtl* GetMtl(ParamID id, TimeValue t = 0, int tabIndex = 0);
  INode* GetINode(ParamID id, TimeValue t = 0, int tabIndex = 0);
  ReferenceTarget* GetReferenceTarget(ParamID id, TimeValue t = 0, int tabIndex = 0);
  PBBitmap* GetBitmap(ParamID id, TimeValue t = 0, int tabIndex = 0);

  // Tabs. Count is 0 for a parameter that is no tab.
  int Count(ParamID id);
  void SetCount(ParamID id, int n);
  // Grows the tab to n elements (defaults at the end); a smaller n changes
  // nothing.
  void Resize(ParamID id, int n) {
    if (n > Count(id)) Insert(id, Count(id), n - Count(id));
  }
  void Delete(ParamID id, int start, int num);
  // Inserts `num` default elements at `start`.
  void Insert(ParamID id, int start, int num);
  // Appends `num` default elements; returns the index of the first.
  int Append(ParamID id, int num);
  // Appends the nodes (a node tab's picks); the accessor hears of them
  // once they are stored. The index of the first, -1 for no node tab.
  int Append(ParamID id, int num, INode* const* nodes);

  // Names of this block's own for one element of a parameter (a tab's
  // element, or -1 for the whole parameter), beside the descriptor's
  // names; a name defined again names the new element.
  void DefineParamAlias(const MCHAR* alias, ParamID id, int tabIndex = -1);
  // The element an alias of the block names; false when none has the name
  // (compared as the descriptor's names are, exactly).
  bool FindParamAlias(const MCHAR* alias, ParamID& id, int& tabIndex) const;
  int NumParamAliases() const { return static_cast<int>(aliases_.size()); }

  ParamID LastNotifyParamID() const { return lastNotifyID_; }
  ParamID LastNotifyParamID(int& tabIndex) const {
    tabIndex = lastNotifyTab_;
    return lastNotifyID_;
  }
  IParamMap2* GetMap(MapID map = 0);
  void SetMap(IParamMap2* m, MapID map = 0);
  void RefreshUI(ParamID id = -1, int tabIndex = -1);
  void Reset(ParamID id, int tabIndex = -1, BOOL updateUI = TRUE, BOOL callSetHandlers = TRUE);
  void ResetAll(BOOL updateUI = TRUE, BOOL callSetHandlers = TRUE);
  // Animation. A P_ANIMATABLE float, int, colour or point parameter gets a
  // keyframe controller when it is set in animate mode; its reads then
  // answer the controller's value and validity at the time asked.
  BOOL IsAnimated(ParamID id, int tabIndex = -1);  // -1: any element
  // Whether any parameter of the block is animated.
  BOOL IsAnimated();
  Control* GetController(ParamID id, int tabIndex = 0);
  // Replaces the element's controller (null: back to a constant, the value
  // at time 0). False when the parameter cannot be animated by `c`.
  BOOL SetController(ParamID id, int tabIndex, Control* c, BOOL preserveFrame0Value = TRUE);
  BOOL KeyFrameAtTime(ParamID id, TimeValue t, int tabIndex = 0);
  // Where every parameter of the block keeps its value at t.
  Interval GetValidity(TimeValue t);
  void DeleteKeys(DWORD flags) override;

  int NumRefs() override;
  RefTargetHandle GetReference(int i) override;
  void SetReference(int i, RefTargetHandle t) override;
  RefResult NotifyRefChanged(const Interval& changeInt, RefTargetHandle hTarget, PartID& partID, RefMessage message,
                             BOOL propagate) override;
  int NumSubs() override { return 0; }
  RefTargetHandle Clone(RemapDir& remap) override;
  IOResult Save(ISave* isave) override;
  IOResult Load(ILoad* iload) override;

  // The stored value (no accessor involved) and its element count, for the
  // host's own readers (the recording UI, the scene dump).
  const PB2Value* RawValue(ParamID id, int tabIndex) const;

 private:
  struct Alias {
    MSTR name;
    ParamID id;
    int tabIndex;
  };
  std::vector<Alias> aliases_;
  struct Slot {
    std::vector<PB2Value> values;  // one per element (one for a plain parameter)
    // Parallel to values. An element with `on` has a controller reference
    // (null while a load has not set it yet).
    struct Anim {
      bool on = false;
      Control* c = nullptr;
    };
    std::vector<Anim> anims;
  };
  // A controller the file gave for a parameter this block's descriptor
  // no longer has: kept (and saved again) so that nothing is lost.
  struct Orphan {
    ParamID id;
    int tab;
    ReferenceTarget* ctrl;
  };
  ParamDef* defFor(ParamID id, int* index = nullptr);
  bool locate(ParamID id, int tabIndex, ParamDef*& def, PB2Value*& value);
  bool readValue(ParamID id, TimeValue t, int tabIndex, Interval& ivalid, PB2Value& out, ParamDef*& def);
  BOOL store(ParamID id, TimeValue t, int tabIndex, PB2Value v, int kind);
  void assignDefault(const ParamDef& d, PB2Value& v);
  void repairLoaded(const ParamDef& d, int element, PB2Value& v, ILoad* iload);
  // Every parameter of the descriptor at its default (tabs at their
  // declared size).
  void defaultSlots();
  void setElementRef(ParamDef& d, int tabIndex, ReferenceTarget* target);
  int refIndexOf(int paramIndex, int tabIndex);
  bool refSlotAt(int refIndex, int& paramIndex, int& tabIndex);
  void changed(ParamID id, int tabIndex);
  int paramRefCount();
  // Controller reference k (after the parameter references): its element.
  bool ctrlSlotAt(int k, int& paramIndex, int& tabIndex);
  // Sets element (paramIndex, tabIndex)'s controller, keeping dependents;
  // the old one is returned, unhooked but not deleted.
  Control* hookController(int paramIndex, int tabIndex, Control* c);
  void dropControllers(Slot& s, size_t from, size_t to);
  BOOL storeAnimated(ParamDef& d, int paramIndex, TimeValue t, int tabIndex, const PB2Value& v);
  friend class PBRestore;
  friend class PBAnimRestore;

  ParamBlockDesc2* desc_ = nullptr;
  ReferenceMaker* owner_ = nullptr;
  std::vector<Slot> slots_;
  std::vector<Orphan> orphans_;
  std::vector<IParamMap2*> maps_;
  ParamID lastNotifyID_ = -1;
  int lastNotifyTab_ = -1;
  static constexpr int kScratch = 4;
  MSTR scratch_[kScratch];
  unsigned scratchNext_ = 0;
};

KMAX_API IParamBlock2* CreateParameterBlock2(ParamBlockDesc2* pdesc, ReferenceMaker* owner);
// The class id of the host's parameter-block class.
constexpr Class_ID PARAMBLOCK2_CLASS_ID(0x00000082, 0x00000000);
