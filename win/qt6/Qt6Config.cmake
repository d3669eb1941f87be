# Qt 6 for the Windows cross-build of the whole program, where Debian has no Windows Qt: the
# package's targets serve Debian's Qt 6 headers (the same on every platform except the feature
# switches of the configuration headers), the host's moc, uic, rcc and lrelease generate code as
# for any other platform, and every program is linked through qt-imports-link, which adds an
# import library for exactly the Qt symbols the program's own objects refer to. So the whole
# build runs the real CMake files, compiles against the real Qt interface and links against the
# real system libraries; only the Qt DLLs themselves are not there. Used by
# scripts/cross-build-windows with -DQt6_DIR=<this folder>; never by a normal build.
cmake_minimum_required(VERSION 3.25)
set(Qt6_FOUND TRUE)

find_path(KELVANE_QT_HEADERS QtCore/qglobal.h
  PATHS /usr/include/x86_64-linux-gnu/qt6 /usr/include/qt6
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
find_program(KELVANE_QT_LIBEXEC_MOC moc PATHS /usr/lib/qt6/libexec NO_DEFAULT_PATH
  NO_CMAKE_FIND_ROOT_PATH)
find_program(KELVANE_QT_LIBEXEC_UIC uic PATHS /usr/lib/qt6/libexec NO_DEFAULT_PATH
  NO_CMAKE_FIND_ROOT_PATH)
find_program(KELVANE_QT_LIBEXEC_RCC rcc PATHS /usr/lib/qt6/libexec NO_DEFAULT_PATH
  NO_CMAKE_FIND_ROOT_PATH)
find_program(KELVANE_QT_LRELEASE lrelease PATHS /usr/lib/qt6/bin NO_DEFAULT_PATH
  NO_CMAKE_FIND_ROOT_PATH)
foreach(var KELVANE_QT_HEADERS KELVANE_QT_LIBEXEC_MOC KELVANE_QT_LIBEXEC_UIC
    KELVANE_QT_LIBEXEC_RCC KELVANE_QT_LRELEASE)
  if(NOT ${var})
    set(Qt6_FOUND FALSE)
    set(Qt6_NOT_FOUND_MESSAGE "${var} not found (Debian: qt6-base-dev, qt6-tools-dev-tools)")
    return()
  endif()
endforeach()

set(_kelvane_qt_modules Core Gui Widgets Test)
foreach(module IN LISTS _kelvane_qt_modules)
  if(NOT TARGET Qt6::${module})
    add_library(Qt6::${module} INTERFACE IMPORTED)
    string(TOUPPER ${module} upper)
    target_include_directories(Qt6::${module} SYSTEM INTERFACE
      ${KELVANE_QT_HEADERS} ${KELVANE_QT_HEADERS}/Qt${module})
    target_compile_definitions(Qt6::${module} INTERFACE QT_${upper}_LIB)
    # What AUTOMOC and AUTOUIC read to pick Qt 6's generators.
    set_target_properties(Qt6::${module} PROPERTIES INTERFACE_QT_MAJOR_VERSION 6
      COMPATIBLE_INTERFACE_STRING QT_MAJOR_VERSION)
  endif()
  set(Qt6${module}_FOUND TRUE)
  set(Qt6${module}_VERSION 6.4.2)
  set(Qt6${module}_VERSION_MAJOR 6)
  set(Qt6${module}_VERSION_MINOR 4)
endforeach()
set(Qt6LinguistTools_FOUND TRUE)
target_link_libraries(Qt6::Gui INTERFACE Qt6::Core)
target_link_libraries(Qt6::Widgets INTERFACE Qt6::Gui)
target_link_libraries(Qt6::Test INTERFACE Qt6::Core)
# Qt's Windows entry shim (qtmain / the WinMain of Qt6EntryPoint) is not here: a GUI program
# linked with the stand-in gets MinGW's own WinMain, which calls main() the same way.

foreach(tool moc uic rcc)
  if(NOT TARGET Qt6::${tool})
    string(TOUPPER ${tool} upper)
    add_executable(Qt6::${tool} IMPORTED)
    set_target_properties(Qt6::${tool} PROPERTIES IMPORTED_LOCATION ${KELVANE_QT_LIBEXEC_${upper}})
  endif()
endforeach()
set(Qt6_VERSION 6.4.2)
set(Qt6_VERSION_MAJOR 6)
set(Qt6_VERSION_MINOR 4)

set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_CURRENT_LIST_DIR}/qt-imports-link)
set(KELVANE_QT_STANDIN_DIR ${CMAKE_CURRENT_LIST_DIR})

# qt_add_resources(target name [PREFIX prefix] FILES files... [OPTIONS rcc options...]): the
# target-based form, through the host's rcc. Honours QT_RESOURCE_ALIAS on the files.
function(qt_add_resources target name)
  cmake_parse_arguments(arg "" "PREFIX" "FILES;OPTIONS" ${ARGN})
  if(NOT arg_PREFIX)
    set(arg_PREFIX /)
  endif()
  set(qrc ${CMAKE_CURRENT_BINARY_DIR}/.qt-standin/${name}.qrc)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/.qt-standin/qrc_${name}.cpp)
  set(text "<RCC>\n  <qresource prefix=\"${arg_PREFIX}\">\n")
  set(depends)
  foreach(file IN LISTS arg_FILES)
    get_filename_component(path ${file} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_source_file_property(alias ${file} QT_RESOURCE_ALIAS)
    if(NOT alias)
      file(RELATIVE_PATH alias ${CMAKE_CURRENT_SOURCE_DIR} ${path})
    endif()
    string(APPEND text "    <file alias=\"${alias}\">${path}</file>\n")
    list(APPEND depends ${path})
  endforeach()
  string(APPEND text "  </qresource>\n</RCC>\n")
  file(WRITE ${qrc} "${text}")
  add_custom_command(OUTPUT ${out}
    COMMAND ${KELVANE_QT_LIBEXEC_RCC} --name ${name} ${arg_OPTIONS} --output ${out} ${qrc}
    DEPENDS ${qrc} ${depends} VERBATIM)
  set_source_files_properties(${out} PROPERTIES SKIP_AUTOGEN ON)
  target_sources(${target} PRIVATE ${out})
endfunction()

# qt_add_lrelease(target TS_FILES files... [QM_FILES_OUTPUT_VARIABLE var]), host lrelease.
function(qt_add_lrelease target)
  cmake_parse_arguments(arg "" "QM_FILES_OUTPUT_VARIABLE" "TS_FILES" ${ARGN})
  set(qm_files)
  foreach(ts IN LISTS arg_TS_FILES)
    get_filename_component(path ${ts} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    get_filename_component(stem ${ts} NAME_WE)
    set(qm ${CMAKE_CURRENT_BINARY_DIR}/${stem}.qm)
    add_custom_command(OUTPUT ${qm}
      COMMAND ${KELVANE_QT_LRELEASE} -silent ${path} -qm ${qm}
      DEPENDS ${path} VERBATIM)
    list(APPEND qm_files ${qm})
  endforeach()
  add_custom_target(${target}_lrelease DEPENDS ${qm_files})
  add_dependencies(${target} ${target}_lrelease)
  if(arg_QM_FILES_OUTPUT_VARIABLE)
    set(${arg_QM_FILES_OUTPUT_VARIABLE} ${qm_files} PARENT_SCOPE)
  endif()
endfunction()
