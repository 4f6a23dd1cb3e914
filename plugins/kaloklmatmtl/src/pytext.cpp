#include "pytext.h"

#include "widetext.h"

namespace KaloKLmat {

namespace {

bool fromStr(PyObject* s, std::u16string& out) {
  // Lone surrogates travel as they are, as in UTF-16 strings.
  PyObject* bytes = PyUnicode_AsEncodedString(s, "utf-16-le", "surrogatepass");
  if (!bytes) return false;
  const char* data = PyBytes_AS_STRING(bytes);
  const Py_ssize_t n = PyBytes_GET_SIZE(bytes) / 2;
  out.resize(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; i++)
    out[static_cast<std::size_t>(i)] = static_cast<char16_t>(static_cast<unsigned char>(data[2 * i]) |
                                                             static_cast<unsigned char>(data[2 * i + 1]) << 8);
  Py_DECREF(bytes);
  return true;
}

}  // namespace

bool pyToWide(PyObject* object, std::u16string& out) {
  out.clear();
  if (!object || object == Py_None) return true;
  if (PyUnicode_Check(object)) return fromStr(object, out);
  if (PyBytes_Check(object)) {
    out = toUtf16(std::string(PyBytes_AS_STRING(object), static_cast<std::size_t>(PyBytes_GET_SIZE(object))).c_str());
    return true;
  }
  PyObject* s = PyObject_Str(object);
  if (!s) return false;
  const bool ok = fromStr(s, out);
  Py_DECREF(s);
  return ok;
}

PyObject* wideToPy(const std::u16string& text) {
  const std::string utf8 = toUtf8(text.c_str());
  return PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), "replace");
}

}  // namespace KaloKLmat
