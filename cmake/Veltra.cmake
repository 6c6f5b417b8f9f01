# House helpers: warnings, subsystem libraries, test executables.

# -Wsubobject-linkage is off because a unity batch includes the .cpp files, and GCC then reports coroutine
# frames of their anonymous-namespace types as if those types came from a header.
function(veltra_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers -Wno-subobject-linkage
        $<$<BOOL:${VELTRA_WERROR}>:-Werror>)
endfunction()

# One precompiled header for the whole build: compiled once in the target veltra_pch and reused by every
# library and test. Every C++ object is position independent so that the one header fits them all.
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
function(veltra_add_pch_target)
    add_library(veltra_pch STATIC ${PROJECT_SOURCE_DIR}/cmake/veltra_pch.cpp)
    target_link_libraries(veltra_pch PRIVATE Qt6::Core QCoro6::Core nlohmann_json::nlohmann_json)
    # Named by its include path, not its absolute one: the generated wrapper then reads the same in every
    # checkout, so the compiler cache reuses the header (and every object that uses it) across checkouts.
    target_include_directories(veltra_pch PRIVATE ${PROJECT_SOURCE_DIR}/cmake)
    target_precompile_headers(veltra_pch PRIVATE <veltra_pch.h>)
    set_target_properties(veltra_pch PROPERTIES UNITY_BUILD OFF AUTOMOC OFF)
    veltra_warnings(veltra_pch)
endfunction()

function(veltra_use_pch target)
    target_precompile_headers(${target} REUSE_FROM veltra_pch)
    target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake)
endfunction()

# Collects the sources under the given folders (relative to the current source folder).
function(veltra_collect_sources out)
    set(result)
    foreach(dir ${ARGN})
        file(GLOB_RECURSE found CONFIGURE_DEPENDS
            ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.h)
        list(APPEND result ${found})
    endforeach()
    set(${out} ${result} PARENT_SCOPE)
endfunction()

# veltra_add_subsystem(<name> [SHARED] DIRS <folders...> [EXCLUDE <folders...>] DEPS <targets...>
#     [INCLUDES <folders...>])
# Declares one subsystem library from every source below its folders, except those below the EXCLUDE
# folders (which another library takes). The libraries it names in DEPS are the only ones it may use, so
# the linker checks the layering. INCLUDES are its public include folders (default: app/ and the platform
# interfaces).
function(veltra_add_subsystem name)
    cmake_parse_arguments(A "SHARED" "" "DIRS;EXCLUDE;DEPS;PRIVATE_DEPS;INCLUDES" ${ARGN})
    if(NOT A_INCLUDES)
        set(A_INCLUDES ${PROJECT_SOURCE_DIR}/app ${PROJECT_SOURCE_DIR}/platform/include)
    endif()
    veltra_collect_sources(srcs ${A_DIRS})
    foreach(dir ${A_EXCLUDE})
        list(FILTER srcs EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${dir}/")
    endforeach()
    set(all_srcs ${srcs})
    list(FILTER srcs INCLUDE REGEX "\\.cpp$")
    if(NOT srcs)
        # A subsystem whose folders hold no sources yet is only a set of include paths and dependencies.
        add_library(${name} INTERFACE)
        target_include_directories(${name} INTERFACE ${A_INCLUDES})
        target_link_libraries(${name} INTERFACE ${A_DEPS})
        return()
    endif()
    set(srcs ${all_srcs})
    if(A_SHARED)
        add_library(${name} SHARED ${srcs})
    else()
        add_library(${name} STATIC ${srcs})
        set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
    endif()
    target_include_directories(${name} PUBLIC ${A_INCLUDES})
    target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
    veltra_use_pch(${name})
    veltra_warnings(${name})
endfunction()

# veltra_add_test(<name> DIRS <folders...> DEPS <targets...>)
# One GoogleTest executable per subsystem, every test registered with CTest.
function(veltra_add_test name)
    cmake_parse_arguments(A "" "TIMEOUT" "DIRS;DEPS" ${ARGN})
    veltra_collect_sources(srcs ${A_DIRS})
    set(cpp ${srcs})
    list(FILTER cpp INCLUDE REGEX "\\.cpp$")
    if(NOT cpp)
        return()
    endif()
    add_executable(${name} ${srcs})
    target_link_libraries(${name} PRIVATE veltra_test_support ${A_DEPS})
    veltra_use_pch(${name})
    veltra_warnings(${name})
    if(NOT A_TIMEOUT)
        set(A_TIMEOUT 120)
    endif()
    # A parameterised case is named by its name generator (or index), never by the bytes of its value, which
    # change from build to build.
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
        PROPERTIES TIMEOUT ${A_TIMEOUT} ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()
