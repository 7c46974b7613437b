include(CMakePackageConfigHelpers)

install(TARGETS qvsdk EXPORT qvsdkTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
# Only the public headers; the internal ones in detail/ folders stay out. They are a component of
# their own, so that scripts/docs installs them alone.
foreach(header ${QVSDK_PUBLIC_HEADERS})
  get_filename_component(folder ${header} DIRECTORY)
  install(FILES ${PROJECT_SOURCE_DIR}/${header} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/${folder}
    COMPONENT qvsdk_headers)
endforeach()

set(QVSDK_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qvsdk)
install(EXPORT qvsdkTargets NAMESPACE qvsdk:: DESTINATION ${QVSDK_CMAKE_DIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/qvsdkConfig.cmake.in
  ${PROJECT_BINARY_DIR}/qvsdkConfig.cmake INSTALL_DESTINATION ${QVSDK_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qvsdkConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/qvsdkConfig.cmake
  ${PROJECT_BINARY_DIR}/qvsdkConfigVersion.cmake
  ${PROJECT_SOURCE_DIR}/cmake/qvsdkDependencies.cmake
  DESTINATION ${QVSDK_CMAKE_DIR})

# The pkg-config file finds the install from its own place (pkg-config's ${pcfiledir}), so that an
# install moved or made with `cmake --install --prefix` elsewhere still gives the right flags.
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(QVSDK_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(QVSDK_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(QVSDK_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH QVSDK_PC_UP "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
  string(REGEX REPLACE "/$" "" QVSDK_PC_UP "${QVSDK_PC_UP}")
  set(QVSDK_PC_PREFIX "\${pcfiledir}/${QVSDK_PC_UP}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/qvsdk.pc.in ${PROJECT_BINARY_DIR}/qvsdk.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/qvsdk.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
