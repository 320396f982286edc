# Shader libraries: GLSL files compiled to SPIR-V at build time and embedded in a target.
#
#   tk_add_shader_library(<target> NAME <library name> DIRECTORY <folder> [INCLUDE_DIRECTORIES <dir>...])
#
# Every .vert, .frag and .comp file of the folder becomes one function named after the file
# (without extension); the extension gives its stage. The folder's .glsl and .h files are shared
# headers: they can be included by the shaders and are embedded as text for run-time sources,
# with those of the include directories. In an embedded text, an include of another embedded
# header is replaced by that header's text, so that who shows a header (the Metal Shader patch's
# inspector) shows all of it; the headers' guards keep a second copy out.
# The library registers itself under its name when the target is loaded (gpu::ShaderRegistry).

if(CMAKE_SCRIPT_MODE_FILE)
  # Script mode: write the source that embeds the compiled functions and the headers.
  string(REPLACE "," ";" functions "${FUNCTIONS}")
  string(REPLACE "," ";" headers "${HEADERS}")
  set(body "// Generated from the shader folder of library ${NAME}; do not edit.\n#include \"GPU/ShaderRegistry.h\"\n\nnamespace {\n")
  set(table "")
  set(index 0)
  foreach(entry ${functions})
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 fname)
    list(GET parts 1 ftype)
    list(GET parts 2 spv)
    file(READ "${spv}" hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])([0-9a-f][0-9a-f])([0-9a-f][0-9a-f])([0-9a-f][0-9a-f])" "0x\\4\\3\\2\\1u," words "${hex}")
    string(APPEND body "const uint32_t kWords${index}[] = {${words}};\n")
    string(APPEND table "    {\"${fname}\", gpu::FunctionType::${ftype}, kWords${index}, sizeof(kWords${index}) / 4},\n")
    math(EXPR index "${index} + 1")
  endforeach()
  set(headerTable "")
  set(hindex 0)
  foreach(header ${headers})
    get_filename_component(hname "${header}" NAME)
    file(READ "${header}" "headerText_${hname}")
  endforeach()
  foreach(header ${headers})
    get_filename_component(hname "${header}" NAME)
    set(text "${headerText_${hname}}")
    foreach(included ${headers})
      get_filename_component(iname "${included}" NAME)
      if(NOT iname STREQUAL hname)
        string(REPLACE "#include \"${iname}\"" "${headerText_${iname}}" text "${text}")
      endif()
    endforeach()
    string(APPEND body "const char kHeader${hindex}[] = R\"TKSHADERTEXT(${text})TKSHADERTEXT\";\n")
    string(APPEND headerTable "    {\"${hname}\", kHeader${hindex}},\n")
    math(EXPR hindex "${hindex} + 1")
  endforeach()
  if(index EQUAL 0)
    string(APPEND table "    {nullptr, gpu::FunctionType::Vertex, nullptr, 0},\n")
  endif()
  if(hindex EQUAL 0)
    string(APPEND headerTable "    {nullptr, nullptr},\n")
  endif()
  string(APPEND body "const gpu::EmbeddedFunction kFunctions[] = {\n${table}};\n")
  string(APPEND body "const gpu::EmbeddedHeader kHeaders[] = {\n${headerTable}};\n")
  string(APPEND body "const bool kRegistered = gpu::ShaderRegistry::registerLibrary(\"${NAME}\", kFunctions, ${index}, kHeaders, ${hindex});\n} // namespace\n")
  file(WRITE "${OUTPUT}.tmp" "${body}")
  file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUTPUT}.tmp")
  return()
endif()

set(TK_SHADERS_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(tk_add_shader_library target)
  cmake_parse_arguments(ARG "" "NAME;DIRECTORY" "INCLUDE_DIRECTORIES" ${ARGN})
  if(NOT ARG_NAME OR NOT ARG_DIRECTORY)
    message(FATAL_ERROR "tk_add_shader_library needs NAME and DIRECTORY")
  endif()
  get_filename_component(dir "${ARG_DIRECTORY}" ABSOLUTE)
  file(GLOB sources CONFIGURE_DEPENDS ${dir}/*.vert ${dir}/*.frag ${dir}/*.comp)
  file(GLOB headers CONFIGURE_DEPENDS ${dir}/*.glsl ${dir}/*.h)
  set(includeFlags -I${dir})
  foreach(inc ${ARG_INCLUDE_DIRECTORIES})
    get_filename_component(absinc "${inc}" ABSOLUTE)
    list(APPEND includeFlags -I${absinc})
    file(GLOB extraHeaders CONFIGURE_DEPENDS ${absinc}/*.glsl ${absinc}/*.h)
    list(APPEND headerDeps ${extraHeaders})
  endforeach()
  string(MAKE_C_IDENTIFIER "${ARG_NAME}" id)
  set(outdir ${CMAKE_CURRENT_BINARY_DIR}/shaders_${id})
  file(MAKE_DIRECTORY ${outdir})
  set(spvs "")
  set(entries "")
  set(names "")
  foreach(src ${sources})
    get_filename_component(base ${src} NAME_WE)
    get_filename_component(ext ${src} LAST_EXT)
    if(base IN_LIST names)
      message(FATAL_ERROR "shader library ${ARG_NAME}: two files define the function ${base}")
    endif()
    list(APPEND names ${base})
    if(ext STREQUAL ".vert")
      set(type Vertex)
    elseif(ext STREQUAL ".frag")
      set(type Fragment)
    else()
      set(type Kernel)
    endif()
    set(spv ${outdir}/${base}${ext}.spv)
    add_custom_command(OUTPUT ${spv}
      COMMAND ${GLSLANG_VALIDATOR} -V --target-env vulkan1.3 ${includeFlags} --quiet --depfile ${spv}.d -o ${spv} ${src}
      DEPENDS ${src} ${headers} ${headerDeps}
      DEPFILE ${spv}.d
      COMMENT "Compiling shader ${base}${ext}"
      VERBATIM)
    list(APPEND spvs ${spv})
    list(APPEND entries "${base}|${type}|${spv}")
  endforeach()
  string(REPLACE ";" "," entriesArg "${entries}")
  set(allHeaders ${headers} ${headerDeps})
  string(REPLACE ";" "," headersArg "${allHeaders}")
  set(generated ${outdir}/EmbeddedShaders_${id}.cpp)
  add_custom_command(OUTPUT ${generated}
    COMMAND ${CMAKE_COMMAND} -DNAME=${ARG_NAME} -DOUTPUT=${generated} -DFUNCTIONS=${entriesArg} -DHEADERS=${headersArg}
            -P ${TK_SHADERS_SCRIPT}
    DEPENDS ${spvs} ${allHeaders} ${TK_SHADERS_SCRIPT}
    COMMENT "Embedding shader library ${ARG_NAME}"
    VERBATIM)
  # Each embedding names its tables alike: it never shares a unity batch.
  set_source_files_properties(${generated} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  target_sources(${target} PRIVATE ${generated})
endfunction()
