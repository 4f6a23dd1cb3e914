// The query reader: a compiled shader's declaration from its object text.
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "OSL/oslcomp.h"
#include "OSL/oslquery.h"
#include "shadermaster.h"

namespace OSL_Kalo {

namespace {

// Copies all three value lists whatever the type is. Output, default, array and struct flags are
// left to loadText, since metadata passes through here too.
OSLQuery::Parameter fromValue(const std::string& name, const detail::TypeSpec& t, const detail::Value& v) {
  OSLQuery::Parameter p;
  p.name = ustring(name);
  p.type = t.td;
  p.isclosure = t.closure;
  p.idefault = v.i;
  p.fdefault = v.f;
  for (const auto& s : v.s) p.sdefault.push_back(ustring(s));
  return p;
}

}  // namespace

bool OSLQuery::load(const std::string& osotext) {
  try {
    return loadText(osotext);
  } catch (...) {
    // An exception can strike midway through filling the lists, so both are emptied rather than
    // left holding part of a declaration.
    m_params.clear();
    m_meta.clear();
    m_error = "out of memory reading the object text";
    return false;
  }
}

bool OSLQuery::loadText(const std::string& osotext) {
  // Cleared before parsing, so text that fails to read leaves no parameters of an earlier shader
  // behind; shader type and name are replaced only on success.
  m_params.clear();
  m_meta.clear();
  detail::ShaderMaster m;
  std::string why;
  if (!detail::readObjectText(osotext, m, why)) {
    m_error = why;
    return false;
  }
  m_shadertype = m.shadertype;
  m_shadername = m.name;
  for (const auto& md : m.meta) m_meta.push_back(fromValue(md.name, md.type, md.value));
  for (const auto& s : m.symbols) {
    if (s.kind != detail::SymKind::Param && s.kind != detail::SymKind::OutputParam) continue;
    Parameter p = fromValue(s.name, s.type, s.value);
    p.isoutput = s.kind == detail::SymKind::OutputParam;
    // A default computed by ops (initBegin of 0 or more) has no value known without running the
    // shader, so it is not reported as valid.
    p.validdefault = s.hasDefault && s.initBegin < 0;
    p.varlenarray = s.varlen;
    // Only the reported type loses its length: a "[]" parameter with three default floats gives
    // arraylen -1 and still three values in fdefault.
    if (s.varlen) p.type.arraylen = -1;
    p.isstruct = s.type.isStruct();
    if (p.isstruct) {
      p.structname = ustring(s.type.structname);
      for (const auto& f : s.fields) p.fields.push_back(ustring(f));
    }
    for (const auto& md : s.meta) p.metadata.push_back(fromValue(md.name, md.type, md.value));
    m_params.push_back(std::move(p));
  }
  return true;
}

bool OSLQuery::open(const std::string& shadername, const std::string& searchpath) {
  try {
    return openFile(shadername, searchpath);
  } catch (...) {
    m_error = "File \"" + shadername + "\" could not be read: out of memory";
    return false;
  }
}

bool OSLQuery::openFile(const std::string& shadername, const std::string& searchpath) {
  (void)searchpath;
  std::string path = shadername;
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  // A dot counts as an extension only after the last slash: "a.b/c" becomes "a.b/c.oso", while
  // "a/c.oso" stays as it is.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) path += ".oso";
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    m_error = "File \"" + path + "\" could not be found";
    return false;
  }
  // Checked from the file's size, before any of it is read into memory.
  if (static_cast<std::size_t>(st.st_size) > kMaxShaderTextBytes) {
    m_error = "File \"" + path + "\" is too large";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  // Inserting a stream buffer sets flags on ss, not on in, so this catches a failed open; an empty
  // file goes on to load as empty text.
  if (!in && !in.eof()) {
    m_error = "File \"" + path + "\" could not be read";
    return false;
  }
  return load(ss.str());
}

// The pointer refers into m_params, so the next load or successful open invalidates it.
const OSLQuery::Parameter* OSLQuery::getparam(const std::string& name) const {
  for (const auto& p : m_params)
    if (p.name == name) return &p;
  return nullptr;
}

// The message stays until cleared here or replaced by a later failure.
std::string OSLQuery::error(bool clear_error) {
  std::string e = m_error;
  if (clear_error) m_error.clear();
  return e;
}

}  // namespace OSL_Kalo
