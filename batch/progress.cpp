/*
 * Redraws one terminal line in place with the count of finished runs, throttled by the clock in
 * the options. Show draws nothing once all runs are finished, so the last line stays until Clear.
 */
#include "progress.h"

namespace batch {

TRunsProgress::TRunsProgress(const TProgressOptions& options, std::ostream& err, uint32_t runs)
    : options_(options), err_(err), runs_(runs), start_(options.Now())
{
}

void TRunsProgress::Show(uint32_t finished)
{
    if (!options_.Enabled || finished == runs_)
        return;
    const auto now = options_.Now();
    if (now - start_ < options_.Delay || (shown_ && finished == shownCount_ && now < next_))
        return;
    // The escape erases what a longer earlier line left behind.
    err_ << "\rkolonia-batch: runs " << finished << "/" << runs_ << " done ("
         << PaceText(finished, runs_, now - start_, "runs") << ")\033[K";
    err_.flush();
    shown_ = true;
    shownCount_ = finished;
    next_ = now + options_.Interval;
}

void TRunsProgress::Clear()
{
    if (!shown_)
        return;
    err_ << "\r\033[K";
    err_.flush();
    shown_ = false;
}

} // namespace batch
