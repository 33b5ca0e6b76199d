# compressor benchmark
add_executable(bench_compress ${CMAKE_CURRENT_LIST_DIR}/compressor/bench_compress.cpp)
target_link_libraries(bench_compress PRIVATE morvane_core)
target_include_directories(bench_compress PRIVATE ${CMAKE_CURRENT_LIST_DIR})
