# The archive: the dated-folder rule, the compressor and its read-back, what
# each dated folder holds (the manifest) and the clean-up of old folders.
target_sources(morvane_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/datedfolder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/compressor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/manifest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/retention.cpp)
# A second inflater for the archive's read-back, several times zlib's speed,
# where the system has it (Intel's storage acceleration library, igzip).
find_path(MORVANE_ISAL_INCLUDE isa-l/igzip_lib.h)
find_library(MORVANE_ISAL_LIBRARY isal)
if(MORVANE_ISAL_INCLUDE AND MORVANE_ISAL_LIBRARY)
  target_link_libraries(morvane_core PUBLIC ${MORVANE_ISAL_LIBRARY})
  target_compile_definitions(morvane_core PRIVATE MORVANE_HAVE_ISAL)
endif()
