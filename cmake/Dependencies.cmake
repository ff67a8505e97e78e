# Everything comes from the packages in scripts/packages.txt.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(Qt5 REQUIRED COMPONENTS Core Widgets)
find_package(CLI11 REQUIRED)

pkg_check_modules(jsoncpp REQUIRED IMPORTED_TARGET jsoncpp)
pkg_check_modules(speexdsp REQUIRED IMPORTED_TARGET speexdsp)
pkg_check_modules(opus REQUIRED IMPORTED_TARGET opus)
pkg_check_modules(srtp REQUIRED IMPORTED_TARGET libsrtp2)
pkg_check_modules(sndfile REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(pulse REQUIRED IMPORTED_TARGET libpulse)
# Headers only: the library itself is loaded on first use.
pkg_check_modules(avcodec REQUIRED libavcodec)

find_library(SVM_LIBRARY svm REQUIRED)
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)

if(VYX_BUILD_TESTS)
    find_package(GTest REQUIRED)
    find_package(benchmark REQUIRED)
endif()
