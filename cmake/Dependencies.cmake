# Third-party libraries from the system (Debian packages installed by scripts/setup.sh).
find_package(Threads REQUIRED)
find_package(TBB REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
find_package(Eigen3 3.3 QUIET NO_MODULE)
find_path(VANTREL_DATE_INCLUDE_DIR date/date.h REQUIRED)
add_library(vantrel_date INTERFACE)
target_include_directories(vantrel_date SYSTEM INTERFACE "${VANTREL_DATE_INCLUDE_DIR}")
