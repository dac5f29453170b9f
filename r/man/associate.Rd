\name{associate}
\alias{associate}
\alias{factors_by_share}
\title{Which Factor Goes with Which Annotation, and the Factors by Share}
\description{
  \code{associate} tests each annotation of the samples against each
  factor's scores: for a column of groups, how well the factor separates
  each group from the other samples; for a column of numbers, its rank
  correlation. \code{factors_by_share} orders the factor table by the
  factors' share of the data. The numbers are the library's, the same as
  the command line's \command{sparsefactor-report} gives.
}
\usage{
associate(fit, annotations)
factors_by_share(fit)
}
\arguments{
  \item{fit}{a fit from \code{\link{fit}}.}
  \item{annotations}{a data.frame or \code{DataFrame} with one row per
    sample, such as \code{colData(x)} or \code{pData(x)}: matched to the
    fit's samples by row name when both have names, else by position.
    A numeric column (\code{NA} missing) is tested by Spearman's rank
    correlation; any other column (character, factor, logical) holds
    groups, each tested against the other samples.}
}
\value{
  \code{associate}: a data.frame with one row per test and factor:
  \code{annotation}, \code{group} (\code{NA} for a number), \code{test}
  (\code{"groups"} or \code{"rank correlation"}), \code{factor} (its
  number, as in \code{fit$factors}), \code{samples} (with a value),
  \code{in_group}, \code{effect} (for a group 2 AUC - 1: +1 when every
  sample of the group scores above every other, -1 below; for a number
  Spearman's rho), \code{p_value} (two-sided: the Mann-Whitney test with
  the normal approximation, tie and continuity corrections, or the t
  approximation of Spearman's test), \code{p_adjusted} (Benjamini-Hochberg
  over the whole table) and \code{best} (\code{TRUE} for each annotation's
  factor of smallest p).

  \code{factors_by_share}: \code{fit$factors}, largest \code{share} first,
  with \code{cumulative_share} after \code{share}.
}
\examples{
set.seed(1)
Y <- matrix(rnorm(60 * 30), 60, 30,
            dimnames = list(paste0("g", 1:60), paste0("s", 1:30)))
group <- rep(c("a", "b"), each = 15)
Y[1:10, group == "b"] <- Y[1:10, group == "b"] + 3
result <- fit(Y, nf = 5, seed = 1, threads = 1)
factors_by_share(result)
tests <- associate(result, data.frame(group = group, row.names = colnames(Y)))
tests[tests$best, ]
}
\keyword{multivariate}
