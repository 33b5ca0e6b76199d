# Archive encryption in the age format, on OpenSSL 3's primitives.
find_package(OpenSSL 3 REQUIRED COMPONENTS Crypto)
target_sources(morvane_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/age.cpp
  ${CMAKE_CURRENT_LIST_DIR}/keyfile.cpp)
target_link_libraries(morvane_core PUBLIC OpenSSL::Crypto)
