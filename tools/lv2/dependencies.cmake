# Finds what qortech64.lv2 needs (the LV2 headers, a native Linux build) and
# sets QORTECH64_LV2_FOUND, QORTECH64_LV2_MISSING and the bundle's build
# directory. Included by the bundle and by its tests, so both agree.
set(QORTECH64_LV2_FOUND OFF)
set(QORTECH64_LV2_BUNDLE_DIR ${CMAKE_BINARY_DIR}/lib/lv2/qortech64.lv2)
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Linux" OR CMAKE_CROSSCOMPILING)
  set(QORTECH64_LV2_MISSING "a native Linux build")
  return()
endif()
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(LV2 QUIET lv2)
endif()
if(NOT LV2_FOUND)
  set(QORTECH64_LV2_MISSING "the LV2 headers (Debian: lv2-dev, pkg-config lv2)")
  return()
endif()
set(QORTECH64_LV2_FOUND ON)
