/*
 * Builds the whole report page as one string, which the caller writes out. report_page adds the
 * heading, the notes, the two tables and the pictures, each drawn through a callback that is
 * handed to svg_text and set inline. Factors appear by rank, their position in tables.factors, but
 * are labelled by their own index plus one, and the links in both tables rely on the ids that the
 * last section sets. Text from the inputs goes through html_text before it enters headings, notes
 * and tables.
 */
#include "plot/report_page.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "plot/report_pictures.h"
#include "plot/svg_text.h"

namespace {

constexpr int kPictureMargin = 6;

// The class names are a contract with the code below: n comes from number_cell, best from
// association_table, and scroll lets a wide table or picture scroll in its own box instead of
// widening the page.
constexpr const char* kStyle =
    "body{font-family:'DejaVu Sans',sans-serif;margin:24px;color:#111;max-width:1400px}"
    "table{border-collapse:collapse;font-size:13px;margin:8px 0 16px}"
    "th,td{border-bottom:1px solid #ddd;padding:3px 8px;text-align:left;vertical-align:top;"
    "white-space:nowrap}"
    "th{background:#f3f3f3}td.n{text-align:right;font-variant-numeric:tabular-nums}"
    "tr.best td{font-weight:bold}.note{color:#a33}"
    ".factor{display:flex;flex-wrap:wrap;gap:24px;align-items:flex-start;"
    "border-top:1px solid #ccc;padding-top:8px}"
    ".scroll{overflow-x:auto}svg{display:block}";

std::string fixed(double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", digits, value);
  return text;
}

// Three significant digits, so a small p value keeps its size: 0.00001234 becomes 1.23e-05, where
// fixed would show only zeros.
std::string general(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", value);
  return text;
}

std::string percent(double share) { return fixed(100.0 * share, 1) + " %"; }

std::string cell(const std::string& text) { return "<td>" + html_text(text) + "</td>"; }
// Puts its text in without escaping, so it is for numbers formatted here; text from the inputs
// belongs in cell.
std::string number_cell(const std::string& text) { return "<td class=\"n\">" + text + "</td>"; }

std::string title(const ReportInputs& inputs) {
  const PlotInputs& plot = inputs.plot;
  return "sparsefactor report: " +
         (plot.input_name.empty() ? std::string("input not recorded") : plot.input_name);
}

std::string factor_table(const ReportInputs& inputs, const ReportTables& tables) {
  std::string html =
      "<table id=\"factors\"><thead><tr><th>rank</th><th>factor</th>"
      "<th>share</th><th>cumulative</th><th>genes</th><th>kind</th>";
  for (const std::string& column : inputs.extra_columns)
    html += "<th>" + html_text(column) + "</th>";
  html +=
      "<th>goes with</th><th>effect</th><th>adjusted p</th><th>top genes</th></tr></thead>"
      "<tbody>";
  for (std::size_t r = 0; r < tables.factors.size(); ++r) {
    const ReportFactor& factor = tables.factors[r];
    html += "<tr>" + number_cell(std::to_string(r + 1)) + "<td><a href=\"#factor" +
            std::to_string(factor.factor + 1) + "\">" + std::to_string(factor.factor + 1) +
            "</a></td>" + number_cell(percent(factor.share)) +
            number_cell(percent(factor.cumulative)) + number_cell(std::to_string(factor.nonzero)) +
            cell(factor.z0 > 0.5 ? "sparse" : "dense");
    // extra is looked up by the factor's own index, not by its rank. It needs as many values as
    // extra_columns has names, or the cells after them slip out of their columns.
    for (const std::string& value : inputs.extra[static_cast<std::size_t>(factor.factor)]) {
      html += cell(value);
    }
    // A negative best means that the factor has no test to show; three empty cells then hold the
    // columns in place.
    if (factor.best >= 0) {
      const Association& best = tables.associations[static_cast<std::size_t>(factor.best)];
      html += cell(test_name(inputs, best)) + number_cell(fixed(best.effect, 2)) +
              number_cell(general(best.p_adjusted));
    } else {
      html += "<td></td><td></td><td></td>";
    }
    html += cell(factor.top_genes_text) + "</tr>";
  }
  return html + "</tbody></table>";
}

// One line per test (a group, or a number): its best factor.
std::string association_table(const ReportInputs& inputs, const ReportTables& tables) {
  std::string html =
      "<table id=\"associations\"><thead><tr><th>annotation</th><th>samples</th>"
      "<th>best factor</th><th>effect</th><th>p</th><th>adjusted p</th>"
      "<th>next factor</th><th>its effect</th></tr></thead><tbody>";
  const std::vector<Association>& rows = tables.associations;
  // Walks the rows run by run: first up to but not including last are the rows of one annotation
  // and level. The rows of a test must lie next to each other, or the test would get several
  // lines.
  for (std::size_t first = 0; first < rows.size();) {
    std::size_t last = first;
    while (last < rows.size() && rows[last].annotation == rows[first].annotation &&
           rows[last].level == rows[first].level) {
      ++last;
    }
    // The two tests of smallest p among the factors, NaN last.
    std::size_t best = first;
    std::size_t next = last;
    // When exactly one p is NaN, that alone decides, since < is false whenever a NaN takes part
    // and could not put it last.
    const auto before = [&](std::size_t a, std::size_t b) {
      if (std::isnan(rows[a].p) != std::isnan(rows[b].p)) return std::isnan(rows[b].p);
      return rows[a].p < rows[b].p;
    };
    // Finds both in one pass. With p 0.2, 0.01, 0.05 the second row becomes best and pushes the
    // first to next, then the third replaces it as next. If next still equals last, there is no
    // second row. A tie for best keeps the earlier row.
    for (std::size_t n = first + 1; n < last; ++n) {
      if (before(n, best)) {
        next = best;
        best = n;
      } else if (next == last || before(n, next)) {
        next = n;
      }
    }
    const Association& row = rows[best];
    // A test of a number has a negative level and shows only its sample count; a group shows, for
    // example, 12 of 40.
    const std::string samples =
        row.level < 0 ? std::to_string(row.samples)
                      : std::to_string(row.in_group) + " of " + std::to_string(row.samples);
    html += std::string(row.best ? "<tr class=\"best\">" : "<tr>") + cell(test_name(inputs, row)) +
            number_cell(samples) + "<td><a href=\"#factor" + std::to_string(row.factor + 1) +
            "\">" + std::to_string(row.factor + 1) + "</a></td>" +
            number_cell(fixed(row.effect, 2)) + number_cell(general(row.p)) +
            number_cell(general(row.p_adjusted));
    if (next < last) {
      html += number_cell(std::to_string(rows[next].factor + 1)) +
              number_cell(fixed(rows[next].effect, 2));
    } else {
      html += "<td></td><td></td>";
    }
    html += "</tr>";
    first = last;
  }
  return html + "</tbody></table>";
}

}  // namespace

// One pass over the characters, so the & of a reference just written is not escaped again. Bytes
// of multi-byte UTF-8 characters match none of the cases and pass unchanged. A single quote is
// kept, so attributes filled from this need double quotes.
std::string html_text(const std::string& text) {
  std::string html;
  for (const char c : text) {
    switch (c) {
      case '&':
        html += "&amp;";
        break;
      case '<':
        html += "&lt;";
        break;
      case '>':
        html += "&gt;";
        break;
      case '"':
        html += "&quot;";
        break;
      default:
        html += c;
    }
  }
  return html;
}

std::string report_page(const ReportInputs& inputs,
                        const ReportTables& tables,
                        const ReportPageFiles& files) {
  const PlotInputs& plot = inputs.plot;
  int pictures = 0;
  // Each call counts up and hands svg_text a different prefix, p1-, p2- and so on, because all
  // pictures share one HTML document and with it one space of ids.
  const auto picture = [&](const std::function<void(cairo_t*)>& draw) {
    return svg_text(draw, kPictureMargin, "p" + std::to_string(++pictures) + "-");
  };
  std::string html = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" +
                     html_text(title(inputs)) + "</title><style>" + kStyle +
                     "</style></head><body>\n";
  html += "<h1>" + html_text(title(inputs)) + "</h1>\n<p>" + std::to_string(plot.EX.rows) +
          " samples, " + std::to_string(plot.LAM.cols) + " genes, " +
          std::to_string(plot.LAM.rows) + " factors; iteration " + std::to_string(plot.itr) + ", " +
          (plot.converged ? "converged" : "not converged") + ". Tables for scripts: <a href=\"" +
          html_text(files.factors_tsv) + "\">" + html_text(files.factors_tsv) + "</a>, <a href=\"" +
          html_text(files.associations_tsv) + "\">" + html_text(files.associations_tsv) +
          "</a>.</p>\n";
  for (const std::string& note : inputs.notes) {
    html += "<p class=\"note\">" + html_text(note) + "</p>\n";
  }

  html +=
      "<h2>Factors by their share of the data</h2>\n<p>Share: the factor's part of the "
      "data's sum of squares. Kind: sparse when the weight of its sparse prior (Z0) is above "
      "0.5. Goes with: the annotation test of smallest p for the factor." +
      (std::count(inputs.extra_columns.begin(), inputs.extra_columns.end(), "found") > 0
           ? std::string(" Found: the share of the fit's restarts that found the factor, 0.5 to 1; "
                         "the fewer found it, the less it holds in fits of other samples or seeds.")
           : std::string()) +
      "</p>\n<div class=\"scroll\">" + factor_table(inputs, tables) + "</div>\n";

  html += "<h2>Annotations against factors</h2>\n";
  // Without annotations an empty table still goes out, so that an element with the id
  // "associations" exists in both cases.
  if (inputs.annotations.empty()) {
    html +=
        "<p>No annotations of the samples were given (--samples TABLE).</p>\n"
        "<table id=\"associations\"><tbody></tbody></table>\n";
  } else {
    html +=
        "<p>For a column of groups, each group against the other samples: effect 2AUC-1 "
        "(+1: every sample of the group scores above every other; -1: below), p from the "
        "Mann-Whitney (Wilcoxon rank-sum) test. For a column of numbers, Spearman's rank "
        "correlation. p values adjusted over the whole table (Benjamini-Hochberg). In bold, "
        "the best factor of each annotation.</p>\n" +
        association_table(inputs, tables) + "<div class=\"scroll\">" +
        picture([&](cairo_t* cr) { draw_association_map(cr, inputs, tables); }) + "</div>\n";
  }

  html += "<h2>Loadings of the top genes</h2>\n<div class=\"scroll\">" +
          picture([&](cairo_t* cr) { draw_top_gene_map(cr, inputs, tables); }) + "</div>\n";
  // May be -1, which draw_sample_map takes as input order without a strip of groups.
  const int ordered_by = sample_map_annotation(inputs, tables);
  html += "<h2>Scores of the samples</h2>\n<div class=\"scroll\">" +
          picture([&](cairo_t* cr) { draw_sample_map(cr, inputs, tables, ordered_by); }) +
          "</div>\n";

  html += "<h2>Each factor</h2>\n";
  for (std::size_t r = 0; r < tables.factors.size(); ++r) {
    const ReportFactor& factor = tables.factors[r];
    // The id uses the factor's own number, which the tables link to, while the panel is asked for
    // by rank r.
    html +=
        "<div class=\"factor\" id=\"factor" + std::to_string(factor.factor + 1) + "\">" +
        picture([&](cairo_t* cr) { draw_factor_panel(cr, inputs, tables, static_cast<int>(r)); }) +
        "</div>\n";
  }
  return html + "</body></html>\n";
}
