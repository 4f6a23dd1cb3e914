/*
 * Turns a flat byte image into a GlvmProgram that can be run, and writes such a program back to
 * bytes. In an image every pointer field holds an offset from the image's first byte, and 0 stands
 * for null. Loading copies the bytes, then each record, checks every offset against the image's
 * size and puts a real pointer in its place. Saving appends the records and patches the offsets in
 * afterwards. Records are copied as they lie in memory, so an image fits only builds that lay
 * these structs out alike.
 */
#include "glvm/image.h"

#include <cstring>
#include <deque>
#include <memory>
#include <new>

#include "glvm/machine.h"

namespace KUtils {

// Owns everything the program points to: code, names and initial data lie in bytes, descriptors
// and tables in the containers. The program is usable only as long as this object lives.
struct GlvmImage {
  std::vector<std::uint8_t> bytes;
  GlvmProgram program{};
  std::vector<GlvmFunction> functions;
  std::vector<const GlvmFunction*> functionTable;
  std::vector<GlvmStructType> structs;
  std::vector<const GlvmStructType*> structTable;
  // One list per struct, one for the globals and one per function. Growing a deque at its end
  // leaves its elements in place, so descriptor pointers already handed out stay valid.
  std::deque<std::vector<GlvmVariable>> variables;
};

namespace {

constexpr std::size_t kProgramBytes = sizeof(GlvmProgram);
constexpr std::size_t kFunctionBytes = sizeof(GlvmFunction);
constexpr std::size_t kVariableBytes = sizeof(GlvmVariable);
constexpr std::size_t kStructBytes = sizeof(GlvmStructType);

// Reads the offset from the raw record, which may lie at any alignment, so the bytes are copied
// rather than read through a cast pointer.
std::uint64_t pointerField(const std::uint8_t* record, std::size_t at) {
  std::uint64_t v;
  std::memcpy(&v, record + at, 8);
  return v;
}

class Reader {
 public:
  Reader(const std::vector<std::uint8_t>& b) : b_(b) {}
  // [offset, offset + n) lies within the image (and offset is not 0).
  bool holds(std::uint64_t offset, std::uint64_t n) const {
    // Subtracting instead of adding offset + n keeps huge values from wrapping. In a 100-byte
    // image, offset 96 with n = 8 fails because only 4 bytes remain.
    return offset != 0 && offset <= b_.size() && n <= b_.size() - offset;
  }
  const std::uint8_t* at(std::uint64_t offset) const { return b_.data() + offset; }
  // A NUL-terminated text starting at offset.
  bool text(std::uint64_t offset) const {
    if (!holds(offset, 1)) return false;
    return std::memchr(at(offset), 0, b_.size() - offset) != nullptr;
  }

 private:
  const std::vector<std::uint8_t>& b_;
};

// Fills count descriptors from the array at offset; false when any field
// points outside the image or describes an impossible variable.
bool readVariables(const Reader& r, std::uint64_t offset, std::uint32_t count, std::uint32_t structCount,
                   std::vector<GlvmVariable>& out) {
  out.resize(count);
  if (count == 0) return true;
  // The count is widened first, so the product cannot wrap in 32 bits and pass as a small array.
  if (!r.holds(offset, std::uint64_t(count) * kVariableBytes)) return false;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* rec = r.at(offset + std::uint64_t(i) * kVariableBytes);
    GlvmVariable v;
    std::memcpy(static_cast<void*>(&v), rec, kVariableBytes);
    const std::uint64_t name = pointerField(rec, offsetof(GlvmVariable, name));
    const std::uint64_t init = pointerField(rec, offsetof(GlvmVariable, initialData));
    if (v.byteSize > kGlvmMaxVariableBytes) return false;
    // A typeCode of 0 or more indexes the struct table; a negative one must be a basic type with a
    // known size.
    if (v.typeCode >= 0) {
      if (std::uint32_t(v.typeCode) >= structCount) return false;
    } else if (glvmBasicTypeSize(v.typeCode) == 0) {
      return false;
    }
    // Heap variables need a nonzero size. Inline ones must fit the 64 data bytes of a slot, that
    // is 16 words.
    if (glvmIsHeapVariable(v)) {
      if (v.byteSize == 0) return false;
    } else if (v.byteSize > 64) {
      return false;
    }
    // Until here both fields hold offsets from the image. They are cleared so that only a checked
    // offset becomes a pointer.
    v.name = nullptr;
    v.initialData = nullptr;
    if (name) {
      if (!r.text(name)) return false;
      v.name = reinterpret_cast<const char*>(r.at(name));
    }
    if (init) {
      if (!r.holds(init, v.byteSize)) return false;
      v.initialData = r.at(init);
    }
    out[i] = v;
  }
  return true;
}

// Fills a fresh img and returns 0 or an error code. After a failure img may be half filled, so the
// caller must discard it.
int load(const std::uint8_t* data, std::size_t size, GlvmImage& img) {
  if (!data || size < kProgramBytes || size > kGlvmMaxImageBytes) return glvmerr::InvalidShader;
  // The private copy lets the caller drop its buffer. It must not change size afterwards, since
  // pointers into it are handed out below.
  img.bytes.assign(data, data + size);
  const Reader r(img.bytes);
  const std::uint8_t* head = img.bytes.data();
  GlvmProgram& p = img.program;
  std::memcpy(static_cast<void*>(&p), head, kProgramBytes);
  const std::uint64_t functions = pointerField(head, offsetof(GlvmProgram, functions));
  const std::uint64_t structs = pointerField(head, offsetof(GlvmProgram, structTypes));
  const std::uint64_t code = pointerField(head, offsetof(GlvmProgram, code));
  const std::uint64_t globals = pointerField(head, offsetof(GlvmProgram, globals));
  p.functions = nullptr;
  p.structTypes = nullptr;
  p.code = nullptr;
  p.globals = nullptr;

  // The header's own checks come first, in the machine's order.
  static const GlvmFunction* const kNoFunctions[1] = {nullptr};
  // The validator gets a non-null placeholder when the header names a function table, because the
  // real one is built only after the header has passed.
  if (functions) p.functions = kNoFunctions;
  if (const int code0 = glvmValidateProgram(&p)) return code0;
  p.functions = nullptr;

  if (p.codeSize) {
    if (!r.holds(code, p.codeSize)) return glvmerr::InvalidShader;
    p.code = r.at(code);
  }
  if (p.structCount > 0xffff) return glvmerr::InvalidShader;
  if (p.structCount) {
    if (!r.holds(structs, std::uint64_t(p.structCount) * 8)) return glvmerr::InvalidShader;
    // Sized once, before any address is taken: structTable keeps pointers to these elements, and a
    // later resize could move them.
    img.structs.resize(p.structCount);
    img.structTable.assign(p.structCount, nullptr);
    for (std::uint32_t i = 0; i < p.structCount; ++i) {
      const std::uint64_t at = pointerField(r.at(structs), i * 8);
      // A zero entry is allowed and stays null in the table.
      if (!at) continue;
      if (!r.holds(at, kStructBytes)) return glvmerr::InvalidShader;
      GlvmStructType& s = img.structs[i];
      std::memcpy(static_cast<void*>(&s), r.at(at), kStructBytes);
      const std::uint64_t members = pointerField(r.at(at), offsetof(GlvmStructType, members));
      if (s.byteSize == 0 || s.byteSize > kGlvmMaxVariableBytes) return glvmerr::InvalidShader;
      img.variables.emplace_back();
      // The bound is the full structCount, so a member may name a struct that stands later in the
      // table.
      if (!readVariables(r, members, s.memberCount, p.structCount, img.variables.back())) return glvmerr::InvalidShader;
      for (const GlvmVariable& mv : img.variables.back())
        if (std::uint64_t(mv.memberOffset) + mv.byteSize > s.byteSize) return glvmerr::InvalidShader;
      s.members = s.memberCount ? img.variables.back().data() : nullptr;
      img.structTable[i] = &s;
    }
    p.structTypes = img.structTable.data();
  }
  img.variables.emplace_back();
  if (!readVariables(r, globals, p.globalCount, p.structCount, img.variables.back())) return glvmerr::InvalidShader;
  p.globals = p.globalCount ? img.variables.back().data() : nullptr;
  // -1 means no global. With 3 globals, -1 to 2 pass and 3 fails.
  const auto globalIndex = [&](std::int32_t g) { return g >= -1 && g < std::int32_t(p.globalCount); };
  for (std::int32_t g : p.backed)
    if (!globalIndex(g)) return glvmerr::InvalidShader;
  for (std::int32_t g : {p.colorOutput, p.depthOutput, p.frameData, p.textureDu, p.textureDv})
    if (!globalIndex(g)) return glvmerr::InvalidShader;
  if (p.outputTableSize < 0 || p.outputTableSize > 0xffff || p.resetCapacity < 0 || p.resetCapacity > 0xffff)
    return glvmerr::InvalidShader;

  // Even with functionCount 0 the offset must be nonzero, since holds refuses offset 0 for any
  // length.
  if (!r.holds(functions, std::uint64_t(p.functionCount) * 8)) return glvmerr::InvalidShader;
  img.functions.resize(p.functionCount);
  img.functionTable.assign(p.functionCount, nullptr);
  for (std::uint32_t i = 0; i < p.functionCount; ++i) {
    const std::uint64_t at = pointerField(r.at(functions), i * 8);
    if (!at) continue;
    if (!r.holds(at, kFunctionBytes)) return glvmerr::InvalidShader;
    GlvmFunction& f = img.functions[i];
    std::memcpy(static_cast<void*>(&f), r.at(at), kFunctionBytes);
    const std::uint64_t locals = pointerField(r.at(at), offsetof(GlvmFunction, locals));
    if (f.paramCount > f.localCount) return glvmerr::InvalidShader;
    // Only functions whose nativeIndex is -1 have their code range checked. The sum is taken in 64
    // bits so that it cannot wrap.
    if (f.nativeIndex == -1 && std::uint64_t(f.codeOffset) + f.codeLength > p.codeSize) return glvmerr::InvalidFunction;
    img.variables.emplace_back();
    if (!readVariables(r, locals, f.localCount, p.structCount, img.variables.back())) return glvmerr::InvalidShader;
    f.locals = f.localCount ? img.variables.back().data() : nullptr;
    img.functionTable[i] = &f;
  }
  p.functions = p.functionCount ? img.functionTable.data() : kNoFunctions;
  // Validates again, now with the real tables in place of the placeholder.
  return glvmValidateProgram(&p);
}

// Appends bytes, answering their offset.
std::uint64_t put(std::vector<std::uint8_t>& out, const void* data, std::size_t n) {
  while (out.size() % 8) out.push_back(0);
  // The padding comes before the offset is taken: 13 bytes grow to 16, and 16 is returned. As the
  // header is put first, at 0, no later record gets the offset that means null.
  const std::uint64_t at = out.size();
  const auto* b = static_cast<const std::uint8_t*>(data);
  out.insert(out.end(), b, b + n);
  return at;
}

// Takes the record as an offset, not a pointer, because each put may move the vector's storage.
void patch(std::vector<std::uint8_t>& out, std::uint64_t record, std::size_t field, std::uint64_t value) {
  std::memcpy(out.data() + record + field, &value, 8);
}

// Writes the whole array first so that its records stay adjacent, then the names and initial data
// behind it. The copied records hold memory addresses until both fields are patched, with 0 for a
// null one.
std::uint64_t putVariables(std::vector<std::uint8_t>& out, const GlvmVariable* v, std::uint32_t count) {
  if (!count || !v) return 0;
  const std::uint64_t at = put(out, v, kVariableBytes * count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint64_t rec = at + i * kVariableBytes;
    std::uint64_t name = 0, init = 0;
    if (v[i].name) name = put(out, v[i].name, std::strlen(v[i].name) + 1);
    if (v[i].initialData) init = put(out, v[i].initialData, v[i].byteSize);
    patch(out, rec, offsetof(GlvmVariable, name), name);
    patch(out, rec, offsetof(GlvmVariable, initialData), init);
  }
  return at;
}

}  // namespace

// On success the caller owns *out and ends it with glvmFreeImage; on failure *out is null.
// Exhausted memory while loading is returned as NoMemory instead of leaving as an exception.
int glvmLoadImage(const void* bytes, std::size_t size, GlvmImage** out) {
  if (!out) return glvmerr::InvalidShader;
  *out = nullptr;
  std::unique_ptr<GlvmImage> img(new (std::nothrow) GlvmImage);
  if (!img) return glvmerr::NoMemory;
  int code;
  try {
    code = load(static_cast<const std::uint8_t*>(bytes), size, *img);
  } catch (const std::bad_alloc&) {
    code = glvmerr::NoMemory;
  }
  if (code == 0) *out = img.release();
  return code;
}

// The program belongs to the image and must not be used after glvmFreeImage.
const GlvmProgram* glvmImageProgram(const GlvmImage* image) { return image ? &image->program : nullptr; }

void glvmFreeImage(GlvmImage* image) { delete image; }

// Returns false, with out untouched, when a count is nonzero but its table is null. Otherwise
// out's earlier contents are replaced.
bool glvmSaveImage(const GlvmProgram& p, std::vector<std::uint8_t>& out) {
  if ((p.functionCount && !p.functions) || (p.globalCount && !p.globals) || (p.structCount && !p.structTypes) ||
      (p.codeSize && !p.code))
    return false;
  out.clear();
  put(out, &p, kProgramBytes);
  // The copied header still holds memory addresses. Clearing all four makes any section not
  // written below read as null.
  for (std::size_t f : {offsetof(GlvmProgram, functions), offsetof(GlvmProgram, structTypes),
                        offsetof(GlvmProgram, code), offsetof(GlvmProgram, globals)})
    patch(out, 0, f, 0);
  if (p.codeSize) patch(out, 0, offsetof(GlvmProgram, code), put(out, p.code, p.codeSize));
  patch(out, 0, offsetof(GlvmProgram, globals), putVariables(out, p.globals, p.globalCount));
  if (p.structCount) {
    std::vector<std::uint64_t> table(p.structCount, 0);
    for (std::uint32_t i = 0; i < p.structCount; ++i) {
      const GlvmStructType* s = p.structTypes[i];
      if (!s) continue;
      const std::uint64_t rec = put(out, s, kStructBytes);
      patch(out, rec, offsetof(GlvmStructType, members), putVariables(out, s->members, s->memberCount));
      table[i] = rec;
    }
    // The table follows its structs because its entries are their offsets, known only once they
    // are written. Null structs keep the entry 0.
    patch(out, 0, offsetof(GlvmProgram, structTypes), put(out, table.data(), table.size() * 8));
  }
  std::vector<std::uint64_t> table(p.functionCount, 0);
  for (std::uint32_t i = 0; i < p.functionCount; ++i) {
    const GlvmFunction* f = p.functions[i];
    if (!f) continue;
    const std::uint64_t rec = put(out, f, kFunctionBytes);
    patch(out, rec, offsetof(GlvmFunction, locals), putVariables(out, f->locals, f->localCount));
    table[i] = rec;
  }
  // A table is written even when empty (one unused entry), so that the
  // loaded program has one.
  if (table.empty()) table.push_back(0);
  if (p.functions) patch(out, 0, offsetof(GlvmProgram, functions), put(out, table.data(), table.size() * 8));
  return true;
}

}  // namespace KUtils
