// The scene chunks of a light on KRenderLightInterface: streams to load and
// the checks of a light whose scene value must be whole.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "max/core/interface.h"
#include "max/io/isave.h"
#include "max/scene/excllist.h"
#include "max/scene/inode.h"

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

// A scene of an older host: the list as a name table (chunk 0x100: a flags
// chunk 0x4d01 and a wide-text chunk 0x4d02 per name), then the value 5.
// `cut` drops the last bytes of the table's last name.
inline std::vector<unsigned char> oldNameTableScene(ULONG flags, const std::u16string& name, bool cut) {
  MemorySave table;
  ULONG nb = 0;
  table.BeginChunk(0x4d01);
  const std::uint32_t f = flags;
  table.Write(&f, 4, &nb);
  table.EndChunk();
  table.BeginChunk(0x4d02);
  table.WriteWString(name.c_str());
  table.EndChunk();
  std::vector<unsigned char> body = table.Bytes();
  if (cut) body.resize(body.size() - 3);
  MemorySave out;
  out.BeginChunk(0x100);
  out.Write(body.data(), ULONG(body.size()), &nb);
  out.EndChunk();
  out.BeginChunk(0x300);
  const int value = 5;
  out.Write(&value, 4, &nb);
  out.EndChunk();
  return out.Bytes();
}

// An older scene's name table becomes the light's list once the scene is
// loaded; a cut one is reported and left out while the value still loads.
template <class Light>
void expectOldNameTableLoadedAndCutOneLeftOut(int Light::*value, const std::u16string& nodeName) {
  INode* node = GetCOREInterface()->CreateObjectNode(nullptr);
  node->SetName(nodeName.c_str());
  for (bool cut : {false, true}) {
    const std::vector<unsigned char> bytes = oldNameTableScene(NT_INCLUDE | NT_AFFECT_ILLUM, nodeName, cut);
    Light loaded;
    MemoryLoad in(bytes.data(), bytes.size());
    ASSERT_EQ(loaded.Load(&in), IO_OK) << cut;
    EXPECT_EQ(loaded.*value, 5) << cut;
    EXPECT_EQ(in.Errors().empty(), !cut) << cut;
    in.RunPostLoadCallbacks();
    EXPECT_EQ(loaded.exclList.FindNode(node) >= 0, !cut) << cut;
    EXPECT_EQ(loaded.exclList.TestFlag(NT_INCLUDE) != 0, !cut) << cut;
  }
  node->Delete(0);
}

}  // namespace KaloMaterialsTesting
