# The driver tools as installed: drvinstall, drvremove and the INF in one folder of the prefix,
# loading the platform library from the prefix; run there on a driver store of the check's own,
# first without the driver image beside the INF (the install stops in its install section), then
# with one supplied (the driver is installed for the present device and removed again).
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DLIBRARY_DIR=... -DFOLDER=... -P installed_driver_tools_test.cmake
include(${CMAKE_CURRENT_LIST_DIR}/installed_check.cmake)
if(NOT FOLDER)
  message(FATAL_ERROR "FOLDER is not set")
endif()

install_components(TandrelIoLib42 drvinstall drvremove)
expect_installed(${FOLDER}/drvinstall ${FOLDER}/drvremove ${FOLDER}/TANDReL1394.INF)
expect_libraries_from_prefix(${FOLDER}/drvinstall libtandrel_platform.so)
expect_libraries_from_prefix(${FOLDER}/drvremove libtandrel_platform.so)

set(tools ${prefix}/${FOLDER})
set(store ${WORK_DIR}/store)
file(MAKE_DIRECTORY ${store})
# One present device with the driver's IEEE 1394 id.
file(WRITE ${store}/devices.txt [=[[1394\A4E7&0100\0001]
present = 1
hardware = 1394\A4E7&0100
compatible = 1394\A4E7&0100
]=])

# Runs the installed tool (by its path, from the check's folder) on the store; its exit status
# and what it wrote to the standard error output.
function(run_tool tool)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env TANDREL_DRIVER_STORE=${store} --unset=windir ${tools}/${tool}
    WORKING_DIRECTORY ${WORK_DIR}
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors TIMEOUT 60)
  set(status "${status}" PARENT_SCOPE)
  set(errors "${errors}" PARENT_SCOPE)
endfunction()

# Without the driver image: the INF's copy of vhpd1394.sys fails, nothing of the driver is put
# in place, exit -1.
run_tool(drvinstall)
string(FIND "${errors}" "SetupInstallFromInfSection error 2." at)
if(NOT status EQUAL 255 OR at LESS 0)
  message(FATAL_ERROR "drvinstall without vhpd1394.sys: status ${status}, not 255 with the copy's error:\n${errors}")
endif()
if(EXISTS ${store}/drivers/vhpd1394.sys OR EXISTS ${store}/services.txt)
  message(FATAL_ERROR "drvinstall without vhpd1394.sys put a driver in place")
endif()

# With it beside the INF: installed for the device, and removed again.
file(WRITE ${tools}/vhpd1394.sys "stand-in driver image\n")
run_tool(drvinstall)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "drvinstall with vhpd1394.sys: status ${status}:\n${errors}")
endif()
file(READ ${store}/drivers/vhpd1394.sys image)
file(READ ${store}/services.txt services)
file(READ ${store}/devices.txt devices)
if(NOT image STREQUAL "stand-in driver image\n" OR NOT services MATCHES "\\[vhpd1394\\]"
   OR NOT devices MATCHES "service = vhpd1394" OR NOT EXISTS ${tools}/Install1394v50.txt)
  message(FATAL_ERROR "drvinstall did not put the driver in place:\n${services}\n${devices}")
endif()

run_tool(drvremove)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "drvremove: status ${status}:\n${errors}")
endif()
file(READ ${store}/services.txt services)
file(GLOB copies ${store}/inf/*)
if(services MATCHES "\\[vhpd1394\\]" OR copies OR EXISTS ${tools}/Install1394v50.txt)
  message(FATAL_ERROR "drvremove left the driver in place:\n${services}\n${copies}")
endif()
message(STATUS "drvinstall and drvremove installed in ${FOLDER}, run on a driver store")
