// What the leak checker is told of the toolkit's own allocations: GTK, GLib
// and the libraries under them keep caches and type tables for the life of
// the process by design (the toolkit is started once and never cleaned up
// here, as in a host that loads the layer).
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
  return "leak:libgtk-3.so\n"
         "leak:libgdk-3.so\n"
         "leak:libglib-2.0.so\n"
         "leak:libgobject-2.0.so\n"
         "leak:libgio-2.0.so\n"
         "leak:libfontconfig.so\n"
         "leak:libpango\n"
         "leak:libcairo.so\n"
         "leak:libharfbuzz.so\n"
         "leak:libX11.so\n"
         "leak:libatk\n"
         "leak:libepoxy.so\n"
         "leak:libwx_baseu\n"
         "leak:libwx_gtk3u\n";
}

// GLib, GIO and fontconfig run threads of their own (the GIO worker, the
// font cache) and synchronise them in code the thread checker does not
// see: what it reports inside them is theirs. The layer's own cross-thread
// work (the call objects, the status word, the pending calls) is checked
// as everywhere.
extern "C" __attribute__((visibility("default"), used)) const char* __tsan_default_suppressions() {
  return "race:libglib-2.0.so\n"
         "race:libgio-2.0.so\n"
         "race:libgobject-2.0.so\n"
         "race:libfontconfig.so\n"
         "race:libgtk-3.so\n"
         "race:libgdk-3.so\n"
         "race:libpango\n"
         "race:libcairo.so\n"
         "race:libdbus\n";
}
