# What the checks of installed programs share (included by the installed_*_test.cmake scripts,
# which run with -DBUILD_DIR=<build tree> -DWORK_DIR=<their own folder> -DLIBRARY_DIR=<lib>).
foreach(variable BUILD_DIR WORK_DIR LIBRARY_DIR)
  if(NOT ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

# A prefix of the check's own, which is not the one the tree was configured with: what is
# installed must find its files wherever it is put.
set(prefix ${WORK_DIR}/prefix)
file(STRINGS ${BUILD_DIR}/CMakeCache.txt configured_prefix REGEX "^CMAKE_INSTALL_PREFIX:")
string(REGEX REPLACE "^[^=]*=" "" configured_prefix "${configured_prefix}")
if(configured_prefix STREQUAL prefix)
  message(FATAL_ERROR "the check's prefix ${prefix} is the configured one")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

# Installs the components into the prefix, as the README's commands do.
function(install_components)
  foreach(component IN LISTS ARGN)
    execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --component ${component}
      RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "installing ${component} failed (${status}):\n${output}")
    endif()
  endforeach()
endfunction()

# Each file is installed at its path below the prefix, as a file.
function(expect_installed)
  foreach(file IN LISTS ARGN)
    if(NOT EXISTS ${prefix}/${file} OR IS_DIRECTORY ${prefix}/${file})
      message(FATAL_ERROR "${file} was not installed")
    endif()
  endforeach()
endfunction()

# The installed program (a path below the prefix) finds every library it needs, and `library`
# (one of the package's) in the prefix's library folder, not in the build tree.
function(expect_libraries_from_prefix program library)
  execute_process(COMMAND ldd ${prefix}/${program} OUTPUT_VARIABLE libraries ERROR_VARIABLE libraries
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0 OR libraries MATCHES "not found")
    message(FATAL_ERROR "the installed ${program} does not find its libraries:\n${libraries}")
  endif()
  file(REAL_PATH ${prefix}/${LIBRARY_DIR} installed_libraries)
  string(REPLACE "." "\\." pattern "${library}")
  string(REGEX MATCH "${pattern} => ([^ ]+)" found "${libraries}")
  get_filename_component(directory "${CMAKE_MATCH_1}" DIRECTORY)
  if(directory)
    file(REAL_PATH "${directory}" directory)
  endif()
  if(NOT directory STREQUAL installed_libraries)
    message(FATAL_ERROR "the installed ${program} loads ${library} from '${directory}', "
      "not from ${installed_libraries}:\n${libraries}")
  endif()
endfunction()
