# sparsefactor::fit against the command line program, which is the
# reference: the same matrix, seed and options must give the same numbers
# bit for bit. ctest sets R_LIBS to the build's library, SPARSEFACTOR_EXE to
# the program and SPARSEFACTOR_EXAMPLE to the example matrix.

seed <- 7
nf <- 12

# R's reader may round a decimal text one unit in the last place off, so
# the matrix both sides fit holds whole numbers, which every reader reads
# exactly: the example's values in hundredths, genes x samples.
counts <- local({
  example <- as.matrix(read.delim(Sys.getenv("SPARSEFACTOR_EXAMPLE"), header = FALSE))
  unname(t(round(example * 100)))
})

run_command_line <- function(Y, out, options = character()) {
  input <- tempfile(fileext = ".tsv")
  write.table(t(Y), input, sep = "\t", row.names = FALSE, col.names = FALSE)
  status <- system2(Sys.getenv("SPARSEFACTOR_EXE"),
                    c("--y", input, "--out", out, "--nf", nf, "--seed", seed, "--restarts", 1,
                      options),
                    stdout = FALSE, stderr = FALSE)
  stopifnot(status == 0)
  out
}

new_dir <- function() {
  dir <- tempfile()
  dir.create(dir)
  dir
}

read_table <- function(path) as.matrix(read.delim(path, row.names = 1, check.names = FALSE))

reference <- run_command_line(counts, new_dir())

test_that("the fit equals the command line's", {
  out <- new_dir()
  result <- fit(counts, nf = nf, seed = seed, out = out, threads = 2)
  # The files are written from the same doubles in the shortest text that
  # reads back to them: equal files are equal numbers.
  for (name in c("itr", "final", "loadings.tsv", "scores.tsv", "factors.tsv", "PSI")) {
    expect_identical(readBin(file.path(out, name), "raw", 1e7),
                     readBin(file.path(reference, name), "raw", 1e7), label = name)
  }
  expect_identical(result$iterations, as.integer(readLines(file.path(reference, "itr"))))
  expect_true(result$converged)
  expect_identical(result$seed, as.character(seed))
  loadings <- read_table(file.path(reference, "loadings.tsv"))
  scores <- read_table(file.path(reference, "scores.tsv"))
  expect_identical(dim(result$loadings), dim(loadings))
  expect_identical(dim(result$scores), dim(scores))
  # Within R's reader's last-place rounding of the files.
  expect_equal(unname(result$loadings), unname(loadings), tolerance = 1e-15)
  expect_equal(unname(result$scores), unname(scores), tolerance = 1e-15)
  K <- ncol(loadings)
  expect_identical(dim(result$z), c(2L, K))
  expect_identical(dim(result$exx), c(K, K))
  expect_identical(length(result$psi), nrow(counts))
  expect_identical(result$factors$top_genes,
                   read.delim(file.path(reference, "factors.tsv"))$top_genes)
  expect_identical(result$factors$nonzero, unname(as.integer(colSums(result$loadings != 0))))
  # threads = 2 fixes the team at two.
  expect_identical(result$threads, c(smallest = 2L, largest = 2L))
  expect_output(print(result), paste0("converged at iteration ", result$iterations, "\n",
                                      "fitted ", ncol(counts), " samples by ", nrow(counts),
                                      " genes\n", K, " of ", nf, " factors kept"))
})

test_that("a double matrix is read in place, other inputs copied once, none changed", {
  y <- counts + 0  # a matrix of the test's own, so that tracemem sees only this fit
  before <- y + 0
  copied <- list(integers = local({
                   m <- y
                   storage.mode(m) <- "integer"
                   m
                 }), samples_in_rows = t(y))
  in_place <- if (capabilities("profmem")) {
    tracemem(y)
    # tracemem prints on the standard output for every copy of y.
    expect_output(result <- fit(y, nf = nf, seed = seed, threads = 2), NA)
    untracemem(y)
    result
  } else {
    fit(y, nf = nf, seed = seed, threads = 2)
  }
  expect_identical(y, before)
  for (name in names(copied)) {
    result <- fit(copied[[name]], nf = nf, seed = seed, threads = 2,
                  genes_in_rows = name != "samples_in_rows")
    expect_identical(result$loadings, in_place$loadings, label = name)
    expect_identical(result$scores, in_place$scores, label = name)
    expect_identical(result$iterations, in_place$iterations, label = name)
  }
})

test_that("the random start equals the command line's", {
  cli <- run_command_line(counts, new_dir(), c("--start", "random"))
  out <- new_dir()
  result <- fit(counts, nf = nf, seed = seed, out = out, start = "random")
  for (name in c("itr", "loadings.tsv", "scores.tsv")) {
    expect_identical(readBin(file.path(out, name), "raw", 1e7),
                     readBin(file.path(cli, name), "raw", 1e7), label = name)
  }
  expect_false(identical(readLines(file.path(cli, "itr")), readLines(file.path(reference, "itr"))))
})

test_that("names travel from dimnames and data frames into the result", {
  named <- counts
  dimnames(named) <- list(paste0("g", seq_len(nrow(named))), paste0("s", seq_len(ncol(named))))
  inputs <- list(matrix = list(named, TRUE), data.frame = list(as.data.frame(t(named)), FALSE))
  # Bioconductor's containers, where they are installed.
  if (requireNamespace("SummarizedExperiment", quietly = TRUE)) {
    inputs$SummarizedExperiment <-
      list(SummarizedExperiment::SummarizedExperiment(assays = list(counts = named)), TRUE)
  }
  if (requireNamespace("Biobase", quietly = TRUE)) {
    inputs$ExpressionSet <- list(Biobase::ExpressionSet(assayData = named), TRUE)
  }
  plain <- fit(named, nf = nf, seed = seed)
  for (input in names(inputs)) {
    result <- fit(inputs[[input]][[1]], nf = nf, seed = seed, genes_in_rows = inputs[[input]][[2]])
    expect_identical(rownames(result$loadings), rownames(named), label = input)
    expect_identical(rownames(result$scores), colnames(named), label = input)
    expect_identical(names(result$psi), rownames(named), label = input)
    expect_match(result$factors$top_genes, "^[+-]g[0-9]+,", label = input)
    expect_identical(result$loadings, plain$loadings, label = input)
  }
})

test_that("bad inputs are errors with the command line's messages", {
  with_value <- function(gene, sample, value) {
    Y <- counts
    Y[gene, sample] <- value
    Y
  }
  zero_genes <- counts
  zero_genes[c(3, 41), ] <- 0
  named_inf <- with_value(6, 4, -Inf)
  dimnames(named_inf) <- list(paste0("g", seq_len(nrow(counts))), paste0("s", seq_len(ncol(counts))))
  cases <- list(
    list(with_value(6, 4, NaN), list(), "input",
         "gene 6, sample 4: the value is not-a-number; every value must be finite"),
    list(with_value(6, 4, NA), list(), "input", "gene 6, sample 4: the value is not-a-number"),
    list(named_inf, list(), "input", "gene \"g6\", sample \"s4\": the value is infinity"),
    list(zero_genes, list(), "input", "2 genes are 0.0 in every sample (genes 3, 41)"),
    list(counts[, 1], list(), "input", "the matrix must have two dimensions"),
    list(counts[0, , drop = FALSE], list(), "input", "the matrix has 0 genes and 100 samples"),
    list(matrix(c("1", "2", "3", "4"), 2), list(), "input", "every value must be a number"),
    list(data.frame(a = 1:2, b = c("x", "y")), list(), "input", "column \"b\" holds values"),
    list(counts, list(nf = 0), "input", "nf 0 is out of range"),
    list(counts, list(nf = "5"), "input", "nf \"5\" is a string, not a number"),
    list(counts, list(nf = c(2, 3)), "input", "nf has 2 values: give one"),
    list(counts, list(nf = 2.5), "input", "nf 2.5 is not a whole number"),
    list(counts, list(threads = 0), "input", "threads 0 is out of range"),
    list(counts, list(start = "PCA"), "input",
         "start \"PCA\" is not a start: use \"pca\" or \"random\""),
    list(counts, list(start = 1), "input", "start 1 is not a start"),
    list(counts, list(seed = -1), "input", "seed -1 is out of range"),
    list(counts, list(seed = 2^53 + 2), "input",
         "seed 9007199254740994 is above 2^53, where doubles do not hold every whole number: give the seed as a string of digits, such as \"9007199254740994\""),
    list(counts, list(seed = 2^64), "input", "seed 18446744073709551616 is out of range"),
    list(counts, list(seed = "12x"), "input", "seed \"12x\" is not a whole number"),
    list(counts, list(nf = 2^31 - 1), "memory", "cannot allocate"),
    list(counts, list(out = file.path(tempdir(), "missing")), "file", "cannot be used"),
    list(matrix(5, 1, 1), list(), "input", "one gene in one sample is too small to fit"),
    list(counts, list(genes_in_rows = NA), "input", "genes_in_rows NA is not TRUE or FALSE"),
    list(counts, list(prune_underflow = NA), "input", "prune_underflow NA is not TRUE or FALSE"),
    list(counts, list(prune_underflow = "yes"), "input",
         "prune_underflow \"yes\" is not TRUE or FALSE")
  )
  for (case in cases) {
    error <- expect_error(do.call(fit, c(list(case[[1]]), modifyList(list(seed = seed), case[[2]]))),
                          case[[4]], fixed = TRUE,
                          class = paste0("sparsefactor_", case[[3]], "_error"))
    # One message, said once.
    expect_length(conditionMessage(error), 1)
  }
})

test_that("an interrupt stops a long fit between iterations", {
  set.seed(1)
  long_fit <- counts[rep(seq_len(nrow(counts)), 4), rep(seq_len(ncol(counts)), 2)] +
    round(matrix(rnorm(2000 * 200, sd = 50), 2000))
  out <- new_dir()
  # The run record is written just before the fit starts; the waiter gives
  # up if this process is gone.
  system(sprintf(paste("sh -c 'while [ ! -e \"%s\" ]; do kill -0 %d || exit; sleep 0.001; done;",
                       "kill -INT %d' > /dev/null 2>&1 &"),
                 file.path(out, "command.txt"), Sys.getpid(), Sys.getpid()))
  got <- tryCatch(fit(long_fit, seed = seed, out = out, start = "random"),
                  interrupt = function(i) "interrupted")
  expect_identical(got, "interrupted")
  expect_false(file.exists(file.path(out, "final")))
  # The lock is released: the directory takes the next fit.
  expect_true(fit(counts, nf = nf, seed = seed, out = out)$converged)
})

test_that("a team that follows the free cores gives the same fit", {
  fixed <- fit(counts, nf = nf, seed = seed, threads = 1)
  following <- fit(counts, nf = nf, seed = seed)
  expect_identical(fixed$threads, c(smallest = 1L, largest = 1L))
  expect_true(following$threads[["smallest"]] >= 1L)
  expect_true(following$threads[["smallest"]] <= following$threads[["largest"]])
  expect_identical(following$loadings, fixed$loadings)
})

test_that("a fit that keeps no factor returns empty results", {
  out <- new_dir()
  # One gene leaves no factor anything to explain.
  result <- fit(matrix(c(2.5, 1, -0.5), 1, 3, dimnames = list("g1", c("s1", "s2", "s3"))),
                nf = 3, seed = seed, out = out)
  expect_true(file.exists(file.path(out, "final")))
  expect_identical(dim(result$loadings), c(1L, 0L))
  expect_identical(rownames(result$loadings), "g1")
  expect_identical(dim(result$scores), c(3L, 0L))
  expect_identical(dim(result$z), c(2L, 0L))
  expect_identical(dim(result$exx), c(0L, 0L))
  expect_identical(nrow(result$factors), 0L)
  expect_identical(result$nonzero, 0L)
  expect_output(print(result), paste0("fitted 3 samples by 1 gene \\(samples \"s1\", \"s2\", ",
                                      "\\.\\.\\.; genes \"g1\"\\)\n0 of 3 factors kept\n",
                                      "no factor was kept: .*\\(3 samples here\\)"))
})

test_that("a SingleCellExperiment is fitted and keeps its fit", {
  skip_if_not_installed("SingleCellExperiment")
  named <- counts
  dimnames(named) <- list(paste0("g", seq_len(nrow(named))), paste0("c", seq_len(ncol(named))))
  sce <- SingleCellExperiment::SingleCellExperiment(assays = list(logcounts = named))
  plain <- fit(named, nf = nf, seed = seed)
  expect_identical(fit(sce, nf = nf, seed = seed)$loadings, plain$loadings)
  expect_error(fit(sce, genes_in_rows = FALSE), "its rows are the genes",
               class = "sparsefactor_input_error")
  kept <- runSparseFactor(sce, nf = nf, seed = seed, restarts = 1)
  scores <- SingleCellExperiment::reducedDim(kept, "sparsefactor")
  expect_identical(attr(scores, "loadings"), plain$loadings)
  attr(scores, "loadings") <- NULL
  expect_identical(scores, plain$scores)
  expect_identical(rownames(scores), colnames(sce))
  expect_identical(S4Vectors::metadata(kept)$sparsefactor, plain$factors)
  expect_identical(SummarizedExperiment::assay(kept, 1), named)
  expect_error(runSparseFactor(named), "runSparseFactor takes a SingleCellExperiment",
               class = "sparsefactor_input_error")
})

test_that("out writes files and prints nothing on the standard output", {
  out <- new_dir()
  expect_silent(fit(counts, nf = nf, seed = seed, out = out))
  expect_true(file.exists(file.path(out, "final")))
})

test_that("the version is the program's", {
  program <- system2(Sys.getenv("SPARSEFACTOR_EXE"), "--version", stdout = TRUE)
  expect_identical(program, paste("sparsefactor", as.character(packageVersion("sparsefactor"))))
  expect_identical(.Call(sparsefactor:::sparsefactor_version),
                   as.character(packageVersion("sparsefactor")))
})

test_that("centre = TRUE is --centre, and any units are fitted in the data's", {
  out <- new_dir()
  reference <- run_command_line(counts, new_dir(), "--centre")
  result <- fit(counts, nf = nf, seed = seed, centre = TRUE, out = out)
  for (name in c("loadings.tsv", "gene_means.tsv")) {
    expect_identical(readBin(file.path(out, name), "raw", 1e7),
                     readBin(file.path(reference, name), "raw", 1e7), label = name)
  }
  means <- read_table(file.path(reference, "gene_means.tsv"))
  expect_identical(unname(result$gene_means), unname(means[, "mean"]))
  expect_identical(result$scale_exponent, 0L)
  expect_warning(fit(counts + 1e5, nf = 3, seed = seed), "centre = TRUE subtracts")

  # The tiniest values and those at the reader's bound are fitted; above it,
  # an error of the input, never a crash.
  tiny <- fit(counts * 1e-300, nf = 3, seed = seed)
  expect_true(tiny$scale_exponent > 900)
  expect_output(print(tiny), "the values were multiplied by 2\\^")
  expect_true(all(is.finite(tiny$loadings)))
  bound <- sqrt(.Machine$double.xmax / length(counts))
  at_bound <- counts
  at_bound[1, 1] <- bound
  expect_true(fit(at_bound, nf = 3, seed = seed)$iterations > 0)
  at_bound[1, 1] <- bound * (1 + 2 * .Machine$double.eps)
  expect_error(fit(at_bound, nf = 3, seed = seed), "is too large for the fit",
               class = "sparsefactor_input_error")
})

test_that("a sparse or delayed matrix is made dense once, saying its size", {
  named <- counts
  dimnames(named) <- list(paste0("g", seq_len(nrow(named))), paste0("s", seq_len(ncol(named))))
  plain <- fit(named, nf = nf, seed = seed)
  inputs <- list()
  if (requireNamespace("Matrix", quietly = TRUE)) {
    inputs$dgCMatrix <- methods::as(named, "CsparseMatrix")
  }
  if (requireNamespace("DelayedArray", quietly = TRUE)) {
    inputs$DelayedMatrix <- DelayedArray::DelayedArray(named)
  }
  if (requireNamespace("SingleCellExperiment", quietly = TRUE) && !is.null(inputs$dgCMatrix)) {
    inputs$sce <- SingleCellExperiment::SingleCellExperiment(assays = list(counts = inputs$dgCMatrix))
  }
  if (length(inputs) == 0) skip("neither Matrix nor DelayedArray is installed")
  size <- sprintf("of %d x %d values dense for the fit: %.0f MB", nrow(named), ncol(named),
                  nrow(named) * ncol(named) * 8 / 1e6)
  for (input in names(inputs)) {
    expect_message(result <- fit(inputs[[input]], nf = nf, seed = seed), size, fixed = TRUE,
                   label = input)
    expect_identical(result$loadings, plain$loadings, label = input)
  }
})

test_that("restarts are the command line's, with the share of them that found each factor", {
  out <- new_dir()
  reference <- run_command_line(counts, new_dir(), c("--restarts", 10))
  result <- sparsefactor::fit(counts, nf = nf, seed = seed, restarts = 10, out = out)
  expect_identical(readBin(file.path(out, "factors.tsv"), "raw", 1e7),
                   readBin(file.path(reference, "factors.tsv"), "raw", 1e7))
  expect_identical(result$restarts, 10L)
  expect_true(all(result$factors$found >= 0.5 & result$factors$found <= 1))
  expect_output(print(result), "factors found in at least half of 10 restarts")
  expect_error(fit(counts, nf = nf, seed = seed, restarts = 0), "restarts 0 is out of range",
               class = "sparsefactor_input_error")
})
