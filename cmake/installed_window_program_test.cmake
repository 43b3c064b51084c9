# A window program as installed: the program, its Resources/ and settings files in its own folder
# of the prefix, and the libraries it loads found in the prefix beside it, not in the build tree.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DPROGRAM=... -DFOLDER=... -DLIBRARY_DIR=...
#         -DSOURCE_DIR=... [-DFILES=a;b] -P installed_window_program_test.cmake
foreach(variable BUILD_DIR WORK_DIR PROGRAM FOLDER LIBRARY_DIR SOURCE_DIR)
  if(NOT ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
foreach(component TandrelIoLib42 ${PROGRAM})
  execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --component ${component}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "installing ${component} failed (${status}):\n${output}")
  endif()
endforeach()

set(folder ${prefix}/${FOLDER})
if(NOT EXISTS ${folder}/${PROGRAM} OR IS_DIRECTORY ${folder}/${PROGRAM})
  message(FATAL_ERROR "${FOLDER}/${PROGRAM} was not installed")
endif()
file(GLOB_RECURSE pictures RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/Resources/*)
if(NOT pictures)
  message(FATAL_ERROR "${SOURCE_DIR} has no Resources/")
endif()
foreach(file IN LISTS pictures FILES)
  if(NOT EXISTS ${folder}/${file})
    message(FATAL_ERROR "${FOLDER}/${file} was not installed")
  endif()
endforeach()

execute_process(COMMAND ldd ${folder}/${PROGRAM} OUTPUT_VARIABLE libraries ERROR_VARIABLE libraries
  RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR libraries MATCHES "not found")
  message(FATAL_ERROR "the installed ${PROGRAM} does not find its libraries:\n${libraries}")
endif()
file(REAL_PATH ${prefix}/${LIBRARY_DIR} installed_libraries)
string(REGEX MATCH "libtandrel_platform\\.so => ([^ ]+)" found "${libraries}")
get_filename_component(platform_dir "${CMAKE_MATCH_1}" DIRECTORY)
file(REAL_PATH "${platform_dir}" platform_dir)
if(NOT platform_dir STREQUAL installed_libraries)
  message(FATAL_ERROR "the installed ${PROGRAM} loads libtandrel_platform.so from ${platform_dir}, "
    "not from ${installed_libraries}:\n${libraries}")
endif()
message(STATUS "${PROGRAM} installed in ${FOLDER} with ${pictures} ${FILES}")
