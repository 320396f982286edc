# Precompiled headers: the standard library, Qt and GoogleTest headers that most translation units
# of a target include, parsed once per target instead of once per file.
#
#   tk_precompile_headers(<target> <set>...)    sets: STD QT_CORE QT_GUI QT_WIDGETS VULKAN GTEST
#   tk_reuse_precompiled_headers(<target> <donor>)   the donor's, built once for both

option(TK_PRECOMPILED_HEADERS "Precompile the common headers of each target" ON)

set(TK_PCH_STD <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstring> <functional> <limits>
    <map> <memory> <mutex> <optional> <set> <string> <thread> <unordered_map> <utility> <vector>)
set(TK_PCH_QT_CORE <QByteArray> <QHash> <QList> <QObject> <QString> <QStringList> <QUrl>)
set(TK_PCH_QT_GUI <QColor> <QImage>)
set(TK_PCH_QT_WIDGETS <QWidget>)
set(TK_PCH_VULKAN <vulkan/vulkan.h>)
set(TK_PCH_GTEST <gtest/gtest.h>)

function(tk_precompile_headers target)
  if(NOT TK_PRECOMPILED_HEADERS)
    return()
  endif()
  set(headers "")
  foreach(set ${ARGN})
    list(APPEND headers ${TK_PCH_${set}})
  endforeach()
  target_precompile_headers(${target} PRIVATE ${headers})
  tk_pch_ccache_options(${target})
endfunction()

# The donor must be compiled with the same options; macros that only the target defines must not
# be used by the headers (GCC falls back to the headers' text if they are).
function(tk_reuse_precompiled_headers target donor)
  if(NOT TK_PRECOMPILED_HEADERS)
    return()
  endif()
  target_precompile_headers(${target} REUSE_FROM ${donor})
  tk_pch_ccache_options(${target})
endfunction()

function(tk_pch_ccache_options target)
  if(CMAKE_CXX_COMPILER_LAUNCHER)
    # ccache hashes a precompiled header through the preprocessed output's reference to it.
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fpch-preprocess>)
  endif()
endfunction()
