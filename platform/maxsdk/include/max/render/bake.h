#pragma once
// Render to texture: a node whose bake properties are on and that holds
// bake elements (super class 0x1151) is baked by a render of type
// RENDTYPE_BAKE_SEL when it is selected. The renderer writes, for each of
// the node's elements, an image of the render's output size whose texel
// (x, y), row 0 at the top, is what the element measures at the point of
// the node's surface at texture coordinates ((x + 0.5) / width,
// 1 - (y + 0.5) / height); texels the surface does not cover stay zero.
// The images are floating-point RGBA bitmaps of the bitmap manager, kept
// by the element until the next bake or its deletion.
#include <vector>

#include "max/core/reference.h"
#include "max/render/bitmapmanager.h"

constexpr Interface_ID NODE_BAKE_PROPERTIES_INTERFACE(0x3e5d0f38, 0x37e500ac);

class IParamBlock2;

class KMAX_API MaxBakeElement : public ReferenceTarget {
 public:
  ~MaxBakeElement() override;
  SClass_ID SuperClassID() override { return BAKE_ELEMENT_CLASS_ID; }
  // The image of the last bake (null before one, or when the renderer
  // could not bake the node); owned by the element.
  ManagedBitmap* GetOutputBitmap() const { return image_; }
  // Takes the image (the one held before is released).
  void SetOutputBitmap(ManagedBitmap* image);
  // The element's settings: its first parameter block (null: none).
  virtual IParamBlock2* GetParamBlock(int i) { return i == 0 ? pblock_ : nullptr; }

  int NumRefs() override { return 1; }
  RefTargetHandle GetReference(int i) override;
  void SetReference(int i, RefTargetHandle t) override;
  RefResult NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) override {
    return REF_SUCCEED;
  }

 protected:
  IParamBlock2* pblock_ = nullptr;

 private:
  ManagedBitmap* image_ = nullptr;
};

// The node's bake properties (the node's interface
// NODE_BAKE_PROPERTIES_INTERFACE). The node references the elements it
// holds; they go with the node or when removed, unless someone else
// references them.
class KMAX_API INodeBakeProperties : public BaseInterface {
 public:
  Interface_ID GetID() override { return NODE_BAKE_PROPERTIES_INTERFACE; }
  virtual BOOL GetBakeEnabled() const = 0;
  virtual void SetBakeEnabled(BOOL on) = 0;
  virtual int GetNBakeElements() = 0;
  virtual MaxBakeElement* GetBakeElement(int i) = 0;
  // False for null, an object that is no bake element, or one held already.
  virtual BOOL AddBakeElement(MaxBakeElement* element) = 0;
  virtual BOOL RemoveBakeElement(MaxBakeElement* element) = 0;
  virtual void RemoveAllBakeElements() = 0;
};
