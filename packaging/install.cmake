# Installation: the programs, the schema modules beside them, the examples and documents, and
# the systemd unit with its user; `cpack` makes a .deb of the same.
include(GNUInstallDirs)

install(TARGETS agent agentctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The programs find the schema modules at ../share/agent/pkl from their own folder.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/pkl/ DESTINATION ${CMAKE_INSTALL_DATADIR}/agent/pkl)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/docs/configuration.md
              ${PROJECT_SOURCE_DIR}/docs/operations.md ${PROJECT_SOURCE_DIR}/docs/replay.md
              ${PROJECT_SOURCE_DIR}/docs/expressions.md ${PROJECT_SOURCE_DIR}/docs/jsonpath.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/packaging/agent.sysusers DESTINATION lib/sysusers.d
        RENAME agent.conf)
install(CODE "
  set(AGENT_UNIT_TEMPLATE \"${PROJECT_SOURCE_DIR}/packaging/agent.service.in\")
  set(AGENT_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(AGENT_DOCDIR \"${CMAKE_INSTALL_DOCDIR}\")")
install(SCRIPT ${PROJECT_SOURCE_DIR}/packaging/install_unit.cmake)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME agent)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "agent maintainers <agent@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Delivers threat-intelligence indicators to MISP, NAD, CyberTrace, Kafka and CSV files")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The build keeps its debug information; the package does not need it.
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/packaging/deb/postinst ${PROJECT_SOURCE_DIR}/packaging/deb/prerm
    ${PROJECT_SOURCE_DIR}/packaging/deb/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
include(CPack)
