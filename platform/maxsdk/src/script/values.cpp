/*
 * Keeps script values on one process-wide heap and frees, by mark and sweep, those that no root
 * reaches. A value registers itself when constructed; Collect marks from the protected values and
 * from each thread's scope slots and pending return, then deletes what is neither marked nor
 * permanent. Where both locks are needed, the heap's is taken before the scope registry's. The
 * rest gives values their conversions and printed forms, sends text to the calling thread's
 * listener, and keeps the table in which primitives are found by name.
 */
#include "max/script/values.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <unordered_set>

#include "max/render/bitmapmanager.h"
#include "max/scene/inode.h"

namespace {

// Every collectable value, and the roots that keep values alive. One lock:
// the engine runs scripts on one thread at a time, but extensions may make
// values from others.
struct Heap {
  std::mutex lock;
  std::unordered_set<Value*> values;
  std::map<Value*, int> protectedValues;
  bool collecting = false;
};

// Never deleted, so objects destroyed at process exit can still reach it.
Heap& heap() {
  static auto* h = new Heap();
  return *h;
}

struct ThreadScopes {
  std::vector<std::vector<Value*>*> scopes;
  // Roots a result between the callee's ProtectedReturn and the caller's TakeReturn, when no scope
  // slot may hold it.
  Value* returned = nullptr;
};

// Scopes of every thread, so that a collection on one thread keeps what
// another thread's scopes hold.
struct ScopeRegistry {
  std::mutex lock;
  std::unordered_set<ThreadScopes*> threads;
};

ScopeRegistry& scopeRegistry() {
  static auto* r = new ScopeRegistry();
  return *r;
}

// Built on a thread's first use of scopes and destroyed when the thread ends, so the registry does
// not keep a pointer to a finished thread's storage.
struct ThreadScopesHolder {
  ThreadScopes scopes;
  ThreadScopesHolder() {
    std::lock_guard<std::mutex> hold(scopeRegistry().lock);
    scopeRegistry().threads.insert(&scopes);
  }
  ~ThreadScopesHolder() {
    std::lock_guard<std::mutex> hold(scopeRegistry().lock);
    scopeRegistry().threads.erase(&scopes);
  }
};

ThreadScopes& threadScopes() {
  thread_local ThreadScopesHolder holder;
  return holder.scopes;
}

// The mark is set before the children are visited, so an array that contains itself ends the walk
// instead of repeating it. Permanent values are passed over, children included.
void mark(Value* v) {
  if (!v || v->permanent || v->marked) return;
  v->marked = true;
  v->markChildren();
}

template <class T>
T* permanentValue() {
  static T* v = [] {
    T* made = new T();
    made->permanent = true;
    return made;
  }();
  return v;
}

Boolean* makeBool(bool b) {
  auto* v = new Boolean();
  v->value = b;
  v->permanent = true;
  return v;
}

void appendFloat(MSTR& out, float f) {
  char buf[64];
  // Handled apart because "%g" would give inf without a dot or an e, and the step below would turn
  // it into inf.0.
  if (std::isnan(f)) {
    out += u"nan";
    return;
  }
  if (std::isinf(f)) {
    out += f < 0 ? u"-inf" : u"inf";
    return;
  }
  // Six significant digits: 1234567 prints as 1.23457e+06, so the text may not read back as the
  // same float.
  std::snprintf(buf, sizeof buf, "%g", static_cast<double>(f));
  std::string s = buf;
  // The listener always shows a float as one: 1.0, not 1.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  out += MSTR::FromUTF8(s);
}

}  // namespace

ConversionError::ConversionError(const char* from, const char* to)
    : std::runtime_error(std::string("Unable to convert: ") + from + " to type: " + to) {}

// A new value has no root yet. Until it is protected, made permanent or reachable from a root, a
// collection may delete it.
Value::Value() {
  Heap& h = heap();
  std::lock_guard<std::mutex> hold(h.lock);
  h.values.insert(this);
}

Value::~Value() {
  Heap& h = heap();
  if (h.collecting) return;  // the collector has taken it out already
  std::lock_guard<std::mutex> hold(h.lock);
  h.values.erase(this);
}

int Value::toInt() const { throw ConversionError(classOf()->name, "Integer"); }
float Value::toFloat() const { throw ConversionError(classOf()->name, "Float"); }
const MCHAR* Value::toString() const { throw ConversionError(classOf()->name, "String"); }
bool Value::toBool() const { throw ConversionError(classOf()->name, "Boolean"); }

ArgCountError::ArgCountError(const MCHAR* function, int wanted, int got)
    : ScriptError("Argument count error: " + MSTR(function).ToUTF8() + " wanted " + std::to_string(wanted) + ", got " +
                  std::to_string(got)) {}

const ValueClass MAXNode::kClass{"MAXNode"};

void MAXNode::print(MSTR& out) const {
  out += u"$";
  if (node && node->GetName()) out += MSTR(node->GetName());
}

const ValueClass MAXBitMap::kClass{"BitMap"};

MAXBitMap::~MAXBitMap() { delete bm; }

// Takes ownership of b and deletes the bitmap held before. Without the early return, setting the
// same pointer again would delete the bitmap and then keep it.
void MAXBitMap::setBitmap(Bitmap* b) {
  if (b == bm) return;
  delete bm;
  bm = b;
}

void MAXBitMap::print(MSTR& out) const {
  out += u"BitMap:";
  if (auto* m = dynamic_cast<ManagedBitmap*>(bm))
    out += MSTR::FromUTF8(std::to_string(m->PixelWidth()) + "x" + std::to_string(m->PixelHeight()));
}

MSTR Value::show() const {
  MSTR s;
  print(s);
  return s;
}

const ValueClass Integer::kClass{"Integer"};
const ValueClass Float::kClass{"Float"};
const ValueClass String::kClass{"String"};
const ValueClass Name::kClass{"Name"};
const ValueClass Boolean::kClass{"BooleanClass"};
const ValueClass Array::kClass{"Array"};
const ValueClass OkValue::kClass{"OkClass"};
const ValueClass UndefinedValue::kClass{"UndefinedClass"};

Integer* Integer::make(int v) {
  auto* i = new Integer();
  i->value = v;
  return i;
}

void Integer::print(MSTR& out) const {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%d", value);
  out += MSTR::FromUTF8(buf);
}

Float* Float::make(float v) {
  auto* f = new Float();
  f->value = v;
  return f;
}

// 2.9 gives 2 and -2.9 gives -2. The range test is written as a negation so that NaN, for which
// both comparisons are false, throws as well.
int Float::toInt() const {
  // Truncated, as the engine converts; out of range has no integer.
  if (!(value > -2147483648.0f && value < 2147483648.0f)) throw ConversionError("Float", "Integer");
  return static_cast<int>(value);
}

void Float::print(MSTR& out) const { appendFloat(out, value); }

String::String(const MCHAR* t) : text(t) {}

// Quotes, backslashes and newlines are escaped in the form the literal parser reads back.
void String::print(MSTR& out) const {
  out += u"\"";
  for (MCHAR c : text.str()) {
    if (c == u'"' || c == u'\\') {
      out += u"\\";
      out += MSTR(std::u16string(1, c));
    } else if (c == u'\n') {
      out += u"\\n";
    } else {
      out += MSTR(std::u16string(1, c));
    }
  }
  out += u"\"";
}

// Equal text gives the same object, so names can be compared by pointer; case counts, and null is
// taken as the empty name. The lock spans both search and insertion, or two threads could each
// create the same name.
Name* Name::intern(const MCHAR* t) {
  static std::mutex lock;
  static auto* names = new std::map<std::u16string, Name*>();
  std::lock_guard<std::mutex> hold(lock);
  const std::u16string key = t ? t : u"";
  auto it = names->find(key);
  if (it != names->end()) return it->second;
  auto* n = new Name();
  n->text = MSTR(key);
  n->permanent = true;
  (*names)[key] = n;
  return n;
}

void Name::print(MSTR& out) const {
  out += u"#";
  out += text;
}

void Boolean::print(MSTR& out) const { out += value ? u"true" : u"false"; }

Array::Array(int reserve) {
  if (reserve > 0) items.reserve(static_cast<std::size_t>(reserve));
}

// Null becomes undefined, which lets print call each item without a check.
void Array::append(Value* v) { items.push_back(v ? v : ScriptUndefined()); }

void Array::print(MSTR& out) const {
  out += u"#(";
  for (std::size_t i = 0; i < items.size(); i++) {
    if (i) out += u", ";
    items[i]->print(out);
  }
  out += u")";
}

void Array::markChildren() {
  for (Value* v : items) mark(v);
}

Value* ScriptOk() { return permanentValue<OkValue>(); }
Value* ScriptUndefined() { return permanentValue<UndefinedValue>(); }
Value* ScriptTrue() {
  static Boolean* v = makeBool(true);
  return v;
}
Value* ScriptFalse() {
  static Boolean* v = makeBool(false);
  return v;
}

namespace ScriptCollector {

// Returns how many values were deleted. With a protected #(1, 2) and one unreachable string on the
// heap, the array and its two integers are marked, the string is deleted and the result is 1.
int Collect() {
  Heap& h = heap();
  std::vector<Value*> dead;
  {
    std::lock_guard<std::mutex> hold(h.lock);
    for (Value* v : h.values) v->marked = false;
    for (auto& [v, n] : h.protectedValues) mark(v);
    {
      std::lock_guard<std::mutex> holdScopes(scopeRegistry().lock);
      for (ThreadScopes* t : scopeRegistry().threads) {
        for (std::vector<Value*>* s : t->scopes)
          for (Value* v : *s) mark(v);
        mark(t->returned);
      }
    }
    for (Value* v : h.values)
      if (!v->permanent && !v->marked) dead.push_back(v);
    for (Value* v : dead) h.values.erase(v);
    h.collecting = true;
  }
  for (Value* v : dead) delete v;
  {
    std::lock_guard<std::mutex> hold(h.lock);
    h.collecting = false;
  }
  return static_cast<int>(dead.size());
}

int LiveCount() {
  Heap& h = heap();
  std::lock_guard<std::mutex> hold(h.lock);
  int n = 0;
  for (Value* v : h.values)
    if (!v->permanent) n++;
  return n;
}

// Protection is counted: a value protected twice stays a root until the second Unprotect, which
// itself deletes nothing.
void Protect(Value* v) {
  if (!v) return;
  Heap& h = heap();
  std::lock_guard<std::mutex> hold(h.lock);
  h.protectedValues[v]++;
}

void Unprotect(Value* v) {
  Heap& h = heap();
  std::lock_guard<std::mutex> hold(h.lock);
  auto it = h.protectedValues.find(v);
  if (it != h.protectedValues.end() && --it->second <= 0) h.protectedValues.erase(it);
}

}  // namespace ScriptCollector

ValueLocalScope::ValueLocalScope(int n) : slots(static_cast<std::size_t>(n > 0 ? n : 0), nullptr) {
  // Fetched before the lock is taken: a thread's first call builds its ThreadScopesHolder, whose
  // constructor locks the same non-recursive mutex.
  ThreadScopes& t = threadScopes();
  std::lock_guard<std::mutex> hold(scopeRegistry().lock);
  t.returned = nullptr;  // the caller had its chance to take it
  t.scopes.push_back(&slots);
}

ValueLocalScope::~ValueLocalScope() { pop(); }

// Runs once, so the destructor does nothing after ProtectedReturn. It searches the calling
// thread's list, so a scope must end on the thread that opened it; scopes may end out of order.
void ValueLocalScope::pop() {
  if (popped) return;
  popped = true;
  ThreadScopes& t = threadScopes();
  std::lock_guard<std::mutex> hold(scopeRegistry().lock);
  auto it = std::find(t.scopes.begin(), t.scopes.end(), &slots);
  if (it != t.scopes.end()) t.scopes.erase(it);
}

// The value is recorded before the scope's slots are dropped, so a collection in between still
// finds it. The caller must take it before opening another scope on this thread, which clears the
// record.
Value* ValueLocalScope::ProtectedReturn(Value* v) {
  ThreadScopes& t = threadScopes();
  {
    std::lock_guard<std::mutex> hold(scopeRegistry().lock);
    t.returned = v;
  }
  pop();
  return v;
}

// Ends the value's protection as a pending return; the caller has to root it from here.
Value* ValueLocalScope::TakeReturn() {
  ThreadScopes& t = threadScopes();
  std::lock_guard<std::mutex> hold(scopeRegistry().lock);
  Value* v = t.returned;
  t.returned = nullptr;
  return v;
}

// ---- Streams.

CharStream::~CharStream() = default;

int CharStream::printf(const MCHAR* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = vprintf(format, args);
  va_end(args);
  return n;
}

int CharStream::vprintf(const MCHAR* format, va_list args) {
  MSTR s;
  const int n = s.vprintf(format, args);
  puts(s.data());
  return n;
}

void StringStream::puts(const MCHAR* text) { buffer += text; }

void FileCharStream::puts(const MCHAR* text) {
  const std::string utf8 = ToUTF8(text);
  std::fwrite(utf8.data(), 1, utf8.size(), file);
  std::fflush(file);
}

namespace {
CharStream& processListener() {
  static auto* s = new FileCharStream(stdout);
  return *s;
}

ScriptThreadLocals& threadLocals() {
  thread_local ScriptThreadLocals locals{&processListener()};
  return locals;
}
}  // namespace

const int script_thread_locals_index = 1;

ScriptThreadLocals* GetScriptThreadLocals(int index) {
  // One slot of thread-locals; another index is a caller's mistake, given
  // the same slot rather than nothing to print to.
  (void)index;
  return &threadLocals();
}

// Affects the calling thread only. Null selects the shared stdout listener, and the previous
// stream is returned so that the caller can put it back. The stream is not owned and must outlive
// its use.
CharStream* SetCurrentListener(CharStream* stream) {
  ScriptThreadLocals& t = threadLocals();
  CharStream* previous = t.current_stdout;
  t.current_stdout = stream ? stream : &processListener();
  return previous;
}

// ---- Primitives.

namespace {
struct PrimitiveTable {
  std::mutex lock;
  std::vector<Primitive*> entries;  // newest last
};

PrimitiveTable& primitives() {
  static auto* t = new PrimitiveTable();
  return *t;
}
}  // namespace

Primitive::Primitive(const MCHAR* name, PrimitiveFn fn, int flags) : name_(name), fn_(fn), flags_(flags) {
  PrimitiveTable& t = primitives();
  std::lock_guard<std::mutex> hold(t.lock);
  t.entries.push_back(this);
}

Primitive::~Primitive() {
  PrimitiveTable& t = primitives();
  std::lock_guard<std::mutex> hold(t.lock);
  auto it = std::find(t.entries.begin(), t.entries.end(), this);
  if (it != t.entries.end()) t.entries.erase(it);
}

// Ignores case and searches from the newest entry, so a later primitive hides an earlier one of
// the same name until it is destroyed. The pointer is good only while that primitive lives.
Primitive* FindPrimitive(const MCHAR* name) {
  if (!name) return nullptr;
  const MSTR wanted(name);
  PrimitiveTable& t = primitives();
  std::lock_guard<std::mutex> hold(t.lock);
  for (auto it = t.entries.rbegin(); it != t.entries.rend(); ++it)
    if (MSTR((*it)->name()).CompareNoCase(wanted) == 0) return *it;
  return nullptr;
}

// Names come in order of registration, hidden duplicates included.
std::vector<MSTR> PrimitiveNames() {
  PrimitiveTable& t = primitives();
  std::lock_guard<std::mutex> hold(t.lock);
  std::vector<MSTR> names;
  for (Primitive* p : t.entries) names.push_back(MSTR(p->name()));
  return names;
}
