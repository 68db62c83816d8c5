// The cactus plot of batches: for each module, the runs it solved sorted by
// the fuel (and, beside it, the seconds) they took, so that a point (k, y)
// says "k runs were solved within y each". Runs that did not solve count in
// the totals and the percentiles, as runs past every limit.
#pragma once

#include <string>
#include <vector>

#include "host/batch/batch_run.h"

namespace zel_host {

// A name that goes to gnuplot: refused when it holds a control character
// (a newline would end the text a person reads, whatever the quoting).
const std::string& plot_text(const std::string& text, const std::string& what);

// The gnuplot script of the cactus plot of `runs`; the module names are its
// arguments ARG3, ARG4, ... in the order of their names.
std::string cactus_script(const std::vector<RunLine>& runs);

// Draws the cactus plot of `runs`, one line per module, into the PNG file
// `png` with gnuplot; `title` names the source. Names reach gnuplot only as
// its script's arguments, never as script text.
void draw_cactus(const std::vector<RunLine>& runs, const std::string& png,
                 const std::string& title);

} // namespace zel_host
