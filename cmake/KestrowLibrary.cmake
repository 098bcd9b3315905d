# One static library per source folder: every .cpp of the folder, found at configure time, so
# a new file needs no edit here (EXCLUDE names files another library builds). The project root
# is the include root. LINK: what the library's headers need too; PRIVATE: what only its sources
# use.
function(kestrow_folder_library name)
  cmake_parse_arguments(ARG "" "" "LINK;PRIVATE;EXCLUDE" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(_excluded IN LISTS ARG_EXCLUDE)
    list(REMOVE_ITEM _sources ${CMAKE_CURRENT_SOURCE_DIR}/${_excluded})
  endforeach()
  if(_sources)
    add_library(${name} STATIC ${_sources})
    target_include_directories(${name} PUBLIC ${KESTROW_ROOT})
    target_link_libraries(${name} PUBLIC ${ARG_LINK} PRIVATE ${ARG_PRIVATE})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${KESTROW_ROOT})
    target_link_libraries(${name} INTERFACE ${ARG_LINK})
  endif()
endfunction()
