// A compiled shader as the compiler makes it and the object-text reader
// gives it back: its declaration, its symbols and its ops.
#pragma once

#include <string>
#include <vector>

#include "OSL/oslconfig.h"

namespace OSL_Kalo::detail {

// A symbol's type: an OpenImageIO type plus what that cannot say (closure,
// struct).
struct TypeSpec {
  TypeDesc td;
  bool closure = false;
  std::string structname;  // a struct variable's struct (its fields are symbols of their own)

  bool isStruct() const { return !structname.empty(); }
  bool isArray() const { return td.arraylen != 0; }
  bool isVarLenArray() const { return td.arraylen < 0; }
  int arrayLength() const { return td.arraylen > 0 ? td.arraylen : 1; }
  TypeSpec elementType() const {
    TypeSpec t = *this;
    t.td = td.elementtype();
    return t;
  }
  bool isInt() const { return !closure && !isStruct() && td.elementtype() == TypeDesc::TypeInt; }
  bool isFloat() const { return !closure && !isStruct() && td.elementtype() == TypeDesc::TypeFloat; }
  bool isString() const { return !closure && !isStruct() && td.elementtype() == TypeDesc::TypeString; }
  bool isTriple() const {
    return !closure && !isStruct() && td.basetype == TypeDesc::FLOAT && td.aggregate == TypeDesc::VEC3;
  }
  bool isMatrix() const { return !closure && !isStruct() && td.aggregate == TypeDesc::MATRIX44; }
  bool isNumeric() const { return isInt() || isFloat() || isTriple() || isMatrix(); }
  // "void" reads as the type description of nothing, whose base type is
  // UNKNOWN; NONE says the same.
  bool isVoid() const {
    return !closure && !isStruct() && (td.basetype == TypeDesc::NONE || td.basetype == TypeDesc::UNKNOWN);
  }
  // Components of one element: 1, 3 or 16.
  int aggregate() const { return closure ? 1 : static_cast<int>(td.aggregate); }
  bool operator==(const TypeSpec& o) const { return td == o.td && closure == o.closure && structname == o.structname; }
  bool operator!=(const TypeSpec& o) const { return !(*this == o); }
};

std::string typeName(const TypeSpec& t);
// Reads a type name as typeName writes it ("closure color", "float[3]",
// "struct S"); false for anything else.
bool parseTypeName(const std::string& text, TypeSpec& out);

enum class SymKind { Param, OutputParam, Local, Temp, Global, Const };
const char* symKindName(SymKind k);

// A metadatum ([[ type name = value ]]) or a default: values by base type.
struct Value {
  std::vector<int> i;
  std::vector<float> f;
  std::vector<std::string> s;
};

struct Metadatum {
  TypeSpec type;
  std::string name;
  Value value;
};

struct Symbol {
  std::string name;
  TypeSpec type;
  SymKind kind = SymKind::Local;
  Value value;  // defaults of params, values of consts
  bool hasDefault = false;
  std::vector<Metadatum> meta;
  std::vector<std::string> fields;   // a struct param's fields, in order
  int initBegin = -1, initEnd = -1;  // a param's default computed by ops
  bool varlen = false;               // declared "[]": its length is that of its default
};

struct Op {
  std::string name;
  std::vector<int> args;   // symbol indices
  std::vector<int> jumps;  // op indices
  int line = 0;
};

struct ShaderMaster {
  std::string shadertype;
  std::string name;
  std::vector<Metadatum> meta;
  std::vector<Symbol> symbols;
  std::vector<Op> ops;
  int mainBegin = 0;
  int mainEnd = 0;

  int findSymbol(const std::string& n) const;
};

std::string writeObjectText(const ShaderMaster& m);
// False with a message naming the line for text that is not object text of
// this system or is damaged: every name, index and jump is checked.
bool readObjectText(const std::string& text, ShaderMaster& out, std::string& error);

// Limits on what object text may hold.
constexpr std::size_t kMaxSymbols = 1u << 20;
constexpr std::size_t kMaxOps = 1u << 22;
constexpr int kMaxArrayLength = 1 << 20;
constexpr int kMaxOpArgs = 64;

}  // namespace OSL_Kalo::detail
