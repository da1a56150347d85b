# Installs the build tree BUILD into PREFIX (emptied first) and checks what
# a host that finds the package there must not see: a static library, or the
# static core or its build-only definition in the exported targets.
#
# cmake -DBUILD=<build dir> -DPREFIX=<dir> -P install.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE err)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cmake --install ${BUILD}: ${err}")
endif()
file(GLOB_RECURSE archives ${PREFIX}/*.a)
if(archives)
    message(FATAL_ERROR "a static library was installed: ${archives}")
endif()
file(GLOB_RECURSE exported ${PREFIX}/*/cmake/*.cmake)
foreach(file IN LISTS exported)
    file(STRINGS ${file} leaks REGEX "accesslogger_core|ACCESSLOGGER_BUILDING")
    if(leaks)
        message(FATAL_ERROR "${file} exports the static core or its definitions: ${leaks}")
    endif()
endforeach()
