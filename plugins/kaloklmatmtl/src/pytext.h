#pragma once
// Texts between the embedded interpreter and the host. Python to the host:
// None (or no object) is empty, str is taken as UTF-16, bytes are decoded as
// UTF-8, anything else goes through str() first. The host to Python: the
// text encoded as UTF-8, decoded into a str.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>

namespace KaloKLmat {

// False (with the interpreter's error set) when str() of the object fails.
bool pyToWide(PyObject* object, std::u16string& out);
PyObject* wideToPy(const std::u16string& text);

}  // namespace KaloKLmat
