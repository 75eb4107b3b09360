# The program binds libkalvor.so at load time, by its versioned name: the
# library is a needed shared object and none of its exports is defined in
# the program itself.
execute_process(COMMAND readelf -d ${PROGRAM} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${PROGRAM}")
endif()
if(NOT dynamic MATCHES "NEEDED[^\n]*\\[libkalvor\\.so\\.[0-9]+\\]")
  message(FATAL_ERROR "${PROGRAM} does not load libkalvor.so")
endif()
execute_process(COMMAND nm --defined-only ${PROGRAM} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${PROGRAM}")
endif()
foreach(name KalvorCreate KalvorStart KalvorErrorCodeString TgtCreateTask)
  if(symbols MATCHES "[ \t]${name}\n")
    message(FATAL_ERROR "${PROGRAM} carries the library's ${name} itself")
  endif()
endforeach()
