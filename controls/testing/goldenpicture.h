#pragma once
// Pictures of the controls against golden PNGs in the controls' tests/golden.
// A missing golden picture is written (look at it, then commit it); a
// picture that differs is written beside the test's temporary files.
#include <string>
#include <vector>

#include "win32/types.h"

namespace goldentest {

// The picture `now` of width x height against the golden picture `name`.
void expectGolden(const std::vector<COLORREF>& now, int width, int height, const std::string& name);

}  // namespace goldentest
