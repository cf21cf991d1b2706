// Defaults of the sanitizer runtimes, linked into every program of a sanitizer
// build: a report of any kind ends the program with a failure, leaks are checked at
// exit, and known leaks of third-party libraries (never of this project's code) are
// suppressed by the file named at build time.

extern "C" {

const char* __asan_default_options() {
    return "detect_leaks=1:halt_on_error=1:abort_on_error=0:exitcode=23"
           ":detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1"
           ":strict_string_checks=1:detect_invalid_pointer_pairs=0";
}

const char* __ubsan_default_options() {
    return "halt_on_error=1:print_stacktrace=1:report_error_type=1";
}

const char* __lsan_default_options() {
    return "suppressions=" TREVIK4_LSAN_SUPPRESSIONS ":print_suppressions=0";
}

} // extern "C"
