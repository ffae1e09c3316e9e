# update_unit(NAME DIR DEPS...): a static, position-independent library of every .cpp in DIR.
# The unit libraries are linked whole into update.so and individually into the tests.
function(update_unit name)
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT _srcs)
    return()
  endif()
  add_library(${name} STATIC ${_srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include
    ${UPDATE_GENERATED_DIR})
  target_link_libraries(${name} PUBLIC ${ARGN})
endfunction()

# update_tests(DEPS...): one GoogleTest executable per test_*.cpp in the current folder.
function(update_tests)
  find_package(GTest REQUIRED)
  include(GoogleTest)
  file(GLOB _tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  file(GLOB _helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/helper_*.cpp)
  foreach(_t ${_tests})
    get_filename_component(_n ${_t} NAME_WE)
    add_executable(${_n} ${_t} ${_helpers})
    set(_deps)
    foreach(_d ${ARGN})
      if(TARGET ${_d})
        list(APPEND _deps ${_d})
      endif()
    endforeach()
    target_link_libraries(${_n} PRIVATE ${_deps} GTest::gtest GTest::gtest_main pthread dl)
    target_include_directories(${_n} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/include
      ${PROJECT_SOURCE_DIR}/tests/common ${UPDATE_GENERATED_DIR})
    target_compile_definitions(${_n} PRIVATE UPDATE_MODULE_DIR="${UPDATE_MODULE_DIR}"
      UPDATE_BINARY_DIR="${CMAKE_BINARY_DIR}" UPDATE_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    # Suites that share a fixed root file (the log files, the INI rewrite file) name it in
    # UPDATE_TEST_LOCKS as "<executable>=<lock>" so ctest never runs two of them at once.
    set(_props TIMEOUT 300)
    foreach(_l ${UPDATE_TEST_LOCKS})
      if(_l MATCHES "^${_n}=(.+)$")
        list(APPEND _props RESOURCE_LOCK ${CMAKE_MATCH_1})
      endif()
    endforeach()
    # Suites named in UPDATE_TEST_LABELS as "<executable>=<label>" carry that ctest label, and the
    # target tests_<label> builds exactly them.
    foreach(_l ${UPDATE_TEST_LABELS})
      if(_l MATCHES "^${_n}=(.+)$")
        list(APPEND _props LABELS ${CMAKE_MATCH_1})
        if(NOT TARGET tests_${CMAKE_MATCH_1})
          add_custom_target(tests_${CMAKE_MATCH_1})
        endif()
        add_dependencies(tests_${CMAKE_MATCH_1} ${_n})
      endif()
    endforeach()
    gtest_discover_tests(${_n} DISCOVERY_TIMEOUT 60 PROPERTIES ${_props})
  endforeach()
endfunction()

# Include every extra.cmake / subfolder CMakeLists of a folder that exists.
function(update_subdirs)
  file(GLOB _subs LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(_s ${_subs})
    if(IS_DIRECTORY ${_s} AND EXISTS ${_s}/CMakeLists.txt)
      add_subdirectory(${_s})
    endif()
  endforeach()
endfunction()
