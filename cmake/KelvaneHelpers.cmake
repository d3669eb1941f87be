# A folder joins the build once it has a CMakeLists.txt of its own.
function(kelvane_add_subdirectory dir)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endfunction()

# Every test runs headless.
# Each test gets a runtime folder of its own: the window's port locks live there, and tests that
# run side by side on the same fake ports must not refuse each other.
function(kelvane_test_environment test)
  set(runtime "${CMAKE_CURRENT_BINARY_DIR}/runtime/${test}")
  file(MAKE_DIRECTORY "${runtime}")
  file(CHMOD "${runtime}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
    "XDG_RUNTIME_DIR=${runtime}")
endfunction()
