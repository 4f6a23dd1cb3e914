// The shader menu's shell commands: open the shader's folder, edit the
// shader, open it with a program the user picks. Each starts a program
// with an argument vector: a path is always one argument of its own and
// never part of a command line a shell would split.
#pragma once

#include <string>
#include <vector>

namespace KaloTweaks {

// Starts programs. The default finds the program on PATH (a name with a
// '/' is taken as it stands) and starts it without waiting; tests record.
class ShellLauncher {
 public:
  virtual ~ShellLauncher() = default;
  // argv[0] is the program's name; true when it started.
  virtual bool launch(const std::string& program, const std::vector<std::string>& argv);
};

// The launcher in use (never null); setShellLauncher(nullptr) restores the
// default. Answers the previous one.
ShellLauncher& shellLauncher();
ShellLauncher* setShellLauncher(ShellLauncher* launcher);

// A path made safe as an argument: a relative one is given a "./" so that
// it cannot read as an option.
std::string asArgument(const std::string& path);

// The folder holding the file, opened in the desktop's file manager
// (xdg-open on the folder).
bool showInExplorer(const std::string& path);
// The user's editor ($VISUAL, else $EDITOR, taken as one program name)
// with the file; false without one.
bool openInEditor(const std::string& path);
// The desktop's "open with" chooser for the file (mimeopen --ask).
bool openWithDialog(const std::string& path);

}  // namespace KaloTweaks
