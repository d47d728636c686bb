# The include rule of the layers, tried on the real include folders of each
# target: a header of its own layer or one below compiles, a header of a
# layer it must not see is not found. Run as a script:
#   cmake -DVORKA_CXX=<compiler> -DVORKA_WORK_DIR=<dir> -DVORKA_RULES=<file>
#         -DVORKA_IMPLICIT=<the compiler's own include folders, ,-separated> -P layers_test.cmake
# VORKA_RULES lists one rule per line, written by the build (see
# vorka_layer_rule in cmake/VorkaLayers.cmake):
#   <target>|<its include flags, ;-separated>|<headers it sees>|<headers it must not see>
# with the headers ,-separated.

file(MAKE_DIRECTORY ${VORKA_WORK_DIR})
file(STRINGS ${VORKA_RULES} rules)
if(NOT rules)
  message(FATAL_ERROR "${VORKA_RULES} holds no rules")
endif()

set(failures 0)
set(index 0)
foreach(rule IN LISTS rules)
  string(REPLACE "|" ";" fields "${rule}")
  list(LENGTH fields count)
  if(NOT count EQUAL 4)
    message(FATAL_ERROR "a rule of four fields expected: ${rule}")
  endif()
  list(GET fields 0 target)
  list(GET fields 1 flags)
  list(GET fields 2 seen)
  list(GET fields 3 unseen)
  string(REPLACE "," ";" flags "${flags}")
  # Without the compiler's own folders (the build leaves them out too) and
  # the empty flag of a target with no definitions.
  string(REPLACE "," ";" implicit "${VORKA_IMPLICIT}")
  foreach(folder IN LISTS implicit)
    list(REMOVE_ITEM flags "-I${folder}")
  endforeach()
  list(REMOVE_ITEM flags "-D" "-I")
  string(REPLACE "," ";" seen "${seen}")
  string(REPLACE "," ";" unseen "${unseen}")
  # The headers it sees, together in one file; each it must not see alone.
  set(probes "")
  foreach(header IN LISTS seen)
    string(APPEND probes "#include \"${header}\"\n")
  endforeach()
  set(probes "${probes}" ${unseen})
  set(first TRUE)
  foreach(probe IN LISTS probes)
    set(source ${VORKA_WORK_DIR}/probe${index}.cpp)
    math(EXPR index "${index} + 1")
    if(first)
      file(WRITE ${source} "${probe}")
    else()
      file(WRITE ${source} "#include \"${probe}\"\n")
    endif()
    execute_process(COMMAND ${VORKA_CXX} -std=c++20 -fsyntax-only ${flags} ${source}
                    RESULT_VARIABLE compiled OUTPUT_VARIABLE diagnostics
                    ERROR_VARIABLE diagnostics)
    if(first AND NOT compiled EQUAL 0)
      message(SEND_ERROR "${target} cannot include what it should see:\n${diagnostics}")
      math(EXPR failures "${failures} + 1")
    elseif(NOT first)
      # Refused for the right reason: the header itself is not found (GCC:
      # "probe3.cpp:1:10: fatal error: app/x.h: No such file or directory";
      # Clang: "... fatal error: 'app/x.h' file not found"). One that is found
      # and then fails on what it includes in turn was seen.
      string(REPLACE "." "\\." pattern "${probe}")
      if(compiled EQUAL 0)
        message(SEND_ERROR "${target} can include ${probe}, a layer it must not see")
        math(EXPR failures "${failures} + 1")
      elseif(NOT diagnostics MATCHES "probe[0-9]+\\.cpp:1:[0-9]+: fatal error: ('${pattern}' file not found|${pattern}: No such file)")
        message(SEND_ERROR "${target} finds ${probe}, a layer it must not see:\n${diagnostics}")
        math(EXPR failures "${failures} + 1")
      endif()
    endif()
    set(first FALSE)
  endforeach()
  message(STATUS "${target}: sees ${seen}; does not see ${unseen}")
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} include check(s) failed")
endif()
