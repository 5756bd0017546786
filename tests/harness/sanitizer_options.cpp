// The sanitizer runtime's defaults for the test binaries of a PBL_SANITIZE
// build; ASAN_OPTIONS given at run time still override them.
//
// intercept_tls_get_addr=0: clang 14's LeakSanitizer records every dynamic
// TLS block that __tls_get_addr hands out, to scan it at exit.  When a
// block starts 16 bytes past a page boundary it takes the 16 bytes before
// it for the block header of older glibc versions and reads the block's
// bounds from there.  glibc 2.36 allocates these blocks with malloc, so in
// a sanitizer build they come from the sanitizer's heap, whose chunk
// header lies there instead: the bounds are garbage and the leak check at
// exit dies scanning them ("Tracer caught signal 11").  A test that
// dlopens the store or the module touches their thread_local variables and
// so gets such blocks; whether one lands on that address depends only on
// the heap's layout.  Without the interception the blocks are ordinary
// chunks allocated by the dynamic linker, which LeakSanitizer counts as
// reachable and scans, so what they point to is still found and a leak is
// still reported.
extern "C" const char *__asan_default_options();

extern "C" __attribute__((visibility("default"), used)) const char *__asan_default_options() {
  return "intercept_tls_get_addr=0";
}
