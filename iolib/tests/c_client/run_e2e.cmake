# The clients against the installed library: install the package into a folder of the test's
# own (its name holds a blank), configure and build the clients there, build the C and the C++
# client once more with the README's pkg-config command, run every build of the two clients on a
# null device, and the header's example on a simulated Corvo and Grandis A on IEEE 1394.
#   cmake -DBUILD_DIR=... -DCLIENT_SOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DC_COMPILER=...
#         -DCXX_COMPILER=... -DCOMPONENT=... -DREADME=... [-DSANITIZE=...] -P run_e2e.cmake
foreach(variable BUILD_DIR CLIENT_SOURCE_DIR WORK_DIR GENERATOR C_COMPILER CXX_COMPILER COMPONENT README)
  if(NOT ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

set(prefix "${WORK_DIR}/my prefix")
set(config ${WORK_DIR}/config)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${config} ${WORK_DIR}/home)
# The clients' "ServoLoop" lock is in a runtime folder of the test's own (private, as such a
# folder must be), whatever else holds the user's.
set(runtime ${WORK_DIR}/runtime)
file(MAKE_DIRECTORY ${runtime})
file(CHMOD ${runtime} DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${what} failed (${status}):\n${output}")
  endif()
  message(STATUS "${what}: ok")
  set(run_output "${output}" PARENT_SCOPE)
endfunction()

run("install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --component ${COMPONENT})
foreach(installed
    include/TandrelIoLib42/iolib/tandrel.h include/TandrelIoLib42/iolib/servo_loop.h
    include/TandrelIoLib42/iolib/result_codes.h include/TandrelIoLib42/iolib/info_struct.h
    include/TandrelIoLib42/iolib/device_api.h include/TandrelIoLib42/iolib/raw_objects.h)
  if(NOT EXISTS ${prefix}/${installed})
    message(FATAL_ERROR "${installed} was not installed")
  endif()
endforeach()
# Only the public folder and the platform records: no private header of the library.
file(GLOB_RECURSE headers RELATIVE ${prefix}/include/TandrelIoLib42 ${prefix}/include/TandrelIoLib42/*)
foreach(header IN LISTS headers)
  if(NOT header MATCHES "^(iolib/[a-z_0-9]+\\.h|platform/(adapters|socket|sync)\\.h)$")
    message(FATAL_ERROR "${header} was installed: it is not a public header")
  endif()
endforeach()

# An instrumented library needs its sanitizer runtime in the program that loads it.
set(sanitize)
if(SANITIZE)
  set(sanitize -DCMAKE_C_FLAGS=-fsanitize=${SANITIZE} -DCMAKE_CXX_FLAGS=-fsanitize=${SANITIZE}
      -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=${SANITIZE})
endif()
run("configure" ${CMAKE_COMMAND} -S ${CLIENT_SOURCE_DIR} -B ${WORK_DIR}/build -G ${GENERATOR}
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER} -DCMAKE_PREFIX_PATH=${prefix} ${sanitize})
run("build" ${CMAKE_COMMAND} --build ${WORK_DIR}/build)

# The README's pkg-config command as it stands there, with the prefix of this test for its
# /opt/tandrel; run in a folder holding the client's source as client.c, and for the C++ client
# with `c++ client.cpp` in place of `cc client.c`. The compilers are the system's cc and c++, as
# for a reader of the README.
file(READ ${README} readme)
string(FIND "${readme}" "\nexport PKG_CONFIG_PATH=" begin)
if(begin LESS 0)
  message(FATAL_ERROR "${README} shows no pkg-config command")
endif()
string(SUBSTRING "${readme}" ${begin} -1 readme)
string(FIND "${readme}" "\n```" end)
string(SUBSTRING "${readme}" 1 ${end} pkgconfig_command)
string(REPLACE "/opt/tandrel" "${prefix}" pkgconfig_command "${pkgconfig_command}")
if(SANITIZE)
  string(REPLACE " -o client" " -fsanitize=${SANITIZE} -o client" pkgconfig_command "${pkgconfig_command}")
endif()
set(readme_dir ${WORK_DIR}/readme)
file(MAKE_DIRECTORY ${readme_dir})
file(COPY ${CLIENT_SOURCE_DIR}/client_expect.h DESTINATION ${readme_dir})
configure_file(${CLIENT_SOURCE_DIR}/tandrel_c_client.c ${readme_dir}/client.c COPYONLY)
configure_file(${CLIENT_SOURCE_DIR}/tandrel_cxx_client.cpp ${readme_dir}/client.cpp COPYONLY)
string(REPLACE "cc client.c" "c++ client.cpp" cxx_command "${pkgconfig_command}")
string(REPLACE " -o client" " -o client++" cxx_command "${cxx_command}")
foreach(command pkgconfig_command cxx_command)
  execute_process(COMMAND bash -euo pipefail -c "${${command}}" WORKING_DIRECTORY ${readme_dir}
                  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the README's pkg-config command failed (${status}):\n${${command}}\n${output}")
  endif()
  message(STATUS "the README's pkg-config command: ok\n${${command}}")
endforeach()

# The null device needs no hardware and, with the switch, is allowed.
file(WRITE ${config}/Null.config "ModelType=NULL\n")
file(WRITE ${config}/Left.config "ModelType=NULL\n")
foreach(client build/tandrel_c_client build/tandrel_c_client_pc build/tandrel_cxx_client
    build/tandrel_cxx_client_pc readme/client readme/client++)
  file(GLOB state "${config}/TANDReL Temperature *")
  if(state)
    file(REMOVE ${state})
  endif()
  run(${client} ${CMAKE_COMMAND} -E env
      TANDREL_CONFIG_DIRECTORY=${config} XDG_DATA_HOME=${WORK_DIR}/home HOME=${WORK_DIR}/home
      XDG_RUNTIME_DIR=${runtime}
      KVX_ALLOW_NULL_TANDREL=1 --unset=TANDREL_SIMULATION --unset=KVX_HVT_TDP_DEBUG --unset=KVX_LOG_FORCES
      ${WORK_DIR}/${client} Null Left)
  message(STATUS "${run_output}")
  # disable_tandrel wrote the first device's temperature file; the library's unload step the second's.
  foreach(device Null Left)
    if(NOT EXISTS "${config}/TANDReL Temperature (${device})")
      message(FATAL_ERROR "${client}: no temperature file for ${device}: the device was not closed")
    endif()
  endforeach()
endforeach()

# The header's example opens the built-in configuration (an empty configuration directory): the
# first IEEE 1394 device, here a simulated Corvo; and, by its name, a Grandis A 1.5 on IEEE 1394,
# which waits for the device with the three-axis poll.
function(run_example what simulation config name)
  set(example_config ${WORK_DIR}/example-config-${what})
  file(MAKE_DIRECTORY ${example_config})
  if(config)
    file(WRITE ${example_config}/${name}.config "${config}")
  endif()
  file(WRITE ${WORK_DIR}/${what}.sim "${simulation}")
  run("tandrel_header_example (${what})" ${CMAKE_COMMAND} -E env
      TANDREL_CONFIG_DIRECTORY=${example_config} XDG_DATA_HOME=${WORK_DIR}/home HOME=${WORK_DIR}/home
      XDG_RUNTIME_DIR=${runtime} TANDREL_SIMULATION=${WORK_DIR}/${what}.sim
      --unset=KVX_ALLOW_NULL_TANDREL --unset=KVX_HVT_TDP_DEBUG --unset=KVX_LOG_FORCES
      ${WORK_DIR}/build/tandrel_header_example ${name})
  message(STATUS "${run_output}")
  if(NOT run_output MATCHES "done: 0")
    message(FATAL_ERROR "tandrel_header_example (${what}) did not say \"done: 0\"")
  endif()
  if(NOT name)
    set(name "Default TANDReL")
  endif()
  if(NOT EXISTS "${example_config}/TANDReL Temperature (${name})")
    message(FATAL_ERROR "tandrel_header_example (${what}): no temperature file: the device was not closed")
  endif()
endfunction()
run_example(corvo "[device]\nbus = 1394\nmodel = CORVO\nserial = 12345678\n" "" "")
run_example(grandis-a "[device]\nbus = 1394\nmodel = A\nworkspace = 1.5\nserial = 4242\n"
    "ModelType=A\nCardType=1394\n1394SerialNumber=4242\nL1=209.55\nL2=209.55\n" GrandisA)
