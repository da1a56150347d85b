# After the add_subdirectory host is built (in the working directory): an
# install of the host project carries no file of the library, and the host
# runs (run_host.cmake).
#
# cmake -DHOST=<program> -P subproject_check.cmake
set(installed ${CMAKE_CURRENT_BINARY_DIR}/installed)
file(REMOVE_RECURSE ${installed})
execute_process(COMMAND ${CMAKE_COMMAND} --install . --prefix ${installed}
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cmake --install of the host project: ${err}")
endif()
file(GLOB_RECURSE files ${installed}/*)
if(files)
    message(FATAL_ERROR "the library installs files into its parent's install: ${files}")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/run_host.cmake)
