# Install rules: the program and its restore program, its icons, its menu
# entry and its log-in entry, laid out the way desktops look for them under
# the chosen prefix. The Debian package is built from these same rules
# (packaging/cpack.cmake).
include(GNUInstallDirs)

set(MORVANE_APP_ID morvane-backup)
set(MORVANE_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(MORVANE_ICON_DIR ${PROJECT_SOURCE_DIR}/src/resources/icons)

# The restore program goes beside the main one: the restore button starts it
# from the main program's own folder.
install(TARGETS morvane-backup MorvaneRestore RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(UNIX AND NOT APPLE)
  # The icons rendered from our own drawing, one per size the hicolor theme
  # lists, plus the drawing itself for any other size.
  foreach(size 16 22 32 48 64 128)
    install(FILES ${MORVANE_ICON_DIR}/morvane-${size}.png
      DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
      RENAME ${MORVANE_APP_ID}.png)
  endforeach()
  install(FILES ${MORVANE_ICON_DIR}/morvane.svg
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
    RENAME ${MORVANE_APP_ID}.svg)

  install(FILES ${MORVANE_PACKAGING_DIR}/${MORVANE_APP_ID}.desktop
    DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)

  # A tray program that nobody starts makes no scheduled backups: the log-in
  # entry goes where the session looks for it. Sessions read the system's
  # entries from /etc/xdg only, so a system prefix (/usr, /usr/local) puts it
  # there; a per-user install (~/.local) puts it in the user's own autostart
  # folder; any other prefix keeps it inside the prefix.
  # MORVANE_AUTOSTART_DIR chooses the folder outright;
  # MORVANE_INSTALL_AUTOSTART=OFF leaves the entry out.
  option(MORVANE_INSTALL_AUTOSTART "Install the entry that starts the program at log-in" ON)
  set(MORVANE_AUTOSTART_DIR "" CACHE PATH
    "Folder for the log-in entry (empty: chosen from the install prefix)")
  if(MORVANE_INSTALL_AUTOSTART)
    # Decided at install time: `cmake --install --prefix` and the package
    # builder choose the prefix after configuration.
    install(CODE "
      set(_morvane_autostart \"${MORVANE_AUTOSTART_DIR}\")
      if(NOT _morvane_autostart)
        string(REGEX REPLACE \"/+$\" \"\" _morvane_prefix \"\${CMAKE_INSTALL_PREFIX}\")
        if(_morvane_prefix STREQUAL \"/usr\" OR _morvane_prefix STREQUAL \"/usr/local\")
          set(_morvane_autostart /etc/xdg/autostart)
        elseif(DEFINED ENV{HOME} AND _morvane_prefix STREQUAL \"\$ENV{HOME}/.local\")
          if(DEFINED ENV{XDG_CONFIG_HOME} AND NOT \"\$ENV{XDG_CONFIG_HOME}\" STREQUAL \"\")
            set(_morvane_autostart \"\$ENV{XDG_CONFIG_HOME}/autostart\")
          else()
            set(_morvane_autostart \"\$ENV{HOME}/.config/autostart\")
          endif()
        else()
          set(_morvane_autostart \"\${_morvane_prefix}/etc/xdg/autostart\")
        endif()
      endif()
      file(INSTALL DESTINATION \"\${_morvane_autostart}\" TYPE FILE
        RENAME ${MORVANE_APP_ID}.desktop
        FILES \"${MORVANE_PACKAGING_DIR}/${MORVANE_APP_ID}-autostart.desktop\")
    ")
  endif()
endif()

if(UNIX AND NOT APPLE)
  # The scheduler service as a systemd user unit, installed and not enabled.
  # Its command is the installed program's full path, known only at install
  # time. A per-user install (~/.local) puts it where the user's systemd
  # looks ($XDG_DATA_HOME/systemd/user); any other prefix in
  # <prefix>/lib/systemd/user. MORVANE_SYSTEMD_USER_UNIT_DIR chooses the
  # folder outright; MORVANE_INSTALL_SYSTEMD_UNIT=OFF leaves the unit out.
  option(MORVANE_INSTALL_SYSTEMD_UNIT "Install the scheduler service's systemd user unit" ON)
  set(MORVANE_SYSTEMD_USER_UNIT_DIR "" CACHE PATH
    "Folder for the systemd user unit (empty: chosen from the install prefix)")
  set(MORVANE_SCHEDULER_UNIT ${MORVANE_APP_ID}-scheduler.service)
  if(MORVANE_INSTALL_SYSTEMD_UNIT)
    install(CODE "
      string(REGEX REPLACE \"/+$\" \"\" _morvane_prefix \"\${CMAKE_INSTALL_PREFIX}\")
      set(_morvane_units \"${MORVANE_SYSTEMD_USER_UNIT_DIR}\")
      if(NOT _morvane_units)
        if(DEFINED ENV{HOME} AND _morvane_prefix STREQUAL \"\$ENV{HOME}/.local\")
          if(DEFINED ENV{XDG_DATA_HOME} AND NOT \"\$ENV{XDG_DATA_HOME}\" STREQUAL \"\")
            set(_morvane_units \"\$ENV{XDG_DATA_HOME}/systemd/user\")
          else()
            set(_morvane_units \"\$ENV{HOME}/.local/share/systemd/user\")
          endif()
        else()
          set(_morvane_units \"\${_morvane_prefix}/lib/systemd/user\")
        endif()
      endif()
      set(MORVANE_SCHEDULER_EXEC \"\${_morvane_prefix}/${CMAKE_INSTALL_BINDIR}/${MORVANE_APP_ID}\")
      # One file per prefix and staging folder: installs may run side by side.
      string(MD5 _morvane_key \"\$ENV{DESTDIR}|\${_morvane_prefix}\")
      set(_morvane_unit \"${PROJECT_BINARY_DIR}/packaging/\${_morvane_key}/${MORVANE_SCHEDULER_UNIT}\")
      configure_file(\"${MORVANE_PACKAGING_DIR}/${MORVANE_SCHEDULER_UNIT}.in\" \"\${_morvane_unit}\" @ONLY)
      file(INSTALL DESTINATION \"\${_morvane_units}\" TYPE FILE FILES \"\${_morvane_unit}\")
    ")
  endif()
endif()

include(${MORVANE_PACKAGING_DIR}/cpack.cmake)
