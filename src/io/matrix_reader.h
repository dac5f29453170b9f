#pragma once

// The input matrix: a delimited text file of expression values, one sample
// per line and one gene per field by default, or one gene per line
// (--genes-in-lines), optionally with a header line of column names
// (--header) and a first field of names on every line (--row-names). The
// file must be a regular file and may be a gzip archive (io/matrix_file.h).
// It is read twice: measure_matrix_file counts
// the lines and the fields of the first data line, collects the names and
// keeps the file open; read_data_matrix then rewinds it and fills the data
// matrix Y (P genes x N samples). The caller writes the run record between
// the two passes.
//
// Lines end at a newline character; the last line counts without one, and a
// newline at the very end opens no further line; empty lines count. A
// carriage return before a newline or a separator is white space; one
// elsewhere on the first line means old Mac line ends, which are refused.
// Fields are the pieces between single separators ("tab": the tab, "space":
// the blank, "comma": the comma); runs are not merged, and the piece after
// the last separator counts only if it is not empty. A field that opens with
// a double quote runs to its closing quote, separators included, as RFC 4180
// has it. Each value converts as convert_field does, a value in double
// quotes without them; text that is not a number, empty fields and the
// missing fields of a short line read as 0.0, and each kind is reported once
// on standard error with its count and its first place (with the gene's and
// the sample's name when the table has names).
//
// With --header and --row-names the header may name every column but the
// one of names (as R's write.table writes it) or every column, the first
// being a corner cell (as write.csv and pandas write it). Names are
// unquoted, and must be non-empty, unique and free of tabs, newlines and
// carriage returns.
//
// Refused with a RunError naming the file and, where it applies, the line and
// field (lines and fields counted from 1): a file that cannot be opened (after
// printing "Gene expression file open failed" on standard output), read or
// rewound, that is not a regular file, a damaged gzip archive (or one followed
// by other data), or an archive of another kind; an unknown separator keyword
// (after printing "Please specify a valid separator." and an empty line on
// standard output); an empty first line; more lines or fields than fit a
// 32-bit count; a line with more fields than the first data line; a header
// whose fields do not fit the data lines; an empty or repeated name; a quote
// not closed on its line, or text after a closing quote; a field that reads
// as infinity or not-a-number; a largest value above largest_fittable_value
// (io/matrix_values.h); a gene that is 0.0 in every sample; a file that
// changed between the passes (its counts, or its identity, size or
// modification time).

#include <Eigen/Dense>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "io/matrix_file.h"
#include "io/table_names.h"

// Y_TMP is row-major: each line of a file with samples in lines fills
// contiguous memory, in the memory order of the column-major P x N data
// matrix, which the reader therefore fills directly.
using RowMajorMatrixXd = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

struct TableShape {
  bool genes_in_lines = false;  // one gene per line, one sample per field
  bool header = false;          // the first line holds column names
  bool row_names = false;       // the first field of every line is a name
};

// The text the second pass takes at a time: its lines are converted on the
// OpenMP team (each line on one thread, the lines in batches that the
// threads take as they are free) while the calling thread reads the next
// chunk, so a chunk must give every thread of a large team many lines and
// the team's meetings at the chunks' ends must be few; two buffers of
// 32 MiB are still little beside the values of a file that large.
constexpr std::size_t kValueChunkBytes = std::size_t{32} << 20;

struct MeasuredMatrixFile {
  MatrixFile file;  // open, to be read by read_data_matrix
  // The chunk of the second pass; a smaller one only costs time.
  std::size_t chunk_bytes = kValueChunkBytes;
  int N = 0;  // samples
  int P = 0;  // genes
  char separator = '\t';
  TableShape shape;
  // From the header and the column of names; a list stays empty where the
  // table has no names for it.
  TableNames names;
};

// `stop_requested` is asked before every block either pass reads; when it
// returns true the read ends with ReadStopped (io/matrix_file.h).
MeasuredMatrixFile measure_matrix_file(const std::string& path,
                                       const std::string& sep,
                                       const TableShape& shape = TableShape(),
                                       const std::function<bool()>& stop_requested = {});

// Y (P x N), and closes the file. Each value is converted straight into its
// place in Y (with samples in lines a line is a column of Y, with genes in
// lines a row), each thread's lines into their own columns or rows, so the
// file's values are held once, beside two chunks of its text.
Eigen::MatrixXd read_data_matrix(MeasuredMatrixFile& measured);

// Y_TMP (N x P) of a file with samples in lines and no names; closes it.
RowMajorMatrixXd read_matrix_values(MatrixFile& file, int N, int P, const std::string& sep);

// Samples first to first + count - 1 (from 0), for a process that holds
// only those: Y is P x count, read as read_data_matrix reads it, and
// seen_nonzero(i) is 1 when gene i holds a non-zero value in one of them.
// With samples in lines the lines before the range are only counted and
// reading stops after it; with genes in lines every line is read and the
// fields of other samples are skipped. Refuses what read_data_matrix
// refuses, except genes that are zero everywhere, which only all the ranges
// together can tell: the caller combines the flags and calls
// check_nonzero_genes. Closes the file.
struct MatrixRows {
  Eigen::MatrixXd Y;
  std::vector<char> seen_nonzero;
};
MatrixRows read_matrix_rows(MeasuredMatrixFile& measured, int first, int count);

// Refuses, naming the file, the genes whose flag is 0 (P flags).
void check_nonzero_genes(const MeasuredMatrixFile& measured, const std::vector<char>& seen_nonzero);
