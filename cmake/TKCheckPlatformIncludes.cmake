# Checks that the platform libraries stand below the core and the application: no file under
# Platform/ includes a file of teskComposerCore/ or teskComposer/ (C++ includes, shader includes,
# and the includes that C++ string literals hand to the run-time shader compiler), and no
# Platform/ CMakeLists.txt names a folder of theirs.
#
#   cmake -DROOT=<source tree> -P TKCheckPlatformIncludes.cmake
#
# An include names a platform file when Platform/ holds a file whose path ends with it (shader
# headers are found by file name); otherwise it reaches up when the core or the application holds
# one. Exits with an error listing each such include.

cmake_minimum_required(VERSION 3.20)

if(NOT ROOT)
  message(FATAL_ERROR "TKCheckPlatformIncludes: ROOT is not set")
endif()

set(kinds h hpp cpp glsl comp vert frag kernel)
set(platformGlobs "")
set(upperGlobs "")
foreach(kind ${kinds})
  list(APPEND platformGlobs "${ROOT}/Platform/*.${kind}")
  list(APPEND upperGlobs "${ROOT}/teskComposerCore/*.${kind}" "${ROOT}/teskComposer/*.${kind}")
endforeach()
file(GLOB_RECURSE platformFiles LIST_DIRECTORIES false RELATIVE "${ROOT}" ${platformGlobs})
file(GLOB_RECURSE upperFiles LIST_DIRECTORIES false RELATIVE "${ROOT}" ${upperGlobs})
file(GLOB_RECURSE platformLists LIST_DIRECTORIES false RELATIVE "${ROOT}" "${ROOT}/Platform/CMakeLists.txt")

# Whether a file of the list ends with the included path (a whole path component).
function(tk_layer_holds result files included)
  set(${result} FALSE PARENT_SCOPE)
  foreach(file ${files})
    if(file STREQUAL included)
      set(${result} TRUE PARENT_SCOPE)
      return()
    endif()
    string(LENGTH "${file}" fileLength)
    string(LENGTH "/${included}" tailLength)
    if(fileLength GREATER tailLength)
      math(EXPR start "${fileLength} - ${tailLength}")
      string(SUBSTRING "${file}" ${start} ${tailLength} tail)
      if(tail STREQUAL "/${included}")
        set(${result} TRUE PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
endfunction()

set(offences "")
foreach(file ${platformFiles})
  file(STRINGS "${ROOT}/${file}" lines REGEX "#[ \t]*include[ \t]*\\\\?\"")
  foreach(line ${lines})
    # #include "X", or #include \"X\" inside a string literal.
    string(REGEX MATCHALL "#[ \t]*include[ \t]*\\\\?\"[^\"\\\\]+" matches "${line}")
    foreach(match ${matches})
      string(REGEX REPLACE "^#[ \t]*include[ \t]*\\\\?\"" "" included "${match}")
      tk_layer_holds(inPlatform "${platformFiles}" "${included}")
      if(inPlatform)
        continue()
      endif()
      tk_layer_holds(inUpper "${upperFiles}" "${included}")
      if(inUpper)
        list(APPEND offences "${file} includes \"${included}\" of the core or the application")
      endif()
    endforeach()
  endforeach()
endforeach()
foreach(file ${platformLists})
  file(STRINGS "${ROOT}/${file}" lines REGEX "teskComposer(Core)?/")
  foreach(line ${lines})
    string(REGEX MATCHALL "teskComposer(Core)?/[A-Za-z0-9_/]*" folders "${line}")
    foreach(folder ${folders})
      string(REGEX REPLACE "/$" "" folder "${folder}")
      list(APPEND offences "${file} names the folder ${folder} of the core or the application")
    endforeach()
  endforeach()
endforeach()

if(offences)
  list(JOIN offences "\n  " text)
  message(FATAL_ERROR "Platform/ reaches into the core or the application:\n  ${text}")
endif()
message(STATUS "Platform/ includes nothing of the core or the application")
