// The module's byte form: "KLIR", a format number, then the tables in order,
// little-endian; texts and arrays carry their length in front.
#include <cstring>

#include "glslcompiler/glslir.h"
#include "kutils/glsltypes.h"

namespace KUtils::glslir {

namespace {

// Has to change with the layout: deserialize refuses a different number before it reads the
// tables.
constexpr std::uint32_t kFormat = 1;

class Writer {
 public:
  std::vector<std::uint8_t> out;
  void u32(std::uint32_t v) {
    // Lowest byte first whatever the host: 0x01020304 goes out as 04 03 02 01.
    for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
  }
  void i32(std::int32_t v) { u32(std::uint32_t(v)); }
  void text(const std::string& s) {
    u32(std::uint32_t(s.size()));
    out.insert(out.end(), s.begin(), s.end());
  }
  void type(const Type& t) {
    i32(t.code);
    u32(t.arrayCount);
  }
  void ints(const std::vector<int>& v) {
    u32(std::uint32_t(v.size()));
    for (int i : v) i32(i);
  }
  void words(const std::vector<std::uint32_t>& v) {
    u32(std::uint32_t(v.size()));
    for (std::uint32_t w : v) u32(w);
  }
};

// Reads with one sticky error instead of a check per field. After the first failure the rest
// counts as consumed, numbers come back 0 and texts and arrays empty, so a caller may read on and
// test ok once at the end.
class Reader {
 public:
  Reader(const std::uint8_t* b, std::size_t n) : b_(b), n_(n) {}
  bool ok = true;
  std::uint32_t u32() {
    if (n_ - at_ < 4 || at_ > n_) return bad();
    std::uint32_t v;
    std::memcpy(&v, b_ + at_, 4);
    at_ += 4;
    return v;
  }
  std::int32_t i32() { return std::int32_t(u32()); }
  // A count of elements of at least `each` bytes (the smallest record the
  // writer makes: empty texts and arrays) that the rest can hold.
  std::uint32_t count(std::size_t each) {
    const std::uint32_t c = u32();
    // Stops a damaged count before anything is allocated for it: 1000 records of 36 bytes need
    // 36000, so with 200 bytes left this fails and yields 0. The product is taken in 64 bits so
    // that it does not wrap.
    if (!ok || std::uint64_t(c) * each > n_ - at_) return bad();
    return c;
  }
  std::string text() {
    const std::uint32_t len = count(1);
    if (!ok) return {};
    std::string s(reinterpret_cast<const char*>(b_ + at_), len);
    at_ += len;
    return s;
  }
  Type type() {
    Type t;
    const std::int32_t code = i32();
    // Checked before the narrowing, which would turn 65539 into 3, and that could pass for a
    // struct index.
    if (code < -32768 || code > 32767) bad();
    t.code = std::int16_t(code);
    t.arrayCount = u32();
    return t;
  }
  std::vector<int> ints() {
    std::vector<int> v(count(4));
    for (int& i : v) i = i32();
    return v;
  }
  std::vector<std::uint32_t> words() {
    std::vector<std::uint32_t> v(count(4));
    for (std::uint32_t& w : v) w = u32();
    return v;
  }
  bool atEnd() const { return at_ == n_; }

 private:
  std::uint32_t bad() {
    ok = false;
    // Moving to the end makes later reads fail too.
    at_ = n_;
    return 0;
  }
  const std::uint8_t* b_;
  std::size_t n_;
  std::size_t at_ = 0;
};

// Void is accepted, though not as an array; callers that need a value test for it themselves.
// Codes from 0 up index the structs, and other negative ones have to lie in the built-in range.
bool typeOk(const Module& m, const Type& t) {
  if (t.code == kVoid) return t.arrayCount == 0;
  if (t.code >= 0) return std::size_t(t.code) < m.structs.size();
  return t.code >= glsltype::Bool && t.code <= glsltype::LastSampler;
}

// With optional, -1 passes as "none"; other negatives fail before the cast to size_t could make
// them huge.
bool within(int i, std::size_t n, bool optional = false) {
  return (optional && i == -1) || (i >= 0 && std::size_t(i) < n);
}

// Returns the first fault found, or an empty string. Afterwards the checked references can index
// their tables without another range test, except that the optional ones may be -1.
std::string check(const Module& m) {
  const std::size_t nv = m.variables.size(), ne = m.exprs.size(), ns = m.stmts.size(), nf = m.functions.size();
  for (const StructDef& s : m.structs)
    for (const StructMember& mem : s.members)
      if (!typeOk(m, mem.type) || mem.type.code == kVoid) return "a struct member of no type";
  // The enums were cast from raw bytes, so values up to 255 can arrive; they are compared as
  // numbers against the highest one accepted.
  for (const Variable& v : m.variables)
    if (!typeOk(m, v.type) || v.type.code == kVoid || std::uint8_t(v.storage) > std::uint8_t(Storage::Param) ||
        std::uint8_t(v.mode) > std::uint8_t(ParamMode::InOut))
      return "a variable of no type";
  for (int g : m.globals)
    if (!within(g, nv)) return "a global outside the variables";
  for (const Expr& e : m.exprs) {
    if (!typeOk(m, e.type) || std::uint8_t(e.kind) > std::uint8_t(ExprKind::Comma) || e.op >= Op::Count)
      return "an expression of no type";
    for (int a : e.args)
      if (!within(a, ne)) return "an expression argument outside the expressions";
    // What ref indexes depends on the kind: the variables here, the functions for a call.
    if (e.kind == ExprKind::Variable && !within(e.ref, nv)) return "a variable reference outside the variables";
    if (e.kind == ExprKind::Call && !within(e.ref, nf)) return "a call outside the functions";
  }
  for (const Stmt& s : m.stmts) {
    if (std::uint8_t(s.kind) > std::uint8_t(StmtKind::Default)) return "a statement of no kind";
    for (int c : s.children)
      if (!within(c, ns, true)) return "a statement outside the statements";
    if (!within(s.expr, ne, true) || !within(s.cond, ne, true) || !within(s.step, ne, true) || !within(s.var, nv, true))
      return "a statement naming outside the tables";
  }
  for (const Function& f : m.functions) {
    // A void result is allowed, and a body of -1 stands for none.
    if (!typeOk(m, f.result) || !within(f.body, ns, true)) return "a function outside the tables";
    for (int p : f.params)
      if (!within(p, nv)) return "a parameter outside the variables";
    for (int l : f.locals)
      if (!within(l, nv)) return "a local outside the variables";
  }
  // A module may have no entry, written as -1.
  if (!within(m.entry, nf, true)) return "an entry outside the functions";
  return {};
}

}  // namespace

// Writes the fields in exactly the order deserialize reads them, with no tags between; a field
// added on one side alone shifts everything after it. The smallest record sizes passed to count()
// there have to follow as well.
std::vector<std::uint8_t> serialize(const Module& m) {
  Writer w;
  w.out = {'K', 'L', 'I', 'R'};
  w.u32(kFormat);
  w.i32(m.version);
  w.i32(m.entry);
  w.u32(m.callsClosure ? 1 : 0);
  w.u32(std::uint32_t(m.structs.size()));
  for (const StructDef& s : m.structs) {
    w.text(s.name);
    w.u32(std::uint32_t(s.members.size()));
    for (const StructMember& mem : s.members) {
      w.text(mem.name);
      w.type(mem.type);
    }
  }
  w.u32(std::uint32_t(m.variables.size()));
  for (const Variable& v : m.variables) {
    w.text(v.name);
    w.type(v.type);
    // Three fields share one word: storage in bits 0-7, mode in 8-15, isConst at 16. Storage 2,
    // mode 1 and const give 0x10102.
    w.u32(std::uint32_t(v.storage) | std::uint32_t(v.mode) << 8 | std::uint32_t(v.isConst) << 16);
    w.i32(v.builtinId);
    w.u32(v.flags);
    w.words(v.initial);
    w.u32(std::uint32_t(v.annotations.size()));
    for (const auto& [k, val] : v.annotations) {
      w.text(k);
      w.text(val);
    }
    w.i32(v.line);
  }
  w.ints(m.globals);
  w.u32(std::uint32_t(m.functions.size()));
  for (const Function& f : m.functions) {
    w.text(f.name);
    w.type(f.result);
    w.ints(f.params);
    w.ints(f.locals);
    w.i32(f.body);
    w.i32(f.line);
  }
  w.u32(std::uint32_t(m.exprs.size()));
  for (const Expr& e : m.exprs) {
    // kind takes the low byte and op the bits above it, read back as 16 bits, so op may exceed
    // 255.
    w.u32(std::uint32_t(e.kind) | std::uint32_t(e.op) << 8);
    w.type(e.type);
    w.i32(e.line);
    w.i32(e.ref);
    w.ints(e.args);
    w.words(e.words);
    w.text(e.name);
  }
  w.u32(std::uint32_t(m.stmts.size()));
  for (const Stmt& s : m.stmts) {
    w.u32(std::uint32_t(s.kind) | std::uint32_t(s.testFirst) << 8);
    w.i32(s.line);
    w.ints(s.children);
    w.i32(s.expr);
    w.i32(s.cond);
    w.i32(s.step);
    w.i32(s.var);
  }
  w.u32(std::uint32_t(m.hostCalls.size()));
  for (const std::string& h : m.hostCalls) w.text(h);
  return w.out;
}

// Builds a local module and moves it to out as the last step, so a refused input leaves out as it
// was.
bool deserialize(const std::uint8_t* bytes, std::size_t size, Module& out, std::string& why) {
  // Eight bytes cover the mark and the format number, so both comparisons have bytes to read.
  if (!bytes || size < 8 || std::memcmp(bytes, "KLIR", 4) != 0) {
    why = "not a compiled shader";
    return false;
  }
  Reader r(bytes + 4, size - 4);
  if (r.u32() != kFormat) {
    why = "a compiled shader of another format";
    return false;
  }
  Module m;
  m.version = r.i32();
  m.entry = r.i32();
  m.callsClosure = r.u32() != 0;
  m.structs.resize(r.count(8));
  for (StructDef& s : m.structs) {
    s.name = r.text();
    s.members.resize(r.count(12));
    for (StructMember& mem : s.members) {
      mem.name = r.text();
      mem.type = r.type();
    }
  }
  m.variables.resize(r.count(36));
  for (Variable& v : m.variables) {
    v.name = r.text();
    v.type = r.type();
    const std::uint32_t kinds = r.u32();
    v.storage = Storage(kinds & 0xff);
    v.mode = ParamMode((kinds >> 8) & 0xff);
    v.isConst = (kinds >> 16) & 1;
    v.builtinId = r.i32();
    v.flags = r.u32();
    v.initial = r.words();
    v.annotations.resize(r.count(8));
    for (auto& [k, val] : v.annotations) {
      k = r.text();
      val = r.text();
    }
    v.line = r.i32();
  }
  m.globals = r.ints();
  m.functions.resize(r.count(28));
  for (Function& f : m.functions) {
    f.name = r.text();
    f.result = r.type();
    f.params = r.ints();
    f.locals = r.ints();
    f.body = r.i32();
    f.line = r.i32();
  }
  m.exprs.resize(r.count(32));
  for (Expr& e : m.exprs) {
    const std::uint32_t kinds = r.u32();
    e.kind = ExprKind(kinds & 0xff);
    e.op = Op((kinds >> 8) & 0xffff);
    e.type = r.type();
    e.line = r.i32();
    e.ref = r.i32();
    e.args = r.ints();
    e.words = r.words();
    e.name = r.text();
  }
  m.stmts.resize(r.count(28));
  for (Stmt& s : m.stmts) {
    const std::uint32_t kinds = r.u32();
    s.kind = StmtKind(kinds & 0xff);
    s.testFirst = (kinds >> 8) & 1;
    s.line = r.i32();
    s.children = r.ints();
    s.expr = r.i32();
    s.cond = r.i32();
    s.step = r.i32();
    s.var = r.i32();
  }
  m.hostCalls.resize(r.count(4));
  for (std::string& h : m.hostCalls) h = r.text();
  // A failed read also leaves the reader at the end, so ok must be tested as well; atEnd refuses
  // bytes left over after the last table.
  if (!r.ok || !r.atEnd()) {
    why = "a cut or damaged compiled shader";
    return false;
  }
  // References can be checked only now that the tables they point into have their sizes. A good
  // module leaves why empty.
  why = check(m);
  if (!why.empty()) return false;
  out = std::move(m);
  return true;
}

}  // namespace KUtils::glslir
