# Builds the layering probes (every source includes a header of a layer that
# the probe's layer does not link) and checks that each one failed on exactly
# that include. Run with -DBUILD=<build dir> -DTARGETS=<probe targets>
# -DEXPECTED=<probe file stem>=<header>;...
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BUILD} --parallel 4 --target ${TARGETS} -- -k 0
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE result)
set(out "${out}${err}")
if(result EQUAL 0)
  message(FATAL_ERROR "the layering probes built")
endif()
set(missing 0)
foreach(pair IN LISTS EXPECTED)
  string(REPLACE "=" ";" pair ${pair})
  list(GET pair 0 stem)
  list(GET pair 1 header)
  string(REPLACE "." "\\." header_re ${header})
  if(NOT out MATCHES "${stem}\\.cpp:[0-9]+:[0-9]+: fatal error: '?${header_re}'?:? (No such file|file not found)")
    message("${stem}: the include of ${header} did not fail as an unreachable header")
    math(EXPR missing "${missing} + 1")
  endif()
endforeach()
list(LENGTH EXPECTED count)
if(missing GREATER 0)
  message(FATAL_ERROR "${missing} of ${count} unlinked includes did not fail\n${out}")
endif()
message("all ${count} includes of layers that are not linked failed to build")
