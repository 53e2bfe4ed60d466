# One man page: scdoc turns SOURCE into PAGE, gzip -9n makes PAGE.gz (no name
# or time stamp inside, so the same page gives the same bytes).
#   cmake -DSCDOC=... -DGZIP=... -DSOURCE=x.1.scd -DPAGE=x.1 -P render.cmake
execute_process(COMMAND ${SCDOC} INPUT_FILE ${SOURCE} OUTPUT_FILE ${PAGE} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${PAGE})
  message(FATAL_ERROR "scdoc could not make ${PAGE} from ${SOURCE}")
endif()
execute_process(COMMAND ${GZIP} -9 -n -c ${PAGE} OUTPUT_FILE ${PAGE}.gz RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "gzip could not compress ${PAGE}")
endif()
