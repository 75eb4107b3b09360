# Builds the outside project in tests/package on the library one way and
# runs it, as another CMake project would:
#   WAY=installed   cmake --install of this build into a prefix, then
#                   find_package(Kalvor) and Kalvor::kalvor;
#   WAY=subproject  add_subdirectory of the sources, which leaves out the
#                   program, tests and benches; asked for, each of them
#                   configures there too (configured only, not built).
# FLAGS are the sanitizer flags of this build: a program linked to the
# installed, sanitized library needs them too.
set(project ${SOURCE}/tests/package)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    string(REPLACE ";" " " line "${ARGN}")
    message(FATAL_ERROR "${line} failed (${rc}):\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

set(configure ${CMAKE_COMMAND} -S ${project} -B ${WORK}/user -G ${GENERATOR} -DCMAKE_C_COMPILER=${C_COMPILER})
if(WAY STREQUAL "installed")
  set(prefix ${WORK}/prefix)
  run(${CMAKE_COMMAND} --install ${BUILD} --prefix ${prefix})
  foreach(file include/kalvor/kalvor.h lib/cmake/Kalvor/KalvorConfig.cmake
               lib/cmake/Kalvor/KalvorConfigVersion.cmake lib/cmake/Kalvor/KalvorTargets.cmake)
    if(NOT EXISTS ${prefix}/${file})
      message(FATAL_ERROR "cmake --install left out ${file}")
    endif()
  endforeach()
  file(GLOB libraries ${prefix}/lib/libkalvor.so*)
  list(LENGTH libraries count)
  if(NOT count EQUAL 3 OR NOT IS_SYMLINK ${prefix}/lib/libkalvor.so)
    message(FATAL_ERROR "not a versioned shared library with its links: ${libraries}")
  endif()
  run(readelf -d ${prefix}/lib/libkalvor.so)
  if(NOT out MATCHES "SONAME[^\n]*\\[libkalvor\\.so\\.[0-9]+\\]")
    message(FATAL_ERROR "installed libkalvor.so has no versioned SONAME:\n${out}")
  endif()
  run(${configure} -DCMAKE_PREFIX_PATH=${prefix} "-DCMAKE_C_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
else()
  # The library is built again here, a build of its own: unoptimised,
  # without debug information and without this build's sanitizer, since it
  # only needs to build, link and run.
  run(${configure} -DKALVOR_SOURCE=${SOURCE} -DCMAKE_BUILD_TYPE=)
  foreach(left_out simulator tests bench examples)
    if(EXISTS ${WORK}/user/kalvor/${left_out})
      message(FATAL_ERROR "the subproject configured ${left_out}")
    endif()
  endforeach()
  # Every part names its files from the library's own folder, not the outer
  # project's.
  run(${CMAKE_COMMAND} -S ${project} -B ${WORK}/everything -G ${GENERATOR} -DCMAKE_C_COMPILER=${C_COMPILER}
    -DKALVOR_SOURCE=${SOURCE} -DKALVOR_BUILD_TESTS=ON -DKALVOR_BUILD_SIMULATOR=ON
    -DKALVOR_BUILD_EXAMPLES=ON -DKALVOR_BUILD_BENCH=ON -DKALVOR_INSTALL=ON)
  foreach(part simulator tests bench examples)
    if(NOT EXISTS ${WORK}/everything/kalvor/${part})
      message(FATAL_ERROR "the subproject left out ${part} though asked for it")
    endif()
  endforeach()
endif()
run(${CMAKE_COMMAND} --build ${WORK}/user --target kalvor_user --parallel ${JOBS})
run(${WORK}/user/kalvor_user)
if(NOT out MATCHES "^kalvor 21\\.04\\.008\n$")
  message(FATAL_ERROR "kalvor_user printed: ${out}")
endif()
