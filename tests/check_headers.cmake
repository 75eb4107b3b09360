# Every public header compiles on its own, included twice, under the
# language standard STD, with -Wall -Wextra -pedantic -Werror. The GNU
# dialects count as much as the strict ones: gnu99 is what CMake gives a
# project that sets C_STANDARD 99 and leaves its extensions on.
file(GLOB headers RELATIVE ${INCLUDE}/kalvor ${INCLUDE}/kalvor/*.h)
if(NOT headers)
  message(FATAL_ERROR "no public headers under ${INCLUDE}/kalvor")
endif()
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
if(STD MATCHES "\\+\\+")
  set(compiler ${CXX_COMPILER} -x c++)
else()
  set(compiler ${C_COMPILER} -x c)
endif()

set(failed "")
foreach(header ${headers})
  get_filename_component(name ${header} NAME_WE)
  file(WRITE ${WORK}/${name}.c "#include \"kalvor/${header}\"\n#include \"kalvor/${header}\"\n")
  execute_process(COMMAND ${compiler} -std=${STD} -Wall -Wextra -pedantic -Werror -fsyntax-only
      -I${INCLUDE} ${WORK}/${name}.c
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REGEX MATCH "[^\n]*(error|warning)[^\n]*" first "${err}")
    list(APPEND failed "${header}: ${first}")
  endif()
endforeach()
if(failed)
  list(JOIN failed "\n" text)
  message(FATAL_ERROR "public headers that do not compile alone as ${STD}:\n${text}")
endif()
