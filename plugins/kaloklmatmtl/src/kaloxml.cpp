#include "kaloxml.h"

#include <memory>
#include <new>

#include "pytext.h"
#include "qtxml/qdom.h"
#include "qtxml/qxmlstream.h"
#include "widetext.h"

namespace KaloKLmat {

namespace {

using qtxml::QDomDocument;
using qtxml::QDomNode;
using qtxml::QFile;
using qtxml::QXmlStreamReader;

struct NodeObject {
  PyObject_HEAD QDomNode node;
};

struct DocumentObject {
  PyObject_HEAD QDomDocument document;
};

struct ReaderObject {
  PyObject_HEAD QXmlStreamReader* reader;
  QFile* file;
};

// The types of the module last made; one interpreter at a time holds it.
PyTypeObject* nodeType = nullptr;

PyObject* newNode(const QDomNode& node) {
  PyObject* o = nodeType ? nodeType->tp_alloc(nodeType, 0) : nullptr;
  if (!o) return PyErr_NoMemory();
  new (&reinterpret_cast<NodeObject*>(o)->node) QDomNode(node);
  return o;
}

bool nodeArg(PyObject* o, QDomNode& out) {
  if (!nodeType || !PyObject_TypeCheck(o, nodeType)) {
    PyErr_SetString(PyExc_TypeError, "argument must be a KaloXML.QDomNode");
    return false;
  }
  out = reinterpret_cast<NodeObject*>(o)->node;
  return true;
}

PyObject* nodeList(const std::vector<QDomNode>& nodes) {
  PyObject* list = PyList_New(0);
  if (!list) return nullptr;
  for (const QDomNode& n : nodes) {
    PyObject* o = newNode(n);
    if (!o || PyList_Append(list, o) != 0) {
      Py_XDECREF(o);
      Py_DECREF(list);
      return nullptr;
    }
    Py_DECREF(o);
  }
  return list;
}

// One optional or required text argument.
bool textArgs(PyObject* args, const char* format, std::u16string* a, std::u16string* b = nullptr,
              std::u16string* c = nullptr) {
  PyObject *x = nullptr, *y = nullptr, *z = nullptr;
  if (!PyArg_ParseTuple(args, format, &x, &y, &z)) return false;
  return pyToWide(x, *a) && (!b || pyToWide(y, *b)) && (!c || pyToWide(z, *c));
}

PyObject* boolResult(bool v) { return PyBool_FromLong(v ? 1 : 0); }

// --- QDomNode --------------------------------------------------------------

QDomNode& self(PyObject* o) { return reinterpret_cast<NodeObject*>(o)->node; }

PyObject* nodeNew(PyTypeObject* type, PyObject*, PyObject*) {
  PyObject* o = type->tp_alloc(type, 0);
  if (!o) return PyErr_NoMemory();
  new (&reinterpret_cast<NodeObject*>(o)->node) QDomNode();
  return o;
}

void nodeFree(PyObject* o) {
  PyTypeObject* type = Py_TYPE(o);
  self(o).~QDomNode();
  type->tp_free(o);
  Py_DECREF(type);
}

PyObject* nodeGetAttribute(PyObject* o, PyObject* args) {
  std::u16string name;
  if (!textArgs(args, "O", &name)) return nullptr;
  const QDomNode& n = self(o);
  if (n.isElement() && n.hasAttributes() && n.hasAttribute(name)) return wideToPy(n.attribute(name));
  Py_RETURN_NONE;
}

PyObject* nodeFirstChildElement(PyObject* o, PyObject* args) {
  std::u16string tag;
  if (!textArgs(args, "|O", &tag)) return nullptr;
  return newNode(self(o).firstChildElement(tag));
}

PyObject* nodeRemoveChild(PyObject* o, PyObject* args) {
  PyObject* c;
  QDomNode child;
  if (!PyArg_ParseTuple(args, "O", &c) || !nodeArg(c, child)) return nullptr;
  self(o).removeChild(child);
  Py_RETURN_NONE;
}

PyObject* nodeReplaceChild(PyObject* o, PyObject* args) {
  PyObject *a, *b;
  QDomNode fresh, old;
  if (!PyArg_ParseTuple(args, "OO", &a, &b) || !nodeArg(a, fresh) || !nodeArg(b, old)) return nullptr;
  self(o).replaceChild(fresh, old);
  Py_RETURN_NONE;
}

PyObject* nodeAppendChild(PyObject* o, PyObject* args) {
  PyObject* c;
  QDomNode child;
  if (!PyArg_ParseTuple(args, "O", &c) || !nodeArg(c, child)) return nullptr;
  self(o).appendChild(child);
  Py_RETURN_NONE;
}

PyObject* nodeInsertBefore(PyObject* o, PyObject* args) {
  PyObject *a, *b;
  QDomNode fresh, ref;
  if (!PyArg_ParseTuple(args, "OO", &a, &b) || !nodeArg(a, fresh) || !nodeArg(b, ref)) return nullptr;
  self(o).insertBefore(fresh, ref);
  Py_RETURN_NONE;
}

PyObject* nodeElementsByTagName(PyObject* o, PyObject* args) {
  std::u16string tag;
  if (!textArgs(args, "O", &tag)) return nullptr;
  if (!self(o).isElement()) Py_RETURN_NONE;
  return nodeList(self(o).elementsByTagName(tag));
}

PyObject* nodeFirstChild(PyObject* o, PyObject*) { return newNode(self(o).firstChild()); }
PyObject* nodeValue(PyObject* o, PyObject*) { return wideToPy(self(o).nodeValue()); }
PyObject* nodeIsNull(PyObject* o, PyObject*) { return boolResult(self(o).isNull()); }
PyObject* nodeToString(PyObject* o, PyObject*) { return wideToPy(self(o).toString(0)); }
PyObject* nodeHasChildNodes(PyObject* o, PyObject*) { return boolResult(self(o).hasChildNodes()); }
PyObject* nodeChildNodes(PyObject* o, PyObject*) { return nodeList(self(o).childNodes()); }
PyObject* nodeIsText(PyObject* o, PyObject*) { return boolResult(self(o).isText()); }
PyObject* nodeName(PyObject* o, PyObject*) { return wideToPy(self(o).nodeName()); }

PyObject* nodeCloneNode(PyObject* o, PyObject* args) {
  PyObject* flag = nullptr;
  if (!PyArg_ParseTuple(args, "|O", &flag)) return nullptr;
  // Only the object False asks for a shallow copy.
  return newNode(self(o).cloneNode(flag != Py_False));
}

PyObject* nodeSetAttributeNS(PyObject* o, PyObject* args) {
  std::u16string ns, name, value;
  if (!textArgs(args, "OOO", &ns, &name, &value)) return nullptr;
  QDomNode& n = self(o);
  if (!n.isElement()) {
    PyErr_SetString(PyExc_TypeError, "setAttributeNS needs an element");
    return nullptr;
  }
  if (!ns.empty())
    n.setAttributeNS(ns, name, value);
  else
    n.setAttribute(name, value);
  Py_RETURN_NONE;
}

PyObject* nodeGetAttributeNS(PyObject* o, PyObject* args) {
  std::u16string ns, name;
  if (!textArgs(args, "OO", &ns, &name)) return nullptr;
  const QDomNode& n = self(o);
  if (!n.isElement() || !n.hasAttribute(name)) Py_RETURN_NONE;
  return wideToPy(!ns.empty() ? n.attributeNS(ns, name, std::u16string()) : n.attribute(name, std::u16string()));
}

PyMethodDef nodeMethods[] = {
    {"getAttribute", nodeGetAttribute, METH_VARARGS, "Returns value of attribute if it exists, None otherwise"},
    {"firstChildElement", nodeFirstChildElement, METH_VARARGS,
     "If nothing is passed it returns the first child element, otherwise it returns first child element that matches "
     "tag name"},
    {"removeChild", nodeRemoveChild, METH_VARARGS, "Removes the child from this node"},
    {"replaceChild", nodeReplaceChild, METH_VARARGS,
     "The first argument is the new child the second argument is the child to replace"},
    {"appendChild", nodeAppendChild, METH_VARARGS, "Appends node as a child to this node"},
    {"insertBefore", nodeInsertBefore, METH_VARARGS,
     "First argument is the new child, second argument is the node to insert before"},
    {"elementsByTagName", nodeElementsByTagName, METH_VARARGS, "Finds children that match tag name"},
    {"firstChild", nodeFirstChild, METH_NOARGS, "Returns the first child of this node"},
    {"nodeValue", nodeValue, METH_NOARGS, "Returns the value of this node"},
    {"isNull", nodeIsNull, METH_NOARGS, "Returns whether this node is null or not"},
    {"toString", nodeToString, METH_NOARGS, "Writes this node to a string"},
    {"hasChildNodes", nodeHasChildNodes, METH_NOARGS, "Tells us if this node has children"},
    {"childNodes", nodeChildNodes, METH_NOARGS, "Returns the children of this node"},
    {"isText", nodeIsText, METH_NOARGS, "Tells us if this is a text node"},
    {"cloneNode", nodeCloneNode, METH_VARARGS,
     "Copies a node. Optional bool parameter, True to do deep clone ( default behavior ) or False to do shallow clone"},
    {"setAttributeNS", nodeSetAttributeNS, METH_VARARGS, "Set an attribute"},
    {"nodeName", nodeName, METH_NOARGS, "Name of the node"},
    {"getAttributeNS", nodeGetAttributeNS, METH_VARARGS, "Set an attribute"},
    {nullptr, nullptr, 0, nullptr}};

PyType_Slot nodeSlots[] = {{Py_tp_new, reinterpret_cast<void*>(nodeNew)},
                           {Py_tp_dealloc, reinterpret_cast<void*>(nodeFree)},
                           {Py_tp_methods, nodeMethods},
                           {0, nullptr}};
PyType_Spec nodeTypeSlots = {"KaloXML.QDomNode", sizeof(NodeObject), 0, Py_TPFLAGS_DEFAULT, nodeSlots};

// --- QDomDocument ----------------------------------------------------------

QDomDocument& doc(PyObject* o) { return reinterpret_cast<DocumentObject*>(o)->document; }

PyObject* docNew(PyTypeObject* type, PyObject* args, PyObject*) {
  std::u16string text;
  if (!textArgs(args, "|O", &text)) return nullptr;
  PyObject* o = type->tp_alloc(type, 0);
  if (!o) return PyErr_NoMemory();
  new (&reinterpret_cast<DocumentObject*>(o)->document) QDomDocument();
  if (!text.empty()) doc(o).setContent(text);
  return o;
}

void docFree(PyObject* o) {
  PyTypeObject* type = Py_TYPE(o);
  doc(o).~QDomDocument();
  type->tp_free(o);
  Py_DECREF(type);
}

PyObject* docSetContent(PyObject* o, PyObject* args) {
  std::u16string text;
  if (!textArgs(args, "|O", &text)) return nullptr;
  doc(o).setContent(text);
  Py_RETURN_NONE;
}

PyObject* docDocumentElement(PyObject* o, PyObject*) { return newNode(doc(o).documentElement()); }

PyObject* docElementsByTagName(PyObject* o, PyObject* args) {
  std::u16string tag;
  if (!textArgs(args, "O", &tag)) return nullptr;
  return nodeList(doc(o).elementsByTagName(tag));
}

PyObject* docFirstChildElement(PyObject* o, PyObject* args) {
  std::u16string tag;
  if (!textArgs(args, "|O", &tag)) return nullptr;
  return newNode(doc(o).firstChildElement(tag));
}

PyObject* docToString(PyObject* o, PyObject*) { return wideToPy(doc(o).toString(1)); }

PyObject* docCreateElementNS(PyObject* o, PyObject* args) {
  std::u16string ns, name;
  if (!textArgs(args, "OO", &ns, &name)) return nullptr;
  return newNode(!ns.empty() ? doc(o).createElementNS(ns, name) : doc(o).createElement(name));
}

PyObject* docCreateTextNode(PyObject* o, PyObject* args) {
  std::u16string text;
  if (!textArgs(args, "O", &text)) return nullptr;
  return newNode(doc(o).createTextNode(text));
}

PyObject* docAppendChild(PyObject* o, PyObject* args) {
  PyObject* c;
  QDomNode child;
  if (!PyArg_ParseTuple(args, "O", &c) || !nodeArg(c, child)) return nullptr;
  doc(o).appendChild(child);
  Py_RETURN_NONE;
}

PyMethodDef docMethods[] = {
    {"setContent", docSetContent, METH_VARARGS, "Initialize a QDomDocument from the contents of a string"},
    {"documentElement", docDocumentElement, METH_NOARGS, "Grabs the root node of this document"},
    {"elementsByTagName", docElementsByTagName, METH_VARARGS, "Finds children that match tag name"},
    {"firstChildElement", docFirstChildElement, METH_VARARGS,
     "If nothing is passed it returns the first child element, otherwise it returns first child element that matches "
     "tag name"},
    {"toString", docToString, METH_NOARGS, "Writes this document to a string"},
    {"createElementNS", docCreateElementNS, METH_VARARGS, "Create an element"},
    {"createTextNode", docCreateTextNode, METH_VARARGS, "Create a text node"},
    {"appendChild", docAppendChild, METH_VARARGS, "Appends a node to the document"},
    {nullptr, nullptr, 0, nullptr}};

PyType_Slot docSlots[] = {{Py_tp_new, reinterpret_cast<void*>(docNew)},
                          {Py_tp_dealloc, reinterpret_cast<void*>(docFree)},
                          {Py_tp_methods, docMethods},
                          {0, nullptr}};
PyType_Spec docTypeSlots = {"KaloXML.QDomDocument", sizeof(DocumentObject), 0, Py_TPFLAGS_DEFAULT, docSlots};

// --- QXmlStreamReader ------------------------------------------------------

QXmlStreamReader& reader(PyObject* o) { return *reinterpret_cast<ReaderObject*>(o)->reader; }

PyObject* readerNew(PyTypeObject* type, PyObject* args, PyObject*) {
  std::u16string name;
  if (!textArgs(args, "|O", &name)) return nullptr;
  std::unique_ptr<QFile> file;
  if (!name.empty()) {
    file.reset(new QFile(toUtf8(name.c_str())));
    if (!file->exists() || !file->open()) {
      PyErr_SetString(PyExc_IOError, "the file cannot be read");
      return nullptr;
    }
  }
  PyObject* o = type->tp_alloc(type, 0);
  if (!o) return PyErr_NoMemory();
  auto* r = reinterpret_cast<ReaderObject*>(o);
  r->reader = new (std::nothrow) QXmlStreamReader();
  if (!r->reader) {
    Py_DECREF(o);
    return PyErr_NoMemory();
  }
  r->file = file.release();
  if (r->file) r->reader->setDevice(r->file);
  return o;
}

void readerFree(PyObject* o) {
  PyTypeObject* type = Py_TYPE(o);
  auto* r = reinterpret_cast<ReaderObject*>(o);
  delete r->file;
  delete r->reader;
  type->tp_free(o);
  Py_DECREF(type);
}

PyObject* readerReadNext(PyObject* o, PyObject*) {
  reader(o).readNext();
  Py_RETURN_NONE;
}
PyObject* readerTokenType(PyObject* o, PyObject*) { return PyLong_FromLong(reader(o).tokenType()); }
PyObject* readerQualifiedName(PyObject* o, PyObject*) { return wideToPy(reader(o).qualifiedName()); }
PyObject* readerReadElementText(PyObject* o, PyObject*) { return wideToPy(reader(o).readElementText()); }
PyObject* readerAtEnd(PyObject* o, PyObject*) { return boolResult(reader(o).atEnd()); }
PyObject* readerText(PyObject* o, PyObject*) { return wideToPy(reader(o).text()); }

PyObject* readerAddData(PyObject* o, PyObject* args) {
  std::u16string text;
  if (!textArgs(args, "O", &text)) return nullptr;
  reader(o).addData(text);
  Py_RETURN_NONE;
}

PyObject* readerGetAttributes(PyObject* o, PyObject*) {
  PyObject* d = PyDict_New();
  if (!d) return nullptr;
  for (const auto& [name, value] : reader(o).attributes()) {
    PyObject* k = wideToPy(name);
    PyObject* v = wideToPy(value);
    const bool ok = k && v && PyDict_SetItem(d, k, v) == 0;
    Py_XDECREF(k);
    Py_XDECREF(v);
    if (!ok) {
      Py_DECREF(d);
      return nullptr;
    }
  }
  return d;
}

PyMethodDef readerMethods[] = {
    {"readNext", readerReadNext, METH_NOARGS, "Read next chunk"},
    {"tokenType", readerTokenType, METH_NOARGS, "Type of current token"},
    {"qualifiedName", readerQualifiedName, METH_NOARGS, "Qualified name if we are on startElement/ endElement"},
    {"readElementText", readerReadElementText, METH_NOARGS, "Text of current chunk"},
    {"addData", readerAddData, METH_VARARGS, "Add text to the reader"},
    {"atEnd", readerAtEnd, METH_NOARGS, "Whether we have reached the end of our stream"},
    {"text", readerText, METH_NOARGS, "text"},
    {"getAttributes", readerGetAttributes, METH_NOARGS, "Returns dictionary of attributes at this point in parsing"},
    {nullptr, nullptr, 0, nullptr}};

PyType_Slot readerSlots[] = {{Py_tp_new, reinterpret_cast<void*>(readerNew)},
                             {Py_tp_dealloc, reinterpret_cast<void*>(readerFree)},
                             {Py_tp_methods, readerMethods},
                             {0, nullptr}};
PyType_Spec readerTypeSlots = {"KaloXML.QXmlStreamReader", sizeof(ReaderObject), 0, Py_TPFLAGS_DEFAULT, readerSlots};

PyType_Slot tokenSlots[] = {{0, nullptr}};
PyType_Spec tokenTypeSlots = {"KaloXML.TokenType", sizeof(PyObject), 0, Py_TPFLAGS_DEFAULT, tokenSlots};

PyModuleDef moduleDef = {PyModuleDef_HEAD_INIT, "KaloXML", nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr};

bool addType(PyObject* module, const char* name, PyType_Spec& typeSlots, PyTypeObject** keep = nullptr) {
  PyObject* type = PyType_FromSpec(&typeSlots);
  if (!type) return false;
  if (keep) {
    Py_XDECREF(reinterpret_cast<PyObject*>(*keep));
    Py_INCREF(type);
    *keep = reinterpret_cast<PyTypeObject*>(type);
  }
  if (PyModule_AddObject(module, name, type) != 0) {
    Py_DECREF(type);
    return false;
  }
  return true;
}

}  // namespace

PyObject* createKaloXmlModule() {
  PyObject* module = PyModule_Create(&moduleDef);
  if (!module) return nullptr;
  releaseKaloXmlModule();
  bool ok = addType(module, "QDomNode", nodeTypeSlots, &nodeType) && addType(module, "QDomDocument", docTypeSlots) &&
            addType(module, "QXmlStreamReader", readerTypeSlots) && addType(module, "TokenType", tokenTypeSlots);
  if (ok) {
    PyObject* tokens = PyObject_GetAttrString(module, "TokenType");
    const std::pair<const char*, int> kinds[] = {{"NoToken", 0},
                                                 {"Invalid", 1},
                                                 {"StartDocument", 2},
                                                 {"EndDocument", 3},
                                                 {"StartElement", 4},
                                                 {"EndElement", 5},
                                                 {"Characters", 6},
                                                 {"Comment", 7},
                                                 {"DTD", 8},
                                                 {"EntityReference", 9},
                                                 {"ProcessingInstruction", 10}};
    for (const auto& [name, value] : kinds) {
      PyObject* v = PyLong_FromLong(value);
      ok = ok && tokens && v && PyObject_SetAttrString(tokens, name, v) == 0;
      Py_XDECREF(v);
    }
    Py_XDECREF(tokens);
  }
  if (!ok) {
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}

void releaseKaloXmlModule() { Py_CLEAR(nodeType); }

}  // namespace KaloKLmat
