# One file per area, so the areas of the backup engine can grow independently.
foreach(part db run restore scheduler)
  include(${CMAKE_CURRENT_LIST_DIR}/${part}.cmake)
endforeach()
