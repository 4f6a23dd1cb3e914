// The compiler's entry: options, preprocessing, parsing, code and the
// object text, kept in memory or written beside the source.
#include "OSL/oslcomp.h"
#include "ast.h"
#include "kutils/replacingfile.h"

namespace OSL_Kalo {

namespace {

// Turns one compile request into object text, from options through lexing, parsing and code
// generation to an optional file. Each compile first clears the text of the last one, so a refused
// request leaves nothing behind from an earlier shader. Errors inside the pipeline become one
// message to the request's handler and a false result, while the outermost catch covers a failure
// of that reporting itself. The text and its derived file name stay in the object for the readers
// until the next compile.
class CompilerImpl final : public OSLCompiler {
 public:
  bool compile(const CompileRequest& r) override {
    try {
      return compileGuarded(r);
    } catch (...) {
      // Even the options or the message could not be had (no memory): the
      // caller still hears of it, as no exception may leave the compiler.
      oso.clear();
      return false;
    }
  }

  // Called with a null buffer it only tells the size, so a caller can size the buffer first and
  // call again. No terminator is written. The answer is -1 when the request did not ask for the
  // text in memory.
  long output(char* buffer) const override {
    if (!inMemory) return -1;
    if (buffer) std::copy(oso.begin(), oso.end(), buffer);
    return static_cast<long>(oso.size());
  }

  const std::string& output_filename() const override { return outName; }

 private:
  bool refuse(const CompileRequest& r, const std::string& message) {
    oso.clear();
    if (r.errhandler) (*r.errhandler)(ErrorHandler::EH_ERROR, message);
    return false;
  }

  bool compileGuarded(const CompileRequest& r) {
    oso.clear();
    inMemory = r.keepInMemory != 0;
    outName = outputNameOf(r.sourceFile);
    detail::LexOptions lo;
    lo.stdoslPath = r.stdoslPath;
    bool warningsAreErrors = false;
    for (const auto& o : r.options) {
      if (o == "-Werror") warningsAreErrors = true;
      if (o.compare(0, 2, "-D") == 0 && o.size() > 2) {
        const std::string d = o.substr(2);
        const std::size_t eq = d.find('=');
        // "-DX=2" defines X as 2, "-DX=" as nothing and plain "-DX" as 1. A name given twice keeps
        // the last value.
        lo.defines[d.substr(0, eq)] = eq == std::string::npos ? "1" : d.substr(eq + 1);
      } else if (o.compare(0, 2, "-I") == 0 && o.size() > 2) {
        lo.includeDirs.push_back(o.substr(2));
      }
    }
    if (!r.stdoslPath.empty()) {
      const std::size_t slash = r.stdoslPath.find_last_of("/\\");
      // Added after the "-I" directories, so those come first in the list.
      if (slash != std::string::npos) lo.includeDirs.push_back(r.stdoslPath.substr(0, slash));
    }
    try {
      // Each warning told; asked to, a warning stops the compile as an
      // error would.
      auto told = [&](const std::vector<detail::CompileWarning>& warnings) {
        for (const auto& w : warnings) {
          const std::string where = (w.file.empty() ? r.sourceFile : w.file) + ":" + std::to_string(w.line);
          // The first warning ends the walk here, and the ones after it are not told.
          if (warningsAreErrors) return refuse(r, where + ": error: " + w.what + " (warnings are errors)");
          if (r.errhandler) (*r.errhandler)(ErrorHandler::EH_WARNING, where + ": warning: " + w.what);
        }
        return true;
      };
      std::vector<detail::CompileWarning> warnings;
      auto toks = detail::lexSource(r.sourceFile, r.sourceText.empty() ? nullptr : &r.sourceText, lo, &warnings);
      if (!told(warnings)) return false;
      detail::Program prog = detail::parseProgram(toks);
      // Emptied so that the warnings of the lexer, told already, are not told twice.
      warnings.clear();
      detail::ShaderMaster m = detail::generateCode(prog, &warnings);
      if (!told(warnings)) return false;
      oso = detail::writeObjectText(m);
    } catch (const detail::CompileError& e) {
      return refuse(r,
                    (e.file.empty() ? r.sourceFile : e.file) + ":" + std::to_string(e.line) + ": error: " + e.what());
    } catch (const std::bad_alloc&) {
      // This handler must stand before the one for std::exception, which is the base class of
      // std::bad_alloc.
      return refuse(r, r.sourceFile + ": error: out of memory compiling the shader");
    } catch (const std::exception& e) {
      return refuse(r, r.sourceFile + ": error: " + e.what());
    } catch (...) {
      return refuse(r, r.sourceFile + ": error: the shader could not be compiled");
    }
    if (r.writeFile && !writeOutput(r.errhandler)) return false;
    return true;
  }

  // Only a dot after the last slash starts an extension: "a\b.osl" gives "a/b.oso", while "v1.2/b"
  // keeps its directory and gives "v1.2/b.oso".
  static std::string outputNameOf(const std::string& src) {
    std::string p = src;
    for (char& c : p)
      if (c == '\\') c = '/';
    const std::size_t slash = p.find_last_of('/');
    const std::size_t dot = p.find_last_of('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) p.resize(dot);
    return p + ".oso";
  }

  bool writeOutput(ErrorHandler* eh) {
    const std::string why = KUtils::replaceFileContents(outName, oso.data(), oso.size());
    if (why.empty()) return true;
    if (eh) (*eh)(ErrorHandler::EH_ERROR, "Could not write \"" + outName + "\": " + why);
    return false;
  }

  std::string oso, outName;
  bool inMemory = true;
};

}  // namespace

// The caller owns the object and gives it back through destroy().
OSLCompiler* OSLCompiler::create() { return new CompilerImpl; }
void OSLCompiler::destroy(OSLCompiler* c) { delete c; }

}  // namespace OSL_Kalo
