/*
 * Checks how image files are recognised, by name and by content, and how their SHA-1 tags and
 * library versions are read. Three numberings meet here and must not be mixed: the extension row,
 * the format table row and the type code, which for JPEG are 5, 2 and 3. Content detection yields
 * a format table row, which getImageFileType turns into a type code. Tests that need a file build
 * it under a temporary path and delete it afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tiffio.h>

#include <cstring>
#include <string>

#include "imagefile_support.h"
#include "kimage/imageformats.h"
#include "kimage/imagelibcore.h"
#include "kimage/sha1tag.h"

using namespace KImage;
using imagetest::Bytes;

// An extension matches regardless of case when it begins a listed one, so "j" finds jpg and "rg"
// finds sgi, while "tifff" finds nothing. An empty extension begins every entry and so gives row
// 0. A name without a dot is taken as an extension itself, and a dot in a folder name does not
// count.
TEST(ImageExtensions, RowsAndPrimaryExtensions) {
  struct Case {
    const char* name;
    int row;
    const char* primary;
  } cases[] = {
      {"photo.JPEG", 5, "jpg"},    {"photo.jpe", 5, "jpg"},   {"photo.j", 5, "jpg"},       {"image.rgba", 4, "sgi"},
      {"image.RGB", 4, "sgi"},     {"x.rg", 4, "sgi"},        {"archive.tar.gz", -1, ""},  {"name.", 0, "png"},
      {"png", 0, "png"},           {".exr", 6, "exr"},        {"shot.KLIMG", 10, "klimg"}, {"a.tiff", 8, "tif"},
      {"a.tifff", -1, ""},         {"dir.tif/file", -1, ""},  {"a.dds", -1, ""},           {"", -1, ""},
      {"folder.psd/name", -1, ""}, {"folder.v1/psd", -1, ""}, {"a.b.psd", 9, "psd"},
  };
  for (const Case& c : cases) {
    char primary[8] = "?";
    EXPECT_EQ(findImageExtension(c.name, primary), c.row) << c.name;
    // The primary extension is compared only on a match; nothing is required of the buffer
    // otherwise.
    if (c.row >= 0) {
      EXPECT_STREQ(primary, c.primary) << c.name;
    }
    EXPECT_EQ(isImageExtension(c.name), c.row >= 0) << c.name;
  }
  EXPECT_EQ(findImageExtension(nullptr, nullptr), -1);
  // klimg counts as multi-channel whatever the flags, exr only when 0x100 is set, and png not even
  // then.
  EXPECT_TRUE(isMultiChannelImageFile("shot.KLIMG", 0));
  EXPECT_FALSE(isMultiChannelImageFile("shot.exr", 0));
  EXPECT_TRUE(isMultiChannelImageFile("shot.exr", 0x100));
  EXPECT_FALSE(isMultiChannelImageFile("shot.png", 0x100));
  EXPECT_FALSE(isMultiChannelImageFile("shot.xyz", 0x100));

  KUtils::Table<const char*> list;
  getImageExtensions(list);
  ASSERT_EQ(list.count(), 11);
  // One entry per row, with the primary extension first and its alternatives after semicolons.
  EXPECT_STREQ(list[4], "sgi;rgb;rgba");
  EXPECT_STREQ(list[10], "klimg");
  EXPECT_STREQ(imageExtensionTable[3].description, "Radiance High-Dynamic Range image (*.hdr)");
}

TEST(ImageExtensions, FileNamesWithFrames) {
  char out[64];
  makeImageFileName("shot.png", false, 7, 4, out, sizeof out);
  EXPECT_STREQ(out, "shot.png");
  // With numbering on, the frame is padded to the given digits and put before the dot: frame 7
  // with 4 digits gives 0007.
  makeImageFileName("shot.png", true, 7, 4, out, sizeof out);
  EXPECT_STREQ(out, "shot0007.png");
  // A size of 5 leaves room for four characters and the terminator, so the name is cut rather than
  // written past the limit.
  makeImageFileName("shot.png", false, 7, 4, out, 5);
  EXPECT_STREQ(out, "shot");
}

TEST(ImageFormats, TableRowsAndPatterns) {
  // Type codes in table order. They are a shuffled 0 to 10, so a row index cannot stand in for a
  // type.
  const int codes[] = {5, 7, 3, 0, 1, 2, 6, 4, 8, 9, 10};
  for (int i = 0; i < kImageFormatCount; i++) EXPECT_EQ(imageFormatTable[i].type, codes[i]) << i;
  EXPECT_STREQ(imageFormatTable[2].patterns, ".JPG|.JPEG|.JPE");
  EXPECT_STREQ(imageFormatTable[8].patterns, ".TIF|.TIFF");
  EXPECT_EQ(imageFormatTable[8].readTag, &readTIFSha1Tag);
  EXPECT_EQ(imageFormatTable[4].readTag, &readEXRSha1Tag);
  // formatIndexOfType must invert the table for every code, and 11, the first code past the end,
  // gives -1.
  for (int code = 0; code <= 10; code++) EXPECT_EQ(imageFormatTable[formatIndexOfType(code)].type, code);
  EXPECT_EQ(formatIndexOfType(11), -1);
  EXPECT_EQ(formatIndexOfType(IMAGE_TIF), 8);

  // Here the whole suffix must match, unlike the prefix rule of findImageExtension: ".jpeg" fails
  // against ".JPE". Something must precede the extension, so ".PNG" alone fails, and empty
  // alternatives between bars match nothing.
  struct Case {
    const char* name;
    const char* patterns;
    bool match;
  } cases[] = {
      {"Image.Tiff", ".TIF|.TIFF", true},
      {"tif", ".TIF", false},
      {".PNG", ".PNG", false},
      {"a.PNG", ".PNG", true},
      {"a.png", "|.PNG", true},
      {"a.png", ".JPG||", false},
      {"x.jpe", ".JPG|.JPEG|.JPE", true},
      {"x.jpeg", ".JPG|.JPE", false},
      {"a.rgba", ".SGI|.RGB|.RGBA", true},
  };
  for (const Case& c : cases) EXPECT_EQ(matchesFilePattern(c.name, c.patterns), c.match) << c.name << " " << c.patterns;
}

namespace {
Bytes header(std::initializer_list<int> bytes) {
  Bytes b;
  for (int v : bytes) b.push_back(static_cast<unsigned char>(v));
  return b;
}

// Builds the 18-byte TGA header with width and height as little-endian shorts at offsets 12 and
// 14; all other fields stay zero.
Bytes tga(int type, int width, int height, int bits) {
  Bytes b(18, 0);
  b[2] = static_cast<unsigned char>(type);
  b[12] = width & 255, b[13] = (width >> 8) & 255, b[14] = height & 255, b[15] = (height >> 8) & 255;
  b[16] = static_cast<unsigned char>(bits);
  return b;
}

Bytes cut(Bytes b, std::size_t n) {
  b.resize(n);
  return b;
}

// Builds the 26-byte PSD header: signature, version and six reserved bytes make 12, then
// big-endian fields add 14. Height comes before width, as in the parameters.
Bytes psd(int version, int channels, int height, int width, int depth, int mode) {
  Bytes b = {'8', 'B', 'P', 'S', 0, static_cast<unsigned char>(version), 0, 0, 0, 0, 0, 0};
  auto be16 = [&](int v) { b.push_back((v >> 8) & 255), b.push_back(v & 255); };
  auto be32 = [&](int v) { be16((v >> 16) & 0xFFFF), be16(v & 0xFFFF); };
  be16(channels);
  be32(height);
  be32(width);
  be16(depth);
  be16(mode);
  return b;
}
}  // namespace

// Most rows sit beside a near miss that differs in one field or lacks one byte. TGA has no
// signature at the start, so its header is judged by plausible fields: 0x8000 is refused as a
// negative signed width. DDS bytes match no row and give -1.
TEST(ImageDetection, SignaturesInOrderAndTheirNearMisses) {
  struct Case {
    const char* what;
    Bytes bytes;
    int row;
  } cases[] = {
      {"png", header({0x89, 'P', 'N', 'G', 13, 10, 26, 10}), 0},
      {"png cut", header({0x89, 'P', 'N', 'G', 13, 10, 26}), -1},
      {"jpeg", header({0xFF, 0xD8, 0xFF, 0xE0}), 2},
      {"jpeg C0", header({0xFF, 0xD8, 0xFF, 0xC0}), 2},
      {"jpeg low marker", header({0xFF, 0xD8, 0xFF, 0x00}), -1},
      {"bmp two bytes", header({'B', 'M'}), 3},
      {"bmp one byte", header({'B'}), -1},
      {"exr", header({0x76, 0x2F, 0x31, 0x01}), 4},
      {"exr big-endian", header({0x01, 0x31, 0x2F, 0x76}), -1},
      {"hdr", header({'#', '?', 'R'}), 5},
      {"sgi", header({0x01, 0xDA}), 6},
      {"pic", header({0x53, 0x80, 0xF6, 0x34}), 7},
      {"tiff le", header({'I', 'I', 42, 0}), 8},
      {"tiff be", header({'M', 'M', 0, 42}), 8},
      {"tiff mixed", header({'I', 'I', 0, 42}), -1},
      {"tga", tga(2, 640, 480, 24), 1},
      {"tga rle", tga(10, 1, 1, 32), 1},
      {"tga 17 bytes", cut(tga(2, 640, 480, 24), 17), -1},
      {"tga type 4", tga(4, 640, 480, 24), -1},
      {"tga negative width", tga(2, 0x8000, 480, 24), -1},
      {"tga zero height", tga(2, 640, 0, 24), -1},
      {"tga 12 bits", tga(2, 640, 480, 12), -1},
      {"tga 5 bits", tga(3, 640, 480, 5), 1},
      {"psd", psd(1, 3, 100, 200, 8, 3), 9},
      {"psd version 2", psd(2, 3, 100, 200, 8, 3), -1},
      {"psd 57 channels", psd(1, 57, 100, 200, 8, 3), -1},
      {"psd height 30001", psd(1, 3, 30001, 200, 8, 3), -1},
      {"psd width 0", psd(1, 3, 100, 0, 8, 3), -1},
      {"psd depth 4", psd(1, 3, 100, 200, 4, 3), -1},
      {"psd mode 5", psd(1, 3, 100, 200, 8, 5), -1},
      {"psd mode 9", psd(1, 4, 100, 200, 32, 9), 9},
      {"psd cut", cut(psd(1, 3, 100, 200, 8, 3), 25), -1},
      {"dds", header({'D', 'D', 'S', ' ', 124, 0, 0, 0}), -1},
  };
  for (const Case& c : cases) {
    // Each sample is tried from memory and then from a file, and both routes must give the same
    // row.
    EXPECT_EQ(detectImageTypeFromHeader(c.bytes.data(), static_cast<int>(c.bytes.size())), c.row) << c.what;
    const std::string path = imagetest::tempPath("detect.img");
    imagetest::writeFile(path, c.bytes);
    KUtils::ErrorCode e;
    EXPECT_EQ(detectImageTypeInternal(&e, path.c_str()), c.row) << c.what;
    // Code 3 means the header was read but matched no format; a match leaves the code at 0.
    EXPECT_EQ(e.getCode(), c.row < 0 ? 3 : 0) << c.what;
    // The row is translated to a type code: PNG, row 0, comes back as 5.
    EXPECT_EQ(getImageFileType(path.c_str()), c.row < 0 ? -1 : static_cast<int>(imageFormatTable[c.row].type));
    unlink(path.c_str());
  }
}

// Separates the failures by code: 1 when there is no name or the file cannot be opened, 2 when no
// header can be read. A null error object is accepted, and the result is still -1.
TEST(ImageDetection, FailuresAreReported) {
  KUtils::ErrorCode e;
  EXPECT_EQ(detectImageTypeInternal(&e, ""), -1);
  EXPECT_EQ(e.getCode(), 1);
  EXPECT_STREQ(e.getHead()->message, "No filename provided!");
  EXPECT_STREQ(e.getHead()->source, "detectImageTypeInternal");
  EXPECT_EQ(detectImageTypeInternal(nullptr, nullptr), -1);

  // Starts from a fresh object so that the code and message of the previous call cannot satisfy
  // the next checks.
  e = KUtils::ErrorCode();
  EXPECT_EQ(detectImageTypeInternal(&e, "/nonexistent/x.png"), -1);
  EXPECT_EQ(e.getCode(), 1);
  // Compares only the 21 characters of the fixed prefix, leaving the rest of the message open.
  EXPECT_EQ(std::strncmp(e.getHead()->message, "Failed to open file: ", 21), 0);

  const std::string empty = imagetest::tempPath("empty.png");
  imagetest::writeFile(empty, {});
  e = KUtils::ErrorCode();
  EXPECT_EQ(detectImageTypeInternal(&e, empty.c_str()), -1);
  EXPECT_EQ(e.getCode(), 2);
  EXPECT_STREQ(e.getHead()->message, "Failed to read the header!");
  unlink(empty.c_str());

  // Neither a pipe nor a device is waited on or read without end.
  const std::string fifo = imagetest::tempPath("fifo.png");
  // A plain open of a pipe for reading waits until a writer appears, and none ever does here, so a
  // detector that opened it that way would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  e = KUtils::ErrorCode();
  EXPECT_EQ(detectImageTypeInternal(&e, fifo.c_str()), -1);
  EXPECT_EQ(e.getCode(), 1);
  unlink(fifo.c_str());
  EXPECT_EQ(detectImageTypeInternal(nullptr, "/dev/zero"), -1);
}

TEST(Sha1Tag, LastMarkerAndFortyDigits) {
  char out[64];
  // Filling the buffer with 'x' means the string comparison passes only if the function writes its
  // own terminator.
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(findSha1Tag("SHA-1=abc and SHA-1=def", out), 1);
  EXPECT_STREQ(out, "def");
  // Fifty digits follow the marker, and only the first 40 may be copied.
  const std::string fifty = "SHA-1=" + std::string("0123456789abcdef0123456789abcdef0123456789abcdef01");
  EXPECT_EQ(findSha1Tag(fifty.c_str(), out), 1);
  EXPECT_STREQ(out, "0123456789abcdef0123456789abcdef01234567");
  EXPECT_EQ(std::strlen(out), 40u);
  // A failed search must leave the caller's buffer alone, which the surviving "keep" shows after
  // three misses.
  std::strcpy(out, "keep");
  EXPECT_EQ(findSha1Tag("SHA-1", out), 0);
  EXPECT_EQ(findSha1Tag("no marker here", out), 0);
  EXPECT_EQ(findSha1Tag(nullptr, out), 0);
  EXPECT_STREQ(out, "keep");
  // A marker with nothing after it still counts as found and yields an empty string.
  EXPECT_EQ(findSha1Tag("SHA-1=", out), 1);
  EXPECT_STREQ(out, "");
}

TEST(Sha1Tag, TiffDescriptionFoundByNameOrContent) {
  const std::string digits = "da39a3ee5e6b4b0d3255bfef95601890afd80709";
  const std::string tif = imagetest::tempPath("tagged.tif");
  {
    TIFF* t = TIFFOpen(tif.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 1);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, ("render SHA-1=" + digits).c_str());
    unsigned char px = 0;
    TIFFWriteScanline(t, &px, 0, 0);
    // Closing writes the directory, including the description, so the file can be read only after
    // this.
    TIFFClose(t);
  }
  char out[64] = {};
  EXPECT_EQ(readImageSha1Tag(tif.c_str(), out, sizeof out), 1);
  EXPECT_EQ(out, digits);
  // Forty digits and the terminator need 41 bytes, so a size of 40 is refused even though the tag
  // is there.
  EXPECT_EQ(readTIFSha1Tag(tif.c_str(), out, 40), 0);
  EXPECT_EQ(readEXRSha1Tag(tif.c_str(), out, 40), 0);
  EXPECT_EQ(readEXRSha1Tag(tif.c_str(), out, 41), 0);  // not an EXR: no exception escapes
  const std::string dat = imagetest::tempPath("tagged.dat");
  // The new extension names no format, so only the content can lead to the TIFF reader.
  ASSERT_EQ(rename(tif.c_str(), dat.c_str()), 0);
  // Cleared so that digits left from the first read cannot pass for a new result.
  std::memset(out, 0, sizeof out);
  EXPECT_EQ(readImageSha1Tag(dat.c_str(), out, sizeof out), 1);
  EXPECT_EQ(out, digits);
  // A TIFF named .exr: the EXR reader finds nothing, the content leads to TIFF.
  const std::string exr = imagetest::tempPath("tagged.exr");
  ASSERT_EQ(rename(dat.c_str(), exr.c_str()), 0);
  EXPECT_EQ(readImageSha1Tag(exr.c_str(), out, sizeof out), 1);
  unlink(exr.c_str());
  // The file is gone by now, and a missing file, like a null name, gives 0.
  EXPECT_EQ(readImageSha1Tag(exr.c_str(), out, sizeof out), 0);
  EXPECT_EQ(readImageSha1Tag(nullptr, out, sizeof out), 0);
}

TEST(ImageLibraryVersions, NamesTheLibrariesThisModuleRunsWith) {
  KUtils::Table<ImageLibraryVersion> v;
  getImageLibraryVersions(v);
  ASSERT_EQ(v.count(), 4);
  EXPECT_STREQ(v[0].name.ptr(), "libjpeg");
  EXPECT_STREQ(v[0].version.ptr(), "6b");
  EXPECT_STREQ(v[1].name.ptr(), "libpng");
  // Only the major number is fixed, so a different 1.x libpng still passes.
  EXPECT_EQ(std::strncmp(v[1].version.ptr(), "1.", 2), 0);
  EXPECT_STREQ(v[2].name.ptr(), "libtiff");
  const std::string tiff = TIFFGetVersion();
  // TIFFGetVersion returns a longer text, so the reported number is looked for within it after the
  // word "Version".
  EXPECT_NE(tiff.find(std::string("Version ") + v[2].version.ptr()), std::string::npos);
  EXPECT_STREQ(v[3].name.ptr(), "OpenEXR");
  EXPECT_STREQ(v[3].version.ptr(), "EXR_VERSION 2");
  // A second call on the same table must replace its contents; appending would give 8 entries.
  getImageLibraryVersions(v);
  EXPECT_EQ(v.count(), 4);
}
