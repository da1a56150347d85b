# The monitor on a LAN of network namespaces with a real name server
# (scripts/lan): names that only the server knows, a name changed on the
# server, and nscd riding out a silent server. Each case makes namespaces of
# its own, so none needs the port lock; exit status 77 means skipped.
if(TARGET accesslogger-monitor)
    foreach(case name-server rename nscd-outage)
        add_test(NAME lan_${case}
            COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/lan_test.sh $<TARGET_FILE:accesslogger-monitor> ${case})
        set_tests_properties(lan_${case} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 LABELS lan)
    endforeach()
endif()
