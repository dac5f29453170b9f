#include "plot/plot_inputs.h"

#include <filesystem>
#include <system_error>

#include "plot/plot_error.h"

PlotInputs read_plot_inputs(const std::string& result_dir) {
  std::error_code status_error;
  const std::filesystem::file_status status = std::filesystem::status(result_dir, status_error);
  if (!std::filesystem::exists(status)) {
    throw PlotError(result_dir + ": no such result directory");
  }
  if (!std::filesystem::is_directory(status)) {
    throw PlotError(result_dir + ": not a directory (expected a result directory)");
  }

  const std::string lam_path = result_dir + "/LAM";
  const std::string z_path = result_dir + "/Z";
  PlotInputs inputs;
  inputs.LAM = read_result_matrix(lam_path);
  if (inputs.LAM.rows == 0) {
    throw PlotError(lam_path + ": no factors left in this fit, nothing to draw");
  }
  inputs.Z = read_result_matrix(z_path);
  if (inputs.Z.rows != 2) {
    throw PlotError(z_path + ": " + std::to_string(inputs.Z.rows) +
                    " lines, expected 2 (one per prior component)");
  }
  if (inputs.Z.cols != inputs.LAM.rows) {
    throw PlotError(z_path + ": " + std::to_string(inputs.Z.cols) + " values per line, but " +
                    lam_path + " has " + std::to_string(inputs.LAM.rows) +
                    " lines (one per factor)");
  }
  return inputs;
}
