#pragma once

// The report as one self-contained HTML page: a thin frame of headings and
// tables around the pictures (report_pictures.h), set inline as SVG, with
// no script and nothing fetched from the network, so that it opens the
// same from a laptop, a cluster's file browser or an e-mail. The factor
// table has the id "factors", the table of each annotation's best factors
// the id "associations".

#include <string>

#include "plot/report_inputs.h"
#include "plot/report_tables.h"

struct ReportPageFiles {
  std::string factors_tsv;       // the names of the TSV files beside the page,
  std::string associations_tsv;  // for its links
};

std::string report_page(const ReportInputs& inputs,
                        const ReportTables& tables,
                        const ReportPageFiles& files);

// `text` with &, <, > and " written as character references.
std::string html_text(const std::string& text);
