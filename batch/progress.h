// The replicates' progress line on a terminal: "kolonia-batch: runs 12/64 done (3.5 runs/s, 0:15
// left)", updated in place and cleared before anything else is written to the stream.
#pragma once

#include "runner.h"

#include <chrono>
#include <cstdint>
#include <ostream>

namespace batch {

class TRunsProgress {
public:
    TRunsProgress(const TProgressOptions& options, std::ostream& err, uint32_t runs);

    // Shows how many runs have finished, once the delay is over and while some are left: at once
    // when the count moved, else once an interval.
    void Show(uint32_t finished);
    void Clear();

private:
    TProgressOptions options_;
    std::ostream& err_;
    uint32_t runs_;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point next_; // the next update of an unchanged count
    uint32_t shownCount_ = 0;
    bool shown_ = false;
};

} // namespace batch
