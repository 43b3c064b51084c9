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

# The GoogleTest executables of the calling module's tests/*_test.cpp, each test case its own CTest
# test <module>.<Suite>.<Case>.
# The file name gives the CTest label: *_netns_test.cpp -> netns, *_e2e_test.cpp -> e2e,
# *_gui_test.cpp -> gui, everything else -> unit. Tests that run servo loops run side by side
# like any others: each keeps its ServoLoop lock in a runtime folder of its own, and with the
# servo threads at their real-time priority (root) their checks hold on two busy cores, whatever
# test runs beside them. Every test runs while another process holds the user's own ServoLoop
# lock (the MachineServoLoopLock fixture). A gui test runs on an X server (DISPLAY;
# scripts/test-all.sh starts Xvfb) with the QApplication of tandrel_gui_test_main, Qt Test and
# OpenGL widgets linked, and with the window-test helpers of tandrel_gui_test_support (gui/);
# without TANDREL_GUI it is not built.
# The files of one label are linked into one executable, <module>_<label>_tests:
# compiling and linking the same support once per file was most of the build. Each test still runs
# in a process of its own, so files of one executable share nothing at run time but what their
# static initialisation does. A file that reaches the whole process (replaces the global allocator,
# adds a GoogleTest environment, brings its own main) is an executable of its own,
# <module>_<file name>. Helpers a test file defines have internal linkage (an anonymous namespace):
# the build stops on two files' helpers of one name (cmake/test_executable_check.py).
# tandrel_test_target gives the executable of a file, tandrel_test_needs what a file needs beyond
# its executable's libraries.
# Extra sources common to the module's tests go in tests/support/*.cpp; what the tests of several
# modules share is in tandrel_testing, which every test executable links.
# TANDREL_TEST_FILTER (a regular expression on the file name) builds only the matching tests,
# TANDREL_TEST_LABELS (a list of labels) only the tests of those labels.
# The tests' own code is built with -Og and line tables only: about half the build time of a test
# file at the tree's level, while the code under test keeps the build type's optimisation.
set(TANDREL_TEST_COMPILE_OPTIONS -Og -g1)

# Precompiled headers: for every test source the test framework and the standard headers most
# tests use, and in the window programs' folders the Qt widgets; for the window libraries the
# standard headers and the Qt widgets. One header serves every target of its kind, built by a
# target of its own with the flags they share; a user whose flags differ stops the build
# (-Werror=invalid-pch) rather than build slowly or crash the compiler on a header built with
# other flags. A source still includes what it uses.
set(TANDREL_STD_PCH <algorithm> <array> <atomic> <chrono> <cmath> <cstdint> <cstdlib> <cstring>
  <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional> <set> <sstream> <string>
  <thread> <vector>)
set(TANDREL_QT_PCH <QApplication> <QCheckBox> <QComboBox> <QDialog> <QDir> <QLabel> <QLineEdit>
  <QListWidget> <QProgressBar> <QPushButton> <QRadioButton> <QStackedWidget> <QTabWidget>
  <QTextBrowser> <QTextEdit> <QTimer> <QTreeWidget> <QWidget>)

# TARGET uses the precompiled header of KIND: test (a test executable without Qt), qt_test (a test
# executable of the window programs' folders) or qt (a static library with the Qt widgets). The
# owner of each kind is made on first use, with only the definitions every user has (a user may
# add its own, which the header does not look at): no Qt Test, whose definitions name the
# module's folders.
function(tandrel_precompiled_headers target kind)
  set(owner tandrel_${kind}_pch)
  if(NOT TARGET ${owner})
    set(headers ${TANDREL_STD_PCH})
    if(kind STREQUAL "qt")
      add_library(${owner} STATIC EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/cmake/precompiled.cpp)
      target_link_libraries(${owner} PRIVATE Qt6::Widgets)
      list(APPEND headers ${TANDREL_QT_PCH})
    else()
      add_executable(${owner} EXCLUDE_FROM_ALL ${PROJECT_SOURCE_DIR}/cmake/precompiled.cpp)
      target_compile_options(${owner} PRIVATE ${TANDREL_TEST_COMPILE_OPTIONS})
      target_link_libraries(${owner} PRIVATE GTest::gtest_main Threads::Threads)
      list(PREPEND headers <gtest/gtest.h>)
      if(kind STREQUAL "qt_test")
        # The QString printer too: linked together, a test source that did not see it would print
        # every QString of the executable as a list of bytes (one template, two definitions).
        target_link_libraries(${owner} PRIVATE Qt6::Widgets)
        target_include_directories(${owner} PRIVATE ${PROJECT_SOURCE_DIR}/gui/tests/support/include)
        list(APPEND headers ${TANDREL_QT_PCH} <gui_test/qt_values.h>)
      endif()
    endif()
    target_precompile_headers(${owner} PRIVATE ${headers})
    set_target_properties(${owner} PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
  endif()
  target_precompile_headers(${target} REUSE_FROM ${owner})
  target_compile_options(${target} PRIVATE -Werror=invalid-pch)
endfunction()

# Process-wide hooks in the text of a test file or of a test header it includes; such a file is
# linked alone. After each link of several files, cmake/test_executable_check.py stops the build
# if a test source of it still defines the global allocator or a function of the C library, or if
# two of its sources define one inline function or template instance differently. A test that
# includes testing/write_faults.h links the stand-in for the C library's write calls, which would
# reach every test of a shared executable.
set(TANDREL_TEST_ALONE_REGEX
  "operator (new|delete)|AddGlobalTestEnvironment|(^|\n)int main *\\(|#include \"testing/write_faults\\.h\"")

# The C library, whose functions a test source of a shared executable must not replace.
find_program(TANDREL_PYTHON python3 REQUIRED)
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libc.so.6 OUTPUT_VARIABLE TANDREL_LIBC
  OUTPUT_STRIP_TRAILING_WHITESPACE)

# In OUT, TRUE when the test file FILE or a header of the module's tests/ folder it includes
# (directly or through another) has a process-wide hook; the files read reconfigure when edited.
function(tandrel_test_alone out file)
  set(pending ${file})
  set(seen)
  set(alone FALSE)
  while(pending)
    list(POP_FRONT pending current)
    list(APPEND seen ${current})
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${current})
    file(READ ${current} text)
    if(text MATCHES "${TANDREL_TEST_ALONE_REGEX}")
      set(alone TRUE)
      break()
    endif()
    get_filename_component(here ${current} DIRECTORY)
    string(REGEX MATCHALL "#include \"[^\"]+\"" includes "${text}")
    foreach(include IN LISTS includes)
      string(REGEX REPLACE "#include \"([^\"]+)\"" "\\1" header "${include}")
      foreach(dir IN ITEMS ${here} ${CMAKE_CURRENT_SOURCE_DIR}/tests)
        get_filename_component(path ${dir}/${header} ABSOLUTE)
        string(FIND "${path}" "${CMAKE_CURRENT_SOURCE_DIR}/tests/" at)
        if(at EQUAL 0 AND EXISTS ${path} AND NOT path IN_LIST seen AND NOT path IN_LIST pending)
          list(APPEND pending ${path})
          break()
        endif()
      endforeach()
    endforeach()
  endwhile()
  set(${out} ${alone} PARENT_SCOPE)
endfunction()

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

  # Each file to its executable: the files of one label together, a file with process-wide hooks
  # alone. Which is which is read from the text, so an edit reconfigures.
  set(targets)
  foreach(src IN LISTS tests)
    get_filename_component(name ${src} NAME_WE)
    if(TANDREL_TEST_FILTER AND NOT name MATCHES "${TANDREL_TEST_FILTER}")
      continue()
    endif()
    set(label unit)
    if(name MATCHES "_netns_test$")
      set(label netns)
    elseif(name MATCHES "_e2e_test$")
      set(label e2e)
    elseif(name MATCHES "_gui_test$")
      if(NOT TANDREL_GUI)
        continue()
      endif()
      set(label gui)
    endif()
    if(TANDREL_TEST_LABELS AND NOT label IN_LIST TANDREL_TEST_LABELS)
      continue()
    endif()
    tandrel_test_alone(alone ${src})
    if(alone)
      set(target ${module}_${name})
    else()
      set(target ${module}_${label}_tests)
    endif()
    if(NOT target IN_LIST targets)
      list(APPEND targets ${target})
      set(${target}_label ${label})
      set(${target}_sources)
    endif()
    list(APPEND ${target}_sources ${src})
    set_property(SOURCE ${src} PROPERTY TANDREL_TEST_TARGET ${target})
  endforeach()

  foreach(target IN LISTS targets)
    set(label ${${target}_label})
    add_executable(${target} ${${target}_sources})
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
    target_compile_options(${target} PRIVATE ${TANDREL_TEST_COMPILE_OPTIONS})
    if(label STREQUAL "gui")
      target_link_libraries(${target} PRIVATE ${T_LIBS} tandrel_testing tandrel_gui_test_main tandrel_gui_test_support
        GTest::gmock Threads::Threads)
    else()
      target_link_libraries(${target} PRIVATE ${T_LIBS} tandrel_testing GTest::gtest_main GTest::gmock Threads::Threads)
    endif()
    if(CMAKE_AUTOMOC)
      # A window program's folder (the Qt switches are on): the QString printer of its precompiled
      # header.
      target_link_libraries(${target} PRIVATE tandrel_gui_test_support)
    endif()
    if(support)
      target_link_libraries(${target} PRIVATE ${module}_test_support)
    endif()
    tandrel_test_sees_forms(${target} ${T_LIBS})
    list(LENGTH ${target}_sources files)
    if(files GREATER 1)
      add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${TANDREL_PYTHON} ${PROJECT_SOURCE_DIR}/cmake/test_executable_check.py --nm ${CMAKE_NM}
          --readelf ${CMAKE_READELF} --libc ${TANDREL_LIBC} --executable $<TARGET_FILE:${target}>
          $<TARGET_OBJECTS:${target}>
        COMMAND_EXPAND_LISTS VERBATIM)
    endif()

    if(CMAKE_AUTOMOC)
      tandrel_precompiled_headers(${target} qt_test)
    else()
      tandrel_precompiled_headers(${target} test)
    endif()

    # Another process holds the user's ServoLoop lock meanwhile (testing/CMakeLists.txt).
    gtest_discover_tests(${target}
      TEST_PREFIX "${module}."
      DISCOVERY_MODE PRE_TEST
      DISCOVERY_TIMEOUT 60
      PROPERTIES LABELS ${label} TIMEOUT 300 FIXTURES_REQUIRED MachineServoLoopLock)
  endforeach()
endfunction()

# The executable that holds the calling module's test file tests/NAME.cpp, in OUT; empty when the
# file is not built (TANDREL_TEST_FILTER, TANDREL_TEST_LABELS, no TANDREL_GUI).
function(tandrel_test_target out name)
  set(src ${CMAKE_CURRENT_SOURCE_DIR}/tests/${name}.cpp)
  if(NOT EXISTS ${src})
    message(FATAL_ERROR "tandrel_test_target: no test file ${src}")
  endif()
  get_property(target SOURCE ${src} PROPERTY TANDREL_TEST_TARGET)
  set(${out} ${target} PARENT_SCOPE)
endfunction()

# What the calling module's test file tests/NAME.cpp needs beyond its executable's libraries:
# DEFINITIONS for its own compilation, DEPENDS (targets built before its executable). Nothing when
# the file is not built.
function(tandrel_test_needs name)
  cmake_parse_arguments(N "" "" "DEFINITIONS;DEPENDS" ${ARGN})
  tandrel_test_target(target ${name})
  if(NOT target)
    return()
  endif()
  if(N_DEFINITIONS)
    set_property(SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/tests/${name}.cpp APPEND PROPERTY COMPILE_DEFINITIONS
      ${N_DEFINITIONS})
  endif()
  if(N_DEPENDS)
    add_dependencies(${target} ${N_DEPENDS})
  endif()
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
  tandrel_precompiled_headers(${P_WINDOW} qt)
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
