# Fails when the shared library exports a symbol of the multi-plate subsystem's internals (its
# solvers, layout, coarse stage and refinement layers): applications reach that subsystem only
# through the multi-camera entry points. Run as
#   cmake -DNM=<nm> -DLIBRARY=<libccal.so> -P check_exports.cmake
execute_process(COMMAND ${NM} -D --defined-only -C ${LIBRARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]*(cc3DCalibrationMultiplateZRotationAndArbitrarySolver|ccMultiplateLayout|cfComputeCalibrationMultiplateZRotationAndArbitrary_internal|cfRefineCameraCalibrationMultiplateZRotationAndArbitraryParams|cfMultiplateParams|cfRandomSubsetCorrespondences)[^\n]*"
       leaked "${symbols}")
if(leaked)
  message(FATAL_ERROR "internal symbols exported:\n${leaked}")
endif()
string(REGEX MATCHALL "cfCalibrateMultiplateMulticameraZRotationAndArbitrary" public "${symbols}")
if(NOT public)
  message(FATAL_ERROR "the public multi-camera entry point is not exported: wrong library?")
endif()
