// The render's frame buffer and its files. The finished regions of a frame
// go into the frame buffer core (KFBCore), which writes the frame buffer's
// output file (an EXR, or a raw render image) with the frame's camera and
// information; once the frame is whole the image is saved through the image
// library's savers in every other format asked for, the colour through the
// display transform, and each render element in a file of its own beside
// every image.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kalo/render.h"
#include "krender/api.h"

class KFBCore;

namespace KUtils {

class ColorMapper;
class FrameChannels;
class KaloCore;
class KLRegionData;

class KRENDER_API KaloFrameOutput : public KaloRegionDoneCallback {
 public:
  explicit KaloFrameOutput(KaloCore& core);
  ~KaloFrameOutput() override;
  KaloFrameOutput(const KaloFrameOutput&) = delete;
  KaloFrameOutput& operator=(const KaloFrameOutput&) = delete;

  // The images of the next frame, by extension. The first ".exr" or
  // ".klimg" is the frame buffer's output file; the others are saved after
  // the frame. With `elements`, every channel other than the colour and
  // alpha is also saved beside each image, "." and the channel's name
  // before the extension.
  void setFiles(const std::vector<std::string>& files, bool elements);
  bool hasFiles() const { return !files.empty(); }
  // Run on each whole frame's image before any file of it is written (the
  // scene's render effects); the frame buffer's file is then written at the
  // frame's end instead of region by region. Empty: none.
  void setImageEffects(std::function<void(KLRegionData&)> effects) { imageEffects = std::move(effects); }
  // Run before the last frame's image (image()) is changed or let go for
  // the next frame: whoever shows it without a copy of its own takes one
  // then. Empty: none.
  void setBeforeImageChange(std::function<void()> before) { beforeImageChange = std::move(before); }

  // The chain's first and last call of a frame and its regions.
  void beginFrame(KaloFrameData& frame) override;
  void regionDone(KLRegionData& region, int slot) override;
  // After the frame: with `rendered`, the files are put in place; without,
  // they are abandoned and whatever was there stays. False when a file
  // could not be written (errors() says which).
  bool finishFrame(bool rendered);

  // The files the last frame wrote, and what went wrong in it.
  const std::vector<std::string>& written() const { return done; }
  const std::vector<std::string>& errors() const { return failures; }
  // Colour values below 0 or not numbers in the last frame's image.
  long long badValues() const { return bad; }

  // The frame's image while the frame buffer holds it (null before the
  // first frame).
  KLRegionData* image();
  KFBCore& frameBuffer() { return *fb; }

  // The display transform of saved 8-bit colour: values up to `knee` are
  // kept, brighter ones roll off towards 1 with the hue kept (the largest
  // component sets the scale) up to four times white, beyond which they
  // turn towards white, then the sRGB curve. Not-a-number and negative
  // components give 0.
  static void displayColor(const float in[3], float out[3]);
  // displayColor in its two steps: the roll-off (components in [0, 1]) and
  // the sRGB curve of one component.
  static void displayLinear(const float in[3], float out[3]);
  static float displayCurve(float linear);
  // The byte an 8-bit file holds for a component displayLinear gave: the
  // pixel writer's of displayCurve's value, found by table (no power
  // function a component).
  static unsigned char displayByte(float linear);

  // The colour channel of a region through a colour mapper, in place
  // (what the sequence's colour-mapper slot does to every region).
  static void mapColors(KLRegionData& region, ColorMapper& mapper);

  // The frame buffer's EXR option word for a compression code (OpenEXR's
  // + 1, 0 for the default) and the sequence's output flags (automatic
  // data window 0x200, multi-part 0x2000).
  static int exrOptionsWord(int compressionCode, unsigned outputFlags);

 private:
  void saveImages(KLRegionData& image);
  long long countBadValues(KLRegionData& image);

  KaloCore& core;
  std::unique_ptr<KFBCore> fb;
  std::unique_ptr<FrameChannels> channels;
  std::vector<std::string> files, done, failures;
  bool elements = false, opened = false;
  std::function<void(KLRegionData&)> imageEffects;
  std::function<void()> beforeImageChange;
  int frameFile = -1;  // the frame buffer's output file among files, or -1
  long long bad = 0;
};

}  // namespace KUtils
