# Helpers shared by the module folders.
include(GoogleTest)

# Every *.cpp of a module's source folders, leaving out its tests, fuzz targets and benchmarks.
function(tandrel_module_sources out)
  set(result)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp)
    list(APPEND result ${found})
  endforeach()
  list(FILTER result EXCLUDE REGEX "/(tests|fuzz)/")
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# One GoogleTest executable per tests/*_test.cpp of the calling module.
# The file name gives the CTest label: *_netns_test.cpp -> netns, *_e2e_test.cpp -> e2e,
# *_gui_test.cpp -> gui, everything else -> unit. Files whose name holds "servo_loop" share the
# ServoLoop lock (a CTest resource: each test keeps its lock in a runtime folder of its own, but
# servo loops running side by side would take each other's processor time). Every test runs while
# another process holds the user's own ServoLoop lock (the MachineServoLoopLock fixture). A gui test runs on an X server (DISPLAY; scripts/test-all.sh starts Xvfb) with the
# QApplication of tandrel_gui_test_main, Qt Test and OpenGL widgets linked, and with the window-test
# helpers of tandrel_gui_test_support (gui/); without TANDREL_GUI it is not built.
# Extra sources common to the module's tests go in tests/support/*.cpp; what the tests of several
# modules share is in tandrel_testing, which every test executable links.
# TANDREL_TEST_FILTER (a regular expression on the file name) builds only the matching tests,
# TANDREL_TEST_LABELS (a list of labels) only the tests of those labels.
# The tests' own code is built with -Og and line tables only: about half the build time of a test
# file at the tree's level, while the code under test keeps the build type's optimisation.
set(TANDREL_TEST_COMPILE_OPTIONS -Og -g1)

# The form headers of a window library among LIBS (tandrel_window_program) are generated before
# the test code, which includes them through the window headers, compiles; a test that includes a
# form's header itself finds the form.
function(tandrel_test_sees_forms target)
  foreach(lib IN LISTS ARGN)
    if(TARGET ${lib})
      get_target_property(forms ${lib} TANDREL_FORMS)
      if(forms)
        add_dependencies(${target} ${lib}_autogen)
        set_property(TARGET ${target} APPEND PROPERTY AUTOUIC_SEARCH_PATHS ${forms})
      endif()
    endif()
  endforeach()
endfunction()

function(tandrel_module_tests module)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  if(TANDREL_FUZZ)
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*_test.cpp)
  file(GLOB support CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/support/*.cpp)
  if(support)
    add_library(${module}_test_support STATIC ${support})
    target_include_directories(${module}_test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    target_link_libraries(${module}_test_support PUBLIC ${T_LIBS} tandrel_testing GTest::gtest GTest::gmock Threads::Threads)
    target_compile_options(${module}_test_support PRIVATE ${TANDREL_TEST_COMPILE_OPTIONS})
    tandrel_test_sees_forms(${module}_test_support ${T_LIBS})
  endif()
  foreach(src IN LISTS tests)
    get_filename_component(name ${src} NAME_WE)
    if(TANDREL_TEST_FILTER AND NOT name MATCHES "${TANDREL_TEST_FILTER}")
      continue()
    endif()
    set(gui_test OFF)
    if(name MATCHES "_gui_test$")
      if(NOT TANDREL_GUI)
        continue()
      endif()
      set(gui_test ON)
    endif()
    set(label unit)
    if(name MATCHES "_netns_test$")
      set(label netns)
    elseif(name MATCHES "_e2e_test$")
      set(label e2e)
    elseif(gui_test)
      set(label gui)
    endif()
    if(TANDREL_TEST_LABELS AND NOT label IN_LIST TANDREL_TEST_LABELS)
      continue()
    endif()
    set(target ${module}_${name})
    add_executable(${target} ${src})
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
    target_compile_options(${target} PRIVATE ${TANDREL_TEST_COMPILE_OPTIONS})
    if(gui_test)
      target_link_libraries(${target} PRIVATE ${T_LIBS} tandrel_testing tandrel_gui_test_main tandrel_gui_test_support
        GTest::gmock Threads::Threads)
    else()
      target_link_libraries(${target} PRIVATE ${T_LIBS} tandrel_testing GTest::gtest_main GTest::gmock Threads::Threads)
    endif()
    if(support)
      target_link_libraries(${target} PRIVATE ${module}_test_support)
    endif()
    tandrel_test_sees_forms(${target} ${T_LIBS})
    # Another process holds the user's ServoLoop lock meanwhile (testing/CMakeLists.txt).
    set(props LABELS ${label} TIMEOUT 300 FIXTURES_REQUIRED MachineServoLoopLock)
    if(name MATCHES "servo_loop")
      list(APPEND props RESOURCE_LOCK ServoLoop)
    endif()
    gtest_discover_tests(${target}
      TEST_PREFIX "${module}."
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES ${props})
  endforeach()
endfunction()

# A library from the *.cpp files of the module's source folders (DIRS).
function(tandrel_library target type)
  cmake_parse_arguments(L "" "" "DIRS;PUBLIC_INCLUDE;LIBS;PRIVATE_LIBS" ${ARGN})
  tandrel_module_sources(sources ${L_DIRS})
  add_library(${target} ${type} ${sources})
  target_include_directories(${target} PUBLIC ${L_PUBLIC_INCLUDE} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${target} PUBLIC ${L_LIBS} PRIVATE ${L_PRIVATE_LIBS})
endfunction()

# Installing a program: `cmake --install <build> --component <program>` puts it in FOLDER of the
# prefix with FILES beside it, from where it loads the package's libraries in the prefix's
# library folder (the component TandrelIoLib42 installs them) wherever the prefix lies.
include(GNUInstallDirs)
function(tandrel_install_program program)
  cmake_parse_arguments(I "" "FOLDER" "FILES" ${ARGN})
  file(RELATIVE_PATH to_libraries /${I_FOLDER} /${CMAKE_INSTALL_LIBDIR})
  set_target_properties(${program} PROPERTIES INSTALL_RPATH "$ORIGIN/${to_libraries}")
  install(TARGETS ${program} RUNTIME DESTINATION ${I_FOLDER} COMPONENT ${program})
  if(I_FILES)
    install(FILES ${I_FILES} DESTINATION ${I_FOLDER} COMPONENT ${program})
  endif()
endfunction()

# A check of what the calling module installs: `cmake -P SCRIPT` with the -D definitions of ARGS
# (BUILD_DIR, the build tree, and WORK_DIR, a folder of the check's own below the module's build
# folder, are given), as the CTest test <module>.NAME with the label e2e. TANDREL_TEST_FILTER and
# TANDREL_TEST_LABELS pick it by its name and label as they pick the test files; a sanitizer tree,
# whose programs need the sanitizer's run-time, has none.
function(tandrel_installed_check name)
  cmake_parse_arguments(C "" "SCRIPT" "ARGS;PROPERTIES" ${ARGN})
  if(TANDREL_SANITIZE OR TANDREL_FUZZ OR (TANDREL_TEST_FILTER AND NOT "${name}" MATCHES "${TANDREL_TEST_FILTER}")
     OR (TANDREL_TEST_LABELS AND NOT "e2e" IN_LIST TANDREL_TEST_LABELS))
    return()
  endif()
  get_filename_component(module ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  set(definitions -DBUILD_DIR=${CMAKE_BINARY_DIR} -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/${name}
    -DLIBRARY_DIR=${CMAKE_INSTALL_LIBDIR})
  foreach(argument IN LISTS C_ARGS)
    list(APPEND definitions "-D${argument}")
  endforeach()
  add_test(NAME ${module}.${name} COMMAND ${CMAKE_COMMAND} ${definitions} -P ${C_SCRIPT})
  set_tests_properties(${module}.${name} PROPERTIES LABELS e2e TIMEOUT 300
    FIXTURES_REQUIRED MachineServoLoopLock ${C_PROPERTIES})
endfunction()

# A window program of the calling folder, in the layout the three share: the plain classes of
# src/ are a library of their own (tandrel_library); the window classes, forms and resource lists
# of window/ (main.cpp aside) make the library WINDOW, which links LIBS and which the program and
# the GUI tests link; window/main.cpp is the program. The folder's "Resources/" (the pictures the
# window opens at run time from its current folder) and the FILES (settings beside the program)
# are copied beside the program whenever they change. `cmake --install <build> --component
# <program>` puts the program, its Resources/ and its FILES in a folder of their own, from which
# the program finds the installed libraries (tandrel_install_program).
# SHOWS names labels of the program's first window and the texts they must show when the
# program runs installed in a prefix of its own (object name, text, ...); the installed check
# reads them from the running program (gui/tests/probe/).
function(tandrel_window_program program)
  cmake_parse_arguments(P "" "WINDOW" "LIBS;FILES;SHOWS" ${ARGN})
  file(GLOB window_sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/window/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/window/*.h
    ${CMAKE_CURRENT_SOURCE_DIR}/window/*.ui ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  list(FILTER window_sources EXCLUDE REGEX "/window/main\\.cpp$")
  add_library(${P_WINDOW} STATIC ${window_sources})
  # The forms' generated headers are included by the window headers, and so by their users too.
  target_include_directories(${P_WINDOW} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}
    ${CMAKE_CURRENT_BINARY_DIR}/${P_WINDOW}_autogen/include)
  set_target_properties(${P_WINDOW} PROPERTIES AUTOUIC_SEARCH_PATHS ${CMAKE_CURRENT_SOURCE_DIR}/window
    TANDREL_FORMS ${CMAKE_CURRENT_SOURCE_DIR}/window)
  target_link_libraries(${P_WINDOW} PUBLIC ${P_LIBS} tandrel_gui Qt6::Widgets)

  add_executable(${program} ${CMAKE_CURRENT_SOURCE_DIR}/window/main.cpp)
  target_link_libraries(${program} PRIVATE ${P_WINDOW})
  tandrel_version_marker(${program})
  set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})

  file(GLOB_RECURSE pictures CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
    ${CMAKE_CURRENT_SOURCE_DIR}/Resources/*)
  set(copies)
  foreach(file IN LISTS pictures P_FILES)
    add_custom_command(OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${file}
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_CURRENT_SOURCE_DIR}/${file}
              ${CMAKE_CURRENT_BINARY_DIR}/${file}
      DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${file} VERBATIM)
    list(APPEND copies ${CMAKE_CURRENT_BINARY_DIR}/${file})
  endforeach()
  add_custom_target(${program}_files DEPENDS ${copies})
  add_dependencies(${program} ${program}_files)

  set(folder ${CMAKE_INSTALL_LIBEXECDIR}/tandrel/${program})
  tandrel_install_program(${program} FOLDER ${folder} FILES ${P_FILES})
  install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/Resources DESTINATION ${folder} COMPONENT ${program})

  # The installed program's folder, checked; with SHOWS the program is run there (without a
  # display: Qt's offscreen platform) and the texts of its first window are compared.
  string(JOIN "," files ${P_FILES})
  set(shows)
  if(P_SHOWS)
    set(content "")
    set(names "")
    while(P_SHOWS)
      list(POP_FRONT P_SHOWS name text)
      list(APPEND names ${name})
      string(APPEND content "set(SHOWS_${name} [==[${text}]==])\n")
    endwhile()
    set(shows_file ${CMAKE_CURRENT_BINARY_DIR}/installed_program_shows.cmake)
    file(CONFIGURE OUTPUT ${shows_file} CONTENT "set(SHOWS ${names})\n${content}" @ONLY)
    set(shows SHOWS_FILE=${shows_file} TEXT_PROBE=$<TARGET_FILE:tandrel_window_text_probe>)
  endif()
  tandrel_installed_check(installed_program_e2e
    SCRIPT ${PROJECT_SOURCE_DIR}/cmake/installed_window_program_test.cmake
    ARGS PROGRAM=${program} FOLDER=${folder} SOURCE_DIR=${CMAKE_CURRENT_SOURCE_DIR} FILES=${files} ${shows})
endfunction()
