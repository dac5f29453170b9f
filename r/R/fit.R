fit <- function(Y, nf = 50, seed = NULL, genes_in_rows = TRUE, threads = NULL,
                prune_underflow = FALSE, out = NULL, start = "pca", assay.type = NULL,
                gene_symbols = NULL, centre = FALSE, restarts = 20) {
  genes_in_rows <- flag(genes_in_rows, "genes_in_rows")
  prune_underflow <- flag(prune_underflow, "prune_underflow")
  centre <- flag(centre, "centre")
  if (methods::is(Y, "SummarizedExperiment") || methods::is(Y, "ExpressionSet")) {
    if (!isTRUE(genes_in_rows)) {
      input_error(sprintf("genes_in_rows = FALSE does not apply to a %s: its rows are the genes",
                          class(Y)[1]))
    }
  }
  symbols <- gene_symbols_of(Y, gene_symbols)
  assay <- chosen_assay(Y, assay.type)
  Y <- genes_by_samples(Y, genes_in_rows, assay)
  nf <- whole_number(nf, "nf", 1, 2147483647,
                     "the number of factors must be a whole number from 1 to 2147483647")
  threads <- if (is.null(threads)) 0L else
    whole_number(threads, "threads", 1, 2147483647, "give at least one thread, or NULL")
  seed <- seed_text(seed)
  restarts <- whole_number(restarts, "restarts", 1, 1000,
                           "give a whole number of restarts from 1 to 1000 (1 is a single fit)")
  if (!is.null(out) && (!is.character(out) || length(out) != 1 || out == "")) {
    input_error("out must be the path of an existing directory, or NULL")
  }
  if (!is.character(start) || length(start) != 1 || is.na(start)) {
    input_error(sprintf("start %s is not a start: use \"pca\" or \"random\"",
                        paste(shown(start), collapse = ", ")))
  }
  result <- .Call(sparsefactor_fit, Y, as.integer(nf), seed, as.integer(threads),
                  prune_underflow, centre, start, as.integer(restarts),
                  if (is.null(out)) "" else path.expand(out), rownames(Y), colnames(Y), symbols)
  if (result$status == "interrupted") .Call(sparsefactor_interrupt)
  if (result$status != "fitted") {
    stop(errorCondition(result$message, call = NULL,
                        class = c(paste0("sparsefactor_", result$status, "_error"),
                                  "sparsefactor_error")))
  }
  for (text in result$warnings) warning(paste0("sparsefactor: ", text), call. = FALSE)
  result$warnings <- NULL
  if (!is.null(result$gene_means)) names(result$gene_means) <- rownames(Y)
  # sprintf, unlike paste0, gives no name at all for no factor.
  factor_names <- sprintf("factor%d", seq_len(ncol(result$loadings)))
  dimnames(result$loadings) <- list(rownames(Y), factor_names)
  dimnames(result$scores) <- list(colnames(Y), factor_names)
  dimnames(result$theta) <- dimnames(result$loadings)
  dimnames(result$delta) <- dimnames(result$loadings)
  dimnames(result$z) <- list(c("sparse", "dense"), factor_names)
  dimnames(result$exx) <- list(factor_names, factor_names)
  names(result$psi) <- rownames(Y)
  names(result$phi) <- factor_names
  names(result$tau) <- factor_names
  names(result$threads) <- c("smallest", "largest")
  result$status <- NULL
  result$nf <- nf
  result$assay <- assay
  structure(result, class = "sparsefactor_fit")
}

#' What the command line's summary shows.
print.sparsefactor_fit <- function(x, ...) {
  kinds <- x$factor_kinds
  end <- if (x$converged) paste("converged at iteration", x$iterations) else
    paste("did not converge within", x$iterations + 1, "iterations")
  cat(sprintf("sparsefactor fit: %s\n", end),
      x$fitted_data, "\n",
      if (x$restarts > 0) {
        sprintf("%d factors found in at least half of %d restarts (of %d each)\n%d of %d factors kept\n",
                x$found, x$restarts, x$nf, ncol(x$loadings), x$found)
      } else {
        sprintf("%d of %d factors kept\n", ncol(x$loadings), x$nf)
      },
      if (ncol(x$loadings) == 0) paste0(x$empty_fit, "\n"),
      if (x$restarts == 0 && ncol(x$loadings) == x$nf) {
        paste("every starting factor was kept: the data may hold more; fit again with a",
              "larger nf\n")
      },
      sprintf(paste("%d sparse and %d dense, %d with PHI held at the floor,",
                    "%d groups of factors with matching scores (see $factors)\n"),
              kinds[["sparse"]], kinds[["dense"]], kinds[["phi_floor"]],
              kinds[["matching_groups"]]),
      sprintf("%d non-zero loadings\n", x$nonzero),
      if (!is.null(x$assay)) sprintf("fitted the assay \"%s\"\n", x$assay),
      if (!is.null(x$gene_means)) "each gene's mean over the samples was subtracted before the fit\n",
      if (x$scale_exponent != 0) {
        sprintf(paste("the values were multiplied by 2^%d for the fit; the results are in the",
                      "data's units\n"), x$scale_exponent)
      },
      sprintf("seed %s (repeat the fit with seed = \"%s\")\n", x$seed, x$seed), sep = "")
  invisible(x)
}

input_error <- function(message) {
  stop(errorCondition(message, call = NULL,
                      class = c("sparsefactor_input_error", "sparsefactor_error")))
}

# The assay of a SummarizedExperiment to fit, by name: assay.type, else
# "logcounts" when there is one, else the first; NULL for other inputs.
chosen_assay <- function(Y, assay.type) {
  if (!methods::is(Y, "SummarizedExperiment") ||
      !requireNamespace("SummarizedExperiment", quietly = TRUE)) {
    if (!is.null(assay.type)) {
      input_error(sprintf("assay.type applies to a SummarizedExperiment; this is a %s",
                          class(Y)[1]))
    }
    return(NULL)
  }
  if (length(SummarizedExperiment::assays(Y)) == 0) {
    input_error(sprintf("the %s has no assay", class(Y)[1]))
  }
  assays <- SummarizedExperiment::assayNames(Y)
  # Assays without names are taken by number.
  if (is.null(assays) && is.null(assay.type)) return(1L)
  if (is.null(assay.type)) return(if ("logcounts" %in% assays) "logcounts" else assays[1])
  if (!is.character(assay.type) || length(assay.type) != 1 || !(assay.type %in% assays)) {
    input_error(sprintf("assay.type %s is not an assay of the %s (its assays: %s)",
                        paste(shown(assay.type), collapse = ", "), class(Y)[1],
                        paste(shown(assays), collapse = ", ")))
  }
  assay.type
}

# The names for the top genes from a column of rowData, or NULL.
gene_symbols_of <- function(Y, gene_symbols) {
  if (is.null(gene_symbols)) return(NULL)
  if (!methods::is(Y, "SummarizedExperiment") ||
      !requireNamespace("SummarizedExperiment", quietly = TRUE)) {
    input_error(sprintf("gene_symbols names a column of a SummarizedExperiment's rowData; this is a %s",
                        class(Y)[1]))
  }
  row_data <- SummarizedExperiment::rowData(Y)
  if (!is.character(gene_symbols) || length(gene_symbols) != 1 ||
      !(gene_symbols %in% colnames(row_data))) {
    input_error(sprintf("gene_symbols %s is not a column of rowData (its columns: %s)",
                        paste(shown(gene_symbols), collapse = ", "),
                        if (ncol(row_data) == 0) "none" else
                          paste(shown(colnames(row_data)), collapse = ", ")))
  }
  symbols <- as.character(row_data[[gene_symbols]])
  ids <- rownames(Y)
  if (is.null(ids)) ids <- as.character(seq_len(nrow(Y)))
  missing <- is.na(symbols) | symbols == ""
  symbols[missing] <- ids[missing]
  symbols
}

# A double matrix of genes x samples, from any input fit() takes.
genes_by_samples <- function(Y, genes_in_rows, assay = NULL) {
  if (methods::is(Y, "SummarizedExperiment") &&
      requireNamespace("SummarizedExperiment", quietly = TRUE)) {
    Y <- SummarizedExperiment::assay(Y, assay)
  } else if (methods::is(Y, "ExpressionSet") && requireNamespace("Biobase", quietly = TRUE)) {
    Y <- Biobase::exprs(Y)
  }
  # A sparse (Matrix) or delayed (DelayedArray) assay, as single-cell data
  # come: the fit needs every value, so it is made dense once.
  if (!is.matrix(Y) && length(dim(Y)) == 2 &&
      (methods::is(Y, "Matrix") || methods::is(Y, "DelayedArray"))) {
    message(sprintf("sparsefactor: making the %s of %d x %d values dense for the fit: %.0f MB",
                    class(Y)[1], nrow(Y), ncol(Y), nrow(Y) * ncol(Y) * 8 / 1e6))
    Y <- as.matrix(Y)
  }
  if (is.data.frame(Y)) {
    numeric <- vapply(Y, is.numeric, logical(1))
    if (!all(numeric)) {
      column <- names(Y)[!numeric][1]
      input_error(sprintf("column \"%s\" holds values of type %s: every value must be a number",
                          column, class(Y[[column]])[1]))
    }
    Y <- as.matrix(Y)
  }
  if (!is.matrix(Y)) {
    input_error(sprintf(paste("the matrix must have two dimensions (genes x samples, or",
                              "samples x genes with genes_in_rows = FALSE); this is a %s"),
                        class(Y)[1]))
  }
  if (!is.numeric(Y)) {
    input_error(sprintf("the matrix holds values of type %s: every value must be a number",
                        typeof(Y)))
  }
  if (!genes_in_rows) Y <- t(Y)
  # A double matrix goes to the fit as it is, read in place; setting its
  # storage mode again would copy it.
  if (!is.double(Y)) storage.mode(Y) <- "double"
  for (which in list(list(rownames(Y), "gene"), list(colnames(Y), "sample"))) {
    names <- which[[1]]
    if (is.null(names)) next
    if (any(is.na(names) | names == "")) {
      input_error(sprintf("a %s name is empty: names must not be empty", which[[2]]))
    }
    if (anyDuplicated(names)) {
      input_error(sprintf("the %s name \"%s\" is repeated: names must be unique", which[[2]],
                          names[anyDuplicated(names)]))
    }
  }
  Y
}

flag <- function(value, name) {
  if (!is.logical(value) || length(value) != 1 || is.na(value)) {
    input_error(sprintf("%s %s is not TRUE or FALSE", name,
                        paste(shown(value), collapse = ", ")))
  }
  value
}

# A value for a message: a string in quotes, so "5" is not read as 5.
shown <- function(value) {
  if (is.character(value)) sprintf("\"%s\"", value) else format(value)
}

whole_number <- function(value, name, low, high, text) {
  if (length(value) != 1) {
    input_error(sprintf("%s has %d values: give one; %s", name, length(value), text))
  }
  if (is.character(value)) {
    input_error(sprintf("%s %s is a string, not a number: %s", name, shown(value), text))
  }
  if (!is.numeric(value) || is.na(value) || value != round(value)) {
    input_error(sprintf("%s %s is not a whole number: %s", name, shown(value), text))
  }
  if (value < low || value > high) {
    input_error(sprintf("%s %s is out of range: %s", name, format(value, scientific = FALSE),
                        text))
  }
  value
}

# The seed as decimal digits, "" for none: a double holds whole numbers
# exactly only up to 2^53, so larger seeds are given as strings.
seed_text <- function(seed) {
  if (is.null(seed)) return("")
  range <- "the seed must be a number from 0 to 18446744073709551615"
  if (is.character(seed) && length(seed) == 1 && grepl("^[0-9]{1,20}$", seed)) {
    if (nchar(seed) == 20 && seed > "18446744073709551615") {
      input_error(sprintf("seed %s is out of range: %s", seed, range))
    }
    return(seed)
  }
  if (is.character(seed) && length(seed) == 1) {
    input_error(sprintf("seed %s is not a whole number: %s, as a number or a string of digits",
                        shown(seed), range))
  }
  if (is.numeric(seed) && length(seed) == 1 && !is.na(seed) && seed > 2^53 && seed < 2^64 &&
      seed == round(seed)) {
    input_error(sprintf(paste("seed %s is above 2^53, where doubles do not hold every whole",
                              "number: give the seed as a string of digits, such as \"%s\""),
                        format(seed, scientific = FALSE), format(seed, scientific = FALSE)))
  }
  whole_number(seed, "seed", 0, 2^53, range)
  format(seed, scientific = FALSE)
}
