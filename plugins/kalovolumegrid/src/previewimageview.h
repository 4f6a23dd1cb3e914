// The classic GPU preview's picture in a real window of the GUI layer: a
// frame "TorvinFD GPU Preview" whose pane shows the image the classic
// renderer drew last, refreshed by every redraw of the preview.
#pragma once

#include <vector>

#include "qxgui/genwnd.h"
#include "volumegrid/previewdevice.h"

namespace KaloVolumeGridPlugin {

class PreviewImagePane : public QX_GUI::GenWnd {
 public:
  void onDetached() override {}
  int wantsPaint(QX_GUI::PaintStruct*) override { return 1; }
  int paint(QX_GUI::PaintStruct* context) override;
  // The device's back buffer as opaque RGBA rows; false when it cannot be
  // read (the pane keeps what it showed).
  bool take(TorvinPreview::PreviewDevice& device);

  std::vector<unsigned char> rgba;
  int width = 0, height = 0;
  int paints = 0;
};

class PreviewImageView {
 public:
  ~PreviewImageView();
  // The frame and its pane at (x, y), width x height; false without a
  // toolkit or when the windows cannot be made.
  bool open(GUIHandler* gui, int x, int y, int width, int height);
  void close();
  bool isOpen();
  // Shows the device's picture.
  void show(TorvinPreview::PreviewDevice& device);

  struct Frame : QX_GUI::GenWnd {
    void onDetached() override {}
  } frame;
  PreviewImagePane pane;
};

// The process-wide view the GPU preview's redraw refreshes while it is
// open.
PreviewImageView& previewImageView();
// Closes the view and deletes it once its windows are gone (the module's
// end; a later release frees a view whose windows were still closing); a
// later use makes a new one.
void releasePreviewImageView();

}  // namespace KaloVolumeGridPlugin
