# Writes the systemd unit with the paths of this installation, at install time, so that
# `cmake --install --prefix` and CPack's packaging prefix both get a unit that names them.
# Set before this script runs: AGENT_UNIT_TEMPLATE, AGENT_BINDIR, AGENT_DOCDIR (relative).
set(prefix "${CMAKE_INSTALL_PREFIX}")
set(BINDIR "${prefix}/${AGENT_BINDIR}")
set(DOCDIR "${prefix}/${AGENT_DOCDIR}")
# As GNUInstallDirs has it: /usr keeps its configuration in /etc, any other prefix beneath it.
if(prefix STREQUAL "/usr")
  set(SYSCONFDIR "/etc")
else()
  set(SYSCONFDIR "${prefix}/etc")
endif()
set(STATEDIR "/var/lib/agent")
set(unit "${prefix}/lib/systemd/system/agent.service")
message(STATUS "Installing: $ENV{DESTDIR}${unit}")
configure_file("${AGENT_UNIT_TEMPLATE}" "$ENV{DESTDIR}${unit}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${unit}")
