# Fuzz targets, one line each: tk_fuzz_target(<name> SOURCES <files>).
#   tests/fuzz/<name>.cpp          defines LLVMFuzzerTestOneInput
#   tests/fixtures/<name>/corpus/  its seeds, and every input that ever failed once it is fixed
#   SOURCES                        the files the target needs beyond the core's Foundation values,
#                                  from the repository's root: scripts/fuzz compiles only these,
#                                  the normal test build links the core instead
#   LIBRARIES                      what the normal test build links beyond the core
#   LUA                            the target reaches Lua's C API (the project's Lua 5.2 build,
#                                  cmake/Lua52.cmake)
#   ON_REQUEST                     a target that needs the whole core and LIBRARIES, which
#                                  scripts/fuzz builds with clang in the main project only when it
#                                  is named ("scripts/fuzz qcimport"): compiling the core again
#                                  costs CI minutes on two cores, so the default run leaves it out
# scripts/fuzz fuzzes every other target for a bounded time; the normal test run replays every
# corpus, the ON_REQUEST targets' too.

tk_fuzz_target(typedstream SOURCES teskComposerCore/Format/TKTypedStream.cpp)
tk_fuzz_target(expression SOURCES teskComposerCore/Patches/Numeric/TKExpressionLexer.cpp teskComposerCore/Patches/Numeric/TKExpressionParser.cpp teskComposerCore/Patches/Numeric/TKExpressionProgram.cpp teskComposerCore/Patches/Numeric/TKExpressionEvaluator.cpp teskComposerCore/Patches/Numeric/TKExpressionCache.cpp tests/fuzz/TKFuzzStringIndex.cpp)
# The script patch's value bridge, and scripts run in its sandbox.
tk_fuzz_target(luabridge LUA SOURCES teskComposerCore/Patches/Script/TKLuaBridge.cpp teskComposerCore/Patches/Script/TKLuaLibraries.cpp teskComposerCore/Patches/Script/TKLuaPatterns.cpp teskComposerCore/Patches/Script/TKLuaPortTypes.cpp teskComposerCore/Patches/Script/TKLuaSandbox.cpp teskComposerCore/Patches/Script/TKLuaState.cpp teskComposerCore/Patches/Script/TKLuaStrings.cpp)
tk_fuzz_target(luasandbox LUA SOURCES teskComposerCore/Patches/Script/TKLuaBridge.cpp teskComposerCore/Patches/Script/TKLuaLibraries.cpp teskComposerCore/Patches/Script/TKLuaPatterns.cpp teskComposerCore/Patches/Script/TKLuaPortTypes.cpp teskComposerCore/Patches/Script/TKLuaSandbox.cpp teskComposerCore/Patches/Script/TKLuaState.cpp teskComposerCore/Patches/Script/TKLuaStrings.cpp)
# The Quartz Composer importer needs the patch classes of the core and the application's definition
# records (with their inspector views).
tk_fuzz_target(qcimport ON_REQUEST LIBRARIES teskComposerApp)
# The keychain store's decoder of stored dictionaries (only QtCore's CBOR reader).
tk_fuzz_target(keychainarchive SOURCES ZRAccounts/Source/ZRKeychainArchive.cpp LIBRARIES ZRAccountsCore)
# The importers' extraction of JSON and XML bodies into structures.
tk_fuzz_target(jsonextraction SOURCES teskComposerCore/Patches/Data/TKDataExtraction.cpp teskComposerCore/Patches/Data/XMLReader.cpp)
tk_fuzz_target(xmlextraction SOURCES teskComposerCore/Patches/Data/XMLReader.cpp)
# Frame sharing: a peer's socket messages and shared-memory headers.
tk_fuzz_target(frameshare SOURCES Platform/FrameSharing/FrameShareProtocol.cpp)
# The kernel language's translation to GLSL (the standard library only).
tk_fuzz_target(kerneltranslate SOURCES Platform/ImageFilters/KernelTranslator.cpp Platform/GPU/SourceBounds.cpp LIBRARIES tkimagefilters)
# The image kernel patch's signature parse and the input ports it declares.
tk_fuzz_target(kernelsignature SOURCES teskComposerCore/Patches/Script/TKPatchCIFilterSignature.cpp)
