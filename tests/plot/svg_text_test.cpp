/*
 * Renders one label through svg_text and checks that the result can stand inline in a page, with
 * its ids and the references to them under the given prefix.
 */
#include "plot/svg_text.h"

#include <gtest/gtest.h>

#include <string>

#include "plot/picture_text.h"

namespace {

void labelled(cairo_t* cr) {
  cairo_set_source_rgb(cr, 0, 0, 0);
  draw_text(cr, "TP53", 0, 0, TextAnchor::kLeft, TextStyle{});
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

TEST(SvgText, InlineWithItsOwnIds) {
  const std::string svg = svg_text(labelled, 2, "p7-");
  // Searching backwards from position 0 can match only at the very start.
  EXPECT_EQ(svg.rfind("<svg", 0), 0u) << svg.substr(0, 80);
  EXPECT_EQ(svg.find("<?xml"), std::string::npos);
  EXPECT_NE(svg.find("px\""), std::string::npos) << "sized in pixels";
  // The glyphs are defined and used under the prefix only.
  ASSERT_GT(count(svg, "id=\""), 0u);
  // Hits of the longer pattern are a subset of the shorter one's, so equal counts mean no id lacks
  // the prefix.
  EXPECT_EQ(count(svg, "id=\""), count(svg, "id=\"p7-"));
  EXPECT_EQ(count(svg, "href=\"#"), count(svg, "href=\"#p7-"));
  EXPECT_EQ(count(svg, "url(#"), count(svg, "url(#p7-"));
}

}  // namespace
