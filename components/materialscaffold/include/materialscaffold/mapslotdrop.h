// The drop target of a material's map-slot buttons: maps dragged onto a
// slot's button go into the slot as one undo step; dragging from a button
// takes the slot's map.
#pragma once

#include "max/core/hold.h"
#include "max/shading/imtl.h"
#include "max/ui/custcont.h"

namespace KaloMaterials {

class MapSlotDropTarget : public DADMgr {
 public:
  SClass_ID GetDragType(HWND, POINT) override { return TEXMAP_CLASS_ID; }
  BOOL IsNew(HWND, POINT, SClass_ID) override { return FALSE; }
  BOOL OkToDrop(ReferenceTarget*, HWND, HWND, POINT, SClass_ID type, BOOL = FALSE) override {
    return type == TEXMAP_CLASS_ID;
  }
  int SlotOwner() override { return 2; }  // OWNER_MTL_TEX
  ReferenceTarget* GetInstance(HWND hwnd, POINT, SClass_ID) override {
    const int slot = slotOfWindow(hwnd);
    return slot < 0 ? nullptr : slotMap(slot);
  }
  void Drop(ReferenceTarget* dropped, HWND hwnd, POINT, SClass_ID, void* = nullptr, BOOL = FALSE) override {
    const int slot = slotOfWindow(hwnd);
    if (slot < 0) return;
    theHold.Begin();
    dropIntoSlot(slot, dynamic_cast<Texmap*>(dropped));
    theHold.Accept(dropUndoName());
  }

  // The slot whose button is hwnd; -1 for none.
  virtual int slotOfWindow(HWND hwnd) = 0;

 protected:
  virtual Texmap* slotMap(int slot) = 0;
  // Puts the map into the slot (and shows it), inside the drop's undo step.
  virtual void dropIntoSlot(int slot, Texmap* map) = 0;
  // The undo name of a drop.
  virtual const MCHAR* dropUndoName() = 0;
};

}  // namespace KaloMaterials
