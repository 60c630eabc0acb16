# cmake --install: the programs, their manual pages and the sample medium, in a
# directory of their own, PREFIX/lib/os2install (OS2_INSTALL_DIR): the
# programs' upper-case names (INSTALL, ...) beside the system's lower-case
# commands would only confuse, so nothing goes to PREFIX/bin or PREFIX/share/man.
# With PREFIX/lib/os2install/bin on PATH, man finds the pages in the man/
# beside it.
set(OS2_INSTALL_DIR lib/os2install CACHE STRING "Directory below the prefix for everything installed")

foreach(t install_bootstrap RIRER ZQMINI STAMPOBJ MKPACKED MKINSCTL SHVAR)
  if(TARGET ${t})
    install(TARGETS ${t} RUNTIME DESTINATION ${OS2_INSTALL_DIR}/bin)
  endif()
endforeach()

# The manual pages: man/CMakeLists.txt.

if(TARGET sample_medium)
  install(PROGRAMS ${CMAKE_BINARY_DIR}/medium/INSTALL.EXE DESTINATION ${OS2_INSTALL_DIR}/medium)
  install(FILES ${CMAKE_BINARY_DIR}/medium/INSTALL.IN_ DESTINATION ${OS2_INSTALL_DIR}/medium)
endif()

# An installation into a scratch DESTDIR, and the installed programs run from there.
add_test(NAME install_into_scratch_prefix
         COMMAND bash ${CMAKE_SOURCE_DIR}/tests/check-install ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})

# cpack -G DEB (in the build directory): the same layout under /usr.
set(CPACK_PACKAGE_NAME os2install)
set(CPACK_PACKAGE_VERSION 1.0.0)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Start-up side of a product installation, its unpacker and tools")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "os2install developers")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
include(CPack)
