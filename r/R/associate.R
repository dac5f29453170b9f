# Which factor goes with which annotation of the samples, and the factors in
# the order of their share of the data. The numbers come from the library,
# as for the command line's report: these functions only hand the columns
# over and name the result.

associate <- function(fit, annotations) {
  if (!inherits(fit, "sparsefactor_fit")) {
    input_error(sprintf("associate takes a fit from sparsefactor::fit; this is a %s",
                        class(fit)[1]))
  }
  if (methods::is(annotations, "DataFrame")) annotations <- as.data.frame(annotations)
  if (!is.data.frame(annotations)) {
    input_error(sprintf(paste("annotations must be a data.frame or DataFrame of the samples'",
                              "annotations (such as colData(x)); this is a %s"),
                        class(annotations)[1]))
  }
  scores <- fit$scores
  samples <- rownames(scores)
  has_names <- !is.null(samples) && !identical(rownames(annotations),
                                               as.character(seq_len(nrow(annotations))))
  if (has_names) {
    rows <- match(samples, rownames(annotations))
    if (all(is.na(rows))) {
      input_error(sprintf(paste("no row name of the annotations is a sample of the fit (such as",
                                "\"%s\"; the annotations have \"%s\")"),
                          samples[1], rownames(annotations)[1]))
    }
    annotations <- annotations[rows, , drop = FALSE]
  } else if (nrow(annotations) != nrow(scores)) {
    input_error(sprintf(paste("the annotations have %d rows but the fit has %d samples: give",
                              "one row per sample, in the fit's order, or name both"),
                        nrow(annotations), nrow(scores)))
  }
  numeric <- vapply(annotations, function(column) is.numeric(column), logical(1))
  values <- lapply(seq_along(annotations), function(a) {
    column <- annotations[[a]]
    if (numeric[a]) {
      column <- as.double(column)
      column[is.na(column)] <- NaN
      return(column)
    }
    column <- as.character(column)
    column[is.na(column)] <- ""
    column
  })
  storage.mode(scores) <- "double"
  .Call(sparsefactor_associate, scores, as.character(names(annotations)), unname(numeric),
        values)
}

factors_by_share <- function(fit) {
  if (!inherits(fit, "sparsefactor_fit")) {
    input_error(sprintf("factors_by_share takes a fit from sparsefactor::fit; this is a %s",
                        class(fit)[1]))
  }
  order <- .Call(sparsefactor_order_by_share, as.double(fit$factors$share))
  table <- fit$factors[order$order, , drop = FALSE]
  rownames(table) <- NULL
  at <- match("share", names(table))
  cbind(table[seq_len(at)], cumulative_share = order$cumulative,
        table[-seq_len(at)])
}
