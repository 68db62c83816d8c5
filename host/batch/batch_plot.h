// The cactus plot of batches: for each group of runs, the runs it solved
// sorted by the fuel (and, beside it, the seconds) they took, so that a
// point (k, y) says "k runs were solved within y each". Runs that did not
// solve count in the totals and the percentiles, as runs past every limit.
#pragma once

#include <string>
#include <vector>

#include "host/batch/batch_summary.h"

namespace zel_host {

// A name that goes to gnuplot: refused when it holds a control character
// (a newline would end the text a person reads, whatever the quoting).
const std::string& plot_text(const std::string& text, const std::string& what);

// The gnuplot script of the cactus plot of `groups`, one line each; their
// labels are its third argument, separated by the character 037.
std::string cactus_script(const std::vector<RunGroup>& groups);

// Refuses groups that cannot be drawn: too many, or a label that holds a
// control character.
void check_plot(const std::vector<RunGroup>& groups);

// Draws the cactus plot of `groups` into the PNG file `png` with gnuplot;
// `title` names the source. A group, or all of them, that solved nothing
// is drawn all the same: its key says so, and a panel without a curve says
// "no run solved". Names reach gnuplot only as its script's arguments,
// never as script text.
void draw_cactus(const std::vector<RunGroup>& groups, const std::string& png,
                 const std::string& title);

} // namespace zel_host
