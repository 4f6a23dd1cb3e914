// The leak check of the headless host under AddressSanitizer. The host loads
// some forty plug-in modules, most of them with thread-local storage, so the
// system loader grows each thread's vector of thread-local blocks while they
// load; this toolchain's leak checker then walks a stale copy of that vector
// and crashes at exit. The host's check leaves thread-local storage out of its
// roots, and the blocks that only thread-local storage holds are not leaks: the
// system loader's own records of the modules it has open and the thread data
// of the GLib that a dependency brings in.
#if defined(__SANITIZE_ADDRESS__)
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_options() {
  return "use_tls=0:print_suppressions=0";
}
extern "C" __attribute__((visibility("default"))) const char* __lsan_default_suppressions() {
  return "leak:ld-linux-x86-64.so.2\nleak:libglib-2.0.so\n";
}
#endif
