#pragma once
// The include/exclude list dialog with which the user picks scene nodes:
// the nodes whose base object has the given super class are listed, the
// selection shows the nodes that end up included, and two radio buttons say
// whether the list names the nodes to include or to exclude.
#include "max/core/maxtypes.h"
#include "max/core/tab.h"
#include "win32/ui.h"

class INode;

// Control ids of the dialog.
constexpr int kIncludeRadioId = 1099, kExcludeRadioId = 1100, kNodeListId = 1223;
// At most this many selected entries are read back.
constexpr int kIncludeExcludeMaxSelection = 1000;

// 1 for OK (nodes and exclude take the choice), 0 for Cancel (both as they
// were); 2 without showing anything in quiet mode. Without a parent the
// host's main window owns the dialog. The title is UTF-8.
int showIncludeExcludeDialog(HWND parent, const char* title, SClass_ID nodeFilter, Tab<INode*>& nodes, bool& exclude);
