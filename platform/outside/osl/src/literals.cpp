// Int constants beside floats: the instruction reads the float the int
// converts to from a cell of its own, so the float forms run and nothing is
// converted per execution. The conversion is the one the int forms make at
// run time (static_cast<float>), so every result is the same to the bit.
#include <cstring>
#include <map>
#include <utility>

#include "interpreter.h"

namespace OSL_Kalo::detail {

namespace {

// The float form of an instruction with an int operand, and whether that
// int is x (else y); End for none.
std::pair<XK, bool> floatForm(XK k) {
  switch (k) {
    case XK::FIAdd: return {XK::FAdd, false};
    case XK::FISub: return {XK::FSub, false};
    case XK::FIMul: return {XK::FMul, false};
    case XK::FIDiv: return {XK::FDiv, false};
    case XK::IFAdd: return {XK::FAdd, true};
    case XK::IFSub: return {XK::FSub, true};
    case XK::IFMul: return {XK::FMul, true};
    case XK::IFDiv: return {XK::FDiv, true};
    case XK::VIAdd: return {XK::VSAdd, false};
    case XK::VISub: return {XK::VSSub, false};
    case XK::VIMul: return {XK::VSMul, false};
    case XK::VIDiv: return {XK::VSDiv, false};
    case XK::IVAdd: return {XK::SVAdd, true};
    case XK::IVSub: return {XK::SVSub, true};
    case XK::IVMul: return {XK::SVMul, true};
    case XK::IVDiv: return {XK::SVDiv, true};
    case XK::FILt: return {XK::FLt, false};
    case XK::FILe: return {XK::FLe, false};
    case XK::FIGt: return {XK::FGt, false};
    case XK::FIGe: return {XK::FGe, false};
    case XK::FIEq: return {XK::FEq, false};
    case XK::FINe: return {XK::FNe, false};
    default: return {XK::End, false};
  }
}

}  // namespace

void floatLiterals(BoundShader& b) {
  // With differentials the cells behind the layout are the lanes'.
  if (b.derivs || b.literalBytes != 0) return;
  const auto& syms = b.master->symbols;
  // The cell of each scalar int constant.
  std::map<int, int> constants;
  for (std::size_t i = 0; i < syms.size(); i++) {
    const TypeSpec& t = syms[i].type;
    if (syms[i].kind == SymKind::Const && !t.isArray() && t.isInt())
      constants.emplace(static_cast<int>(b.layout.offset[i] / 4), static_cast<int>(i));
  }
  if (constants.empty()) return;
  std::map<int, int> pooled;  // an int constant's cell -> its float's
  for (Instr& x : b.program.code) {
    const auto [kind, onX] = floatForm(x.kind);
    if (kind == XK::End) continue;
    int& operand = onX ? x.x : x.y;
    if (constants.find(operand) == constants.end()) continue;
    auto at = pooled.find(operand);
    if (at == pooled.end()) {
      int n = 0;
      std::memcpy(&n, b.image.data() + static_cast<std::size_t>(operand) * 4, 4);
      const float v = static_cast<float>(n);
      const std::size_t cell = b.image.size() / 4;
      b.image.resize(b.image.size() + 4);
      std::memcpy(b.image.data() + cell * 4, &v, 4);
      at = pooled.emplace(operand, static_cast<int>(cell)).first;
    }
    operand = at->second;
    x.kind = kind;
  }
  // The block stays a whole number of 8-byte units, as bound.
  const std::size_t bytes = (b.image.size() + 7) & ~std::size_t(7);
  b.image.resize(bytes, 0);
  b.literalBytes = bytes - b.layout.bytes;
  b.layout.bytes = bytes;
}

}  // namespace OSL_Kalo::detail
