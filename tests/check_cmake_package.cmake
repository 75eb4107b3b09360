# Builds the outside project in tests/package on the library one way and
# runs it, as another CMake project would:
#   WAY=installed   cmake --install of this build into a prefix, then
#                   find_package(Kalvor) and Kalvor::kalvor; then the C
#                   program alone, compiled with what pkg-config says of
#                   kalvor, in the prefix and once the prefix has moved;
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
               lib/cmake/Kalvor/KalvorConfigVersion.cmake lib/cmake/Kalvor/KalvorTargets.cmake
               lib/pkgconfig/kalvor.pc)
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

# The same program from a compiler line, with what pkg-config says of
# kalvor: in the prefix, then once the whole prefix has moved elsewhere.
if(WAY STREQUAL "installed")
  find_program(PKG_CONFIG NAMES pkg-config pkgconf)
  if(NOT PKG_CONFIG)
    message(FATAL_ERROR "pkg-config not found (tools/deps.sh installs it)")
  endif()
  foreach(where prefix moved)
    if(where STREQUAL "moved")
      file(RENAME ${prefix} ${WORK}/moved)
    endif()
    set(pkg ${CMAKE_COMMAND} -E env --unset=PKG_CONFIG_PATH PKG_CONFIG_LIBDIR=${WORK}/${where}/lib/pkgconfig
      ${PKG_CONFIG})
    run(${pkg} --cflags --libs kalvor)
    separate_arguments(flags UNIX_COMMAND "${out}")
    run(${pkg} --modversion kalvor)
    string(STRIP "${out}" version)
    run(${pkg} --variable=libdir kalvor)
    string(STRIP "${out}" libdir)
    file(REAL_PATH ${libdir} libdir)
    file(REAL_PATH ${WORK}/${where}/lib installed)
    if(NOT libdir STREQUAL installed)
      message(FATAL_ERROR "kalvor.pc in ${where} names the library folder ${libdir}")
    endif()
    run(${C_COMPILER} ${FLAGS} ${project}/kalvor_user.c ${flags} -o ${WORK}/pkg_config_user_${where})
    run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${WORK}/pkg_config_user_${where})
    if(NOT out STREQUAL "kalvor ${version}\n")
      message(FATAL_ERROR "built with pkg-config in ${where}, kalvor_user printed: ${out}(kalvor.pc: ${version})")
    endif()
  endforeach()
endif()
