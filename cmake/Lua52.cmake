# Lua 5.2, the script patch's interpreter, built from Debian's lua5.2 source package with the
# project's patches (third_party/lua5.2/patches, each saying at its top what it closes), compiled
# with the project's flags and sanitizers as a static library.
#
#   tklua52         the library (link it into one binary only: Lua keeps static data, so a process
#                   holds one copy; teskComposerCore takes it whole and exports its functions)
#   tklua52headers  its headers (<lua.hpp>), for code that reaches Lua through teskComposerCore
#
# The source is fetched once per build folder, into <build>/lua5.2 (third_party/lua5.2/fetch-source:
# apt with a private state there, from the system's own Debian sources); a re-configure or a
# rebuild reuses it. The patches are applied to a copy of it again whenever one of them changes.
if(TARGET tklua52)
  return()
endif()

set(TK_LUA52_ROOT ${CMAKE_CURRENT_LIST_DIR}/../third_party/lua5.2)
cmake_path(NORMAL_PATH TK_LUA52_ROOT)
set(TK_LUA52_BUILD ${CMAKE_BINARY_DIR}/lua5.2)

function(tk_lua52_build)

# The unpacked source, fetched once.
set(pristineNote ${TK_LUA52_BUILD}/unpacked.txt)
if(EXISTS ${pristineNote})
  file(STRINGS ${pristineNote} pristine LIMIT_COUNT 1)
endif()
if(NOT pristine OR NOT EXISTS ${pristine}/src/lapi.c)
  message(STATUS "Fetching Debian's lua5.2 source package into ${TK_LUA52_BUILD}")
  execute_process(COMMAND ${TK_LUA52_ROOT}/fetch-source ${TK_LUA52_BUILD}
    OUTPUT_VARIABLE fetched RESULT_VARIABLE status ERROR_VARIABLE fetchLog)
  string(STRIP "${fetched}" fetched)
  string(REGEX REPLACE ".*\n" "" pristine "${fetched}")
  if(NOT status EQUAL 0 OR NOT EXISTS ${pristine}/src/lapi.c)
    message(FATAL_ERROR "Could not fetch Debian's lua5.2 source package (needs apt-get and dpkg-dev: "
      "scripts/install-deps):\n${fetchLog}")
  endif()
  file(WRITE ${pristineNote} "${pristine}\n")
endif()

# The patched copy, made again when a patch changed.
file(GLOB patches CONFIGURE_DEPENDS ${TK_LUA52_ROOT}/patches/*.patch)
list(SORT patches)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${patches})
set(patchHash "${pristine}")
foreach(patch ${patches})
  file(SHA256 ${patch} hash)
  string(APPEND patchHash ";${hash}")
endforeach()
string(SHA256 patchHash "${patchHash}")
set(source ${TK_LUA52_BUILD}/patched)
set(patchNote ${TK_LUA52_BUILD}/patched.txt)
if(EXISTS ${patchNote})
  file(STRINGS ${patchNote} patchedWith LIMIT_COUNT 1)
endif()
if(NOT patchedWith STREQUAL patchHash OR NOT EXISTS ${source}/src/lapi.c)
  file(REMOVE_RECURSE ${source} ${patchNote})
  file(COPY ${pristine}/src DESTINATION ${source})
  foreach(patch ${patches})
    execute_process(COMMAND patch -p1 --batch --forward --no-backup-if-mismatch -i ${patch}
      WORKING_DIRECTORY ${source} RESULT_VARIABLE status OUTPUT_VARIABLE patchLog ERROR_VARIABLE patchLog)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "Patch ${patch} does not apply to ${pristine}:\n${patchLog}")
    endif()
  endforeach()
  file(WRITE ${patchNote} "${patchHash}\n")
endif()

# The core and every standard library (the sandbox keeps only some of their names; benchmarks and
# fuzz targets compare with the full set), without the stand-alone interpreter and compiler.
set(files lapi lcode lctype ldebug ldo ldump lfunc lgc llex lmem lobject lopcodes lparser lstate
  lstring ltable ltm lundump lvm lzio
  lauxlib lbaselib lbitlib lcorolib ldblib liolib lmathlib loslib lstrlib ltablib loadlib linit)
list(TRANSFORM files PREPEND ${source}/src/)
list(TRANSFORM files APPEND .c)
add_library(tklua52 STATIC ${files})
# As Debian builds it: 5.1's compatibility names (the sandbox removes those a script could see).
target_compile_definitions(tklua52 PRIVATE LUA_COMPAT_ALL LUA_USE_LINUX)
# Lua marks its fall-through cases in words GCC does not read.
target_compile_options(tklua52 PRIVATE $<$<C_COMPILER_ID:GNU>:-Wno-implicit-fallthrough>)
# Lua 5.2 converts numbers out of an integer's range as the processor does (lua_number2integer:
# string.rep('a', 1/0) asks for an integer), which C leaves undefined; clang's undefined-behaviour
# sanitizer checks those conversions, GCC's does not.
target_compile_options(tklua52 PRIVATE $<$<C_COMPILER_ID:Clang>:-fno-sanitize=float-cast-overflow>)
target_include_directories(tklua52 SYSTEM PUBLIC ${source}/src)
target_link_libraries(tklua52 PUBLIC m ${CMAKE_DL_LIBS})

add_library(tklua52headers INTERFACE)
target_include_directories(tklua52headers SYSTEM INTERFACE ${source}/src)
endfunction()
tk_lua52_build()
