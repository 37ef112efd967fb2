# Builds or runs the fuzz targets; fails when the build fails or a fuzzer
# reports a finding.
#
# Build: -DBUILD=<dir> -DSOURCE=<tests/fuzz> -DCLANGXX=... -DCLANG=...
#   configures SOURCE as a project of its own with clang in <dir> and builds
#   every fuzz target and the seed writer there.
# Run: -DFUZZER=<target> -DWORK=<dir> -DSECONDS=<n> [-DMAX_LEN=<bytes>]
#   [-DSEEDS=<folder>] [-DSEED_WRITER=<fuzz_seed_writer> -DSEED_KIND=<kind>]
#   runs the target for SECONDS seconds over WORK/corpus (new inputs go there,
#   never into the source tree), the hand-written seeds in SEEDS and the
#   seeds the seed writer writes into WORK/seeds; findings go to WORK/findings,
#   scratch files to WORK/tmp.
# Without FUZZER and BUILD (the earlier form) it builds fuzz_pgn_parser from
# SOURCE into WORK/build and runs that.
function(build_fuzzers dir targets)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${dir} -DCMAKE_BUILD_TYPE=RelWithDebInfo
            -DCMAKE_CXX_COMPILER=${CLANGXX} -DCMAKE_C_COMPILER=${CLANG}
    RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "configuring the clang fuzz build failed")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${dir} -j 6 ${targets} RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "building the fuzz targets with clang failed")
  endif()
endfunction()

if(BUILD)
  build_fuzzers(${BUILD} "")
  return()
endif()
if(NOT FUZZER)
  build_fuzzers(${WORK}/build "--target;fuzz_pgn_parser")
  set(FUZZER ${WORK}/build/fuzz_pgn_parser)
endif()
if(NOT MAX_LEN)
  set(MAX_LEN 65536)
endif()

# Targets that write their inputs as files do so under WORK/tmp, so that a
# run stopped by a finding leaves nothing behind outside the build tree.
file(MAKE_DIRECTORY ${WORK}/corpus ${WORK}/findings ${WORK}/tmp)
set(seed_dirs "")
if(SEED_WRITER)
  file(REMOVE_RECURSE ${WORK}/seeds)
  execute_process(COMMAND ${SEED_WRITER} ${SEED_KIND} ${WORK}/seeds RESULT_VARIABLE rc)
  if(rc)
    message(FATAL_ERROR "writing the ${SEED_KIND} seeds failed (exit ${rc})")
  endif()
  list(APPEND seed_dirs ${WORK}/seeds)
endif()
if(SEEDS)
  list(APPEND seed_dirs ${SEEDS})
endif()
get_filename_component(name ${FUZZER} NAME)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env TMPDIR=${WORK}/tmp
          ${FUZZER} -max_total_time=${SECONDS} -timeout=20 -rss_limit_mb=4096 -max_len=${MAX_LEN}
          -print_final_stats=1 -artifact_prefix=${WORK}/findings/ ${WORK}/corpus ${seed_dirs}
  RESULT_VARIABLE rc)
if(rc)
  message(FATAL_ERROR "${name} found a problem (exit ${rc}); see ${WORK}/findings")
endif()
