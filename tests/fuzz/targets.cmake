# Fuzz targets, one line each: tk_fuzz_target(<name> SOURCES <files>).
#   tests/fuzz/<name>.cpp          defines LLVMFuzzerTestOneInput
#   tests/fixtures/<name>/corpus/  its seeds, and every input that ever failed once it is fixed
#   SOURCES                        the files the target needs beyond the core's Foundation values,
#                                  from the repository's root: scripts/fuzz compiles only these,
#                                  the normal test build links the core instead
# scripts/fuzz fuzzes every target for a bounded time; the normal test run replays every corpus.

tk_fuzz_target(typedstream SOURCES teskComposerCore/Format/TKTypedStream.cpp)
