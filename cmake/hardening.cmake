# Debian's hardening flags, as dpkg-buildflags gives them with every
# hardening feature on: stack protector, FORTIFY_SOURCE, read-only
# relocations bound at start, position-independent executables. Every
# optimised build takes them, so the packages made from a build folder are
# hardened; a Debug build (the sanitizer runs) does without, since FORTIFY
# needs optimisation.
option(LUMRIK_HARDENING "Build with dpkg-buildflags' hardening=+all flags" ON)
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(LUMRIK_HARDENING AND DPKG_BUILDFLAGS AND NOT CMAKE_CROSSCOMPILING AND NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
  function(lumrik_buildflags variable out)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${DPKG_BUILDFLAGS} --get ${variable}
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
    set(${out} "${flags}" PARENT_SCOPE)
  endfunction()
  lumrik_buildflags(CPPFLAGS cppflags)
  lumrik_buildflags(CFLAGS cflags)
  lumrik_buildflags(CXXFLAGS cxxflags)
  lumrik_buildflags(LDFLAGS ldflags)
  string(APPEND CMAKE_C_FLAGS " ${cppflags} ${cflags}")
  string(APPEND CMAKE_CXX_FLAGS " ${cppflags} ${cxxflags}")
  string(APPEND CMAKE_EXE_LINKER_FLAGS " ${ldflags}")
  string(APPEND CMAKE_SHARED_LINKER_FLAGS " ${ldflags}")
endif()
