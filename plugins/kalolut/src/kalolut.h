// The LUT texture: the colour of its base map through a .cube lookup table
// (one curve per channel or an RGB cube), optionally after a logarithmic
// shaping of the input. The table is read at the first evaluation after
// the file changed and kept until the next successful read.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "filetex/basemaptex.h"
#include "filetex/cubefile.h"

namespace KaloLut {

enum Param : ParamID { kBaseMap = KaloFileTex::kBaseMap, kLutFile = KaloFileTex::kFile, kUseLogSpace = 2 };

class KaloLut : public KaloFileTex::BaseMapTex<KaloLut> {
 public:
  static constexpr const MCHAR* kClassName = u"KaloLut";
  static constexpr const MCHAR* kInternalName = u"KaloLut";
  static constexpr Class_ID kClassID{0x66645d3d, 0x0ff334bf};
  static constexpr bool kAnyRenderer = false;

  KaloLut();
  void Reset() override;
  ParamDlg* CreateParamDlg(HWND hwMtlEdit, IMtlParams* imp) override;
  AColor EvalColor(ShadeContext& sc) override;

  // The table in use (null: none); reads the file first when it changed.
  std::shared_ptr<const KUtils::CubeTable> table();
  bool useLogSpace = true;

 protected:
  void readValues(TimeValue t) override;
  void transformParamChanged(ParamID id) override;

 private:
  void load();
  std::mutex loadLock;
  std::atomic<bool> loaded{false};
  std::shared_ptr<const KUtils::CubeTable> lut;
};

ClassDesc2* lutClassDesc();

}  // namespace KaloLut
