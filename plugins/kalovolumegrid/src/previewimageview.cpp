#include "previewimageview.h"

#include <algorithm>

#include "qxgui/paintstruct.h"

namespace KaloVolumeGridPlugin {

int PreviewImagePane::paint(QX_GUI::PaintStruct* context) {
  ++paints;
  if (!context) return 0;
  int w = 0, h = 0;
  getClientSize(&w, &h);
  context->setBrush(0x000000);
  context->setPen(0x000000, 1);
  context->drawRect(0, 0, w, h);
  if (width > 0 && height > 0 && rgba.size() >= size_t(width) * size_t(height) * 4)
    context->drawImageRGBA(0, 0, width, height, rgba.data());
  return 0;
}

bool PreviewImagePane::take(TorvinPreview::PreviewDevice& device) {
  TorvinPreview::LockedBox box;
  int w = 0, h = 0;
  if (!device.lockBackBuffer(box, w, h) || !box.data || w <= 0 || h <= 0) return false;
  std::vector<unsigned char> out(size_t(w) * size_t(h) * 4);
  for (int y = 0; y < h; y++) {
    const auto* row = static_cast<const unsigned char*>(box.data) + size_t(y) * box.rowPitch;
    for (int x = 0; x < w; x++) {
      unsigned char* p = out.data() + (size_t(y) * size_t(w) + size_t(x)) * 4;
      p[0] = row[x * 4 + 2];
      p[1] = row[x * 4 + 1];
      p[2] = row[x * 4 + 0];
      p[3] = 255;
    }
  }
  device.unlockBackBuffer();
  rgba.swap(out);
  width = w;
  height = h;
  return true;
}

PreviewImageView::~PreviewImageView() { close(); }

bool PreviewImageView::open(GUIHandler* gui, int x, int y, int width, int height) {
  if (isOpen()) return true;
  if (!gui) return false;
  // A captioned, resizable frame, and the pane over its client area.
  if (frame.createNative(gui, nullptr, "TorvinFD GPU Preview", 0x1 | 0x200, 0, 0, x, y, width, height) != 0)
    return false;
  if (pane.createNative(gui, &frame, "", 0, 0, 0, 0, 0, width, height) != 0) {
    frame.destroyNative();
    return false;
  }
  frame.show(0);
  return true;
}

void PreviewImageView::close() {
  if (frame.getNativeWindow()) frame.destroyNative();
}

bool PreviewImageView::isOpen() { return frame.getNativeWindow() != nullptr && pane.getNativeWindow() != nullptr; }

void PreviewImageView::show(TorvinPreview::PreviewDevice& device) {
  if (!isOpen() || !pane.take(device)) return;
  pane.redraw(nullptr);
}

namespace {
// Made on first use on the host's UI thread; the module's end deletes it
// while the toolkit is still there (once the module is unmapped nothing
// would hold the view, and the process may end after the toolkit).
PreviewImageView* theView = nullptr;
}  // namespace

PreviewImageView& previewImageView() {
  if (!theView) theView = new PreviewImageView;
  return *theView;
}

void releasePreviewImageView() {
  if (!theView) return;
  theView->close();
  // The toolkit deletes a closed window later and tells its object then: a
  // view still tied to its window stays for a later release to free.
  if (theView->frame.getNativeWindow() || theView->pane.getNativeWindow()) return;
  delete theView;
  theView = nullptr;
}

}  // namespace KaloVolumeGridPlugin
