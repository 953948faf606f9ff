# cmake -P skips.cmake LOG: prints the reasons the skipped tests noted in
# LOG, if any did.
set(log "${CMAKE_ARGV3}")
if(EXISTS "${log}")
  file(READ "${log}" reasons)
  message("Why the skipped tests did not run:\n${reasons}")
endif()
