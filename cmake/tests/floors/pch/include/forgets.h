// Uses std::vector without including <vector>.
#pragma once

inline int ruleForgetsFirst(const std::vector<int>& v) { return v.front(); }
