# what encrypting the archives adds to the compression's time and memory
add_executable(bench_encrypt ${CMAKE_CURRENT_LIST_DIR}/encryption/bench_encrypt.cpp)
target_link_libraries(bench_encrypt PRIVATE morvane_core)
target_include_directories(bench_encrypt PRIVATE ${CMAKE_CURRENT_LIST_DIR})
