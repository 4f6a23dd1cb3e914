#pragma once
// The module KaloXML the material editor reads and builds XML with: the
// node, document and pull-reader types over the toolkit's XML and the
// reader's token kinds.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace KaloKLmat {

// A new module object (not yet in sys.modules), or null with the
// interpreter's error set. The interpreter lock is held.
PyObject* createKaloXmlModule();
// Lets go of what the module's types keep; before the interpreter ends.
void releaseKaloXmlModule();

}  // namespace KaloKLmat
