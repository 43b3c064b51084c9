# A window program as installed: the program, its Resources/ and settings files in its own folder
# of the prefix, and the libraries it loads found in the prefix beside it, not in the build tree.
# With SHOWS_FILE the installed program is started (Qt's offscreen platform, no system folder
# given) and the texts its first window shows are compared with those the file sets.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DLIBRARY_DIR=... -DPROGRAM=... -DFOLDER=... -DSOURCE_DIR=...
#         [-DFILES=a,b] [-DSHOWS_FILE=... -DTEXT_PROBE=...] -P installed_window_program_test.cmake
include(${CMAKE_CURRENT_LIST_DIR}/installed_check.cmake)
foreach(variable PROGRAM FOLDER SOURCE_DIR)
  if(NOT ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()
string(REPLACE "," ";" FILES "${FILES}")

install_components(TandrelIoLib42 ${PROGRAM})

file(GLOB_RECURSE pictures RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/Resources/*)
if(NOT pictures)
  message(FATAL_ERROR "${SOURCE_DIR} has no Resources/")
endif()
set(installed ${FOLDER}/${PROGRAM})
foreach(file IN LISTS pictures FILES)
  list(APPEND installed ${FOLDER}/${file})
endforeach()
expect_installed(${installed})
expect_libraries_from_prefix(${FOLDER}/${PROGRAM} libtandrel_platform.so)

if(SHOWS_FILE)
  include(${SHOWS_FILE})
  # Folders of the run's own; no system folder (windir), no simulated devices, no debug switches.
  foreach(folder config home data runtime)
    file(MAKE_DIRECTORY ${WORK_DIR}/${folder})
  endforeach()
  file(CHMOD ${WORK_DIR}/runtime PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  set(texts ${WORK_DIR}/texts.json)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env --unset=windir --unset=WINDIR --unset=TANDREL_SIMULATION
      --unset=TANDREL_DRIVER_STORE --unset=KVX_MANUFACTURING --unset=KVX_TDP_CONFIG_DEBUG --unset=DISPLAY
      QT_QPA_PLATFORM=offscreen LD_PRELOAD=${TEXT_PROBE} TANDREL_TEXT_PROBE=${texts}
      TANDREL_CONFIG_DIRECTORY=${WORK_DIR}/config HOME=${WORK_DIR}/home XDG_DATA_HOME=${WORK_DIR}/data
      XDG_CONFIG_HOME=${WORK_DIR}/home/.config XDG_CACHE_HOME=${WORK_DIR}/home/.cache
      XDG_RUNTIME_DIR=${WORK_DIR}/runtime
      ${prefix}/${FOLDER}/${PROGRAM}
    WORKING_DIRECTORY ${prefix}/${FOLDER}
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output TIMEOUT 60)
  if(NOT status EQUAL 0 OR NOT EXISTS ${texts})
    message(FATAL_ERROR "the installed ${PROGRAM} did not show its window (${status}):\n${output}")
  endif()
  file(READ ${texts} json)
  foreach(name IN LISTS SHOWS)
    string(JSON shown ERROR_VARIABLE missing GET "${json}" labels ${name})
    if(missing)
      message(FATAL_ERROR "the installed ${PROGRAM}'s first window has no label ${name}:\n${json}")
    endif()
    if(NOT shown STREQUAL SHOWS_${name})
      message(FATAL_ERROR "the installed ${PROGRAM} shows in ${name}\n${shown}\nnot\n${SHOWS_${name}}\n${output}")
    endif()
  endforeach()
endif()
message(STATUS "${PROGRAM} installed in ${FOLDER} with ${pictures} ${FILES}")
