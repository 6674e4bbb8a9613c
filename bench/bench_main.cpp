// Benchmark cases live in one file per effect beside this one; the real-time
// factor is reported as a counter: audio seconds processed per wall second.
