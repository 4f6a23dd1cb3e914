// The scene chunks of a light on KRenderLightInterface: streams to load and
// the checks of a light whose scene value must be whole.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "max/io/isave.h"
#include "max/scene/excllist.h"

namespace KaloMaterialsTesting {

// A scene holding only a value chunk (0x300) two bytes long.
inline std::vector<unsigned char> shortSceneValueChunk() {
  MemorySave out;
  out.BeginChunk(0x300);
  ULONG nb = 0;
  const unsigned short half = 1;
  out.Write(&half, 2, &nb);
  out.EndChunk();
  return out.Bytes();
}

// A saved light's value (the member `value`) and exclusion list come back
// on load, and a short value chunk fails the load with the value reset.
template <class Light>
void expectSceneValueKeptAndShortOneRefused(int Light::*value) {
  Light saved;
  saved.*value = 3;
  saved.exclList.SetFlag(NT_INCLUDE, TRUE);
  MemorySave out;
  ASSERT_EQ(saved.Save(&out), IO_OK);
  Light loaded;
  loaded.*value = 9;
  MemoryLoad in(out.Bytes().data(), out.Bytes().size());
  ASSERT_EQ(loaded.Load(&in), IO_OK);
  EXPECT_EQ(loaded.*value, 3);
  EXPECT_TRUE(loaded.exclList.TestFlag(NT_INCLUDE));

  const std::vector<unsigned char> shortValue = shortSceneValueChunk();
  Light refused;
  refused.*value = 9;
  MemoryLoad in2(shortValue.data(), shortValue.size());
  EXPECT_EQ(refused.Load(&in2), IO_ERROR);
  EXPECT_EQ(refused.*value, 0);
}

}  // namespace KaloMaterialsTesting
