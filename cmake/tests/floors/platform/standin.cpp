// A stand-in's own source; nothing here is built.
