// The frame buffer's colour-correction stage. Every link of the frame-buffer
// window's correction chain implements it; the display converter
// (imageToRGB24) runs a list of them over the pixels it shows.
#pragma once

class ColCor {
 public:
  virtual ~ColCor() {}
  // Corrects count RGB float triples in place. alpha is null or count
  // triples holding each pixel's alpha as grey; x, y are the image position
  // of the first pixel, the run going along increasing x. mode is the
  // caller's integer, handed on unchanged (0: the image, 1: a widget's
  // preview or another conversion path). The result carries no meaning for
  // the callers.
  virtual int apply(float* rgb, const float* alpha, int count, int x, int y, int mode) = 0;
  // Called once before and once after a batch of apply calls of one mode.
  virtual int beginApply(int mode) {
    (void)mode;
    return 0;
  }
  virtual int endApply(int mode) {
    (void)mode;
    return 0;
  }
  // The size of the image the next pass works on.
  virtual int setImageSize(int width, int height) {
    (void)width;
    (void)height;
    return 0;
  }
};
