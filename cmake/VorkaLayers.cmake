# The layers, enforced by what each target can include.
#
# Every header is included by its path from the top of the tree
# ("app/process.h", "backends/gtk/gtk_application.h"), but no target gets the
# top of the tree as an include folder. Each gets a view of its own instead:
# a folder in the build tree holding links to the source folders it may use,
# and nothing else. A target that reaches past its layer finds no such file
# and does not compile; linking a target passes its view on to those that
# link it, as a library's public headers are.
#
#   vorka_layer_view(<target> <PUBLIC|PRIVATE|INTERFACE> <folder>...)
#
# Folders are given from the top of the tree, as the includes spell them.

function(vorka_layer_view target scope)
  set(view "${PROJECT_BINARY_DIR}/layers/${target}")
  # A folder taken out of a view leaves it in a build folder made before.
  set_property(GLOBAL APPEND PROPERTY VORKA_LAYER_VIEW_${target} ${ARGN})
  get_property(wanted GLOBAL PROPERTY VORKA_LAYER_VIEW_${target})
  file(GLOB_RECURSE present LIST_DIRECTORIES true RELATIVE "${view}" "${view}/*")
  foreach(entry IN LISTS present)
    if(IS_SYMLINK "${view}/${entry}" AND NOT entry IN_LIST wanted)
      file(REMOVE "${view}/${entry}")
    endif()
  endforeach()
  foreach(folder IN LISTS ARGN)
    set(source "${PROJECT_SOURCE_DIR}/${folder}")
    if(NOT IS_DIRECTORY "${source}")
      message(FATAL_ERROR "vorka_layer_view(${target}): no folder ${folder}")
    endif()
    set(link "${view}/${folder}")
    get_filename_component(parent "${link}" DIRECTORY)
    file(MAKE_DIRECTORY "${parent}")
    if(IS_SYMLINK "${link}")
      file(READ_SYMLINK "${link}" current)
      if(current STREQUAL source)
        continue()
      endif()
      file(REMOVE "${link}")
    endif()
    file(CREATE_LINK "${source}" "${link}" SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} "${view}")
endfunction()

# What a target sees and what it must not, checked by the `layers` test
# (tests/cmake/layers_test.cmake) with the target's own include folders and
# definitions, as its sources are compiled:
#
#   vorka_layer_rule(<target> SEES <header>... NOT <header>...)
#
# Every header named must exist in the tree, so that one not found is one the
# target's view leaves out. vorka_layer_rules_test() then adds the test.
function(vorka_layer_rule target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SEES;NOT")
  foreach(header IN LISTS arg_SEES arg_NOT)
    if(NOT EXISTS "${PROJECT_SOURCE_DIR}/${header}")
      message(FATAL_ERROR "vorka_layer_rule(${target}): no file ${header}")
    endif()
  endforeach()
  set(includes "$<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>")
  set(definitions "$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>")
  set(flags "-I$<JOIN:${includes},$<COMMA>-I>")
  string(APPEND flags "$<$<BOOL:${definitions}>:$<COMMA>-D$<JOIN:${definitions},$<COMMA>-D>>")
  list(JOIN arg_SEES "," seen)
  list(JOIN arg_NOT "," unseen)
  set_property(GLOBAL APPEND PROPERTY VORKA_LAYER_RULES "${target}|${flags}|${seen}|${unseen}")
endfunction()

function(vorka_layer_rules_test)
  get_property(rules GLOBAL PROPERTY VORKA_LAYER_RULES)
  list(JOIN rules "\n" text)
  set(file "${PROJECT_BINARY_DIR}/layers/rules.txt")
  file(GENERATE OUTPUT "${file}" CONTENT "${text}\n")
  # The compiler's own folders stay where it puts them: named again with -I,
  # they would come before the standard library's.
  list(JOIN CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES "," implicit)
  add_test(NAME layers
    COMMAND ${CMAKE_COMMAND} -DVORKA_CXX=${CMAKE_CXX_COMPILER} -DVORKA_RULES=${file}
            "-DVORKA_IMPLICIT=${implicit}"
            -DVORKA_WORK_DIR=${PROJECT_BINARY_DIR}/layers-test
            -P ${PROJECT_SOURCE_DIR}/tests/cmake/layers_test.cmake)
  set_tests_properties(layers PROPERTIES LABELS unit TIMEOUT 120)
endfunction()
