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
