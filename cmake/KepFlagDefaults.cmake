# Read by CMake after it has learnt the compilers and before it fills the flag cache entries, so
# these are only first values: a user's own -DCMAKE_CXX_FLAGS_RELEASE=... (or a later edit of the
# cache) stands. GCC 12 reports false -Wrestrict/-Wstringop findings inside libstdc++'s string
# code at -O3; -O2 keeps every warning meaningful under -Werror.
set(CMAKE_C_FLAGS_RELEASE_INIT "-O2 -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-O2 -DNDEBUG")
