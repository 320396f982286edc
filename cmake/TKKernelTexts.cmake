# Kernel-language texts embedded in a target.
#
#   tk_embed_kernel_texts(<target> DIRECTORY <folder>)
#
# Every .kernel file of the folder becomes an entry of imf::catalogue::kernelText(name), named
# after the file without its extension.

if(CMAKE_SCRIPT_MODE_FILE)
  # Script mode: write the source that holds the texts.
  string(REPLACE "," ";" texts "${TEXTS}")
  set(body "// Generated from the kernel texts folder; do not edit.\n#include <cstring>\n#include <string_view>\n\nnamespace {\n")
  set(table "")
  set(index 0)
  foreach(path ${texts})
    get_filename_component(name "${path}" NAME_WE)
    file(READ "${path}" text)
    string(APPEND body "const char kKernelText${index}[] = R\"TKKERNELTEXT(${text})TKKERNELTEXT\";\n")
    string(APPEND table "    {\"${name}\", kKernelText${index}},\n")
    math(EXPR index "${index} + 1")
  endforeach()
  string(APPEND table "    {nullptr, nullptr},\n")
  string(APPEND body "struct KernelTextEntry {\n    const char* name;\n    const char* text;\n};\n")
  string(APPEND body "const KernelTextEntry kKernelTexts[] = {\n${table}};\n} // namespace\n\n")
  string(APPEND body "namespace imf::catalogue {\n\nstd::string_view kernelText(std::string_view name)\n{\n")
  string(APPEND body "    for (const KernelTextEntry* e = kKernelTexts; e->name; ++e)\n")
  string(APPEND body "        if (name == e->name)\n            return e->text;\n    return {};\n}\n\n} // namespace imf::catalogue\n")
  file(WRITE "${OUTPUT}.tmp" "${body}")
  file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
  file(REMOVE "${OUTPUT}.tmp")
  return()
endif()

set(TK_KERNEL_TEXTS_SCRIPT ${CMAKE_CURRENT_LIST_FILE})

function(tk_embed_kernel_texts target)
  cmake_parse_arguments(ARG "" "DIRECTORY" "" ${ARGN})
  get_filename_component(dir "${ARG_DIRECTORY}" ABSOLUTE)
  file(GLOB texts CONFIGURE_DEPENDS ${dir}/*.kernel)
  list(SORT texts)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/EmbeddedKernelTexts.cpp)
  string(REPLACE ";" "," textsArg "${texts}")
  add_custom_command(OUTPUT ${generated}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${generated} "-DTEXTS=${textsArg}" -P ${TK_KERNEL_TEXTS_SCRIPT}
    DEPENDS ${texts} ${TK_KERNEL_TEXTS_SCRIPT}
    COMMENT "Embedding kernel texts"
    VERBATIM)
  set_source_files_properties(${generated} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  target_sources(${target} PRIVATE ${generated} ${texts})
endfunction()
