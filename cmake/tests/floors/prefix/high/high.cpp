// Defines one function with external linkage that returns 0.
int kaloRuleCheck() { return 0; }
