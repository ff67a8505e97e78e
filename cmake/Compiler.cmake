set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_CXX_VISIBILITY_PRESET hidden)
set(CMAKE_VISIBILITY_INLINES_HIDDEN ON)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

find_program(CCACHE ccache)
if(CCACHE)
    # Relative paths let two checkouts share the cache.
    set(CMAKE_CXX_COMPILER_LAUNCHER env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${CCACHE})
endif()

# Many operations of the fixed interfaces take arguments that they have no use for.
add_compile_options(-Wall -Wextra -Werror -Wno-unused-parameter -Wno-missing-field-initializers)
# The prober's and the grader's figures must not depend on whether the compiler fuses a multiply and an add.
add_compile_options(-ffp-contract=off)
add_link_options(-Wl,--as-needed)

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # A "unique" symbol would pin the library in memory after dlclose.
    add_compile_options(-fno-gnu-unique)
    # GCC 12 reports an impossible overlap inside std::string concatenation (GCC bug 105329), and at -O2 takes
    # the payload of a disengaged std::optional for one that may be read uninitialised (GCC bug 80635).
    add_compile_options(-Wno-restrict -Wno-maybe-uninitialized)
    if(VYX_SANITIZE)
        # Instrumentation misleads the flow analysis, and Asio uses fences; the release build has these warnings.
        add_compile_options(-Wno-array-bounds -Wno-stringop-overflow -Wno-tsan)
    endif()
endif()

if(VYX_SANITIZE)
    add_compile_options(-fsanitize=${VYX_SANITIZE} -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${VYX_SANITIZE})
endif()
if(VYX_LIBFUZZER)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
