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

run_command_line <- function(Y, out) {
  input <- tempfile(fileext = ".tsv")
  write.table(t(Y), input, sep = "\t", row.names = FALSE, col.names = FALSE)
  status <- system2(Sys.getenv("SPARSEFACTOR_EXE"),
                    c("--y", input, "--out", out, "--nf", nf, "--seed", seed),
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
  expect_output(print(result), paste0("converged at iteration ", result$iterations, "\n",
                                      K, " of ", nf, " factors kept"))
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
    list(counts, list(seed = -1), "input", "seed -1 is out of range"),
    list(counts, list(nf = 2^31 - 1), "memory", "cannot allocate"),
    list(counts, list(out = file.path(tempdir(), "missing")), "file", "cannot be used")
  )
  for (case in cases) {
    expect_error(do.call(fit, c(list(case[[1]]), modifyList(list(seed = seed), case[[2]]))), case[[4]],
                 fixed = TRUE, class = paste0("sparsefactor_", case[[3]], "_error"))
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
  got <- tryCatch(fit(long_fit, seed = seed, out = out), interrupt = function(i) "interrupted")
  expect_identical(got, "interrupted")
  expect_false(file.exists(file.path(out, "final")))
  # The lock is released: the directory takes the next fit.
  expect_true(fit(counts, nf = nf, seed = seed, out = out)$converged)
})
