// One replicate of an ensemble: a fresh colony started from the run's own state of the generator,
// the script run on it, everything it prints, reports and collects kept in its log.
#pragma once

#include "merge.h"
#include "runner.h"
#include "script.h"

#include <vector>

namespace batch {

// Runs the checked script once as settings describe, with at most `threads` threads for the
// colony's own work. Whatever ends the run early (a lack of memory, any other failure) ends this
// run alone, and its log says so.
void RunReplicate(const std::vector<TCommand>& commands, const TRunSettings& settings, unsigned threads,
                  TRunLog& log);

} // namespace batch
