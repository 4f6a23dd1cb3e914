/*
 * Lets callers find interfaces and their functions by id or name and invoke them by number. A
 * descriptor holds the function and property tables; an FPInterface reaches its own through
 * GetDesc() and hands calls to _dispatch_fn. Init() files a descriptor with its class and, when
 * flagged FP_CORE, in a process-wide list that GetCOREInterface() searches.
 */
#include "max/core/ifnpub.h"

#include <algorithm>

#include "max/core/classdesc.h"

Interface_ID FPInterface::GetID() {
  FPInterfaceDesc* d = GetDesc();
  return d ? d->ID : Interface_ID(0, 0);
}

// The result is dropped, so a caller that needs the returned value must take an overload with an
// FPValue.
FPStatus FPInterface::Invoke(FunctionID fid, TimeValue t, FPParams* params) {
  FPValue result;
  return _dispatch_fn(fid, t, result, params);
}

FPStatus FPInterface::Invoke(FunctionID fid, FPValue& result, FPParams* params) {
  return _dispatch_fn(fid, 0, result, params);
}

FPStatus FPInterface::Invoke(FunctionID fid, TimeValue t, FPValue& result, FPParams* params) {
  return _dispatch_fn(fid, t, result, params);
}

// The name is matched without regard to case; a missing descriptor, a null name and an unknown
// name all give FP_NO_FUNCTION.
FunctionID FPInterface::FindFn(const MCHAR* name) {
  FPInterfaceDesc* d = GetDesc();
  const FPFunctionDef* f = d ? d->GetFnDef(name) : nullptr;
  return f ? f->ID : FP_NO_FUNCTION;
}

FPInterfaceDesc::FPInterfaceDesc(Interface_ID id, const MCHAR* name, StringResID descr, ClassDesc* cdesc, ULONG fl) {
  Init(id, name, descr, cdesc, fl);
}

FPInterfaceDesc::~FPInterfaceDesc() {
  // The core list holds bare pointers, so a registered descriptor has to leave it before its
  // memory goes.
  if (flags & FP_CORE) UnRegisterCOREInterface(this);
}

void FPInterfaceDesc::Init(Interface_ID id, const MCHAR* name, StringResID descr, ClassDesc* cdesc, ULONG fl) {
  ID = id;
  internal_name = name ? name : u"";
  description = descr;
  cd = cdesc;
  flags = fl;
  // Runs after the fields are set, since lookups can reach the descriptor from here on.
  if (flags & FP_CORE) RegisterCOREInterface(this);
  // A mixin's description too: the script finds an object's mixin
  // interfaces by name through its class, then asks the object by id.
  if (cd) cd->AddInterface(this);
}

FPFunctionDef& FPInterfaceDesc::AppendFunction(FunctionID id, const MCHAR* name, int resultType) {
  FPFunctionDef f;
  f.ID = id;
  f.internal_name = name ? name : u"";
  f.result_type = resultType;
  functions.push_back(f);
  // Refers to the stored copy, not to f, so the caller can go on filling in the definition.
  return functions.back();
}

FPPropDef& FPInterfaceDesc::AppendProperty(const MCHAR* name, FunctionID getter, FunctionID setter, int type) {
  FPPropDef p;
  p.internal_name = name ? name : u"";
  p.getter_ID = getter;
  p.setter_ID = setter;
  p.prop_type = type;
  props.push_back(p);
  return props.back();
}

const FPFunctionDef* FPInterfaceDesc::GetFnDef(FunctionID id) const {
  for (const auto& f : functions)
    if (f.ID == id) return &f;
  return nullptr;
}

const FPFunctionDef* FPInterfaceDesc::GetFnDef(const MCHAR* name) const {
  if (!name) return nullptr;
  for (const auto& f : functions)
    if (f.internal_name.CompareNoCase(MSTR(name)) == 0) return &f;
  return nullptr;
}

namespace {
std::vector<FPInterface*>& coreInterfaces() {
  // Never freed, so descriptors destroyed at process end can still unregister; built at first use,
  // so static constructors can register in any order.
  static auto* list = new std::vector<FPInterface*>();
  return *list;
}
}  // namespace

FPInterface* GetCOREInterface(Interface_ID id) {
  for (FPInterface* f : coreInterfaces())
    if (f->GetID() == id) return f;
  return nullptr;
}

void RegisterCOREInterface(FPInterface* fpi) {
  auto& l = coreInterfaces();
  // The first interface with an ID keeps it; a later one with the same ID is dropped silently.
  if (fpi && !GetCOREInterface(fpi->GetID())) l.push_back(fpi);
}

void UnRegisterCOREInterface(FPInterface* fpi) {
  auto& l = coreInterfaces();
  l.erase(std::remove(l.begin(), l.end(), fpi), l.end());
}
