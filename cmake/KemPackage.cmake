# What a host project finds in an installed prefix besides the library and
# its headers: the CMake package (imported target
# kem_offlinefile::kem_offlinefile) and the pkg-config file. Both give only
# the public headers and the shared library; its own dependencies stay its
# own, as the library links them itself.
include(CMakePackageConfigHelpers)

set(KEM_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/kem_offlinefile)
install(EXPORT kem_offlinefileTargets
    NAMESPACE kem_offlinefile::
    DESTINATION ${KEM_PACKAGE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/kem_offlinefileConfig.cmake.in
    ${CMAKE_CURRENT_BINARY_DIR}/kem_offlinefileConfig.cmake
    INSTALL_DESTINATION ${KEM_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/kem_offlinefileConfigVersion.cmake
    VERSION ${PROJECT_VERSION}
    COMPATIBILITY SameMajorVersion)
install(FILES
    ${CMAKE_CURRENT_BINARY_DIR}/kem_offlinefileConfig.cmake
    ${CMAKE_CURRENT_BINARY_DIR}/kem_offlinefileConfigVersion.cmake
    DESTINATION ${KEM_PACKAGE_DIR})

# The pkg-config file finds the prefix from its own place, so the install
# stays right when moved or installed with --prefix.
file(RELATIVE_PATH KEM_PC_TO_PREFIX /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" KEM_PC_TO_PREFIX "${KEM_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/kem_offlinefile.pc.in ${CMAKE_CURRENT_BINARY_DIR}/kem_offlinefile.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/kem_offlinefile.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
