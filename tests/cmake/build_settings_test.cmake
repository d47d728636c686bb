# The build settings' checks and quoting (cmake/VorkaBuildSettings.cmake),
# run as a script: cmake -DVORKA_SOURCE_DIR=<src> -DVORKA_WORK_DIR=<dir>
# [-DVORKA_CXX=<compiler>] -P build_settings_test.cmake
include(${VORKA_SOURCE_DIR}/cmake/VorkaBuildSettings.cmake)

set(failures 0)
macro(fail text)
  message(SEND_ERROR "${text}")
  math(EXPR failures "${failures} + 1")
endmacro()

# ---- Which values pass -------------------------------------------------------
string(REPEAT "a" 63 label63)
string(REPEAT "a" 64 label64)
set(good_hosts chat.vorka.example localhost 127.0.0.1 127.0.0.1:8443 chat-1.example.org:1
    "[::1]" "[::1]:65535" "[2001:db8::7]:443" "${label63}.example")
set(bad_hosts "" "chat.vorka.example/evil" "chat.vorka.example\";system(\"id\");\""
    "chat.vorka.example\\" "a b.example" "-chat.example" "chat-.example" ".example" "example."
    "a..example" "chat.example:" "chat.example:0" "chat.example:65536" "chat.example:8x"
    "chat.example:1:2" "256.1.1.1" "1.2.3" "[zz::1]" "[]" "[::1" "user@chat.example"
    "${label64}.example" "ch\nat.example")
foreach(value IN LISTS good_hosts)
  vorka_check_chat_host("${value}" error)
  if(error)
    fail("host '${value}' refused: ${error}")
  endif()
endforeach()
foreach(value IN LISTS bad_hosts)
  vorka_check_chat_host("${value}" error)
  if(NOT error)
    fail("host '${value}' accepted")
  endif()
endforeach()

string(REPEAT "a" 250 long)
set(good_ids org.vorka.Vorka org.example.App_2 com.example.my-app _a.b)
set(bad_ids vorka "" org..Vorka .org.Vorka org.Vorka. org.2Vorka "org.vor ka" "org.vor\"ka"
    org.vorka/x "${long}.abcdef")
foreach(value IN LISTS good_ids)
  vorka_check_app_id("${value}" error)
  if(error)
    fail("application id '${value}' refused: ${error}")
  endif()
endforeach()
foreach(value IN LISTS bad_ids)
  vorka_check_app_id("${value}" error)
  if(NOT error)
    fail("application id '${value}' accepted")
  endif()
endforeach()

# ---- The quoting means exactly the text, compiled ------------------------------
if(VORKA_CXX)
  file(MAKE_DIRECTORY ${VORKA_WORK_DIR})
  set(texts "plain" "a\"b\\c" "x\";system(\"id\");\"" "line\nbreak\ttab" "??=??/" "中文")
  set(index 0)
  foreach(text IN LISTS texts)
    vorka_cxx_string_literal("${text}" literal)
    set(source ${VORKA_WORK_DIR}/literal${index}.cpp)
    file(WRITE ${source} "#include <cstdio>\nint main() { std::fputs(${literal}, stdout); }\n")
    execute_process(COMMAND ${VORKA_CXX} -std=c++20 -o ${VORKA_WORK_DIR}/literal${index}
                    ${source} RESULT_VARIABLE compiled ERROR_VARIABLE diagnostics)
    if(NOT compiled EQUAL 0)
      fail("the literal for '${text}' does not compile: ${diagnostics}")
    else()
      execute_process(COMMAND ${VORKA_WORK_DIR}/literal${index} OUTPUT_VARIABLE printed)
      if(NOT printed STREQUAL text)
        fail("the literal for '${text}' means '${printed}'")
      endif()
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
endif()

# ---- A configure run refuses a bad setting, saying which -----------------------
foreach(setting "VORKA_CHAT_HOST=chat.example\";int x=1;\"" "VORKA_APP_ID=vorka")
  string(REGEX REPLACE "=.*" "" name "${setting}")
  set(dir ${VORKA_WORK_DIR}/configure-${name})
  file(REMOVE_RECURSE ${dir})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${VORKA_SOURCE_DIR} -B ${dir} "-D${setting}"
                  -DVORKA_BUILD_GTK=OFF RESULT_VARIABLE configured OUTPUT_QUIET
                  ERROR_VARIABLE output)
  if(configured EQUAL 0)
    fail("configuring with ${setting} succeeded")
  elseif(NOT output MATCHES "${name}: ")
    fail("configuring with ${setting} failed without naming it: ${output}")
  endif()
  if(EXISTS ${dir}/generated/vorka_build_config.h)
    fail("configuring with ${setting} generated the source anyway")
  endif()
endforeach()

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} check(s) failed")
endif()
message(STATUS "build settings: all checks passed")
