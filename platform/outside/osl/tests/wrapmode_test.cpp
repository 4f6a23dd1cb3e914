// The wrap modes by name decode as the texture system's own decoder does:
// the exact lower-case names, and Default for anything else.
#include <gtest/gtest.h>

#include <OpenImageIO/texture.h>

#include "../src/wrapmode.h"

TEST(OslWrapMode, NamesDecodeAsTheTextureSystemDecodesThem) {
  const char* names[] = {
      "default", "black",     "clamp", "periodic", "mirror", "periodic_pow2", "periodic_sharedborder",
      "",        "Black",     "CLAMP", "mirror ",  " black", "black,clamp",   "periodicpow2",
      "last",    "periodic_", "blac",  "defaultx"};
  for (const char* name : names)
    EXPECT_EQ(int(OSL_Kalo::detail::decodeWrapMode(name)), int(OIIO::Tex::decode_wrapmode(OIIO::ustring(name))))
        << '"' << name << '"';
  EXPECT_EQ(OSL_Kalo::detail::decodeWrapMode("periodic_sharedborder"), OIIO::TextureOpt::WrapPeriodicSharedBorder);
  EXPECT_EQ(OSL_Kalo::detail::decodeWrapMode("mirror"), OIIO::TextureOpt::WrapMirror);
}
