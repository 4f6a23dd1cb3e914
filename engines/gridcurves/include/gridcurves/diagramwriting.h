#pragma once
// An edited diagram written back into the render parameters' lists: only
// the elements that differ are written, so that an undo step holds the
// change and nothing else. Kind and channel as TorvinParams names them
// (power curves 0 emission, 2 transparency; colour curves 0 emission,
// 1 smoke colour; channels 1, 2, 3, 10). False, writing nothing, when the
// lists cannot be read.
#include "volumegrid/curvedata.h"
#include "volumegrid/torvinparams.h"

bool writePowerCurve(TorvinParams& params, double time, int kind, int channel, const CurveData& edited);
bool writeColorCurve(TorvinParams& params, double time, int kind, int channel, const ColorCurveData& edited);

// The host's undo step of one diagram change, from the listeners' change
// codes: the first 0 (or a 3) opens it, every code writes, the 2 (or the
// same 3) closes it as "Parameter Change". A whole drag is one step.
class DiagramUndoStep {
 public:
  template <class Write>
  void change(int code, Write&& write) {
    if ((code == 0 || code == 3) && !open) {
      begin();
      open = true;
    }
    write();
    if ((code == 2 || code == 3) && open) {
      open = false;
      accept();
    }
  }
  bool isOpen() const { return open; }

 private:
  static void begin();
  static void accept();
  bool open = false;
};
