// The stamp: template expansion, the text bitmap from the built-in font,
// the band blended into every pixel format, and its record.
#include "kfbwnd/stamp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kfbwnd/textpaint.h"
#include "kutils/memorystream.h"

namespace {

struct Vars : StampVariableList {
  std::vector<std::pair<std::string, std::string>> v;
  int getCount() override { return static_cast<int>(v.size()); }
  int getInfo(int i, char* record) override {
    if (i < 0 || i >= getCount()) return 0;
    std::memset(record, 0, 160);
    std::strncpy(record, v[size_t(i)].first.c_str(), 31);
    std::strncpy(record + 32, "about it", 127);
    return 1;
  }
  void getValue(int i, char* buffer) override { std::strncpy(buffer, v[size_t(i)].second.c_str(), 127); }
};

Stamp* newStamp() {
  auto* s = new Stamp("");
  s->setHandler(KFBText::textPaintHandler());
  s->reset();
  return s;
}

std::vector<unsigned char> bytesOf(PMemStream& s) {
  std::vector<unsigned char> out(static_cast<size_t>(s.getSize()));
  s.seek(0);
  int n = 0;
  if (!out.empty()) s.read(out.data(), int(out.size()), n);
  s.seek(0);
  return out;
}

void fill(PMemStream& s, const std::vector<unsigned char>& bytes) {
  int n = 0;
  if (!bytes.empty()) s.write(bytes.data(), int(bytes.size()), n);
  s.seek(0);
}

TEST(Stamp, ExpansionCases) {
  struct Case {
    const char* name;
    const char* templ;
    std::vector<std::pair<std::string, std::string>> vars;
    bool list;
    const char* expected;
  };
  const Case cases[] = {
      {"no list drops the percent sign", "a%b", {}, false, "ab"},
      {"a trailing percent sign is dropped", "abc%", {{"x", "1"}}, true, "abc"},
      {"the first listed prefix wins", "%frames", {{"frame", "12"}, {"frames", "99"}}, true, "12s"},
      {"a short name before a long one", "%frame", {{"f", "7"}, {"frame", "12"}}, true, "7rame"},
      {"two variables", "Frame %frame of %total", {{"frame", "12"}, {"total", "40"}}, true, "Frame 12 of 40"},
      {"an unknown name stays as text", "%missing!", {{"frame", "12"}}, true, "missing!"},
      {"an empty name matches nothing", "%a", {{"", "EMPTY"}, {"a", "1"}}, true, "1"},
      {"no template", nullptr, {{"a", "1"}}, true, ""},
  };
  for (const Case& c : cases) {
    Stamp s(c.templ);
    Vars vars;
    vars.v = c.vars;
    if (c.list) s.setVariables(&vars);
    s.expand();
    ASSERT_NE(s.getExpandedText(), nullptr) << c.name;
    EXPECT_STREQ(s.getExpandedText(), c.expected) << c.name;
  }
}

TEST(Stamp, OutputIsCutAt1999Characters) {
  // A value that crosses the end, and a plain template far beyond it.
  Vars vars;
  vars.v = {{"v", std::string(127, 'y')}};
  const std::string crossing = std::string(1990, 'x') + "%v";
  const std::string longText(2500, 'z');
  for (const std::string& t : {crossing, longText}) {
    Stamp s(t.c_str());
    s.setVariables(&vars);
    s.expand();
    const char* e = s.getExpandedText();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::strlen(e), 1999u);
    EXPECT_EQ(e[1999], 0);
    EXPECT_EQ(e[1998], t == crossing ? 'y' : 'z');
    EXPECT_EQ(e[0], t[0]);
  }
}

TEST(Stamp, TextCopiesAndCapacity) {
  Stamp s("hello");
  char buf[4];
  EXPECT_EQ(s.copyText(nullptr, 0), 5);
  EXPECT_EQ(s.copyText(buf, 4), 3);
  EXPECT_STREQ(buf, "hel");
  s.setText(nullptr);
  EXPECT_EQ(s.getText(), nullptr);
  EXPECT_EQ(s.copyText(buf, 4), 0);
  const std::string big(300, 'q');
  s.setText(big.c_str());
  EXPECT_EQ(std::string(s.getText()), big);
  s.setText("short");  // fits the old buffer
  EXPECT_STREQ(s.getText(), "short");
}

// The stamp band into a white 40 x 20 image: every format, top and bottom.
TEST(Stamp, UnknownFormatAndEmptyTemplateLeaveTheImageAlone) {
  std::unique_ptr<Stamp> s(newStamp());
  std::vector<unsigned char> img(40 * 20 * 3, 200);
  const std::vector<unsigned char> before = img;
  const BufferRegion all{0, 0, 40, 20, 40};
  s->setText("Frame");
  EXPECT_EQ(s->apply(40, 20, all, img.data(), 150, false), -1);
  EXPECT_EQ(s->apply(40, 20, all, img.data(), 999, false), -1);
  EXPECT_EQ(img, before);
  s->setText("");
  EXPECT_EQ(s->apply(40, 20, all, img.data(), stampRGB8, false), 0);
  EXPECT_EQ(img, before);
  // A handler that gives no contexts: nothing drawn, tried again later.
  DLLAppVoid none;
  s->setText("Frame");
  s->setHandler(&none);
  EXPECT_EQ(s->apply(40, 20, all, img.data(), stampRGB8, false), 0);
  EXPECT_EQ(img, before);
  EXPECT_EQ(s->isBitmapValid(), 0);
  s->setHandler(KFBText::textPaintHandler());
  EXPECT_EQ(s->apply(40, 20, all, img.data(), stampRGB8, false), 1);
  EXPECT_NE(img, before);
}

TEST(Stamp, TheBandSitsAtTheChosenEdgeAndDarkensByTheOpacity) {
  for (int placement : {32, 16}) {
    std::unique_ptr<Stamp> s(newStamp());
    s->setText("Ab");
    s->setAlignment(1, placement);
    std::vector<unsigned char> img(60 * 30 * 3, 250);
    ASSERT_EQ(s->apply(60, 30, BufferRegion{0, 0, 60, 30, 60}, img.data(), stampRGB8, false), 1);
    const int bh = s->getBitmapHeight(), bw = s->getBitmapWidth();
    ASSERT_GT(bh, 0);
    ASSERT_LT(bh, 30);
    ASSERT_LT(bw, 60);
    const int top = placement == 32 ? 30 - bh : 0;
    for (int y = 0; y < 30; y++) {
      const unsigned char* p = &img[size_t(y * 60 + 59) * 3];  // right of the text: black band
      const bool band = y >= top && y < top + bh;
      EXPECT_EQ(p[0], band ? 250 * 30 / 100 : 250) << placement << " row " << y;
    }
    // The text itself is white on the band: some pixel is brighter.
    int bright = 0;
    for (int y = top; y < top + bh; y++)
      for (int x = 0; x < bw; x++) bright += img[size_t(y * 60 + x) * 3] > 250 * 30 / 100;
    EXPECT_GT(bright, 0);
  }
}

TEST(Stamp, AColourChangeAloneDoesNotRebuildTheBitmap) {
  std::unique_ptr<Stamp> s(newStamp());
  s->setText("Frame 12");
  std::vector<unsigned char> img(80 * 20 * 3, 0);
  const BufferRegion all{0, 0, 80, 20, 80};
  ASSERT_EQ(s->apply(80, 20, all, img.data(), stampRGB8, false), 1);
  EXPECT_EQ(s->bitmapBuilds(), 1);
  const std::vector<unsigned char> white = s->getBitmap();
  s->setColor(0xFF0000);
  s->setOpacity(50);
  ASSERT_EQ(s->apply(80, 20, all, img.data(), stampRGB8, false), 1);
  EXPECT_EQ(s->bitmapBuilds(), 1);
  EXPECT_EQ(s->getBitmap(), white);
  // A new text renders again, now in red.
  s->setText("Frame 13");
  ASSERT_EQ(s->apply(80, 20, all, img.data(), stampRGB8, false), 1);
  EXPECT_EQ(s->bitmapBuilds(), 2);
  bool red = false;
  const std::vector<unsigned char>& b = s->getBitmap();
  for (size_t i = 0; i + 2 < b.size(); i += 3) red |= b[i] == 255 && b[i + 1] == 0 && b[i + 2] == 0;
  EXPECT_TRUE(red);
  // Variables whose values change re-render only when the expansion changes.
  Vars vars;
  vars.v = {{"f", "1"}};
  s->setText("F %f");
  s->setVariables(&vars);
  s->apply(80, 20, all, img.data(), stampRGB8, false);
  const int builds = s->bitmapBuilds();
  s->apply(80, 20, all, img.data(), stampRGB8, false);
  EXPECT_EQ(s->bitmapBuilds(), builds);
  vars.v[0].second = "2";
  s->apply(80, 20, all, img.data(), stampRGB8, false);
  EXPECT_EQ(s->bitmapBuilds(), builds + 1);
}

TEST(Stamp, ABitmapIsNeverWiderOrTallerThanTheImage) {
  std::unique_ptr<Stamp> s(newStamp());
  s->setText("A rather long stamp line that cannot fit");
  s->setAlignment(3, 32);
  std::vector<unsigned char> img(30 * 8 * 3, 100);
  ASSERT_EQ(s->apply(30, 8, BufferRegion{0, 0, 30, 8, 30}, img.data(), stampRGB8, false), 1);
  EXPECT_EQ(s->getBitmapWidth(), 30);
  EXPECT_EQ(s->getBitmapHeight(), 8);
  // Right-aligned with equal widths the text starts at column 0: the
  // image is the bitmap blended at 70 %.
  const std::vector<unsigned char>& b = s->getBitmap();
  for (size_t i = 0; i < img.size(); i++) EXPECT_EQ(img[i], b[i] * 70 / 100 + 100 * 30 / 100) << i;
}

// Hand-computed bytes: bitmap pixel (200, 100, 50) at opacity 70 over
// (10, 20, 30), and a black band column over the same.
TEST(Stamp, BlendingIntoEveryFormatGivesTheHandComputedValues) {
  const unsigned char bitmap[3] = {200, 100, 50};
  const TextRect band{0, 0, 2, 1, 2};
  const TextRect dest{0, 0, 2, 1, 2};
  {
    unsigned char px[6] = {10, 20, 30, 10, 20, 30};
    ASSERT_EQ(blendTextBitmap(bitmap, 3, band, 1, 1, 1, 70, 2, 1, dest, px, stampRGB8, false, false), 1);
    const unsigned char want[6] = {143, 76, 44, 3, 6, 9};
    for (int i = 0; i < 6; i++) EXPECT_EQ(px[i], want[i]) << i;
    unsigned char sw[6] = {10, 20, 30, 10, 20, 30};
    ASSERT_EQ(blendTextBitmap(bitmap, 3, band, 1, 1, 1, 70, 2, 1, dest, sw, stampRGB8, true, false), 1);
    // Bytes 0 and 2 exchange their targets: 50 * 0.7 + 3, 200 * 0.7 + 9.
    EXPECT_EQ(sw[0], 38);
    EXPECT_EQ(sw[1], 76);
    EXPECT_EQ(sw[2], 149);
  }
  {
    // Alignment 3 puts the one-pixel bitmap in the last column.
    unsigned char px[6] = {10, 20, 30, 10, 20, 30};
    ASSERT_EQ(blendTextBitmap(bitmap, 3, band, 1, 1, 3, 70, 2, 1, dest, px, stampRGB8, false, false), 1);
    EXPECT_EQ(px[0], 3);
    EXPECT_EQ(px[3], 143);
  }
  {
    // Words: byte 0 into bits 0-7, byte 2 into bits 16-23, the top byte kept.
    std::uint32_t px[2] = {0xAB1E140Au, 0xAB1E140Au};  // 0x1E = 30, 0x14 = 20, 0x0A = 10
    ASSERT_EQ(blendTextBitmap(bitmap, 3, band, 1, 1, 1, 70, 2, 1, dest, px, stampWord, false, false), 1);
    EXPECT_EQ(px[0], 0xAB000000u | (50 * 70 / 100 + 30 * 30 / 100) << 16 | 76u << 8 | 143u);
    EXPECT_EQ(px[1], 0xAB000000u | 9u << 16 | 6u << 8 | 3u);
  }
  {
    float px[6] = {0.5f, 0.25f, 1.0f, 0.5f, 0.25f, 1.0f};
    ASSERT_EQ(blendTextBitmap(bitmap, 3, band, 1, 1, 1, 70, 2, 1, dest, px, stampRGBFloat, false, false), 1);
    EXPECT_FLOAT_EQ(px[0], 0.5f * 30 / 100 + 200 / 255.0f * 70 / 100);
    EXPECT_FLOAT_EQ(px[2], 1.0f * 30 / 100 + 50 / 255.0f * 70 / 100);
    EXPECT_FLOAT_EQ(px[3], 0.5f * 30 / 100);
  }
  {
    // Four floats: byte 2 to component 0, byte 0 to component 2, the fourth kept.
    float px[8] = {0.5f, 0.25f, 1.0f, 0.75f, 0, 0, 0, 0.5f};
    ASSERT_EQ(blendTextBitmap(bitmap, 3, band, 1, 1, 1, 70, 2, 1, dest, px, stampRGBAFloat, false, false), 1);
    EXPECT_FLOAT_EQ(px[0], 0.5f * 30 / 100 + 50 / 255.0f * 70 / 100);
    EXPECT_FLOAT_EQ(px[2], 1.0f * 30 / 100 + 200 / 255.0f * 70 / 100);
    EXPECT_FLOAT_EQ(px[3], 0.75f);
    EXPECT_FLOAT_EQ(px[7], 0.5f);
  }
  {
    // Opacity 0 leaves the image, 100 replaces it; out-of-range opacities act as their ends.
    for (int o : {0, -40}) {
      unsigned char px[6] = {10, 20, 30, 10, 20, 30};
      blendTextBitmap(bitmap, 3, band, 1, 1, 1, o, 2, 1, dest, px, stampRGB8, false, false);
      EXPECT_EQ(px[0], 10) << o;
      EXPECT_EQ(px[5], 30) << o;
    }
    for (int o : {100, 250}) {
      unsigned char px[6] = {10, 20, 30, 10, 20, 30};
      blendTextBitmap(bitmap, 3, band, 1, 1, 1, o, 2, 1, dest, px, stampRGB8, false, false);
      EXPECT_EQ(px[0], 200) << o;
      EXPECT_EQ(px[3], 0) << o;
    }
  }
  {
    unsigned char px[6] = {10, 20, 30, 10, 20, 30};
    EXPECT_EQ(blendTextBitmap(bitmap, 3, band, 1, 1, 1, 70, 2, 1, dest, px, 999, false, false), -1);
    EXPECT_EQ(blendTextBitmap(bitmap, 2, band, 1, 1, 1, 70, 2, 1, dest, px, stampRGB8, false, false), 0);
    EXPECT_EQ(px[0], 10);
    // Transparent mode skips black bitmap pixels.
    const unsigned char two[6] = {0, 0, 0, 255, 255, 255};
    EXPECT_EQ(blendTextBitmap(two, 6, band, 2, 1, 1, 100, 2, 1, dest, px, stampRGB8, false, true), 1);
    EXPECT_EQ(px[0], 10);
    EXPECT_EQ(px[3], 255);
  }
}

// The text rectangle reaching past the bitmap and the image at the right
// and bottom edges: reads stay in the bitmap, writes in the buffer (the
// buffers here are exactly as large as they claim, for the sanitizer).
TEST(Stamp, BlendingAtTheImageEdgesStaysInsideBothBitmaps) {
  struct Case {
    TextRect text;
    TextRect dest;
    int align;
    bool transparent;
  };
  const Case cases[] = {
      {{0, 0, 50, 50, 50}, {40, 40, 50, 50, 10}, 1, false},  // bottom-right corner of a large band
      {{30, 30, 80, 80, 50}, {0, 0, 40, 40, 40}, 1, true},   // the block hangs over the right and bottom
      {{0, 35, 40, 60, 40}, {0, 30, 40, 40, 40}, 3, false},  // a band taller than its bitmap, bottom edge
      {{-20, -20, 10, 10, 30}, {0, 0, 8, 8, 8}, 2, true},    // left and top edges
      {{0, 0, 40, 40, 40}, {10, 10, 30, 30, 15}, 1, false},  // a row length shorter than the rectangle
  };
  std::vector<unsigned char> bitmap(7 * 5 * 3, 255);
  for (const Case& c : cases) {
    const int dh = c.dest.bottom - c.dest.top;
    std::vector<unsigned char> buf(size_t(c.dest.width) * size_t(dh) * 3, 7);
    std::vector<float> fbuf(size_t(c.dest.width) * size_t(dh) * 4, 0.5f);
    std::vector<std::uint32_t> wbuf(size_t(c.dest.width) * size_t(dh), 0);
    for (int format : {stampRGB8, stampWord, stampRGBFloat, stampRGBAFloat}) {
      void* p = format == stampRGB8   ? static_cast<void*>(buf.data())
                : format == stampWord ? static_cast<void*>(wbuf.data())
                                      : static_cast<void*>(fbuf.data());
      blendTextBitmap(bitmap.data(), bitmap.size(), c.text, 7, 5, c.align, 60, 40, 40, c.dest, p, format, false,
                      c.transparent);
    }
  }
  // And through the stamp: a region that is the image's last column and row.
  std::unique_ptr<Stamp> s(newStamp());
  s->setText("Edge of the picture");
  s->setAlignment(3, 32);
  for (int y0 : {0, 19}) {
    std::vector<unsigned char> px(1 * (20 - size_t(y0)) * 3, 50);
    EXPECT_GE(s->apply(64, 20, BufferRegion{63, y0, 64, 20, 1}, px.data(), stampRGB8, false), 0);
  }
}

TEST(Stamp, RecordRoundTripsAndFreezes) {
  std::unique_ptr<Stamp> a(newStamp());
  Vars vars;
  vars.v = {{"frame", "12"}};
  a->setVariables(&vars);
  a->setText("Frame %frame");
  a->setColor(0x123456);
  a->setColor2(77);
  a->setOpacity(55);
  a->setAlignment(2, 16);
  QX_GUI::FontDesc f = KFBText::defaultTextFont();
  f.pointSize = 14;
  f.weight = 2;
  std::strcpy(f.faceName, "Tahoma");
  a->setFont(f);
  PMemStream s(64);
  s.open();
  a->write(s);
  const std::vector<unsigned char> bytes = bytesOf(s);
  // version, 116 font bytes, 5 values, the template and the expansion
  ASSERT_EQ(bytes.size(), 4u + 116u + 20u + 4u + 12u + 4u + 8u);
  EXPECT_EQ(bytes[0], 2);
  EXPECT_EQ(std::string(bytes.end() - 8, bytes.end()), "Frame 12");

  std::unique_ptr<Stamp> b(newStamp());
  ASSERT_EQ(b->read(s, 1), 0);
  EXPECT_STREQ(b->getText(), "Frame %frame");
  EXPECT_EQ(b->getColor(), 0x123456);
  EXPECT_EQ(b->getColor2(), 77);
  EXPECT_EQ(b->getOpacity(), 55);
  EXPECT_EQ(b->getHAlign(), 2);
  EXPECT_EQ(b->getVPlacement(), 16);
  EXPECT_EQ(b->getFont().pointSize, 14);
  EXPECT_EQ(b->getFont().weight, 2);
  EXPECT_STREQ(b->getFont().faceName, "Tahoma");
  EXPECT_EQ(b->isFrozen(), 1);
  // Frozen: the saved text is drawn although the variables now differ.
  Vars other;
  other.v = {{"frame", "99"}};
  std::vector<unsigned char> img(120 * 30 * 3, 0);
  b->apply(120, 30, BufferRegion{0, 0, 120, 30, 120}, img.data(), stampRGB8, false);
  EXPECT_STREQ(b->getExpandedText(), "Frame 12");
  // Writing a frozen stamp keeps what it shows.
  PMemStream again(64);
  again.open();
  b->write(again);
  EXPECT_STREQ(b->getExpandedText(), "Frame 12");
  // A new variable list thaws it.
  b->setVariables(&other);
  b->apply(120, 30, BufferRegion{0, 0, 120, 30, 120}, img.data(), stampRGB8, false);
  EXPECT_STREQ(b->getExpandedText(), "Frame 99");

  // A version-1 record shows the placeholder while frozen.
  std::vector<unsigned char> v1(bytes.begin(), bytes.end() - 12);
  v1[0] = 1;
  PMemStream s1(64);
  s1.open();
  fill(s1, v1);
  std::unique_ptr<Stamp> c(newStamp());
  ASSERT_EQ(c->read(s1, 1), 0);
  EXPECT_STREQ(c->getText(), "Frame %frame");
  c->apply(120, 30, BufferRegion{0, 0, 120, 30, 120}, img.data(), stampRGB8, false);
  EXPECT_STREQ(c->getExpandedText(), "No stamp saved in file!");
  EXPECT_EQ(c->getBitmapWidth() > 0, true);
}

TEST(Stamp, BadRecordsAreRefusedAndTheStampKept) {
  std::unique_ptr<Stamp> a(newStamp());
  a->setText("Saved text");
  PMemStream s(64);
  s.open();
  a->write(s);
  const std::vector<unsigned char> good = bytesOf(s);
  const size_t lengthAt = 4 + 116 + 20;
  auto withInt = [&](size_t at, std::int32_t v) {
    std::vector<unsigned char> b = good;
    for (int k = 0; k < 4; k++) b[at + size_t(k)] = static_cast<unsigned char>(std::uint32_t(v) >> (8 * k));
    return b;
  };
  const size_t expandedAt = lengthAt + 4 + 10;
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
  };
  const Case cases[] = {
      {"unknown version", withInt(0, 3)},
      {"template longer than the bytes left", withInt(lengthAt, 500)},
      {"template beyond the cap", withInt(lengthAt, 2001)},
      {"negative template length", withInt(lengthAt, -1)},
      {"expansion longer than the bytes left", withInt(expandedAt, 40)},
      {"expansion beyond the cap", withInt(expandedAt, 1 << 30)},
      {"cut inside the font", std::vector<unsigned char>(good.begin(), good.begin() + 60)},
      {"cut inside the template", std::vector<unsigned char>(good.begin(), good.begin() + long(lengthAt) + 7)},
      {"empty", {}},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Stamp> b(newStamp());
    b->setText("Kept");
    b->setColor(0x00FF00);
    PMemStream in(64);
    in.open();
    fill(in, c.bytes);
    EXPECT_EQ(b->read(in, 1), -1) << c.name;
    EXPECT_STREQ(b->getText(), "Kept") << c.name;
    EXPECT_EQ(b->getColor(), 0x00FF00) << c.name;
    EXPECT_EQ(b->isFrozen(), 0) << c.name;
  }
  // A template of exactly 2000 bytes is still a record.
  std::unique_ptr<Stamp> big(newStamp());
  const std::string t(2000, 't');
  big->setText(t.c_str());
  PMemStream out(64);
  out.open();
  big->write(out);
  out.seek(0);
  std::unique_ptr<Stamp> back(newStamp());
  ASSERT_EQ(back->read(out, 0), 0);
  EXPECT_EQ(std::string(back->getText()), t);
}

TEST(Stamp, ResetRestoresTheDefaultsButNotTheFrozenFlag) {
  std::unique_ptr<Stamp> a(newStamp());
  a->setText("x");
  PMemStream s(64);
  s.open();
  a->write(s);
  s.seek(0);
  a->setColor(1);
  a->read(s, 1);
  a->setOpacity(3);
  a->setAlignment(3, 16);
  EXPECT_EQ(a->reset(), 1);
  EXPECT_STREQ(a->getText(), "");
  EXPECT_EQ(a->getExpandedText(), nullptr);
  EXPECT_EQ(a->getColor(), 0xFFFFFF);
  EXPECT_EQ(a->getOpacity(), 70);
  EXPECT_EQ(a->getHAlign(), 1);
  EXPECT_EQ(a->getVPlacement(), 32);
  EXPECT_STREQ(a->getFont().faceName, "MS Shell Dlg");
  EXPECT_EQ(a->isFrozen(), 1);
  // Frozen without any expanded text: -1.
  std::vector<unsigned char> img(10 * 10 * 3, 0);
  EXPECT_EQ(a->apply(10, 10, BufferRegion{0, 0, 10, 10, 10}, img.data(), stampRGB8, false), -1);
}

}  // namespace
