# The monitor on a LAN of network namespaces with a real name server
# (scripts/lan): names that only the server knows, a name changed on the
# server, nscd riding out a silent server; and the test namespace runner
# hiding an nscd that the machine runs. Each case makes namespaces of
# its own, so none needs the port lock; exit status 77 means skipped.
if(TARGET accesslogger-monitor)
    foreach(case name-server rename nscd-outage)
        add_test(NAME lan_${case}
            COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/lan_test.sh $<TARGET_FILE:accesslogger-monitor> ${case})
        set_tests_properties(lan_${case} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 LABELS lan)
    endforeach()
    add_test(NAME lan_netns_run_hides_nscd
        COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/netns_run_nscd_test.sh $<TARGET_FILE:accesslogger-monitor>)
    set_tests_properties(lan_netns_run_hides_nscd PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300 LABELS lan)
endif()
