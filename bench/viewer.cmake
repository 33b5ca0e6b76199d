# viewer benchmark
add_executable(bench_viewer ${CMAKE_CURRENT_LIST_DIR}/viewer/bench_viewer.cpp)
target_link_libraries(bench_viewer PRIVATE morvane_widgets Qt6::Test)
