# Runs the PGN fuzz target for SECONDS seconds over the seed corpus (new
# inputs go to WORK/corpus, never into the source tree). Without FUZZER it
# first builds the target with clang (CLANGXX, CLANG) from SOURCE into
# WORK/build. Fails when the build fails or the fuzzer reports a finding.
if(NOT FUZZER)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${WORK}/build -DCMAKE_BUILD_TYPE=RelWithDebInfo
            -DCMAKE_CXX_COMPILER=${CLANGXX} -DCMAKE_C_COMPILER=${CLANG}
    RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "configuring the clang fuzz build failed")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${WORK}/build -j 6 --target fuzz_pgn_parser
                  RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "building the fuzz target with clang failed")
  endif()
  set(FUZZER ${WORK}/build/fuzz_pgn_parser)
endif()
file(MAKE_DIRECTORY ${WORK}/corpus ${WORK}/findings)
execute_process(
  COMMAND ${FUZZER} -max_total_time=${SECONDS} -timeout=20 -rss_limit_mb=4096 -max_len=65536
          -print_final_stats=1 -artifact_prefix=${WORK}/findings/ ${WORK}/corpus ${SEEDS}
  RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "the PGN fuzzer found a problem (exit ${rc}); see ${WORK}/findings")
endif()
