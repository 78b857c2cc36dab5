# The library needs libc alone and exports exactly the JNI methods and the
# two helpers they share.
execute_process(COMMAND readelf -d --wide ${LIBRARY} OUTPUT_VARIABLE dynamic
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "readelf -d failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*" needed "${dynamic}")
if(NOT needed STREQUAL "(NEEDED)             Shared library: [libc.so.6]")
    message(FATAL_ERROR "needed libraries: ${needed}")
endif()

execute_process(COMMAND readelf --dyn-syms --wide ${LIBRARY} OUTPUT_VARIABLE symbols)
string(REGEX MATCHALL "GLOBAL +DEFAULT +[0-9]+ [A-Za-z_][A-Za-z0-9_]*" defined "${symbols}")
set(exported)
foreach(entry ${defined})
    string(REGEX REPLACE ".* " "" name "${entry}")
    list(APPEND exported ${name})
endforeach()
list(SORT exported)
set(expected
    Java_com_qorl_libraries_com_devices_MMDevice_nativelock
    Java_com_qorl_libraries_com_devices_MMDevice_nativeunlock
    Java_com_qorl_libraries_com_devices_VkbDevice_getCredits
    Java_com_qorl_libraries_com_devices_VkbDevice_getPacketsCredits
    Java_com_qorl_libraries_com_devices_VkbDevice_mmapDevice
    get_fd_from_FileDescriptor_object
    throw_new_ioException)
if(NOT exported STREQUAL expected)
    message(FATAL_ERROR "exported: ${exported}")
endif()
message(STATUS "libc only; exports: ${exported}")
