// The parts of one experiment, run apart (--only slices, on one machine or many), put back
// together: their combined records are read, checked against each other, and their runs laid out in
// the whole experiment's order, so that what is written from them is what the whole experiment run
// on one machine writes.
#pragma once

#include "merge.h"
#include "result.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace batch {

// One run of the parts: its design point (the leading columns' text before run, with its comma;
// empty without varied names), its rows as read and as the file held them.
struct TPartRun {
    std::string Point;
    TRunRows Rows;
    std::string_view Text; // every row's line, line ends included, in one stretch of its file
    size_t File = 0;       // the file it was read from, in the order they were added
    int64_t Line = 0;      // its first row's line
};

// Every run of the parts, in point-and-run order: the points as the first file gives them (points
// the first file lacks follow in the order later files bring them), each point's runs by number.
struct TMergedParts {
    std::string Header; // the combined record's first line, line end included
    std::vector<std::string> Points;
    std::vector<TPartRun> Runs;
    std::vector<std::unique_ptr<const std::string>> Texts; // the files' texts, which Runs point into
};

class TPartReader {
public:
    // Reads and checks a combined record: every file must begin with the same header, which ends in
    // "run,seed," and the record's columns; every row must be one a run writes; one run's rows must
    // lie together, and no (point, run) may come twice in the parts. The file's text is kept for
    // Runs' Text. Fails with the first fault, as "FILE: line N: what".
    TResult Add(const std::string& path, std::string text);
    // The runs read, in order; the reader is empty after.
    TMergedParts Finish();

private:
    std::string header_;
    std::vector<std::string> paths_;
    std::vector<std::string> points_;
    TMergedParts merged_;
    std::unordered_map<std::string, size_t> seen_; // point and run -> the run's index in merged_
};

// The combined record of the merged runs, as the whole experiment writes it.
std::string CombinedRecord(const TMergedParts& parts);

} // namespace batch
