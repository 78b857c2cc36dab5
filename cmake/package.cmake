# The installed tree as applications use it: a pkg-config file for each
# library and the CMake package qorl (find_package(qorl CONFIG)). Both find
# the tree from where they lie, so an installed tree can be moved.
include(CMakePackageConfigHelpers)

# pkg-config: the prefix is the .pc file's folder, climbed up to the prefix.
file(RELATIVE_PATH pc_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" pc_prefix "${pc_prefix}")
file(RELATIVE_PATH pc_libdir ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_LIBDIR})
file(RELATIVE_PATH pc_includedir ${CMAKE_INSTALL_PREFIX} ${CMAKE_INSTALL_FULL_INCLUDEDIR})

# qorl_install_pkgconfig(TARGET DESCRIPTION [REQUIRES ...] [CFLAGS ...]):
# TARGET.pc, with the library's version. REQUIRES are the packages whose
# headers the library's headers include; CFLAGS what a compiler needs for them
# beyond the include folder (the C++ standard of C++ headers). The libraries
# are shared (the bindings' static one needs only what it requires), so what
# they link privately is no consumer's business: no Requires.private, no
# Libs.private, which pkg-config would resolve even for --cflags.
function(qorl_install_pkgconfig target description)
    cmake_parse_arguments(ARG "" "" "REQUIRES;CFLAGS" ${ARGN})
    get_target_property(pc_version ${target} VERSION)
    get_target_property(pc_library ${target} OUTPUT_NAME)
    set(pc_name ${target})
    set(pc_description ${description})
    list(JOIN ARG_REQUIRES " " pc_requires)
    list(PREPEND ARG_CFLAGS "-I\${includedir}")
    list(JOIN ARG_CFLAGS " " pc_cflags)
    set(pc_file ${PROJECT_BINARY_DIR}/pkgconfig/${target}.pc)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/qorl.pc.in ${pc_file} @ONLY)
    install(FILES ${pc_file} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()

qorl_install_pkgconfig(qorl-log "Log records of the qorl libraries and tools")
qorl_install_pkgconfig(qorl-hw-c "Access to the accelerators of the qorl card")
qorl_install_pkgconfig(qorl-cores-c "Drivers of the cores of the qorl card" REQUIRES qorl-hw-c)
# The C++ bindings, a static library: a program links them in.
qorl_install_pkgconfig(qorl-bindings "C++ bindings of the qorl libraries and their lookup helpers"
    REQUIRES qorl-cores-c qorl-hw-c CFLAGS -std=c++20)
# The acceptor is built on binding owners (a TCP stack, streams), which the
# application finds with the bindings' helpers; its model's header includes
# yaml-cpp's.
qorl_install_pkgconfig(qorl-fix "FIX engine of the qorl card"
    REQUIRES qorl-bindings qorl-cores-c qorl-hw-c yaml-cpp CFLAGS -std=c++20)

# Every library is installed into the library folder, and finds the libraries
# it needs there: outside the system's folders its run path is its own folder
# (CMakeLists.txt), so that an application that links one finds the others
# with no LD_LIBRARY_PATH; in the system's folders it has none.
function(qorl_set_library_run_paths folder)
    get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type MATCHES "^(SHARED|MODULE)_LIBRARY$")
            set_target_properties(${target} PROPERTIES INSTALL_RPATH "${qorl_library_run_path}")
        endif()
    endforeach()
    get_property(folders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
    foreach(subfolder IN LISTS folders)
        qorl_set_library_run_paths(${subfolder})
    endforeach()
endfunction()
qorl_set_library_run_paths(${PROJECT_SOURCE_DIR})

# The CMake package. Its version is libqorl-cores-c's, whose major is the
# library's soname: an application that asks for 6 gets a tree it can load,
# never one of another soname.
set(package_dir ${CMAKE_INSTALL_LIBDIR}/cmake/qorl)
get_target_property(package_version qorl-cores-c VERSION)
get_target_property(package_soversion qorl-cores-c SOVERSION)
if(NOT package_version MATCHES "^${package_soversion}\\.")
    message(FATAL_ERROR "libqorl-cores-c ${package_version}: its major is not its soname")
endif()
install(EXPORT qorl-targets NAMESPACE qorl:: FILE qorl-targets.cmake DESTINATION ${package_dir})
install(EXPORT qorl-fix-targets NAMESPACE qorl:: FILE qorl-fix-targets.cmake
        DESTINATION ${package_dir})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/qorl-config.cmake.in
    ${PROJECT_BINARY_DIR}/qorl-config.cmake INSTALL_DESTINATION ${package_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/qorl-config-version.cmake
    VERSION ${package_version} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/qorl-config.cmake ${PROJECT_BINARY_DIR}/qorl-config-version.cmake
        DESTINATION ${package_dir})

# The installed tree used as applications use it, from outside the sources.
if(QORL_BUILD_TESTS)
    find_package(PkgConfig REQUIRED)
    set(app_flags "")
    if(QORL_SANITIZE)
        # Programs that load the build's libraries carry their sanitizers too.
        set(app_flags -fsanitize=${QORL_SANITIZERS})
    endif()
    add_test(NAME install-tree-builds-applications
             COMMAND ${PROJECT_SOURCE_DIR}/cmake/install-test/check_install.sh)
    set(environment QORL_BUILD_DIR=${PROJECT_BINARY_DIR} QORL_LIBDIR=${pc_libdir}
        CMAKE_GENERATOR=${CMAKE_GENERATOR} CC=${CMAKE_C_COMPILER} CXX=${CMAKE_CXX_COMPILER}
        QORL_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER} "QORL_APP_FLAGS=${app_flags}"
        PKG_CONFIG=${PKG_CONFIG_EXECUTABLE})
    # Four builds against the tree (the acceptor twice): minutes on a busy
    # machine.
    set_tests_properties(install-tree-builds-applications PROPERTIES
        ENVIRONMENT "${environment}" TIMEOUT 900)
endif()
