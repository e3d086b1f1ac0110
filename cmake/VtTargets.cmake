# The tools' own directory below the prefix: the launcher's installation
# directory, with the library and the agent beside it.
set(VT_INSTALL_TOOLDIR lib/vtlauncher/bin)

# Places a target in the installation directory bin/ of the build tree and
# installs it to the tools' directory of the prefix, with $ORIGIN as its
# run path; vt_install_in_bin(target EXPORT set) adds it to an export set.
function(vt_install_in_bin target)
  cmake_parse_arguments(I "" "EXPORT" "" ${ARGN})
  set(export "")
  if(I_EXPORT)
    set(export EXPORT ${I_EXPORT})
  endif()
  set_target_properties(${target} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${VT_BIN_DIR}
    LIBRARY_OUTPUT_DIRECTORY ${VT_BIN_DIR}
    INSTALL_RPATH "$ORIGIN"
    BUILD_WITH_INSTALL_RPATH ON)
  install(TARGETS ${target} ${export} RUNTIME DESTINATION ${VT_INSTALL_TOOLDIR} LIBRARY DESTINATION ${VT_INSTALL_TOOLDIR})
endfunction()

# Puts a program of the tools' directory on PATH: a relative link in bin/
# of the prefix, made in the build tree and installed as a link.
function(vt_link_in_path program)
  set(link ${PROJECT_BINARY_DIR}/path-links/${program})
  file(RELATIVE_PATH target /${CMAKE_INSTALL_BINDIR} /${VT_INSTALL_TOOLDIR}/${program})
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/path-links)
  file(CREATE_LINK ${target} ${link} SYMBOLIC)
  install(FILES ${link} DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# vt_add_gtest(name SOURCES a.cpp ... [INTERNAL] [LABELS l ...] [LIBS lib ...])
# One GoogleTest executable linked to libvtutil, or with INTERNAL to the
# archive of its objects, for tests that reach the library's internal names
# (their LIBS then take vt_test_support_internal for vt_test_support); its
# cases are registered one by one with CTest. The label "threads" marks
# tests that also run under ThreadSanitizer.
function(vt_add_gtest name)
  cmake_parse_arguments(T "INTERNAL" "" "SOURCES;LABELS;LIBS" ${ARGN})
  set(library vtutil)
  if(T_INTERNAL)
    set(library vtutil_objects)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} ${library} GTest::gtest_main GTest::gmock)
  set(props "")
  if(T_LABELS)
    set(props PROPERTIES LABELS "${T_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 ${props})
endfunction()
