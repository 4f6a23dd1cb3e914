// The closure tree a shader leaves in Ci: components (a registered closure
// with its argument record and keyword attributes), products by a colour
// weight and sums.
#pragma once

#include <cstddef>

#include "OSL/oslconfig.h"

namespace OSL_Kalo {

struct ClosureColor {
  enum { COMPONENT_BASE_ID = 0, MUL = -1, ADD = -2 };
  int id;
};

// A keyword argument given to a closure call (`"roughness", 0.2`).
struct ClosureAttribute {
  ustring key;
  TypeDesc type;
  // The value as the shader held it: ints, floats (up to a colour) or a
  // ustring's characters pointer.
  union {
    int i[4];
    float f[4];
    const char* s;
  } value;
};

struct ClosureComponent : ClosureColor {
  int size;  // bytes of the argument record
  int nattrs;
  Color3 w;  // (1, 1, 1): weights live on the product nodes
  // The argument record, laid out by the closure's parameter table.
  void* data() { return reinterpret_cast<char*>(this) + sizeof(ClosureComponent); }
  const void* data() const { return reinterpret_cast<const char*>(this) + sizeof(ClosureComponent); }
  const ClosureAttribute* attrs() const {
    return reinterpret_cast<const ClosureAttribute*>(static_cast<const char*>(data()) + alignedSize(size));
  }
  static std::size_t alignedSize(int bytes) { return (static_cast<std::size_t>(bytes) + 15) & ~std::size_t(15); }
};

struct ClosureMul : ClosureColor {
  Color3 weight;
  const ClosureColor* closure;
};

struct ClosureAdd : ClosureColor {
  const ClosureColor* closureA;
  const ClosureColor* closureB;
};

// One entry of a closure's parameter table: a positional argument (key
// null) or a keyword one, written into the record at offset.
struct ClosureParam {
  TypeDesc type;
  int offset;
  const char* key;
  int field_size;
};

#define CLOSURE_INT_PARAM(st, fld) \
  { OSL::TypeDesc::TypeInt, (int)offsetof(st, fld), nullptr, (int)sizeof(int) }
#define CLOSURE_FLOAT_PARAM(st, fld) \
  { OSL::TypeDesc::TypeFloat, (int)offsetof(st, fld), nullptr, (int)sizeof(float) }
#define CLOSURE_COLOR_PARAM(st, fld) \
  { OSL::TypeDesc::TypeColor, (int)offsetof(st, fld), nullptr, (int)(3 * sizeof(float)) }
#define CLOSURE_VECTOR_PARAM(st, fld) \
  { OSL::TypeDesc::TypeVector, (int)offsetof(st, fld), nullptr, (int)(3 * sizeof(float)) }
#define CLOSURE_STRING_PARAM(st, fld) \
  { OSL::TypeDesc::TypeString, (int)offsetof(st, fld), nullptr, (int)sizeof(const char*) }
#define CLOSURE_FLOAT_KEYPARAM(st, fld, key) \
  { OSL::TypeDesc::TypeFloat, (int)offsetof(st, fld), key, (int)sizeof(float) }
#define CLOSURE_INT_KEYPARAM(st, fld, key) \
  { OSL::TypeDesc::TypeInt, (int)offsetof(st, fld), key, (int)sizeof(int) }
#define CLOSURE_COLOR_KEYPARAM(st, fld, key) \
  { OSL::TypeDesc::TypeColor, (int)offsetof(st, fld), key, (int)(3 * sizeof(float)) }
#define CLOSURE_FINISH_PARAM(st) \
  { OSL::TypeDesc(), (int)sizeof(st), nullptr, 0 }

}  // namespace OSL_Kalo
