# The Debian package, built by `cpack -G DEB` from the install rules.
set(CPACK_PACKAGE_NAME ${MORVANE_APP_ID})
set(CPACK_PACKAGE_VENDOR "Morvane")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "SQL Server backup tool that lives in the notification area")
set(CPACK_PACKAGE_HOMEPAGE_URL "")
set(MORVANE_PACKAGE_CONTACT "Morvane Backup maintainers <maintainers@localhost>" CACHE STRING
  "Maintainer named in the package")
set(CPACK_PACKAGE_CONTACT "${MORVANE_PACKAGE_CONTACT}")
set(CPACK_STRIP_FILES ON)

# Install with DESTDIR and the real prefix: the log-in entry lives outside the
# prefix (/etc/xdg/autostart), and the install rules choose its folder from
# the prefix they are given, which must be /usr and not the staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# CPack puts the summary line first itself.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "On demand or on a schedule it has a Microsoft SQL Server write a full backup
of the chosen database into a dated folder, gzip-compresses that backup and a
list of extra files there, deletes the raw backup and records each event in
its activity log. Its interface is in Turkish. It starts at log-in in the
notification area. A systemd user unit (morvane-backup-scheduler.service,
installed but not enabled) runs the same scheduler without a desktop, so that
backups go on while nobody is logged in. Its restore program (MorvaneRestore)
brings a database back from such an archive, from a window or from a script.")

# Declared by name rather than computed, so the package builds without the
# Debian development tools: Qt 6 (the xcb platform and GIF plugins come with
# libqt6gui6), the ODBC driver manager and the FreeTDS driver it talks to the
# server through, the credential store client, zlib, the ACL library that
# gives the server's account its rights on the backup folders, the second
# inflater that reads each archive back, OpenSSL's crypto library for encrypted
# archives, libcurl for the notices by mail and web hook and the copy to S3
# storage, libssh for the copy over SFTP, X11 for the lock keys and the C++
# runtime; Qt's network library for the running copy's local socket, and Qt's
# own translations, for its buttons and dialogs in Turkish (qtbase_tr.qm).
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libqt6core6 (>= 6.4)"
  "libqt6gui6 (>= 6.4)"
  "libqt6widgets6 (>= 6.4)"
  "libqt6dbus6 (>= 6.4)"
  "libqt6network6 (>= 6.4)"
  "qt6-translations-l10n"
  "libqt6keychain1"
  "libodbc2"
  "unixodbc"
  "tdsodbc"
  "zlib1g"
  "libacl1"
  "libisal2"
  "libssl3"
  "libcurl4"
  "libssh-4"
  "libx11-6"
  "libstdc++6"
  "libgcc-s1"
  "libc6")
list(JOIN CPACK_DEBIAN_PACKAGE_DEPENDS ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
# Without a running secret service the password is kept in a private file.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring")

# The log-in entry is configuration: an administrator's edit (Hidden=true)
# must survive an upgrade.
set(_morvane_autostart_in_package ${MORVANE_AUTOSTART_DIR})
if(NOT _morvane_autostart_in_package)
  set(_morvane_autostart_in_package /etc/xdg/autostart)
endif()
if(MORVANE_INSTALL_AUTOSTART AND _morvane_autostart_in_package MATCHES "^/etc/")
  file(WRITE ${PROJECT_BINARY_DIR}/packaging/conffiles
    "${_morvane_autostart_in_package}/${MORVANE_APP_ID}.desktop\n")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/packaging/conffiles)
endif()

if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  set(CPACK_GENERATOR DEB)
endif()
include(CPack)
