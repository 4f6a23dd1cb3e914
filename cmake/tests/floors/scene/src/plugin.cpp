// A deliverable's code: nothing is built, the rules only read the tree.
