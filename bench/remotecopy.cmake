# the copy off the machine of a 2 GB archive: peak memory of the copying process
add_executable(bench_remotecopy ${CMAKE_CURRENT_LIST_DIR}/remotecopy/bench_remotecopy.cpp)
target_link_libraries(bench_remotecopy PRIVATE morvane_core)
target_include_directories(bench_remotecopy PRIVATE ${CMAKE_CURRENT_LIST_DIR} ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(bench_remotecopy PRIVATE MORVANE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
