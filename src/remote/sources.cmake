# The copy off the machine: an S3-compatible bucket (libcurl signs each
# request) or an SFTP server (libssh), what a dated folder's remote copy
# lacks, and the copy of it. QtCore, libcurl and libssh only.
target_sources(morvane_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/s3client.cpp
  ${CMAKE_CURRENT_LIST_DIR}/remotecopy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/remotesettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/remoteretention.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sftpstore.cpp)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LIBSSH REQUIRED IMPORTED_TARGET libssh)
target_link_libraries(morvane_core PUBLIC PkgConfig::LIBSSH)
