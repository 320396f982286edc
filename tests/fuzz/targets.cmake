# Fuzz targets, one line each: tk_fuzz_target(<name> SOURCES <files>).
#   tests/fuzz/<name>.cpp          defines LLVMFuzzerTestOneInput
#   tests/fixtures/<name>/corpus/  its seeds, and every input that ever failed once it is fixed
#   SOURCES                        the files the target needs beyond the core's Foundation values,
#                                  from the repository's root: scripts/fuzz compiles only these,
#                                  the normal test build links the core instead
#   LIBRARIES                      what the normal test build links beyond the core
#   REPLAY_ONLY                    a target only the normal test run replays: scripts/fuzz builds
#                                  just the sources it names with clang, and this target needs far
#                                  more (the Quartz Composer importer needs the whole core and the
#                                  application's definition records)
# scripts/fuzz fuzzes every target for a bounded time; the normal test run replays every corpus.

tk_fuzz_target(typedstream SOURCES teskComposerCore/Format/TKTypedStream.cpp)
tk_fuzz_target(expression SOURCES teskComposerCore/Patches/Numeric/TKExpressionLexer.cpp teskComposerCore/Patches/Numeric/TKExpressionParser.cpp teskComposerCore/Patches/Numeric/TKExpressionProgram.cpp teskComposerCore/Patches/Numeric/TKExpressionEvaluator.cpp teskComposerCore/Patches/Numeric/TKExpressionCache.cpp)
tk_fuzz_target(qcimport REPLAY_ONLY LIBRARIES teskComposerApp)
