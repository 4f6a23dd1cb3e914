#pragma once
// Function publishing: interfaces described by tables of functions and
// properties, callable by id or by name (this host's stand-in for script
// access).
#include <vector>

#include "max/core/animatable.h"
#include "max/core/maths.h"
#include "max/core/strings.h"

class ClassDesc;
class Texmap;
class Mtl;
class INode;
class FPInterfaceDesc;

using FunctionID = std::int16_t;
using FPStatus = int;
constexpr FunctionID FP_NO_FUNCTION = -1;

// Value kinds beyond the parameter types (those keep their codes).
enum FPValueType : int {
  TYPE_VOID = 100,
  TYPE_bool = 101,
  TYPE_DOUBLE = 102,
  TYPE_TSTR = 103,
  TYPE_FPVALUE = 104,
  TYPE_VALUE = 105,
  TYPE_INTPTR = 106,
  TYPE_COLOR_BV = 107,
  TYPE_FRGBA_BV = 108,
  TYPE_POINT3_BV = 109,
  TYPE_POINT2_BV = 110,
  TYPE_POINT4_BV = 111,
  TYPE_RGBA_BV = 112,
  TYPE_BOOL_TAB_BV = 113,  // results: a table of booleans by value
  TYPE_INT_TAB_BV = 114,
  TYPE_bool_TAB = TYPE_bool | 0x800,
  TYPE_DOUBLE_TAB = TYPE_DOUBLE | 0x800,
};

class KMAX_API FPValue {
 public:
  int type = TYPE_VOID;
  int i = 0;
  float f = 0.0f;
  double d = 0.0;
  bool b = false;
  MSTR s;
  Point4 p;                  // points and colours (x y z w = r g b a)
  void* ptr = nullptr;       // Texmap*, Mtl*, INode*, ReferenceTarget*
  std::vector<FPValue> tab;  // for *_TAB kinds
  bool tabMissing = false;   // a *_TAB kind whose table pointer is null

  FPValue() = default;
  static FPValue Int(int v) {
    FPValue x;
    x.type = TYPE_INT;
    x.i = v;
    return x;
  }
  static FPValue Bool(bool v) {
    FPValue x;
    x.type = TYPE_bool;
    x.b = v;
    return x;
  }
  static FPValue Float(float v) {
    FPValue x;
    x.type = TYPE_FLOAT;
    x.f = v;
    return x;
  }
  static FPValue Double(double v) {
    FPValue x;
    x.type = TYPE_DOUBLE;
    x.d = v;
    return x;
  }
  static FPValue String(const MSTR& v) {
    FPValue x;
    x.type = TYPE_TSTR;
    x.s = v;
    return x;
  }
  static FPValue Point(const Point3& v) {
    FPValue x;
    x.type = TYPE_POINT3_BV;
    x.p = Point4(v, 0.0f);
    return x;
  }
  static FPValue Colour(const AColor& v) {
    FPValue x;
    x.type = TYPE_FRGBA_BV;
    x.p = Point4(v);
    return x;
  }
  static FPValue Pointer(int kind, void* v) {
    FPValue x;
    x.type = kind;
    x.ptr = v;
    return x;
  }
};

class KMAX_API FPParams {
 public:
  std::vector<FPValue> params;
  int Count() const { return static_cast<int>(params.size()); }
};

class KMAX_API FPInterface : public BaseInterface {
 public:
  virtual FPInterfaceDesc* GetDesc() = 0;
  Interface_ID GetID() override;
  virtual FPStatus Invoke(FunctionID fid, TimeValue t = 0, FPParams* params = nullptr);
  virtual FPStatus Invoke(FunctionID fid, FPValue& result, FPParams* params = nullptr);
  virtual FPStatus Invoke(FunctionID fid, TimeValue t, FPValue& result, FPParams* params);
  // Looked up by function name (case-insensitive); FP_NO_FUNCTION when absent.
  FunctionID FindFn(const MCHAR* name);

 protected:
  virtual FPStatus _dispatch_fn(FunctionID, TimeValue, FPValue&, FPParams*) { return FPS_NO_SUCH_FUNCTION; }
};

struct KMAX_API FPParamDef {
  MSTR internal_name;
  int type = TYPE_VOID;
  bool keyArg = false;  // keyword argument with a default
  FPValue keyArgDefault;
};

struct KMAX_API FPFunctionDef {
  FunctionID ID = FP_NO_FUNCTION;
  MSTR internal_name;
  int result_type = TYPE_VOID;
  std::vector<FPParamDef> params;
};

struct KMAX_API FPPropDef {
  MSTR internal_name;
  FunctionID getter_ID = FP_NO_FUNCTION;
  FunctionID setter_ID = FP_NO_FUNCTION;  // FP_NO_FUNCTION: read-only
  int prop_type = TYPE_VOID;
};

class KMAX_API FPInterfaceDesc : public FPInterface {
 public:
  FPInterfaceDesc() = default;
  // Registers the interface with `cd` (or, with FP_CORE, as a core
  // interface) unless one of the same id is registered already.
  FPInterfaceDesc(Interface_ID id, const MCHAR* name, StringResID descr, ClassDesc* cd, ULONG flags);
  ~FPInterfaceDesc() override;
  void Init(Interface_ID id, const MCHAR* name, StringResID descr, ClassDesc* cd, ULONG flags);
  FPInterfaceDesc* GetDesc() override { return this; }
  Interface_ID GetID() override { return ID; }
  FPFunctionDef& AppendFunction(FunctionID id, const MCHAR* name, int resultType);
  FPPropDef& AppendProperty(const MCHAR* name, FunctionID getter, FunctionID setter, int type);
  const FPFunctionDef* GetFnDef(FunctionID id) const;
  const FPFunctionDef* GetFnDef(const MCHAR* name) const;

  Interface_ID ID;
  MSTR internal_name;
  StringResID description = 0;
  ClassDesc* cd = nullptr;
  ULONG flags = 0;
  std::vector<FPFunctionDef> functions;
  std::vector<FPPropDef> props;
};

class KMAX_API FPStaticInterface : public FPInterfaceDesc {
 public:
  using FPInterfaceDesc::FPInterfaceDesc;
};

// An interface implemented by an object; its descriptor is static and
// shared by every instance.
class KMAX_API FPMixinInterface : public FPInterface {
 public:
  FPInterfaceDesc* GetDesc() override { return nullptr; }
};

// Core interfaces (reached without an object).
KMAX_API FPInterface* GetCOREInterface(Interface_ID id);
KMAX_API void RegisterCOREInterface(FPInterface* fpi);
KMAX_API void UnRegisterCOREInterface(FPInterface* fpi);
