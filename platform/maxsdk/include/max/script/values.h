#pragma once
// The host's script engine, as far as script extensions use it: value
// classes with exact class tests and conversions, primitives registered by
// wide name, value-local scopes whose values the collector keeps, and the
// listener stream a primitive prints to.
//
// Values are heap objects owned by the collector. A value lives while it is
// reachable from a root: the engine's own constants (ok, undefined, true,
// false), a value-local scope's slots, a value protected on purpose, or an
// array reachable from one of these. Collect() frees the rest; nothing is
// freed behind a caller's back in between.
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "max/core/strings.h"

class Value;
class INode;

// The exact class of a value: each value class has one, tested by
// identity, so no class passes for another (an Integer is no Float).
struct KMAX_API ValueClass {
  const char* name;
};

// What a conversion that does not apply throws; no script extension's
// entry point lets it out.
class KMAX_API ConversionError : public std::runtime_error {
 public:
  ConversionError(const char* from, const char* to);
};

// The engine's own error for a call it refuses, thrown by a primitive on
// purpose (the engine's calling loop catches it and shows "-- " and its
// text); nothing else may leave a primitive.
class KMAX_API ScriptError : public std::runtime_error {
 public:
  explicit ScriptError(const std::string& what) : std::runtime_error(what) {}
};
// "Argument count error: <function> wanted <wanted>, got <got>".
class KMAX_API ArgCountError : public ScriptError {
 public:
  ArgCountError(const MCHAR* function, int wanted, int got);
};

class KMAX_API Value {
 public:
  Value();
  virtual ~Value();
  Value(const Value&) = delete;
  Value& operator=(const Value&) = delete;

  virtual const ValueClass* classOf() const = 0;
  bool isKindOf(const ValueClass* c) const { return classOf() == c; }

  // Conversions; each throws ConversionError where the class has none.
  virtual int toInt() const;
  virtual float toFloat() const;
  virtual const MCHAR* toString() const;
  virtual bool toBool() const;

  // The text the listener shows for the value.
  virtual void print(MSTR& out) const = 0;
  MSTR show() const;

  // The collector's: values this one keeps alive.
  virtual void markChildren() {}
  // Constants of the engine are never collected.
  bool permanent = false;
  bool marked = false;
};

class KMAX_API Integer : public Value {
 public:
  static const ValueClass kClass;
  static Integer* make(int v);
  const ValueClass* classOf() const override { return &kClass; }
  int toInt() const override { return value; }
  float toFloat() const override { return static_cast<float>(value); }
  void print(MSTR& out) const override;
  int value = 0;
};

class KMAX_API Float : public Value {
 public:
  static const ValueClass kClass;
  static Float* make(float v);
  const ValueClass* classOf() const override { return &kClass; }
  int toInt() const override;
  float toFloat() const override { return value; }
  void print(MSTR& out) const override;
  float value = 0.0f;
};

class KMAX_API String : public Value {
 public:
  static const ValueClass kClass;
  explicit String(const MCHAR* text);
  const ValueClass* classOf() const override { return &kClass; }
  const MCHAR* toString() const override { return text.data(); }
  void print(MSTR& out) const override;
  MSTR text;
};

// A name (#word); its text keeps the case it was written in.
class KMAX_API Name : public Value {
 public:
  static const ValueClass kClass;
  static Name* intern(const MCHAR* text);
  const ValueClass* classOf() const override { return &kClass; }
  const MCHAR* toString() const override { return text.data(); }
  void print(MSTR& out) const override;
  MSTR text;
};

class KMAX_API Boolean : public Value {
 public:
  static const ValueClass kClass;
  const ValueClass* classOf() const override { return &kClass; }
  bool toBool() const override { return value; }
  void print(MSTR& out) const override;
  bool value = false;
};

class KMAX_API Array : public Value {
 public:
  static const ValueClass kClass;
  // An empty array with room for `reserve` elements.
  explicit Array(int reserve = 0);
  const ValueClass* classOf() const override { return &kClass; }
  void append(Value* v);
  int size() const { return static_cast<int>(items.size()); }
  Value* at(int i) const { return i >= 0 && i < size() ? items[static_cast<std::size_t>(i)] : nullptr; }
  int capacity() const { return static_cast<int>(items.capacity()); }
  void print(MSTR& out) const override;
  void markChildren() override;

 private:
  std::vector<Value*> items;
};

// The engine's two markers: `ok` (a statement that answers nothing) and
// `undefined`.
class KMAX_API OkValue : public Value {
 public:
  static const ValueClass kClass;
  const ValueClass* classOf() const override { return &kClass; }
  void print(MSTR& out) const override { out += u"OK"; }
};

class KMAX_API UndefinedValue : public Value {
 public:
  static const ValueClass kClass;
  const ValueClass* classOf() const override { return &kClass; }
  void print(MSTR& out) const override { out += u"undefined"; }
};

// A scene node, shown as "$" and its name.
class KMAX_API MAXNode : public Value {
 public:
  static const ValueClass kClass;
  explicit MAXNode(INode* node) : node(node) {}
  const ValueClass* classOf() const override { return &kClass; }
  void print(MSTR& out) const override;
  INode* const node;
};

class Bitmap;

// A host bitmap as a script value, shown as "BitMap:" and its size; the
// value owns the bitmap it is given.
class KMAX_API MAXBitMap : public Value {
 public:
  static const ValueClass kClass;
  MAXBitMap() = default;
  ~MAXBitMap() override;
  MAXBitMap(const MAXBitMap&) = delete;
  MAXBitMap& operator=(const MAXBitMap&) = delete;
  const ValueClass* classOf() const override { return &kClass; }
  void print(MSTR& out) const override;
  // Takes the bitmap (the one held before is released).
  void setBitmap(Bitmap* b);
  Bitmap* bitmap() const { return bm; }

 private:
  Bitmap* bm = nullptr;
};

KMAX_API Value* ScriptOk();
KMAX_API Value* ScriptUndefined();
KMAX_API Value* ScriptTrue();
KMAX_API Value* ScriptFalse();
inline Value* ScriptBool(bool b) { return b ? ScriptTrue() : ScriptFalse(); }

// Exact class tests.
inline bool IsInteger(const Value* v) { return v && v->isKindOf(&Integer::kClass); }
inline bool IsFloat(const Value* v) { return v && v->isKindOf(&Float::kClass); }
inline bool IsNumber(const Value* v) { return IsInteger(v) || IsFloat(v); }
inline bool IsString(const Value* v) { return v && v->isKindOf(&String::kClass); }
inline bool IsName(const Value* v) { return v && v->isKindOf(&Name::kClass); }
inline bool IsNode(const Value* v) { return v && v->isKindOf(&MAXNode::kClass); }
inline bool IsBoolean(const Value* v) { return v && v->isKindOf(&Boolean::kClass); }
inline bool IsArray(const Value* v) { return v && v->isKindOf(&Array::kClass); }
inline bool IsBitMap(const Value* v) { return v && v->isKindOf(&MAXBitMap::kClass); }

// ---- The collector.
namespace ScriptCollector {
// Frees every value no root reaches; returns how many were freed.
KMAX_API int Collect();
// Values alive now (the engine's constants not counted).
KMAX_API int LiveCount();
// A root of its own until Unprotect (counted: two Protects need two
// Unprotects).
KMAX_API void Protect(Value* v);
KMAX_API void Unprotect(Value* v);
}  // namespace ScriptCollector

// Value-local slots: roots for as long as the scope lives, on the thread
// that made it. ProtectedReturn ends the scope early and hands its value to
// the caller as a root that lasts until the caller's next scope on this
// thread or an explicit TakeReturn, so a value built inside survives the
// way out.
class KMAX_API ValueLocalScope {
 public:
  explicit ValueLocalScope(int slots);
  ~ValueLocalScope();
  ValueLocalScope(const ValueLocalScope&) = delete;
  ValueLocalScope& operator=(const ValueLocalScope&) = delete;
  Value*& operator[](int i) { return slots[static_cast<std::size_t>(i)]; }
  Value* ProtectedReturn(Value* v);
  // The last protected return of this thread, no longer a root.
  static Value* TakeReturn();

 private:
  void pop();
  std::vector<Value*> slots;
  bool popped = false;
};

// ---- Output: the listener.
class KMAX_API CharStream {
 public:
  virtual ~CharStream();
  virtual void puts(const MCHAR* text) = 0;
  // The host's own printf (%s takes wide text, %hs UTF-8).
  int printf(const MCHAR* format, ...);
  int vprintf(const MCHAR* format, va_list args);
};

// Keeps what is printed, for whoever reads it back.
class KMAX_API StringStream : public CharStream {
 public:
  void puts(const MCHAR* text) override;
  const MSTR& text() const { return buffer; }
  std::string utf8() const { return buffer.ToUTF8(); }
  void clear() { buffer = u""; }

 private:
  MSTR buffer;
};

// Writes UTF-8 to a C stream.
class KMAX_API FileCharStream : public CharStream {
 public:
  explicit FileCharStream(std::FILE* f) : file(f) {}
  void puts(const MCHAR* text) override;

 private:
  std::FILE* file;
};

// The script engine's thread-locals, found through its index as the host
// keeps them: the current output stream among them. A thread starts with
// the process listener (standard output).
struct KMAX_API ScriptThreadLocals {
  CharStream* current_stdout = nullptr;
};
KMAX_API extern const int script_thread_locals_index;
KMAX_API ScriptThreadLocals* GetScriptThreadLocals(int index);
inline CharStream* CurrentListener() { return GetScriptThreadLocals(script_thread_locals_index)->current_stdout; }
// Sets the calling thread's listener (null: the process listener again);
// returns the previous one.
KMAX_API CharStream* SetCurrentListener(CharStream* stream);

// ---- Primitives: global script functions by wide name.
using PrimitiveFn = Value* (*)(Value** args, int count);

class KMAX_API Primitive {
 public:
  // Registers the function under `name`; a second primitive of a name
  // already registered shadows it until it is destroyed.
  Primitive(const MCHAR* name, PrimitiveFn fn, int flags);
  virtual ~Primitive();
  Primitive(const Primitive&) = delete;
  Primitive& operator=(const Primitive&) = delete;
  const MCHAR* name() const { return name_.data(); }
  int flags() const { return flags_; }
  Value* apply(Value** args, int count) const { return fn_(args, count); }

 private:
  MSTR name_;
  PrimitiveFn fn_;
  int flags_;
};

// The registered primitive of that name (exact, case-insensitive as the
// engine's globals are), or null.
KMAX_API Primitive* FindPrimitive(const MCHAR* name);
KMAX_API std::vector<MSTR> PrimitiveNames();

// ---- Literal calls: `function arg arg ...` on one line, the arguments
// literals only: integers, floats, "strings" (\" \\ \n \t), #names,
// #(arrays) nested at most kMaxLiteralDepth deep, true, false, ok and
// undefined. A "--" outside a string starts a comment. No script language
// beyond that.
constexpr int kMaxLiteralDepth = 32;
struct KMAX_API ScriptCall {
  MSTR function;             // empty for a blank or comment line
  std::vector<Value*> args;  // made by the collector: root them before anything collects
  std::string error;         // why the line is no call (empty when it is)
};
KMAX_API ScriptCall ParseScriptCall(std::string_view utf8Line);
