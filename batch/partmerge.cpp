/*
 * Turns combined records back into runs and joins them into one record. Add checks a file's
 * header, then walks its rows once, gathering neighbouring rows of one point and run into a
 * TPartRun whose Text is a view of the stored file. The header, the points' order and the runs
 * seen carry over from one Add to the next, so the order of the calls settles the order of the
 * points. Finish sorts the runs, hands them over with their texts and empties the reader;
 * CombinedRecord then copies the header and those texts, formatting no number anew.
 */
#include "partmerge.h"

#include "script.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <numeric>

namespace batch {

namespace {

constexpr std::string_view RunColumns = "run,seed,";

// The fields of a line, split at commas.
std::vector<std::string_view> Fields(std::string_view line)
{
    std::vector<std::string_view> fields;
    // An empty line gives one empty field and "a,,b" gives three, so there is always one field
    // more than there are commas.
    for (size_t at = 0;;) {
        const size_t comma = line.find(',', at);
        fields.push_back(
            line.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at));
        if (comma == std::string_view::npos)
            return fields;
        at = comma + 1;
    }
}

// A field that must be a whole number min..max; the fault, empty when it is one.
std::string Whole(std::string_view name, std::string_view text, uint64_t min, uint64_t max, uint64_t& value)
{
    // ParseWhole is given only the upper limit, so the lower one is checked here: it is what
    // refuses a run number of 0.
    if (ParseWhole(text, max, value) == TWhole::Ok && value >= min)
        return {};
    return std::string(name) + " must be a whole number " + std::to_string(min) + ".." + std::to_string(max) +
           ", not " + Quoted(text);
}

// The row's columns after run and seed, as FormatRow writes them; the fault, empty when they are.
std::string ParseRow(const std::vector<std::string_view>& fields, size_t first, TTickRow& row)
{
    const std::string_view yearText = fields[first];
    double year = 0;
    const auto [stop, error] =
        std::from_chars(yearText.data(), yearText.data() + yearText.size(), year, std::chars_format::fixed);
    // Formatting the parsed year must give back the same text, which refuses other spellings of
    // the same number.
    if (yearText.empty() || error != std::errc() || stop != yearText.data() + yearText.size() ||
        FormatYear(year) != yearText)
        return "the year must be written as a run writes it, not " + Quoted(yearText);
    // These limits let the casts below keep every value, and men + women cannot overflow in 64
    // bits.
    constexpr uint64_t MostCount = std::numeric_limits<int32_t>::max();
    constexpr uint64_t MostEvents = std::numeric_limits<int64_t>::max();
    const char* const names[] = {"men", "women", "total", "births", "deaths"};
    uint64_t values[5] = {};
    for (size_t k = 0; k < 5; ++k)
        if (std::string fault =
                Whole(names[k], fields[first + 1 + k], 0, k < 3 ? MostCount : MostEvents, values[k]);
            !fault.empty())
            return fault;
    if (values[2] != values[0] + values[1])
        return "the total " + std::to_string(values[2]) + " is not men + women";
    row.Year = year;
    row.Men = static_cast<int32_t>(values[0]);
    row.Women = static_cast<int32_t>(values[1]);
    row.Total = static_cast<int32_t>(values[2]);
    row.Births = static_cast<int64_t>(values[3]);
    row.Deaths = static_cast<int64_t>(values[4]);
    row.Stepped = true;
    return {};
}

} // namespace

TResult TPartReader::Add(const std::string& path, std::string text)
{
    std::vector<TPartRun>& runs_ = merged_.Runs;
    // Each text lives behind its own pointer, so the views in Runs stay valid when Texts grows or
    // is moved, even for a string short enough to hold its characters inside itself.
    merged_.Texts.push_back(std::make_unique<const std::string>(std::move(text)));
    paths_.push_back(path);
    const std::string_view all = *merged_.Texts.back();
    const size_t file = paths_.size() - 1;
    const auto at = [&](int64_t line, const std::string& what) {
        return TResult::Failure(path + ": line " + std::to_string(line) + ": " + what);
    };

    const size_t headerEnd = all.find('\n');
    const std::string_view header =
        all.substr(0, headerEnd == std::string_view::npos ? all.size() : headerEnd + 1);
    const std::string wanted = std::string(RunColumns) + RecordHeader;
    // The wanted columns must start the header or follow a comma: "size,run,seed,..." passes,
    // while "prerun,seed,..." is refused although it ends in the right text.
    if (header.size() < wanted.size() || header.substr(header.size() - wanted.size()) != wanted ||
        (header.size() > wanted.size() && header[header.size() - wanted.size() - 1] != ','))
        return at(1, "not a combined record: its header must end in " +
                         std::string(wanted.substr(0, wanted.size() - 1)));
    if (header_.empty())
        header_ = header;
    else if (header != header_)
        return at(1, "its header differs from that of " + paths_.front());
    // The fixed columns run to deaths are eight, with seven commas between them. A header with two
    // varied names has 9 commas, so leading is 2 and columns is 10.
    const size_t leading = static_cast<size_t>(std::count(header.begin(), header.end(), ',')) - 7;
    const size_t columns = leading + 8;

    // Runs from this index on belong to this file. The first row therefore never continues the
    // last run of the file before; if it names the same run, it meets the duplicate check instead.
    const size_t firstNew = runs_.size();

    int64_t number = 1;
    size_t pos = header.size();
    while (pos < all.size()) {
        ++number;
        const size_t end = all.find('\n', pos);
        // Without this, a file cut inside its last number, 12 to 1 say, could pass as a whole row.
        if (end == std::string_view::npos)
            return at(number, "the row has no line end: the file is cut off");
        const std::string_view line = all.substr(pos, end - pos);
        const std::vector<std::string_view> fields = Fields(line);
        if (fields.size() != columns)
            return at(number, "the row has " + std::to_string(fields.size()) + " columns, not " +
                                  std::to_string(columns));
        for (size_t k = 0; k < leading; ++k)
            if (fields[k].empty())
                return at(number, "the row's column " + std::to_string(k + 1) + " is empty");
        uint64_t run = 0, seed = 0;
        for (std::string fault : {Whole("run", fields[leading], 1, UINT32_MAX, run),
                                  Whole("seed", fields[leading + 1], 0, UINT32_MAX, seed)})
            if (!fault.empty())
                return at(number, fault);
        TTickRow row;
        if (std::string fault = ParseRow(fields, leading + 2, row); !fault.empty())
            return at(number, fault);

        // The fields are views into line, so the distance to the run field is the length of the
        // leading text: "0.5,12,3,7,..." with two leading columns gives "0.5,12,".
        const std::string point(line.substr(0, static_cast<size_t>(fields[leading].data() - line.data())));
        // Fetched anew for each row, since adding a run may move the others in memory; seen_ holds
        // indices for the same reason.
        TPartRun* current = runs_.size() > firstNew ? &runs_.back() : nullptr;
        if (current == nullptr || current->Point != point || current->Rows.Run != run) {
            const std::string key = point + std::to_string(run) + ',';
            // A run that comes back after another run's rows lands here too, so a run's rows
            // always lie in one stretch.
            if (const auto found = seen_.find(key); found != seen_.end()) {
                const TPartRun& first = runs_[found->second];
                return at(number, "run " + std::to_string(run) + (point.empty() ? "" : " of " + point) +
                                      " comes twice: it is also in " + paths_[first.File] + ", line " +
                                      std::to_string(first.Line));
            }
            seen_.emplace(key, runs_.size());
            if (std::find(points_.begin(), points_.end(), point) == points_.end())
                points_.push_back(point);
            TPartRun& added = runs_.emplace_back();
            added.Point = point;
            added.Rows.Run = static_cast<uint32_t>(run);
            added.Rows.Seed = static_cast<uint32_t>(seed);
            // Starts as an empty view at the row's first character; each row of the run then
            // lengthens it by its line and line end.
            added.Text = all.substr(pos, 0);
            added.File = file;
            added.Line = number;
            current = &added;
        } else if (current->Rows.Seed != seed) {
            return at(number, "the seed of run " + std::to_string(run) + " changes from " +
                                  std::to_string(current->Rows.Seed) + " to " + std::to_string(seed));
        }
        current->Rows.Rows.push_back(row);
        current->Text = std::string_view(current->Text.data(), current->Text.size() + line.size() + 1);
        pos = end + 1;
    }
    return {};
}

TMergedParts TPartReader::Finish()
{
    // The sort works on indices, so that ranks, which is laid out by the old positions, stays
    // correct while it runs. No two runs compare equal, because Add refuses a repeated point and
    // run.
    std::vector<TPartRun>& runs = merged_.Runs;
    std::vector<size_t> ranks(runs.size()), order(runs.size());
    for (size_t i = 0; i < runs.size(); ++i)
        ranks[i] =
            static_cast<size_t>(std::find(points_.begin(), points_.end(), runs[i].Point) - points_.begin());
    std::iota(order.begin(), order.end(), size_t{0});
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return ranks[a] != ranks[b] ? ranks[a] < ranks[b] : runs[a].Rows.Run < runs[b].Rows.Run;
    });
    std::vector<TPartRun> sorted;
    sorted.reserve(order.size());
    for (const size_t i : order)
        sorted.push_back(std::move(runs[i]));
    runs = std::move(sorted);
    // The ranks above needed points_, so it is given away only now.
    merged_.Header = std::move(header_);
    merged_.Points = std::move(points_);
    // Taken out before the reader is reset; the texts keep their addresses, so the runs' views
    // hold in the result.
    TMergedParts merged = std::move(merged_);
    *this = TPartReader();
    return merged;
}

std::string CombinedRecord(const TMergedParts& parts)
{
    size_t size = parts.Header.size();
    for (const TPartRun& run : parts.Runs)
        size += run.Text.size();
    std::string text;
    text.reserve(size);
    text += parts.Header;
    for (const TPartRun& run : parts.Runs)
        text += run.Text;
    return text;
}

} // namespace batch
