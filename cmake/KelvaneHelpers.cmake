# A runtime folder of a test's own, as the environment entry that names it: the port locks live
# there where the machine's lock folder cannot be used, and tests that run side by side on the
# same fake ports must not refuse each other (in the machine's folder the fake's port identities,
# which name the test program's process, keep them apart).
function(kelvane_runtime_environment name variable)
  set(runtime "${CMAKE_CURRENT_BINARY_DIR}/runtime/${name}")
  file(MAKE_DIRECTORY "${runtime}")
  file(CHMOD "${runtime}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  set(${variable} "XDG_RUNTIME_DIR=${runtime}" PARENT_SCOPE)
endfunction()

# Every test runs headless. A QtTest program that skipped a function (QSKIP) and failed none
# shows as skipped, not passed; its totals line decides, since its exit code is 0 either way and
# a skip pattern alone would also hide a failure.
function(kelvane_test_environment test)
  kelvane_runtime_environment(${test} runtime)
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "QT_QPA_PLATFORM=offscreen" "${runtime}")
  set_property(TEST ${test} PROPERTY SKIP_REGULAR_EXPRESSION
    "Totals: [0-9]+ passed, 0 failed, [1-9][0-9]* skipped")
endfunction()

# The platform's variant of each named file: NAME_windows.cpp on Windows, NAME_posix.cpp
# elsewhere, behind the one header NAME.h.
function(kelvane_platform_sources target)
  if(WIN32)
    set(platform windows)
  else()
    set(platform posix)
  endif()
  foreach(name IN LISTS ARGN)
    target_sources(${target} PRIVATE ${name}_${platform}.cpp)
  endforeach()
endfunction()

# Fails the configure when target links Qt Widgets, directly or through what it links. Checked
# once every target is defined.
function(kelvane_forbid_widgets target)
  cmake_language(EVAL CODE "
    cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]]
      CALL _kelvane_check_no_link [[${target}]] [[^Qt6?::Widgets$]] [[Qt Widgets]])")
endfunction()

# The same for any of Qt.
function(kelvane_forbid_qt target)
  cmake_language(EVAL CODE "
    cmake_language(DEFER DIRECTORY [[${CMAKE_SOURCE_DIR}]]
      CALL _kelvane_check_no_link [[${target}]] [[^Qt6?::]] [[Qt]])")
endfunction()

function(_kelvane_check_no_link target forbidden what)
  set(pending ${target})
  set(seen "")
  while(pending)
    list(POP_FRONT pending current)
    if(NOT TARGET ${current} OR current IN_LIST seen)
      continue()
    endif()
    get_target_property(real ${current} ALIASED_TARGET)
    if(real)
      set(current ${real})
    endif()
    list(APPEND seen ${current})
    if(current MATCHES "${forbidden}")
      message(FATAL_ERROR "${target} must not link ${what}, but reaches ${current} "
                          "through what it links")
    endif()
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(libraries ${current} ${property})
      if(libraries)
        string(REGEX REPLACE "\\$<LINK_ONLY:([^>]*)>" "\\1" libraries "${libraries}")
        list(APPEND pending ${libraries})
      endif()
    endforeach()
  endwhile()
endfunction()

# The Windows executable resources of app/kelvane-update.rc (icon, manifest, version information)
# in target, the version taken from the project.
function(kelvane_windows_resources target)
  set(header_dir ${PROJECT_BINARY_DIR}/generated/resources)
  file(CONFIGURE OUTPUT ${header_dir}/KelvaneVersion.rc.h CONTENT [[
#define KELVANE_VERSION_MAJOR @PROJECT_VERSION_MAJOR@
#define KELVANE_VERSION_MINOR @PROJECT_VERSION_MINOR@
#define KELVANE_VERSION_PATCH @PROJECT_VERSION_PATCH@
#define KELVANE_VERSION_TEXT "@PROJECT_VERSION@"
]] @ONLY)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/app/kelvane-update.rc)
  target_include_directories(${target} PRIVATE ${header_dir})
endfunction()
