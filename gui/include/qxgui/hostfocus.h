#pragma once
// What the host is told when a layer edit box takes and gives back the
// keyboard (its accelerators are off in between). Host code implements it
// without the toolkit: the toolkit backend may live in a module loaded later.
namespace QX_GUI {

class HostFocusCallback {
 public:
  virtual void keyboardTaken() = 0;
  virtual void keyboardReleased() = 0;

 protected:
  ~HostFocusCallback() = default;
};

}  // namespace QX_GUI
