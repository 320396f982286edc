# Unity builds: a target compiles its files in batches, one translation unit per batch, which parses
# the shared headers once per batch instead of once per file.
#
#   tk_unity_build(<target>)    batches of TK_UNITY_LIBRARY_BATCH_SIZE files for a library and
#                               TK_UNITY_BATCH_SIZE for an executable, when TK_UNITY_BUILD is on
#
# Larger batches parse the shared headers fewer times: with 16 files a batch instead of 8, a library
# compiles in about a quarter less CPU time and a test executable in over a third less, and a
# two-core build still gets enough batches.
#
# The local helpers of a file (its anonymous namespace, file-scope statics and using declarations)
# share a translation unit with the other files of its batch, so they need names of their own. A
# file that cannot share one (it defines macros that leak) sets SKIP_UNITY_BUILD_INCLUSION; files
# with compile options of their own and generated sources are compiled on their own anyway.

option(TK_UNITY_BUILD "Compile the libraries and test executables as unity batches" ON)
set(TK_UNITY_BATCH_SIZE 16 CACHE STRING "Source files per unity batch of an executable")
set(TK_UNITY_LIBRARY_BATCH_SIZE 16 CACHE STRING "Source files per unity batch of a library")

function(tk_unity_build target)
  get_target_property(type ${target} TYPE)
  if(type MATCHES "_LIBRARY$")
    set(batchSize ${TK_UNITY_LIBRARY_BATCH_SIZE})
  else()
    set(batchSize ${TK_UNITY_BATCH_SIZE})
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${TK_UNITY_BUILD} UNITY_BUILD_BATCH_SIZE ${batchSize})
  if(TK_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # In a batch every file is an included one, so GCC takes a type in a file's anonymous
    # namespace, held by a class of that file, for one in a header.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()
