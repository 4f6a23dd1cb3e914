// What crosses between the volume grid and its two grid-import libraries
// (openvdbio_<suffix>.so, field3dio_<suffix>.so), plain C layouts only.
// The frame is reached through calls the plug-in provides, so a library
// never allocates, frees or lays out the plug-in's own objects.
//
// Exports of a library, all extern "C":
//   int  Initialize(int hostUpAxis);                          0: ready
//   int  SetThreadManager(void* pool);                        0: accepted
//   void ReleaseThreadManager();
//   void GetAvailableChannels(const char* path, KaloChannelSink* sink);
//   int  ImportFrameVDB / ImportFrameF3D(const char* path, KaloGridFrame* frame,
//          uint8_t headerOnly, const KaloGridMapping* mappings, int count);
//        0 success; 5 a file the library cannot read; 6 (Field3D) and 8
//        (OpenVDB) memory short or a grid too large. No exception leaves.
#pragma once

#include <stdint.h>

extern "C" {

// Grid `name` of the file feeds frame channel `channel`, its values times
// `scale`. 24 bytes.
struct KaloGridMapping {
  const char* name;
  int32_t channel;
  float scale;
  int32_t flag;
};

// The library reports each grid of a file once; `kind` 0 is a fog volume
// (density-like), 1 a level set, 2 anything else. The plug-in copies the
// name before the call returns.
struct KaloChannelSink {
  void* context;
  void (*add)(void* context, const char* name, uint8_t kind);
};

// The frame being filled.
struct KaloGridFrame {
  void* context;
  // The grid size and the object-to-voxel transform (the X, Y and Z rows of
  // a 3x3 matrix, then the translation: p maps to p.x X + p.y Y + p.z Z +
  // T). 0 when the frame refuses the size.
  int (*setGrid)(void* context, const int32_t resolution[3], const float transform[12]);
  // A zeroed array of the grid's cell count for a channel (0..31), marked
  // present; null when the frame has no grid or memory is short.
  float* (*channel)(void* context, int32_t channel);
  // Marks a channel present without data (a header-only import).
  void (*markChannel)(void* context, int32_t channel);
  // Bit 1: the grid was stored downsampled.
  void (*setFlags)(void* context, uint8_t bits);
};

}  // extern "C"
