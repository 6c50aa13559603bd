kx_fuzz_target(service_record ${CMAKE_CURRENT_SOURCE_DIR}/service_record.cpp LIBS kx_service)
# Real message queues, keyed on a folder of its own.
set_tests_properties(fuzz_replay_service_record PROPERTIES RESOURCE_LOCK sysv_queues)
