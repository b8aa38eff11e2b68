# Packs the definitions of DEFS with POLDERIX (run through EMULATOR when set) in a fresh copy
# under WORK, standard input empty so that no key is waited for, and puts the package at PACKAGE.
# With CLEAN, a warning of the packer fails the packing.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(GLOB defs ${DEFS}/*.vesk.xml)
file(COPY ${defs} DESTINATION ${WORK})
if(WIN32 OR CMAKE_HOST_WIN32)
  set(null NUL)
else()
  set(null /dev/null)
endif()
set(emulator ${EMULATOR})
execute_process(COMMAND ${emulator} ${POLDERIX}
  WORKING_DIRECTORY ${WORK}
  INPUT_FILE ${null}
  OUTPUT_VARIABLE output ERROR_VARIABLE errors
  RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT EXISTS ${WORK}/veskdefs.vsk)
  message(FATAL_ERROR "polderix did not pack ${DEFS} (status ${status}):\n${output}\n${errors}")
endif()
if(CLEAN AND output MATCHES "\\* Warn")
  message(FATAL_ERROR "polderix warned while packing ${DEFS}:\n${output}")
endif()
get_filename_component(dir ${PACKAGE} DIRECTORY)
file(MAKE_DIRECTORY ${dir})
file(COPY_FILE ${WORK}/veskdefs.vsk ${PACKAGE})
file(REMOVE_RECURSE ${WORK})
