/*
 * Compiles GLSL fragment shader text into a program object that a host can run, inspect and
 * release. Both entry points of Compiler end in one compile step, which checks the text and its
 * includes, parses with glslang, lowers the tree to a module, runs the module checks and reads the
 * annotations. The module then moves into a Program, which builds a table of uniform values and
 * either a bytecode image or native code reading those values in place. A process-wide lock covers
 * the compile step, and a refusal comes back as a null program with its reason in the result.
 */
#include <glslang/Include/ResourceLimits.h>
#include <glslang/MachineIndependent/localintermediate.h>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

#include "codegen.h"
#include "glslcompiler/glslcompiler.h"
#include "lower.h"
#include "modulechecks.h"
#include "nativecode.h"
#include "prelude.h"
#include "sourcecheck.h"

namespace KUtils {

// Program's constructor clears the HostParameter flag on uniforms with these names; they still get
// a table entry and storage.
const char* const kHiddenUniforms[3] = {"refraction_ior", "incident_ior", "animation_time"};

namespace {

using namespace glslir;

// One mutex for the whole process, shared by separate Compiler objects, so only one compile step
// runs at a time.
std::mutex& glslangLock() {
  static std::mutex m;
  return m;
}

// Threads that arrive during the first call wait until it has finished, so this may run before
// glslangLock is taken.
void initialiseGlslang() {
  static std::once_flag once;
  std::call_once(once, [] { glslang::InitializeProcess(); });
}

std::string slashes(std::string p) {
  for (char& c : p)
    if (c == '\\') c = '/';
  return p;
}

// "a/b.glsl" gives "a", "/b.glsl" gives "/" and a bare "b.glsl" gives ".", so appending "/" and a
// name yields a usable path in each case.
std::string folderOf(const std::string& path) {
  const std::size_t at = path.rfind('/');
  return at == std::string::npos ? std::string(".") : path.substr(0, at == 0 ? 1 : at);
}

// The real path of an existing entry, empty when there is none.
std::string realPath(const std::string& p) {
  // realpath resolves symbolic links and ".." steps, which lets within compare plain prefixes. It
  // needs a buffer of PATH_MAX bytes.
  char buf[PATH_MAX];
  return ::realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

// Both arguments must come from realPath. The character after the prefix has to be a slash: "/lib"
// holds "/lib/a.glsl" but not "/library/a.glsl". The folder itself does not count as within, and
// an empty folder holds nothing.
bool within(const std::string& path, const std::string& folder) {
  if (folder.empty()) return false;
  if (folder == "/") return true;
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// Reads a regular file of at most limit bytes; false with a reason.
bool readText(const std::string& path, std::size_t limit, std::string& out, std::string& why) {
  // The kind of file is tested before it is opened, because opening a named pipe could block until
  // a writer appears.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    why = "cannot open file: " + path;
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    why = "not a regular file: " + path;
    return false;
  }
  if (std::size_t(st.st_size) > limit) {
    why = "file too large: " + path;
    return false;
  }
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) {
    why = "cannot open file: " + path;
    return false;
  }
  out.clear();
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    out.append(buf, n);
    // The limit is tested again while reading, since the file can grow after stat and some file
    // systems report a size of 0 for files that have content.
    if (out.size() > limit) {
      std::fclose(f);
      why = "file too large: " + path;
      return false;
    }
  }
  std::fclose(f);
  if (out.find('\0') != std::string::npos) {
    why = "not a text file: " + path;
    return false;
  }
  return true;
}

// Finds and reads included files, both for the check ahead of the parse (through resolve) and for
// glslang's parse (through include). A file is accepted only when its real path lies within one of
// the roots.
class Includer : public glslang::TShader::Includer {
 public:
  Includer(const GlslCompilerSettings& s, std::string mainFolder, std::size_t used) : settings_(s), used_(used) {
    // Folders that do not exist are dropped without an error. The order here is the search order:
    // configured folders first, the shader file's own folder last. Source given as text has no
    // folder, so only the configured ones count for it.
    for (const std::string& f : s.includeFolders) {
      const std::string r = realPath(slashes(f));
      if (!r.empty()) roots_.push_back(r);
    }
    if (!mainFolder.empty()) {
      const std::string r = realPath(mainFolder);
      if (!r.empty()) roots_.push_back(r);
    }
  }
  ~Includer() override = default;

  // The quoted and the angle-bracket form share one search, so both find the same file.
  IncludeResult* includeLocal(const char* header, const char* includer, size_t depth) override {
    return include(header, includer, depth);
  }
  IncludeResult* includeSystem(const char* header, const char* includer, size_t depth) override {
    return include(header, includer, depth);
  }
  // The result's text lives in the string behind userData, so the two are freed together and only
  // once glslang is done with them. Refused includes are null results, hence the test.
  void releaseInclude(IncludeResult* r) override {
    if (!r) return;
    delete static_cast<std::string*>(r->userData);
    delete r;
  }
  const std::string& refusal() const { return refusal_; }

 private:
  IncludeResult* include(const char* header, const char* includer, size_t depth) {
    if (int(depth) > settings_.maxIncludeDepth) return refuse("includes nested too deep");
    std::string real, why;
    // On the heap because the IncludeResult points into this string and needs it until
    // releaseInclude. Until the result takes it over, each early return has to delete it.
    auto* text = new std::string;
    if (!resolve(header ? header : "", includer ? includer : "", real, *text, why)) {
      delete text;
      return refuse(why);
    }
    // used_ starts at the size of the main text and grows with each include, so a header included
    // twice counts twice.
    used_ += text->size();
    if (used_ > settings_.maxTotalBytes) {
      delete text;
      return refuse("the shader and its includes are too large");
    }
    // The real path becomes the header name, which glslang passes back as the includer of nested
    // includes; resolve then looks beside that file first.
    return new IncludeResult(real, text->data(), text->size(), text);
  }

 public:
  // The file an #include names, found and read as the parse will; false
  // with the reason.
  bool resolve(const std::string& header, const std::string& includer, std::string& real, std::string& text,
               std::string& why) const {
    // An absolute name is tried only as it stands. Another name is tried beside the including
    // file, then under each root in order.
    const std::string name = slashes(header);
    std::vector<std::string> candidates;
    if (!name.empty() && name[0] == '/') {
      candidates.push_back(name);
    } else {
      if (!includer.empty()) candidates.push_back(folderOf(slashes(includer)) + "/" + name);
      for (const std::string& r : roots_) candidates.push_back(r + "/" + name);
    }
    // The first candidate that exists decides. If it lies outside the roots or cannot be read, the
    // search ends with that reason instead of trying later candidates.
    for (const std::string& c : candidates) {
      real = realPath(c);
      if (real.empty()) continue;
      bool allowed = false;
      // The test uses the real path, so "../x.glsl" or a link is judged by where it ends up, not
      // by how it is written.
      for (const std::string& r : roots_) allowed = allowed || within(real, r);
      if (!allowed) {
        why = "include outside the allowed folders: " + name;
        return false;
      }
      return readText(real, settings_.maxSourceBytes, text, why);
    }
    why = "cannot find include: " + name;
    return false;
  }

 private:
  // Keeps the first reason, as later refusals may only follow from it. compile puts it ahead of
  // glslang's own messages.
  IncludeResult* refuse(const std::string& why) {
    if (refusal_.empty()) refusal_ = why;
    return nullptr;
  }

  // A reference to the Compiler's settings, which must outlive the includer.
  const GlslCompilerSettings& settings_;
  std::vector<std::string> roots_;
  std::size_t used_;
  std::string refusal_;
};

// glslang's log ("ERROR: 0:5: 'x' : undeclared identifier") as lines of
// "line 5: 'x' : undeclared identifier".
std::string errorsOf(const char* log) {
  std::istringstream in(log ? log : "");
  std::string line, out;
  while (std::getline(in, line)) {
    if (line.compare(0, 7, "ERROR: ") != 0) continue;
    std::string rest = line.substr(7);
    // In "0:5: 'x' : undeclared identifier" the colons at 1 and 3 enclose the line number "5", and
    // the text after the second one is kept with its leading space.
    const std::size_t colon = rest.find(':');
    const std::size_t second = colon == std::string::npos ? colon : rest.find(':', colon + 1);
    if (second == std::string::npos) continue;  // the summary line
    const std::string source = rest.substr(0, colon);
    std::string text = "line " + rest.substr(colon + 1, second - colon - 1) + ":" + rest.substr(second + 1);
    if (source != "0" && !source.empty()) text = source + ": " + text;
    if (!out.empty()) out += "\n";
    out += text;
  }
  // A failed parse still yields a message when no line of the log could be read.
  return out.empty() ? std::string("compilation failed") : out;
}

// #pragma kl_annotation <uniform> <key> [value ...]
void readAnnotations(const std::string& src, Module& m) {
  // Scans the main text alone, line by line; annotations written in included files are not
  // collected.
  std::istringstream in(src);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string hash, pragma, uniform, key;
    words >> hash;
    if (hash == "#") {
      words >> pragma;
      hash += pragma;
    } else {
      pragma = "";
    }
    if (hash != "#pragma") continue;
    std::string what;
    words >> what;
    if (what != "kl_annotation") continue;
    words >> uniform >> key;
    std::string value;
    std::getline(words, value);
    const std::size_t first = value.find_first_not_of(" \t");
    value = first == std::string::npos ? std::string() : value.substr(first);
    while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
    // Needs the globals that lower filled in. A name that matches no uniform is ignored, and
    // repeated annotations are appended in text order.
    for (int g : m.globals) {
      Variable& v = m.variables[g];
      if (v.name != uniform || v.storage != Storage::Uniform) continue;
      v.annotations.push_back({key, value});
      // The flag goes on the variable, and Program copies the flags when it is constructed, so
      // annotations must be read before that.
      if (key == "color") v.flags |= 0x10;
    }
  }
}

// The cast matters: isalnum is undefined for negative values, which bytes above 127 can be where
// char is signed.
bool wordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Every whole word of the text outside line comments, with the lines it
// stands on in order: one pass over the text, so that finding the lines of
// thousands of names stays linear in the shader's size.
class WordLines {
 public:
  explicit WordLines(const std::string& text) {
    int line = 1;
    bool comment = false;
    for (std::size_t at = 0; at < text.size();) {
      const char c = text[at];
      if (c == '\n') {
        ++line;
        comment = false;
        ++at;
      } else if (comment) {
        ++at;
      } else if (c == '/' && at + 1 < text.size() && text[at + 1] == '/') {
        comment = true;
        at += 2;
      } else if (wordChar(c)) {
        std::size_t end = at;
        while (end < text.size() && wordChar(text[end])) ++end;
        // The maximal run of word characters is the key, so looking up "col" does not match inside
        // "color".
        std::vector<int>& lines = lines_[text.substr(at, end - at)];
        // A line is stored once per word however often the word stands on it. Lines are met in
        // rising order, so each list is sorted, as the binary search in first requires.
        if (lines.empty() || lines.back() != line) lines.push_back(line);
        at = end;
      } else {
        ++at;
      }
    }
  }

  // The first line from `from` to `to` (1-based, inclusive) where name
  // stands as a whole word; 0 when there is none.
  int first(const std::string& name, int from, int to) const {
    const auto it = lines_.find(name);
    if (it == lines_.end()) return 0;
    const auto at = std::lower_bound(it->second.begin(), it->second.end(), from);
    return at != it->second.end() && *at <= to ? *at : 0;
  }

 private:
  std::unordered_map<std::string, std::vector<int>> lines_;
};

// glslang gives no line for a global's declaration and the first use for
// a local declared without a value: messages about a variable name the line
// that declares it, where the shader's own text shows it.
void findDeclarationLines(const std::string& text, Module& m) {
  const WordLines words(text);
  // The smallest line on which an expression refers to each variable; 0 means no use with a known
  // line.
  std::vector<int> firstUse(m.variables.size(), 0);
  for (const Expr& e : m.exprs)
    if (e.kind == ExprKind::Variable && e.ref >= 0 && e.ref < int(m.variables.size()) && e.line > 0 &&
        (firstUse[e.ref] == 0 || e.line < firstUse[e.ref]))
      firstUse[e.ref] = e.line;
  for (int g : m.globals) {
    if (g < 0 || g >= int(m.variables.size())) continue;
    Variable& v = m.variables[g];
    if (v.line > 0) continue;
    // A declaration comes before its use, so the search stops at the first use, or runs to the end
    // of the text without one. If the name is not found the first use stands in, and the line
    // stays 0 when there is neither.
    const int found = words.first(v.name, 1, firstUse[g] > 0 ? firstUse[g] : INT_MAX);
    v.line = found ? found : firstUse[g];
  }
  for (const Function& f : m.functions)
    for (const std::vector<int>* list : {&f.params, &f.locals})
      for (int l : *list) {
        if (l < 0 || l >= int(m.variables.size())) continue;
        Variable& v = m.variables[l];
        if (const int found = words.first(v.name, f.line > 0 ? f.line : 1, v.line > 0 ? v.line : INT_MAX))
          v.line = found;
      }
}

// One entry of a program's uniform table. data holds the current value, byteSize bytes long, and
// running code reads it in place.
struct Uniform {
  std::string name;
  int typeCode;
  int byteSize;
  int arrayCount;
  std::uint32_t flags;
  std::vector<std::uint8_t> data;
};

class Program;

// Walks a program's uniform table. It starts before the first entry, so next must succeed, or
// select be called, before the accessors give anything but empty values. It borrows the table, so
// the program must outlive it.
class UniformIterator final : public GlslUniformIterator {
 public:
  explicit UniformIterator(std::vector<Uniform>& u) : u_(u) {}
  void release() override { delete this; }
  bool next() override {
    // With two entries at_ goes -1, 0, 1, then 2 with a false return, and further calls leave it
    // at 2.
    if (at_ + 1 >= int(u_.size())) {
      at_ = int(u_.size());
      return false;
    }
    ++at_;
    return true;
  }
  // Takes what handle gave out. The comparison is made on the full 64 bits before narrowing, so an
  // oversized value, including the handle taken before the first next, lands past the end.
  void select(std::uint64_t h) override { at_ = h < u_.size() ? int(h) : int(u_.size()); }
  void handle(std::uint64_t* out) override {
    if (out) *out = std::uint64_t(at_);
  }
  const char* name() override { return ok() ? u_[at_].name.c_str() : ""; }
  int typeCode() override { return ok() ? u_[at_].typeCode : 0; }
  int byteSize() override { return ok() ? u_[at_].byteSize : 0; }
  int arrayCount() override { return ok() ? u_[at_].arrayCount : 0; }
  std::uint32_t flags() override { return ok() ? u_[at_].flags : 0; }
  // This is the storage itself, not a copy: what the host writes here is what the program reads.
  void* data() override { return ok() && !u_[at_].data.empty() ? u_[at_].data.data() : nullptr; }

 private:
  bool ok() const { return at_ >= 0 && at_ < int(u_.size()); }
  std::vector<Uniform>& u_;
  int at_ = -1;
};

class Blob final : public GlslBlob {
 public:
  explicit Blob(std::vector<std::uint8_t> b) : bytes(std::move(b)) {}
  void release() override { delete this; }
  const void* data() override { return bytes.data(); }
  std::size_t size() override { return bytes.size(); }
  std::vector<std::uint8_t> bytes;
};

// A compiled shader. The constructor lays out the uniform table, after which either generate or
// prepareNative must succeed before the program is usable. Both hand out addresses of table data,
// so the table must not be resized and its data vectors must not be reallocated afterwards.
class Program final : public GlslProgram {
 public:
  Program(Module m, std::int32_t backendKind) : module(std::move(m)), kind(backendKind) {
    for (int g : module.globals) {
      const Variable& v = module.variables[g];
      if (v.storage != Storage::Uniform) continue;
      Uniform u;
      u.name = v.name;
      u.typeCode = v.type.code;
      u.byteSize = int(glslir::byteSize(module, v.type));
      u.arrayCount = int(v.type.arrayCount);
      u.flags = v.flags;
      for (const char* hidden : kHiddenUniforms)
        if (v.name == hidden) u.flags &= ~std::uint32_t(glslvarflags::HostParameter);
      u.data.assign(std::size_t(u.byteSize), 0);
      // Counts four bytes per initial value and never copies past the storage. A 12-byte uniform
      // with two initial values gets 8 bytes copied, and its last 4 stay zero.
      const std::size_t n = std::min(u.data.size(), v.initial.size() * 4);
      if (n) std::memcpy(u.data.data(), v.initial.data(), n);
      table.push_back(std::move(u));
      uniformVar.push_back(g);
    }
  }
  // The bytecode image; false with the reason when the machine cannot run
  // the module.
  bool generate(std::string& why) {
    // Maps variable indices, not table positions, to storage; uniformVar translates between the
    // two. Uniforms without bytes are left out.
    std::map<int, const void*> data;
    for (std::size_t i = 0; i < table.size(); ++i)
      if (!table[i].data.empty()) data[uniformVar[i]] = table[i].data.data();
    vmImage = glslc::generateImage(module, data, why);
    return vmImage != nullptr;
  }
  void release() override { delete this; }
  // Kind 0: the bytecode image. The native kinds: the program, once its
  // native code checked.
  const void* image() override {
    if (kind != 0) return native ? static_cast<const void*>(this) : nullptr;
    return vmImage ? glslc::imageProgram(*vmImage) : nullptr;
  }
  GlslCode* generateCode(int, GlslResult& result) override {
    // native is set only by a successful prepareNative, so a bytecode program ends here with an
    // error.
    if (!native) {
      result.set(1, "native code generation is not available");
      return nullptr;
    }
    return kind == kPtxKind ? native->ptxCode(result) : native->machineCode(result);
  }
  void preparePtx(int, int) override {
    if (native && kind == kPtxKind) native->preparePtx();
  }
  // Native kinds: the generator must accept the module.
  bool prepareNative(GlslNativeResolver resolver, std::string& why) {
    if (kind == 0) return true;
    std::vector<glslc::NativeUniform> storage;
    for (std::size_t i = 0; i < table.size(); ++i) storage.push_back({uniformVar[i], table[i].data.data()});
    auto code = std::make_unique<glslc::NativeProgramCode>(module, std::move(storage), resolver, store);
    if (!code->check(why)) return false;
    // Stored only after check accepted the module, since image and generateCode take a non-null
    // native as proof of that.
    native = std::move(code);
    return true;
  }
  // Null, not an empty iterator, when the shader has no uniforms.
  GlslUniformIterator* uniforms() override {
    if (table.empty()) return nullptr;
    return new UniformIterator(table);
  }
  int shaderKind() override { return module.callsClosure ? 2 : 1; }
  int stateSize() override { return native ? int(native->stateSize()) : 0; }
  GlslBlob* serialize(int) override { return new Blob(glslir::serialize(module)); }

  // The nonzero kind that gets its code from ptxCode; the other nonzero kinds get machineCode.
  static constexpr std::int32_t kPtxKind = -1073741824;
  Module module;
  std::int32_t kind;
  // The uniforms' storage, shared with native code objects that may
  // outlive the program (they read it until the threads link anew).
  std::shared_ptr<std::vector<Uniform>> store = std::make_shared<std::vector<Uniform>>();
  // An alias for the shared vector. It must be declared after store, because members are
  // initialised in declaration order.
  std::vector<Uniform>& table = *store;
  std::vector<int> uniformVar;  // the variable of each table entry
  // Declared after store, so it is destroyed first: the image refers to the uniform buffers and
  // must not outlast them.
  glslc::VmImagePtr vmImage;
  std::unique_ptr<glslc::NativeProgramCode> native;
};

// The version a leading #version directive names, and its line; false when
// the text starts otherwise (glslang then reads its default, or refuses the
// directive where it stands).
bool leadingVersion(const std::string& text, int& version, bool& es, int& line) {
  // Skips blanks and both kinds of comment while counting lines, so a directive below a three-line
  // comment is reported on its own line.
  std::size_t i = 0;
  const std::size_t n = text.size();
  line = 1;
  while (i < n) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      ++i;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
    } else if (c == '/' && i + 1 < n && text[i + 1] == '/') {
      while (i < n && text[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      const std::size_t end = text.find("*/", i + 2);
      if (end == std::string::npos) return false;
      for (std::size_t k = i; k < end; ++k) line += text[k] == '\n';
      i = end + 2;
    } else {
      break;
    }
  }
  if (i >= n || text[i] != '#') return false;
  ++i;
  while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (text.compare(i, 7, "version") != 0) return false;
  i += 7;
  // A blank must follow the word, so "#versions" is not taken for the directive.
  if (i >= n || (text[i] != ' ' && text[i] != '\t')) return false;
  while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i >= n || text[i] < '0' || text[i] > '9') return false;
  version = 0;
  // The number stops growing once it passes 100000, so a long run of digits cannot overflow the
  // int: 9999999999 ends as 999999, which is still refused.
  for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i)
    version = version > 100000 ? version : version * 10 + (text[i] - '0');
  while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
  // "300 es" sets es, "300 essl" does not, because the word must end after the two letters.
  es = text.compare(i, 2, "es") == 0 && (i + 2 == n || !wordChar(text[i + 2]));
  return true;
}

// Holds its own copy of the settings. Each successful call hands the caller a new Program, to be
// freed with its release method.
class Compiler final : public GlslCore {
 public:
  explicit Compiler(GlslCompilerSettings s) : settings_(std::move(s)) {}
  void release() override { delete this; }

  GlslProgram* compileSource(const char* source, const GlslCompileOptions& options, GlslResult& result) override {
    return guarded(result, [&]() -> GlslProgram* {
      if (!source) {
        result.set(1, "no shader text");
        return nullptr;
      }
      const std::size_t n = std::strlen(source);
      // Tested before the text is copied into a string.
      if (n > settings_.maxSourceBytes) {
        result.set(1, "the shader text is too large");
        return nullptr;
      }
      return compile(std::string(source, n), std::string(), options, result);
    });
  }

  GlslProgram* compileFile(const char* path, const GlslCompileOptions& options, GlslResult& result) override {
    return guarded(result, [&]() -> GlslProgram* {
      if (!path || !*path) {
        result.set(1, "no shader file");
        return nullptr;
      }
      const std::string p = slashes(path);
      std::string text, why;
      if (!readText(p, settings_.maxSourceBytes, text, why)) {
        result.set(1, why.c_str());
        return nullptr;
      }
      // The file's folder is passed on and becomes the last include root.
      return compile(text, folderOf(p), options, result);
    });
  }

 private:
  // No exception leaves the compiler: what the text makes it run out of is
  // a refusal like any other.
  template <class F>
  static GlslProgram* guarded(GlslResult& result, F&& body) {
    // body sets the result itself for ordinary refusals. An exception unwinds through compile,
    // which frees the half-built program and releases the lock before a reason is set here.
    try {
      return body();
    } catch (const std::bad_alloc&) {
      result.set(1, "not enough memory to compile the shader");
    } catch (const std::exception& e) {
      const std::string why = std::string("the shader cannot be compiled: ") + e.what();
      result.set(1, why.c_str());
    } catch (...) {
      result.set(1, "the shader cannot be compiled");
    }
    return nullptr;
  }

  GlslProgram* compile(const std::string& text, const std::string& folder, const GlslCompileOptions& options,
                       GlslResult& result) {
    initialiseGlslang();
    // Held until compile returns, so lowering and code generation run under it as well as the
    // parse.
    std::lock_guard<std::mutex> lock(glslangLock());
    Includer includer(settings_, folder, text.size());
    {
      // What glslang would expand or nest past its means is refused first.
      std::size_t read = text.size();
      // Resolves includes exactly as the parse will, but keeps its own byte count. resolve does
      // not touch the includer's used_, so the parse starts again from the size of the main text.
      const glslc::IncludeReader reader = [&](const std::string& header, const std::string& from, int,
                                              std::string& out) {
        std::string real, why;
        if (!includer.resolve(header, from, real, out, why)) return false;
        read += out.size();
        return read <= settings_.maxTotalBytes;
      };
      glslc::SourceLimits limits;
      // Copies only the base part of the limits; maxIncludeDepth is set separately on the next
      // line.
      static_cast<GlslSourceLimits&>(limits) = settings_.sourceLimits;
      limits.maxIncludeDepth = settings_.maxIncludeDepth;
      std::string why;
      if (!glslc::checkSource(text, limits, reader, why)) {
        result.set(1, why.c_str());
        return nullptr;
      }
    }
    // glslang builds the tables of built-ins for each version it meets once,
    // at some cost: a version the compiler refuses anyway is refused before.
    int stated = 0, statedLine = 1;
    bool statedEs = false;
    if (leadingVersion(text, stated, statedEs, statedLine) &&
        ((stated != 110 && stated != 120 && stated != 130 && stated != 140 && stated != 150) || statedEs)) {
      const std::string why = "line " + std::to_string(statedLine) + ": GLSL version " + std::to_string(stated) +
                              (statedEs ? " es" : "") + " is not supported (1.10 to 1.50)";
      result.set(1, why.c_str());
      return nullptr;
    }
    glslang::TShader shader(EShLangFragment);
    // glslang keeps these pointers instead of copying the text, so text and both arrays must stay
    // alive through the parse.
    const char* strings[] = {text.c_str()};
    const int lengths[] = {int(text.size())};
    shader.setStringsWithLengths(strings, lengths, 1);
    shader.setPreamble(glslc::kPrelude);
    const EShMessages messages = EShMessages(EShMsgDefault);
    const bool parsed =
        shader.parse(GetDefaultResources(), 110, ECompatibilityProfile, false, false, messages, includer);
    if (!parsed) {
      std::string why = errorsOf(shader.getInfoLog());
      // The includer's reason goes first, since it says why the include failed.
      if (!includer.refusal().empty()) why = includer.refusal() + "\n" + why;
      result.set(1, why.c_str());
      return nullptr;
    }
    // The tree belongs to shader and is valid only while shader lives.
    const glslang::TIntermediate* tree = shader.getIntermediate();
    const int version = tree->getVersion();
    // Judges the version glslang settled on, which covers directives that leadingVersion did not
    // recognise.
    if (version < 110 || version > 150 || tree->getProfile() == EEsProfile) {
      const std::string why = "line 1: GLSL version " + std::to_string(version) + " is not supported (1.10 to 1.50)";
      result.set(1, why.c_str());
      return nullptr;
    }
    Module module;
    std::string why;
    std::vector<bool> reachable;
    // Both backends refuse the same shaders with the same messages.
    if (!glslc::lower(*tree, module, why)) {
      result.set(1, why.c_str());
      return nullptr;
    }
    // Runs before the checks below so that they find the declaration lines in place.
    findDeclarationLines(text, module);
    if (!glslc::checkCalls(module, reachable, why) || !glslc::checkSizes(module, why)) {
      result.set(1, why.c_str());
      return nullptr;
    }
    readAnnotations(text, module);
    // The module is moved from here on; later steps must use the program's own copy.
    auto program = std::make_unique<Program>(std::move(module), options.backendKind);
    // The bytecode machine needs its image, the native kinds their code.
    const bool made =
        options.backendKind == 0 ? program->generate(why) : program->prepareNative(settings_.resolveNative, why);
    if (!made) {
      result.set(1, why.c_str());
      return nullptr;
    }
    // Set only once everything has succeeded; release then passes ownership to the caller.
    result.set(0, nullptr);
    return program.release();
  }

  GlslCompilerSettings settings_;
};

}  // namespace

// The caller owns the compiler and frees it with release. The settings are copied, so the argument
// need not outlive the call.
GlslCore* newGlslCompiler(const GlslCompilerSettings& settings) { return new Compiler(settings); }

GlslCore* makeGlslCompiler() { return new Compiler(GlslCompilerSettings{}); }

// Null for a null program or one of another class. The module stays owned by the program, so the
// pointer is valid only until the program is released.
const glslir::Module* glslModuleOf(GlslProgram* program) {
  auto* p = dynamic_cast<Program*>(program);
  return p ? &p->module : nullptr;
}

}  // namespace KUtils
