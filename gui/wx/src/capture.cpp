// Reading back a window's pixels from the X server, through GDK.
#include <gdk/gdk.h>
#include <wx/image.h>
#include <wx/mstream.h>
#include <wx/wx.h>

#include "kutils/replacingfile.h"
#include "qxgui/wxbackend.h"

namespace QX_GUI {

// Copies the area from the root window at the client area's screen position, so whatever covers
// the window there is in the picture too. The size is written before the later checks, so width
// and height may have changed even when the answer is false; pixels is filled only on success.
bool captureClientArea(GenWnd* window, std::vector<std::uint32_t>& pixels, int& width, int& height) {
  wxWindow* w = toolkitWindow(window);
  if (!w || !w->IsShownOnScreen()) return false;
  int x = 0, y = 0;
  w->ClientToScreen(&x, &y);
  w->GetClientSize(&width, &height);
  if (width <= 0 || height <= 0) return false;
  GdkWindow* root = gdk_get_default_root_window();
  if (!root) return false;
  GdkPixbuf* pb = gdk_pixbuf_get_from_window(root, x, y, width, height);
  if (!pb) return false;
  const int stride = gdk_pixbuf_get_rowstride(pb), channels = gdk_pixbuf_get_n_channels(pb);
  const guchar* data = gdk_pixbuf_get_pixels(pb);
  pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
  for (int row = 0; row < height; ++row)
    for (int col = 0; col < width; ++col) {
      // A row may be padded, so rows are stepped by the stride: with 3 channels and a width of 5,
      // a row holds 15 bytes of colour but may take 16.
      const guchar* p = data + row * stride + col * channels;
      pixels[static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(col)] =
          (static_cast<std::uint32_t>(p[0]) << 16) | (static_cast<std::uint32_t>(p[1]) << 8) | p[2];
    }
  g_object_unref(pb);
  return true;
}

std::string savePixelsPNG(const std::vector<std::uint32_t>& pixels, int width, int height, const std::string& path) {
  // The loop below writes three bytes for each element of pixels, so the count has to match the
  // image exactly.
  if (width <= 0 || height <= 0 || pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
    return "no picture to write";
  wxImage img(width, height);
  unsigned char* rgb = img.GetData();
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    rgb[3 * i] = static_cast<unsigned char>(pixels[i] >> 16);
    rgb[3 * i + 1] = static_cast<unsigned char>(pixels[i] >> 8);
    rgb[3 * i + 2] = static_cast<unsigned char>(pixels[i]);
  }
  // Encoding goes to memory first, so a failed encoding leaves an existing file at path as it was.
  wxMemoryOutputStream out;
  // The toolkit owns the handler once it is added; looking for one first avoids a duplicate on
  // each call.
  if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
  if (!img.SaveFile(out, wxBITMAP_TYPE_PNG)) return "PNG encoding failed";
  std::vector<char> bytes(out.GetSize());
  out.CopyTo(bytes.data(), bytes.size());
  return KUtils::replaceFileContents(path, bytes.data(), bytes.size());
}

std::string saveClientAreaPNG(GenWnd* window, const std::string& path, int* width, int* height) {
  std::vector<std::uint32_t> px;
  int w = 0, h = 0;
  if (!captureClientArea(window, px, w, h)) return "the window could not be read back";
  std::string error = savePixelsPNG(px, w, h, path);
  if (error.empty()) {
    if (width) *width = w;
    if (height) *height = h;
  }
  return error;
}

}  // namespace QX_GUI
