# Places a target in the installation directory bin/ of the build tree and
# installs it to bin/ of the prefix, with $ORIGIN as its run path.
function(vt_install_in_bin target)
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${VT_BIN_DIR}
    LIBRARY_OUTPUT_DIRECTORY ${VT_BIN_DIR}
    INSTALL_RPATH "$ORIGIN"
    BUILD_WITH_INSTALL_RPATH ON)
  install(TARGETS ${target} RUNTIME DESTINATION bin LIBRARY DESTINATION bin)
endfunction()

# vt_add_gtest(name SOURCES a.cpp ... [LABELS l ...] [LIBS lib ...])
# One GoogleTest executable linked to libvtutil; its cases are registered
# one by one with CTest. The label "threads" marks tests that also run
# under ThreadSanitizer.
function(vt_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LABELS;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE vtutil GTest::gtest_main GTest::gmock ${T_LIBS})
  set(props "")
  if(T_LABELS)
    set(props PROPERTIES LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 ${props})
endfunction()
