#pragma once
// The loading side of libkalo_oiio_util_lazy.so (lazyutil.cpp): the real
// library's file, the symbols forwarded to it, and the loader's calls,
// unmangled so that a test that loads the forwarder as the host does (not
// linked) finds them.
#include <string>

namespace kalo_oiio_lazy {

#ifdef KALO_OIIO_LAZY_LIBRARY
// (A test builds a forwarder whose library is missing.)
inline constexpr const char* kLibraryFile = KALO_OIIO_LAZY_LIBRARY;
#else
inline constexpr const char* kLibraryFile = "libOpenImageIO_Util.so.2.4";
#endif
inline constexpr const char* kMakeUnique =
    "_ZN16OpenImageIO_v2_47ustring11make_uniqueENS_17basic_string_viewIcSt11char_traitsIcEEE";
inline constexpr const char* kTypeDescCStr = "_ZNK16OpenImageIO_v2_48TypeDesc5c_strEv";
inline constexpr const char* kErrorHandlerCall =
    "_ZN16OpenImageIO_v2_412ErrorHandlerclEiRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE";

}  // namespace kalo_oiio_lazy

extern "C" {
// The library `file` loaded (null, with `error` naming it and why, when it
// cannot be).
void* kalo_oiio_lazy_open(const char* file, std::string& error);
// `symbol` of a loaded library (null, with `error` naming both, when it is
// not there; null and `error` untouched when library is null).
void* kalo_oiio_lazy_resolve(void* library, const char* file, const char* symbol, std::string& error);
// `symbol` of the real library, loaded on the first call; throws
// std::runtime_error (and says so on standard error) when either fails.
void* kalo_oiio_lazy_entry(const char* symbol);
}
