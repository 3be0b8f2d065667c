# Installs the build into a scratch prefix and checks that every installed file is there and,
cmake_minimum_required(VERSION 3.20)
# for the documents, the same as in the source tree. Run by ctest as the test install_layout.
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
get_filename_component(SOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(expected
    "${BINDIR}/${PROGRAM}|"
    "${MANDIR}/man1/tarquel.1|doc/tarquel.1"
    "${DOCDIR}/squish.cfg|examples/doc/squish.cfg"
    "${DOCDIR}/tarquel.hlp|examples/doc/tarquel.hlp")
foreach(entry ${expected})
  string(REPLACE "|" ";" parts "${entry}")
  list(GET parts 0 installed)
  list(LENGTH parts count)
  if(NOT EXISTS "${PREFIX}/${installed}")
    message(FATAL_ERROR "not installed: ${PREFIX}/${installed}")
  endif()
  if(count GREATER 1)
    list(GET parts 1 source)
    if(NOT source STREQUAL "")
      file(READ "${PREFIX}/${installed}" got HEX)
      file(READ "${SOURCE_DIR}/${source}" want HEX)
      if(NOT got STREQUAL want)
        message(FATAL_ERROR "${installed} differs from ${source}")
      endif()
    endif()
  endif()
endforeach()
if(NOT IS_DIRECTORY "${PREFIX}/${BINDIR}" OR IS_DIRECTORY "${PREFIX}/${BINDIR}/${PROGRAM}")
  message(FATAL_ERROR "the program is no file")
endif()
file(REMOVE_RECURSE "${PREFIX}")
message(STATUS "install layout ok")
