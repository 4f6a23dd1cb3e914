/*
 * The three menu commands build an argument vector and hand it to the current launcher, which
 * looks the program up and spawns it. Their result tells whether the program started, not how it
 * ended.
 */
#include "glsltweakui/shellcommands.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "kutils/process.h"

namespace KaloTweaks {

namespace {

ShellLauncher& defaultLauncher() {
  static ShellLauncher l;
  return l;
}
ShellLauncher* current = nullptr;

// Answers the path to execute, or an empty string when nothing executable is found.
std::string onPath(const std::string& program) {
  if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0 ? program : std::string();
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  // The <= lets a trailing colon count as a last, empty entry. An empty entry means the current
  // folder: "/bin:" tries /bin/x, then ./x.
  while (start <= dirs.size()) {
    const std::size_t end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::string();
}

}  // namespace

bool ShellLauncher::launch(const std::string& program, const std::vector<std::string>& argv) {
  const std::string exe = onPath(program);
  if (exe.empty() || argv.empty()) return false;
  KUtils::Table<KUtils::CharString> args(10);
  for (const std::string& a : argv) args.append(KUtils::CharString(a.c_str()));
  // The resolved path is what runs, while argv[0] keeps the name as the caller gave it.
  return KUtils::spawnProcess(exe.c_str(), args, 0, nullptr) == 0;
}

ShellLauncher& shellLauncher() { return current ? *current : defaultLauncher(); }

// The launcher is not owned here, so the caller keeps it alive while it is set. A null answer
// means the default was in use, and passing it back restores that.
ShellLauncher* setShellLauncher(ShellLauncher* l) {
  ShellLauncher* previous = current;
  current = l;
  return previous;
}

std::string asArgument(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  // "-a.glsl" becomes "./-a.glsl"; an absolute path starts with '/' and needs no prefix.
  return "./" + path;
}

bool showInExplorer(const std::string& path) {
  if (path.empty()) return false;
  const std::string parent = std::filesystem::path(path).parent_path().string();
  return shellLauncher().launch("xdg-open", {"xdg-open", asArgument(parent.empty() ? std::string(".") : parent)});
}

bool openInEditor(const std::string& path) {
  if (path.empty()) return false;
  const char* editor = std::getenv("VISUAL");
  if (!editor || !*editor) editor = std::getenv("EDITOR");
  if (!editor || !*editor) return false;
  // A value such as "vim -g" is looked up whole, blank included, and normally not found; the false
  // answer lets the shader menu fall back to the chooser.
  return shellLauncher().launch(editor, {editor, asArgument(path)});
}

bool openWithDialog(const std::string& path) {
  if (path.empty()) return false;
  return shellLauncher().launch("mimeopen", {"mimeopen", "--ask", asArgument(path)});
}

}  // namespace KaloTweaks
