# Every test runs headless.
function(kelvane_test_environment test)
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
