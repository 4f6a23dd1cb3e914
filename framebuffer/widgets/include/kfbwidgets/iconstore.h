#pragma once
// The icons the frame-buffer window, its toolbars, rollouts, history panel
// and information dialog draw: thirteen named images, built in at two
// resolutions (three small ones at one), the double size served from a UI
// scale of 2. A PNG named after an icon (with "_2x" at double size) in the
// folder of KALO_KFB_ICONS_FILES_PATH replaces it, loaded through the image
// library. No lock: the store belongs to the thread that drives the windows.
#include <cstdint>
#include <vector>

#include "kimage/imgbuffer.h"
#include "kutils/hashmap.h"

// An icon image: width x height pixels, rows from the top, bytes red,
// green, blue, alpha.
struct IconImage {
  const std::uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
};

// Receives a replacement file's pixels.
class IconsImgBuffer : public ImgBuffer {
 public:
  ~IconsImgBuffer() override;
  void setSize(int width, int height) override;
  int allocate() override;
  void freePixels() override;
  void setPixel8(int x, int y, std::uint32_t argb) override;
  void setPixel(int x, int y, const float rgba[4]) override;
  const std::uint8_t* data() const { return pixels; }
  int getWidth() const { return width; }
  int getHeight() const { return height; }

 private:
  std::uint8_t* pixels = nullptr;
  int width = 0, height = 0;
};

class IconStore {
 public:
  // The process-wide store (made on first use).
  static IconStore& instance();
  IconStore();
  ~IconStore();
  IconStore(const IconStore&) = delete;
  IconStore& operator=(const IconStore&) = delete;

  // Fills the store once; the first call decides the resolution.
  void load(int useDoubleSize);
  // The image of that name, or null for a name that is none of the thirteen.
  const IconImage* find(const char* name);

  // The thirteen names, in the table's order.
  static const char* const* names(int& count);

 private:
  struct Entry;
  std::vector<Entry*> entries;
  int loaded = 0;
  KUtils::HashMap<IconImage> byName;
};
