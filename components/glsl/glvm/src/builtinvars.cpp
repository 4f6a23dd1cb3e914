// The built-in variables a program reads: startup values, host slots and
// globals the program backs them with.
#include "internal.h"

namespace KUtils {

using namespace glvm_detail;

namespace {

// Selects the path a load takes in glvmLoadBuiltinVariable; None is the default, so an id the
// table never sets is refused.
enum class Source : std::uint8_t { None, Startup, Plain, Indexed, Backed, BackedArray };

// Both startup and backed entries start counting `which` from 0, so it means something only
// together with `source`.
struct Entry {
  Source source = Source::None;
  std::uint8_t slot = 0;
  std::uint8_t which = 0;  // startup value, or the program's backing field
};

enum Backing : std::uint8_t {
  DepthRange,
  ClipPlane,
  TexMatrix,
  TexMatrixInv,
  TexMatrixT,
  TexMatrixIT,
  TexCoord,
  FrameData,
  TexDu,
  TexDv
};

// Indexed directly by variable id, so 600 must stay in step with the range check in
// glvmLoadBuiltinVariable.
struct Table {
  Entry e[600];
  Table() : e() {
    const auto set = [this](int id, Source s, int slot, int which = 0) {
      e[id].source = s;
      e[id].slot = std::uint8_t(slot);
      e[id].which = std::uint8_t(which);
    };
    set(258, Source::Startup, 0, 0);
    set(281, Source::Startup, 0, 1);
    set(282, Source::Startup, 0, 2);
    set(285, Source::Startup, 0, 3);
    // Pairs of variable id and host slot: id 259 is answered by slot 34, always with index -1.
    const int plain[][2] = {{259, 34}, {260, 35}, {261, 36}, {262, 37}, {263, 39}, {264, 40},
                            {265, 41}, {266, 42}, {279, 38}, {280, 43}, {283, 44}, {284, 45},
                            {307, 47}, {308, 48}, {512, 19}, {513, 20}, {517, 2}};
    for (const auto& p : plain) set(p[0], Source::Plain, p[1]);
    // The same pairs, but the host is also passed the top of the index stack.
    const int indexed[][2] = {{482, 4},  {484, 5},  {485, 6},  {486, 7},  {488, 8}, {489, 9},
                              {491, 10}, {492, 11}, {494, 12}, {515, 22}, {516, 3}};
    for (const auto& p : indexed) set(p[0], Source::Indexed, p[1]);
    set(306, Source::Backed, 46, FrameData);
    set(497, Source::Backed, 13, DepthRange);
    set(309, Source::BackedArray, 49, TexDu);
    set(310, Source::BackedArray, 50, TexDv);
    set(532, Source::BackedArray, 14, TexMatrix);
    set(533, Source::BackedArray, 15, TexMatrixInv);
    set(534, Source::BackedArray, 16, TexMatrixT);
    set(535, Source::BackedArray, 17, TexMatrixIT);
    set(536, Source::BackedArray, 18, ClipPlane);
    set(550, Source::BackedArray, 21, TexCoord);
  }
};
const Table kTable;

using glvmhost::callRecord;
using glvmhost::VariableSlot;

// The global's index as the program records it, possibly negative; the caller checks the range. A
// new Backing value needs its own case, or it falls through to textureDv.
std::int32_t backingGlobal(const GlvmProgram* p, int which) {
  switch (which) {
    case DepthRange: return p->backed[BackedDepthRange];
    case ClipPlane: return p->backed[BackedClipPlane];
    case TexMatrix: return p->backed[BackedTextureMatrix];
    case TexMatrixInv: return p->backed[BackedTextureMatrixInv];
    case TexMatrixT: return p->backed[BackedTextureMatrixT];
    case TexMatrixIT: return p->backed[BackedTextureMatrixIT];
    case TexCoord: return p->backed[BackedTexCoord];
    case FrameData: return p->frameData;
    case TexDu: return p->textureDu;
    default: return p->textureDv;
  }
}

}  // namespace

// Overwrites the machine's top slot rather than pushing one, so the slot must be in place before
// the call. Returns 0 or a glvmerr code.
int glvmLoadBuiltinVariable(GlvmMachine* m, int id) {
  if (!m) return glvmerr::InvalidHandle;
  if (id < 0 || id >= 600) return glvmerr::NoBuiltinVariable;
  const Entry& e = kTable.e[id];
  GlvmValue* t = top(m);
  // An empty index stack gives -1, which the BackedArray bounds check below refuses.
  const std::int32_t index = m->indexTop >= 0 ? m->indexStack[m->indexTop] : -1;
  const auto slot = reinterpret_cast<VariableSlot>(m->callbacks.slot[e.slot]);
  switch (e.source) {
    case Source::None: return glvmerr::NoBuiltinVariable;
    case Source::Startup: {
      const GlvmStartupInfo* s = m->startup;
      // The order must match the `which` numbers in the table: id 282 has 2 and so reads
      // diffuseRayDepth.
      const std::int32_t v[4] = {s->numLights, s->totalRayDepth, s->diffuseRayDepth, s->rayFlags};
      t->heap = nullptr;
      t->i[0] = v[e.which];
      return 0;
    }
    case Source::Plain:
    case Source::Indexed:
      t->heap = nullptr;
      if (slot) slot(t->u, 1, e.source == Source::Indexed ? index : -1, callRecord(m->userData));
      return 0;
    case Source::Backed:
    case Source::BackedArray: {
      const std::int32_t g = backingGlobal(m->program, e.which);
      if (g < 0 || g >= m->liveGlobals) return glvmerr::NoBuiltinVariable;
      const GlvmVariable& d = m->program->globals[g];
      // With an arrayCount of 8, index 7 passes while 8 and -1 fail.
      if (e.source == Source::BackedArray && (index < 0 || std::uint32_t(index) >= d.arrayCount))
        return glvmerr::IndexOutOfBounds;
      GlvmValue& gv = m->stack[g];
      if (gv.heap) {
        // The top slot becomes a view of the global's own block, so what the host writes through
        // it also lands in the global.
        glvmValueShare(t, &gv);
      } else {
        // An inline backing global: the slot sees a copy.
        *t = gv;
      }
      if (slot) {
        // The host gets the whole array's start and element count, with the wanted element passed
        // separately; the load leaves the array, not one element, in the slot.
        const int count = e.source == Source::BackedArray ? int(d.arrayCount) : 1;
        // Id 306 is asked for without an index, even when the index stack holds one.
        const int at = id == 306 ? -1 : index;
        slot(t->heap ? static_cast<void*>(t->heap) : static_cast<void*>(t->u), count, at, callRecord(m->userData));
      }
      return 0;
    }
  }
  return glvmerr::NoBuiltinVariable;
}

}  // namespace KUtils
