// Reads a compiled shader's declaration: its kind, name and parameters with
// their types, defaults and metadata.
#pragma once

#include <string>
#include <vector>

#include "OSL/oslconfig.h"

namespace OSL_Kalo {

class OSLQuery {
 public:
  struct Parameter {
    ustring name;
    TypeDesc type;
    bool isoutput = false;
    bool validdefault = false;
    bool varlenarray = false;
    bool isstruct = false;
    bool isclosure = false;
    std::vector<int> idefault;
    std::vector<float> fdefault;
    std::vector<ustring> sdefault;
    std::vector<ustring> fields;  // of a struct
    ustring structname;
    std::vector<Parameter> metadata;
  };

  OSLQuery() = default;
  // Reads the object file name (".oso" added when it has no extension).
  bool open(const std::string& shadername, const std::string& searchpath = "");
  // Reads object text held in memory.
  bool load(const std::string& osotext);

  const std::string& shadertype() const { return m_shadertype; }
  const std::string& shadername() const { return m_shadername; }
  size_t nparams() const { return m_params.size(); }
  const Parameter* getparam(size_t i) const { return i < m_params.size() ? &m_params[i] : nullptr; }
  const Parameter* getparam(const std::string& name) const;
  const std::vector<Parameter>& metadata() const { return m_meta; }
  // The last error, cleared by the call (as the published reader does).
  std::string error(bool clear_error = true);

 private:
  // The bodies of open and load, which answer false instead of throwing.
  bool openFile(const std::string& shadername, const std::string& searchpath);
  bool loadText(const std::string& osotext);

  std::string m_shadertype, m_shadername, m_error;
  std::vector<Parameter> m_params;
  std::vector<Parameter> m_meta;
};

}  // namespace OSL_Kalo
