# Checks of the build settings that end up in the program's source, and the
# quoting that puts them there. Each check sets <error> to a message saying
# what is wrong, or to the empty string when the value is fine.

# A host name (labels of letters, digits and hyphens, not at either end of a
# label, at most 63 characters each and 253 in all), an IPv4 address or a
# bracketed IPv6 address, with an optional :port (1-65535).
function(vorka_check_chat_host value error)
  set(host "${value}")
  set(port "")
  # (Two tests, since a condition with OR evaluates both and the second
  # would leave its own matches.)
  if(host MATCHES "^(\\[[0-9A-Za-z:.]*\\])(:(.*))?$")
    set(host "${CMAKE_MATCH_1}")
    set(has_port "${CMAKE_MATCH_2}")
    set(port "${CMAKE_MATCH_3}")
  elseif(host MATCHES "^([^:]*)(:(.*))?$")
    set(host "${CMAKE_MATCH_1}")
    set(has_port "${CMAKE_MATCH_2}")
    set(port "${CMAKE_MATCH_3}")
  else()
    set(${error} "'${value}' is not a host name or IP address with an optional :port" PARENT_SCOPE)
    return()
  endif()
  if(has_port)
    if(NOT port MATCHES "^[0-9]+$" OR port GREATER 65535 OR port LESS 1)
      set(${error} "'${value}': the port must be a number from 1 to 65535" PARENT_SCOPE)
      return()
    endif()
  endif()
  if(host MATCHES "^\\[(.*)\\]$")
    set(address "${CMAKE_MATCH_1}")
    if(NOT address MATCHES "^[0-9A-Fa-f:.]+$" OR NOT address MATCHES ":")
      set(${error} "'${value}' is not a bracketed IPv6 address" PARENT_SCOPE)
      return()
    endif()
    set(${error} "" PARENT_SCOPE)
    return()
  endif()
  string(LENGTH "${host}" length)
  if(length EQUAL 0 OR length GREATER 253 OR NOT host MATCHES "^[A-Za-z0-9.-]+$")
    set(${error} "'${value}' is not a host name or IP address with an optional :port" PARENT_SCOPE)
    return()
  endif()
  if(host MATCHES "^\\.|\\.\\.|\\.$")
    set(${error} "'${value}' has an empty part between dots" PARENT_SCOPE)
    return()
  endif()
  string(REPLACE "." ";" labels "${host}")
  list(LENGTH labels label_count)
  set(numeric TRUE)
  foreach(label IN LISTS labels)
    string(LENGTH "${label}" label_length)
    if(label_length GREATER 63 OR label MATCHES "^-" OR label MATCHES "-$")
      set(${error} "'${value}': each part of a host name has 1 to 63 letters, digits or inner hyphens"
          PARENT_SCOPE)
      return()
    endif()
    if(NOT label MATCHES "^[0-9]+$")
      set(numeric FALSE)
    elseif(label GREATER 255)
      set(octet_too_big TRUE)
    endif()
  endforeach()
  if(numeric AND (NOT label_count EQUAL 4 OR octet_too_big))
    set(${error} "'${value}' is not a valid IPv4 address" PARENT_SCOPE)
    return()
  endif()
  set(${error} "" PARENT_SCOPE)
endfunction()

# An application id as GLib takes it: at least two parts separated by dots,
# each of letters, digits, underscores and hyphens, none starting with a
# digit, at most 255 characters in all.
function(vorka_check_app_id value error)
  string(LENGTH "${value}" length)
  if(length GREATER 255 OR NOT value MATCHES
     "^[A-Za-z_-][A-Za-z0-9_-]*(\\.[A-Za-z_-][A-Za-z0-9_-]*)+$")
    set(${error} "'${value}' is not a reverse-DNS application id (like org.example.App: two or more parts separated by dots, each of letters, digits, _ or -, not starting with a digit)"
        PARENT_SCOPE)
    return()
  endif()
  set(${error} "" PARENT_SCOPE)
endfunction()

# `value` as a C++ string literal, quotes included: whatever it holds, the
# generated source means exactly that text.
function(vorka_cxx_string_literal value out)
  string(REPLACE "\\" "\\\\" quoted "${value}")
  string(REPLACE "\"" "\\\"" quoted "${quoted}")
  string(REPLACE "\n" "\\n" quoted "${quoted}")
  string(REPLACE "\r" "\\r" quoted "${quoted}")
  string(REPLACE "\t" "\\t" quoted "${quoted}")
  # A question mark before another could start a trigraph in older modes.
  string(REPLACE "?" "\\?" quoted "${quoted}")
  set(${out} "\"${quoted}\"" PARENT_SCOPE)
endfunction()
