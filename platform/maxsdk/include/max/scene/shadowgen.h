#pragma once
// Shadow generators: the object a host light casts its shadows with, made
// by class through the host (Interface::CreateInstance with
// SHADOW_TYPE_CLASS_ID) and held by the light (GenLight::SetShadowGenerator).
// A light without one casts by its own shadow type.
//
// The host's generator class HOST_SHADOW_GENERATOR_CLASS_ID keeps its values
// in one parameter block (reference 0): "shadow_Mode" (integer 0 to 2,
// 1 until set).
#include "max/core/constants.h"
#include "max/core/reference.h"

class KMAX_API ShadowType : public ReferenceTarget {
 public:
  SClass_ID SuperClassID() override { return SHADOW_TYPE_CLASS_ID; }
};

constexpr Class_ID HOST_SHADOW_GENERATOR_CLASS_ID(0x20016d4e, 0x58ab60f8);
