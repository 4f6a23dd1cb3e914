// libkalo_oiio_util_lazy.so: what the OSL deliverable calls of OpenImageIO's
// utilities (ustring, TypeDesc, ErrorHandler), defined here and forwarded to
// the real library, which is loaded on the first call that needs it. The
// real library fills a string table of some 26 MB when it is loaded; linked
// directly, every process that loads the deliverable would pay that, though
// most renders run no OSL shader.
//
// Only what the deliverable references is here: the functions forward; the
// constants are the library's own values (its header's constexpr
// counterparts), and the empty string is one of our own (compared by value).
// A reference this file does not cover links the real library back in,
// which the deliverable's scene test sees.
//
// Only a module the host loads locally links this: in a program's own
// scope the forwarders would stand in for the real library's own names
// while it starts (calling back into a load not yet done).
#include "oiiolazy.h"

#include <dlfcn.h>

#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>

#include <OpenImageIO/errorhandler.h>
#include <OpenImageIO/typedesc.h>
#include <OpenImageIO/ustring.h>

namespace {
std::once_flag theOnce;
void* theLibrary = nullptr;
std::string theError;
}  // namespace

void* kalo_oiio_lazy_open(const char* file, std::string& error) {
  void* h = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    const char* why = dlerror();
    error = std::string(file) + " could not be loaded (" + (why ? why : "unknown failure") +
            "): the OSL shaders need OpenImageIO's utilities (Debian: libopenimageio2.4)";
  }
  return h;
}

void* kalo_oiio_lazy_resolve(void* library, const char* file, const char* symbol, std::string& error) {
  void* s = library ? dlsym(library, symbol) : nullptr;
  if (!s && library)
    error = std::string(file) + " has no " + symbol + ": it is not the version this plug-in was built on";
  return s;
}

void* kalo_oiio_lazy_entry(const char* symbol) {
  using kalo_oiio_lazy::kLibraryFile;
  std::call_once(theOnce, [] { theLibrary = kalo_oiio_lazy_open(kLibraryFile, theError); });
  std::string error = theError;
  void* s = kalo_oiio_lazy_resolve(theLibrary, kLibraryFile, symbol, error);
  if (!s) {
    // Said on standard error too: the caller may be deep in a shader's set-up.
    std::fprintf(stderr, "Kalo OSL: %s\n", error.c_str());
    throw std::runtime_error(error);
  }
  return s;
}

OIIO_NAMESPACE_BEGIN

namespace {
void* entry(const char* symbol) { return kalo_oiio_lazy_entry(symbol); }
}  // namespace

const char* ustring::make_unique(string_view s) {
  using Fn = const char* (*)(string_view);
  static const Fn f = reinterpret_cast<Fn>(entry(kalo_oiio_lazy::kMakeUnique));
  return f(s);
}

std::string ustring::empty_std_string;

const char* TypeDesc::c_str() const {
  using Fn = const char* (*)(const TypeDesc*);
  static const Fn f = reinterpret_cast<Fn>(entry(kalo_oiio_lazy::kTypeDescCStr));
  return f(this);
}

// The handler's one out-of-line virtual: its table and type go with it.
void ErrorHandler::operator()(int errcode, const std::string& msg) {
  using Fn = void (*)(ErrorHandler*, int, const std::string&);
  static const Fn f = reinterpret_cast<Fn>(entry(kalo_oiio_lazy::kErrorHandlerCall));
  f(this, errcode, msg);
}

const TypeDesc TypeDesc::TypeFloat = OIIO::TypeFloat;
const TypeDesc TypeDesc::TypeColor = OIIO::TypeColor;
const TypeDesc TypeDesc::TypeString = OIIO::TypeString;
const TypeDesc TypeDesc::TypeInt = OIIO::TypeInt;
const TypeDesc TypeDesc::TypePoint = OIIO::TypePoint;
const TypeDesc TypeDesc::TypeVector = OIIO::TypeVector;
const TypeDesc TypeDesc::TypeNormal = OIIO::TypeNormal;
const TypeDesc TypeDesc::TypeMatrix = OIIO::TypeMatrix;

OIIO_NAMESPACE_END
