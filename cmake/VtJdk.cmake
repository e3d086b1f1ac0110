# The JDK of the build: its JVMTI headers build the agent and the tests'
# agents, its javac compiles the Java programs of the tests, benchmarks and
# examples, its java runs them. Sets
#   VT_JDK_HOME      the JDK (cache entry; empty when none is found)
#   VT_JAVA          its java, or empty
#   VT_OTHER_JAVAS   every other JVM installed beside it (real paths)
#   VT_VM_PRELOAD    what a VM must load first to host a library of this
#                    sanitized build (empty when none is needed)
# and the target Vt::jvmti (the JVMTI and JNI headers) where they are found.
set(VT_JDK_DOC "JDK whose headers build the agent; its javac and java build and run the Java test programs")
set(VT_JDK_HOME "" CACHE PATH "${VT_JDK_DOC}")
if(NOT VT_JDK_HOME)
  # JAVA_HOME first, then the JDK of the javac on PATH, then Debian's usual places.
  find_program(VT_PATH_JAVAC javac)
  set(path_jdk "")
  if(VT_PATH_JAVAC)
    file(REAL_PATH "${VT_PATH_JAVAC}" real_javac)
    cmake_path(GET real_javac PARENT_PATH bin)
    cmake_path(GET bin PARENT_PATH path_jdk)
  endif()
  foreach(candidate "$ENV{JAVA_HOME}" "${path_jdk}" /usr/lib/jvm/java-17-openjdk-amd64 /usr/lib/jvm/default-java)
    if(candidate AND EXISTS "${candidate}/include/jvmti.h" AND EXISTS "${candidate}/bin/javac")
      set(VT_JDK_HOME "${candidate}" CACHE PATH "${VT_JDK_DOC}" FORCE)
      break()
    endif()
  endforeach()
endif()

set(VT_JAVA "")
set(VT_OTHER_JAVAS "")
if(VT_JDK_HOME AND NOT (EXISTS "${VT_JDK_HOME}/include/jvmti.h" AND EXISTS "${VT_JDK_HOME}/bin/javac"))
  message(WARNING "VT_JDK_HOME=${VT_JDK_HOME} has no bin/javac and include/jvmti.h: building as without a JDK")
elseif(VT_JDK_HOME)
  message(STATUS "JDK: ${VT_JDK_HOME}")
  set(VT_JAVA "${VT_JDK_HOME}/bin/java")
  add_library(Vt::jvmti INTERFACE IMPORTED)
  set_target_properties(Vt::jvmti PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${VT_JDK_HOME}/include;${VT_JDK_HOME}/include/linux")

  file(REAL_PATH "${VT_JAVA}" main_java)
  file(GLOB installed_javas /usr/lib/jvm/*/bin/java)
  foreach(java ${installed_javas})
    file(REAL_PATH "${java}" real)
    if(NOT real STREQUAL main_java AND NOT real IN_LIST VT_OTHER_JAVAS)
      list(APPEND VT_OTHER_JAVAS "${real}")
    endif()
  endforeach()
endif()
if(NOT VT_JAVA)
  message(STATUS "JDK: none with javac and JVMTI headers found (set VT_JDK_HOME); "
                 "the agent and the Java programs are not built, and the tests that need them skip")
endif()

# The VM is not instrumented: a sanitized library in it needs the runtime
# loaded before the VM's own libraries.
set(VT_VM_PRELOAD "")
if(VT_SANITIZE MATCHES address)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE VT_VM_PRELOAD OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()

# vt_add_java_classes(target DESTINATION dir SOURCES a.java ...)
# Compiles the Java sources into dir (target builds with ALL), for release 11
# so that every JVM installed beside the building JDK loads them.
function(vt_add_java_classes target)
  cmake_parse_arguments(J "" "DESTINATION" "SOURCES" ${ARGN})
  set(classes "")
  foreach(source ${J_SOURCES})
    cmake_path(GET source STEM name)
    cmake_path(ABSOLUTE_PATH source OUTPUT_VARIABLE absolute)
    add_custom_command(OUTPUT ${J_DESTINATION}/${name}.class
      COMMAND "${VT_JDK_HOME}/bin/javac" -g --release 11 -d ${J_DESTINATION} ${absolute}
      DEPENDS ${source})
    list(APPEND classes ${J_DESTINATION}/${name}.class)
  endforeach()
  add_custom_target(${target} ALL DEPENDS ${classes})
endfunction()
