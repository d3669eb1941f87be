# The MinGW-w64 cross-build against the Windows Qt of scripts/build-qt-windows, whose folder
# KELVANE_WINDOWS_QT names. Qt's packages are found under that folder, its build tools (moc, uic,
# rcc, lrelease) among the host's own Qt 6.
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64-x86_64.cmake)

if(NOT IS_DIRECTORY "${KELVANE_WINDOWS_QT}/lib/cmake/Qt6")
  message(FATAL_ERROR "KELVANE_WINDOWS_QT must name the Windows Qt that scripts/build-qt-windows "
                      "prints, not '${KELVANE_WINDOWS_QT}'")
endif()
list(APPEND CMAKE_FIND_ROOT_PATH ${KELVANE_WINDOWS_QT})
# The checks that try_compile runs read this file again and need the folder too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KELVANE_WINDOWS_QT)
file(GLOB _host_qt_info /usr/lib/*/cmake/Qt6HostInfo)
if(NOT _host_qt_info)
  message(FATAL_ERROR "the host's Qt 6 tools not found (Debian: qt6-base-dev-tools)")
endif()
list(GET _host_qt_info 0 _host_qt_info)
get_filename_component(_host_qt_cmake ${_host_qt_info} DIRECTORY)
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR ${_host_qt_cmake})
