#pragma once
// What a file must be before the system loader may map it. The loader maps
// the file's segments and reads them on demand: a page past the end of a
// truncated file is a bus error in whatever touches it first, and opening a
// named pipe waits for a writer that never comes. So a library file is taken
// only when it is a regular file whose ELF header, program headers and the
// file part of every segment (and its section headers and sections, where
// it has them) lie inside it.
#include <string>

#include "win32/types.h"

namespace win32 {
// 0 when the file may be loaded; otherwise an errno value (ENOENT, EISDIR,
// ENOEXEC, ...) with why saying, in a few words, what is wrong with it.
KWIN_API int CheckLibraryFile(const char* path, std::string& why);
}  // namespace win32
