# The suite's fits are single fits (restarts = 1), as the command line's
# --restarts 1, unless a test asks for restarts: the consensus of ten would
# make every test ten times as long, and most test something else.
fit <- function(..., restarts = 1) sparsefactor::fit(..., restarts = restarts)
