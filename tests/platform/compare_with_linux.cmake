# Compares the digest the Windows build wrote (under Wine) with a Linux build
# of the same sources: the Linux effect_digest recomputes every run and
# compares it sample for sample.
# Usage: cmake -DDIGEST=<linux effect_digest> -DDIR=<windows digest dir> -DREQUIRED=ON|OFF -P ...
if(NOT EXISTS "${DIGEST}")
  if(REQUIRED)
    message(FATAL_ERROR "no Linux effect_digest at ${DIGEST}: build the Linux tree first")
  endif()
  message("SKIPPED: no Linux effect_digest at ${DIGEST} (build the Linux tree first, or set QORTECH64_LINUX_DIGEST)")
  return()
endif()
execute_process(COMMAND "${DIGEST}" compare "${DIR}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the Windows and Linux digests differ (${rc}); is the Linux build of ${DIGEST} up to date with these sources?")
endif()
