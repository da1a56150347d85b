# Warnings for the project's own targets; errors where ACCESSLOGGER_WERROR is on.
function(accesslogger_warnings target)
    if(MSVC)
        target_compile_options(${target} PRIVATE /W4 $<$<BOOL:${ACCESSLOGGER_WERROR}>:/WX>)
    else()
        target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
            -Wconversion -Wsign-conversion -Wshadow
            $<$<BOOL:${ACCESSLOGGER_WERROR}>:-Werror>)
    endif()
endfunction()
