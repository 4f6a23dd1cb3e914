// The parsed form of a shader source.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lexer.h"
#include "shadermaster.h"

namespace OSL_Kalo::detail {

enum class NK {
  IntLit,
  FloatLit,
  StrLit,
  Ident,
  Binary,
  Unary,
  Assign,
  Ternary,
  Call,
  Index,
  Field,
  PreInc,
  PostInc,
  InitList,
  Block,
  If,
  While,
  DoWhile,
  For,
  Return,
  Break,
  Continue,
  ExprStmt,
  VarDecl,
  Empty,
  Comma  // a, b: each in turn, the value the last's
};

struct Node;
using NodeP = std::shared_ptr<Node>;

struct Node {
  NK k;
  std::string file;
  int line = 0;
  std::string s;  // name, operator, field, literal text
  double num = 0;
  std::vector<NodeP> kids;  // null entries allowed (for-loop parts, missing init)
  TypeSpec type;            // of a declaration
  bool isOutput = false;
  std::vector<Metadatum> meta;
};

struct Formal {
  std::string name;
  TypeSpec type;
  bool isOutput = false;
};

struct FuncDecl {
  std::string name;
  TypeSpec ret;
  std::vector<Formal> formals;
  NodeP body;
  bool isClosure = false;  // a closure declaration: no body
  bool standard = false;   // declared by a standard header: the shader's own of a name come first
  std::string file;
  int line = 0;
  // Its body's number, and for a function declared inside another body
  // (callable only from there) that body's number; 0 at the top.
  int bodyId = 0;
  int within = 0;
};

struct StructDecl {
  std::string name;
  std::vector<std::pair<std::string, TypeSpec>> fields;
};

struct ShaderDecl {
  std::string shadertype, name;
  std::vector<Metadatum> meta;
  std::vector<NodeP> params;  // VarDecl nodes
  NodeP body;
  std::string file;
  int line = 0;
  int bodyId = 0;  // see FuncDecl
};

struct Program {
  std::vector<StructDecl> structs;
  std::vector<FuncDecl> funcs;
  std::vector<ShaderDecl> shaders;
};

Program parseProgram(const std::vector<Token>& toks);

// The compiled shader of a parsed program; its warnings go to warnings
// when given.
ShaderMaster generateCode(const Program& prog, std::vector<CompileWarning>* warnings = nullptr);

}  // namespace OSL_Kalo::detail
