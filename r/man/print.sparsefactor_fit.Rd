\name{print.sparsefactor_fit}
\alias{print.sparsefactor_fit}
\title{Print a Fit's Summary}
\description{
  Prints what the command line program's summary says of a fit: how it
  ended, the factors kept of those it started from, their kinds, the
  number of non-zero loadings and the seed that repeats it.
}
\usage{
\method{print}{sparsefactor_fit}(x, ...)
}
\arguments{
  \item{x}{a fit, as \code{\link{fit}} returns it.}
  \item{\dots}{not used.}
}
\value{\code{x}, invisibly.}
\seealso{\code{\link{fit}}}
\examples{
result <- fit(matrix(rnorm(40 * 20), 40, 20), nf = 5, seed = 1, threads = 1)
print(result)
}
