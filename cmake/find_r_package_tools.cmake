# What the R package needs to be built here, and its tests to run: R and
# Rscript, R's headers (r-base-dev), Rcpp in R's library, and testthat for
# the tests. Most R installations lack Rcpp, and many lack the headers; the
# plain build must go on without them, saying how to get them, as it does
# for Python.
#
# sparsefactor_find_r_package_tools() sets, in the caller's scope:
#   SPARSEFACTOR_R_FOUND     TRUE when the package can be built
#   SPARSEFACTOR_R_MISSING   otherwise, what is missing and how to get it
#   SPARSEFACTOR_R_TESTTHAT  TRUE when its tests can run
#   R_EXECUTABLE, RSCRIPT_EXECUTABLE
# R's library is R's own: it follows R_LIBS, R_LIBS_USER and R_LIBS_SITE as
# R does, at configure time.
function(sparsefactor_find_r_package_tools)
  find_program(R_EXECUTABLE R)
  find_program(RSCRIPT_EXECUTABLE Rscript)
  set(SPARSEFACTOR_R_FOUND FALSE PARENT_SCOPE)
  set(SPARSEFACTOR_R_TESTTHAT FALSE PARENT_SCOPE)
  set(how "run scripts/setup.sh bindings (Debian's r-base-dev, r-cran-rcpp and r-cran-testthat)")
  if(NOT R_EXECUTABLE OR NOT RSCRIPT_EXECUTABLE)
    set(SPARSEFACTOR_R_MISSING "R is not installed: ${how}" PARENT_SCOPE)
    return()
  endif()
  execute_process(
    COMMAND ${RSCRIPT_EXECUTABLE} -e
      "cat(file.exists(file.path(R.home('include'), 'R.h')), requireNamespace('Rcpp', quietly = TRUE), requireNamespace('testthat', quietly = TRUE))"
    OUTPUT_VARIABLE found
    RESULT_VARIABLE status
    ERROR_QUIET)
  if(NOT status EQUAL 0 OR NOT found MATCHES "^(TRUE|FALSE) (TRUE|FALSE) (TRUE|FALSE)$")
    set(SPARSEFACTOR_R_MISSING "${RSCRIPT_EXECUTABLE} does not run: ${how}" PARENT_SCOPE)
    return()
  endif()
  set(headers ${CMAKE_MATCH_1})
  set(rcpp ${CMAKE_MATCH_2})
  set(testthat ${CMAKE_MATCH_3})
  if(NOT headers)
    set(SPARSEFACTOR_R_MISSING "R's headers are not installed: ${how}" PARENT_SCOPE)
  elseif(NOT rcpp)
    set(SPARSEFACTOR_R_MISSING
      "Rcpp is not installed in R's library: ${how}, or install.packages(\"Rcpp\") in R"
      PARENT_SCOPE)
  else()
    set(SPARSEFACTOR_R_FOUND TRUE PARENT_SCOPE)
  endif()
  set(SPARSEFACTOR_R_TESTTHAT ${testthat} PARENT_SCOPE)
endfunction()
