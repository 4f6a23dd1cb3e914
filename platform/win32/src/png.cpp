// Pictures of surfaces for people to look at, and reading them back for
// comparisons: 8-bit RGB PNG through libpng.
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <cstdio>
#include <memory>

#include "win32/driver.h"

namespace {
// libpng's errors become our own error texts: quiet, then the jump back.
void quietError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void quietWarning(png_structp, png_const_charp) {}

struct File {
  FILE* f = nullptr;
  ~File() {
    if (f) std::fclose(f);
  }
};

// The libpng calls, each group in a function of its own that holds no object
// with a destructor or a string: a jump back from libpng's error leaves the
// frame that called setjmp, whose other automatic values are indeterminate
// after it unless volatile.
bool encodeRows(png_structp png, png_infop info, FILE* f, const COLORREF* pixels, int width, int height,
                png_byte* row) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const COLORREF c = pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
      row[static_cast<size_t>(x) * 3] = GetRValue(c);
      row[static_cast<size_t>(x) * 3 + 1] = GetGValue(c);
      row[static_cast<size_t>(x) * 3 + 2] = GetBValue(c);
    }
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  return true;
}

// The header: the picture's size and 8-bit RGB rows, whatever the file's
// form; false for a damaged file or one larger than 16384 either way.
bool decodeHeader(png_structp png, png_infop info, FILE* f, png_uint_32& w, png_uint_32& h) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, f);
  png_set_sig_bytes(png, 8);
  png_read_info(png, info);
  w = png_get_image_width(png, info);
  h = png_get_image_height(png, info);
  if (w == 0 || h == 0 || w > 16384 || h > 16384) return false;
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_strip_alpha(png);
  png_set_gray_to_rgb(png);
  png_read_update_info(png, info);
  return png_get_rowbytes(png, info) == static_cast<size_t>(w) * 3 && png_set_interlace_handling(png) == 1;
}

// The rows into storage the caller sized: row w * 3 bytes, pixels w * h.
bool decodeRows(png_structp png, png_uint_32 w, png_uint_32 h, png_byte* row, COLORREF* pixels) {
  if (setjmp(png_jmpbuf(png))) return false;
  for (png_uint_32 y = 0; y < h; ++y) {
    png_read_row(png, row, nullptr);
    for (png_uint_32 x = 0; x < w; ++x)
      pixels[static_cast<size_t>(y) * w + x] = RGB(row[x * 3], row[x * 3 + 1], row[x * 3 + 2]);
  }
  return true;
}
}  // namespace

namespace win32 {

bool WritePng(const std::string& path, const std::vector<COLORREF>& pixels, int width, int height, std::string& error) {
  if (width <= 0 || height <= 0 || pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height)) {
    error = "no picture to write (" + std::to_string(width) + " x " + std::to_string(height) + ")";
    return false;
  }
  const std::string temp = path + ".tmp" + std::to_string(getpid());
  File file;
  // The name is this process's: whatever is there (a stale temporary, a
  // planted link) goes, and the file is made new, never written through.
  ::unlink(temp.c_str());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  file.f = fd >= 0 ? fdopen(fd, "wb") : nullptr;
  if (fd >= 0 && !file.f) ::close(fd);
  if (!file.f) {
    error = "cannot write " + temp;
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, quietError, quietWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  std::vector<png_byte> row(static_cast<size_t>(width) * 3);
  const bool ok = png && info && encodeRows(png, info, file.f, pixels.data(), width, height, row.data());
  png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
  const bool closed = std::fclose(file.f) == 0;
  file.f = nullptr;
  if (!ok || !closed || std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    error = "cannot write " + path;
    return false;
  }
  return true;
}

bool WriteWindowPng(HWND hwnd, const std::string& path, std::string& error) {
  int w = 0, h = 0;
  std::vector<COLORREF> px = WindowPixels(hwnd, w, h);
  return WritePng(path, px, w, h, error);
}

bool ReadPng(const std::string& path, std::vector<COLORREF>& pixels, int& width, int& height, std::string& error) {
  width = height = 0;
  pixels.clear();
  File file;
  // Opened without waiting (a FIFO with no writer would hold the caller for
  // ever) and read only when it is a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = path + " is not a regular file";
    return false;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  file.f = fdopen(fd, "rb");
  if (!file.f) {
    ::close(fd);
    error = "cannot open " + path;
    return false;
  }
  png_byte sig[8];
  if (std::fread(sig, 1, 8, file.f) != 8 || png_sig_cmp(sig, 0, 8) != 0) {
    error = path + " is no PNG file";
    return false;
  }
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, quietError, quietWarning);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  png_uint_32 w = 0, h = 0;
  std::vector<png_byte> row;
  bool ok = png && info && decodeHeader(png, info, file.f, w, h);
  if (ok) {
    row.resize(static_cast<size_t>(w) * 3);
    pixels.resize(static_cast<size_t>(w) * h);
    ok = decodeRows(png, w, h, row.data(), pixels.data());
  }
  if (ok) {
    width = static_cast<int>(w);
    height = static_cast<int>(h);
  }
  png_destroy_read_struct(png ? &png : nullptr, info ? &info : nullptr, nullptr);
  if (!ok) {
    pixels.clear();
    width = height = 0;
    error = path + " is a damaged or unsupported PNG file";
  }
  return ok;
}

}  // namespace win32
