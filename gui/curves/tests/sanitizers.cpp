// The toolkit's own allocations and threads, told to the checkers as for
// the wx backend's tests (one list for both).
#include "../../wx/tests/sanitizers.cpp"  // NOLINT(bugprone-suspicious-include)
