# A runtime folder of a test's own, as the environment entry that names it: the window's port
# locks live there, and tests that run side by side on the same fake ports must not refuse each
# other.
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
