#pragma once
// The controls of the host's include/exclude dialog
// (Interface::DoExclusionListDialog), for whoever plays the user.
constexpr int IDC_EXCL_SCENE = 1001;   // list box: the scene's nodes not in the list
constexpr int IDC_EXCL_LIST = 1002;    // list box: the list's nodes
constexpr int IDC_EXCL_ADD = 1003;     // ">>": the selected scene nodes join the list
constexpr int IDC_EXCL_REMOVE = 1004;  // "<<": the selected list nodes leave it
constexpr int IDC_EXCL_CLEAR = 1005;   // "Clear": every node leaves it
constexpr int IDC_EXCL_INCLUDE = 1006;
constexpr int IDC_EXCL_EXCLUDE = 1007;
constexpr int IDC_EXCL_ILLUM = 1008;
constexpr int IDC_EXCL_SHADOW = 1009;
constexpr int IDC_EXCL_BOTH = 1010;
