// A deliverable's scene case: the rules give it the modules its scenes load.
