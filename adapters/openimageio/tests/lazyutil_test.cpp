// The forwarder of OpenImageIO's utilities, loaded as the host loads the
// module that links it (locally, not linked into this program): the names
// it forwards are the installed library's, its strings and type constants
// are the library's own, and a library that is missing or lacks a name is
// refused naming both.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <OpenImageIO/typedesc.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "kalotest/runtimepaths.h"
#include "oiiolazy.h"

namespace {

void* forwarder() {
  static void* const h = dlopen(KALO_OPENIMAGEIO_LAZY_FILE, RTLD_NOW | RTLD_LOCAL);
  return h;
}

template <typename F>
F call(const char* name) {
  return reinterpret_cast<F>(dlsym(forwarder(), name));
}

using Open = void* (*)(const char*, std::string&);
using Resolve = void* (*)(void*, const char*, const char*, std::string&);
using Entry = void* (*)(const char*);
using MakeUnique = const char* (*)(OIIO::string_view);
using TypeName = const char* (*)(const OIIO::TypeDesc*);

class OiioLazy : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(forwarder(), nullptr) << dlerror(); }
};

TEST_F(OiioLazy, EveryForwardedNameIsInTheInstalledLibrary) {
  std::string error;
  void* lib = call<Open>("kalo_oiio_lazy_open")(kalo_oiio_lazy::kLibraryFile, error);
  ASSERT_NE(lib, nullptr) << error;
  for (const char* name :
       {kalo_oiio_lazy::kMakeUnique, kalo_oiio_lazy::kTypeDescCStr, kalo_oiio_lazy::kErrorHandlerCall}) {
    SCOPED_TRACE(name);
    EXPECT_NE(call<Resolve>("kalo_oiio_lazy_resolve")(lib, kalo_oiio_lazy::kLibraryFile, name, error), nullptr)
        << error;
    EXPECT_EQ(call<Entry>("kalo_oiio_lazy_entry")(name), dlsym(lib, name));
    // The forwarder's own definition is another function that leads there.
    EXPECT_NE(dlsym(forwarder(), name), dlsym(lib, name));
  }
}

TEST_F(OiioLazy, StringsAndTypesAreTheLibrarysOwn) {
  // One table: the same text gives the same characters, another text others.
  const MakeUnique make = call<MakeUnique>(kalo_oiio_lazy::kMakeUnique);
  ASSERT_NE(make, nullptr);
  const std::string joined = std::string("kalo_") + "albedo";
  const char* a = make("kalo_albedo");
  EXPECT_EQ(a, make(joined));
  EXPECT_NE(a, make("roughness"));
  EXPECT_STREQ(a, "kalo_albedo");
  const TypeName name = call<TypeName>(kalo_oiio_lazy::kTypeDescCStr);
  ASSERT_NE(name, nullptr);
  struct Case {
    const char* symbol;
    OIIO::TypeDesc type;
    const char* name;
  } cases[] = {{"_ZN16OpenImageIO_v2_48TypeDesc9TypeFloatE", OIIO::TypeFloat, "float"},
               {"_ZN16OpenImageIO_v2_48TypeDesc9TypeColorE", OIIO::TypeColor, "color"},
               {"_ZN16OpenImageIO_v2_48TypeDesc10TypeStringE", OIIO::TypeString, "string"},
               {"_ZN16OpenImageIO_v2_48TypeDesc7TypeIntE", OIIO::TypeInt, "int"},
               {"_ZN16OpenImageIO_v2_48TypeDesc9TypePointE", OIIO::TypePoint, "point"},
               {"_ZN16OpenImageIO_v2_48TypeDesc10TypeVectorE", OIIO::TypeVector, "vector"},
               {"_ZN16OpenImageIO_v2_48TypeDesc10TypeNormalE", OIIO::TypeNormal, "normal"},
               {"_ZN16OpenImageIO_v2_48TypeDesc10TypeMatrixE", OIIO::TypeMatrix, "matrix"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const auto* ours = static_cast<const OIIO::TypeDesc*>(dlsym(forwarder(), k.symbol));
    ASSERT_NE(ours, nullptr);
    EXPECT_EQ(std::memcmp(ours, &k.type, sizeof(OIIO::TypeDesc)), 0);
    EXPECT_STREQ(name(ours), k.name);
  }
}

TEST_F(OiioLazy, WhatCannotBeLoadedOrFoundIsNamed) {
  std::string error;
  EXPECT_EQ(call<Open>("kalo_oiio_lazy_open")("libkalo_no_such_library.so.9", error), nullptr);
  EXPECT_NE(error.find("libkalo_no_such_library.so.9 could not be loaded"), std::string::npos) << error;
  error.clear();
  void* lib = call<Open>("kalo_oiio_lazy_open")(kalo_oiio_lazy::kLibraryFile, error);
  ASSERT_NE(lib, nullptr) << error;
  EXPECT_EQ(call<Resolve>("kalo_oiio_lazy_resolve")(lib, kalo_oiio_lazy::kLibraryFile, "kalo_no_such_symbol", error),
            nullptr);
  EXPECT_NE(error.find("has no kalo_no_such_symbol"), std::string::npos) << error;
  EXPECT_NE(error.find(kalo_oiio_lazy::kLibraryFile), std::string::npos) << error;
  EXPECT_THROW(call<Entry>("kalo_oiio_lazy_entry")("kalo_no_such_symbol"), std::runtime_error);
}

// The first call a shader makes, with the library missing: an exception
// naming it, each time (a later call tries again), never a crash.
TEST(OiioLazyMissing, TheFirstCallThrowsNamingTheLibrary) {
  void* missing = dlopen(KALO_OPENIMAGEIO_LAZY_MISSING_FILE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(missing, nullptr) << dlerror();
  const auto make = reinterpret_cast<MakeUnique>(dlsym(missing, kalo_oiio_lazy::kMakeUnique));
  const auto name = reinterpret_cast<TypeName>(dlsym(missing, kalo_oiio_lazy::kTypeDescCStr));
  ASSERT_NE(make, nullptr);
  ASSERT_NE(name, nullptr);
  for (int attempt = 0; attempt < 2; attempt++) {
    SCOPED_TRACE(attempt);
    try {
      make("kalo_albedo");
      ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("libkalo_no_such_oiio.so.2.4 could not be loaded"), std::string::npos)
          << e.what();
    }
    const OIIO::TypeDesc f = OIIO::TypeFloat;
    EXPECT_THROW(name(&f), std::runtime_error);
  }
}

}  // namespace
