/*
 * Buffers text on its way out and in. Written lines gather in one buffer that drains to a
 * descriptor or, without one, grows to hold the whole text. Reading moves a window, pos_ to end_,
 * over a given text or over a chunk refilled from a descriptor until the end of the file or a
 * Ctrl-Z sets finished_. Numbers pass through StartToken, which brings a token into the window,
 * before they are parsed. A refill may move the buffer, so views handed out earlier do not outlive
 * it.
 */
#include "textbuffers.h"

#include "fileerror.h"
#include "shares.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>
#include <vector>

// ---------------------------------------------------------------------------------------------
// Writing

namespace {

constexpr std::size_t WriteChunk = std::size_t{1} << 20;

} // namespace

TTextWriter::TTextWriter()
{
    Reserve();
}

TTextWriter::TTextWriter(int fd) : fd_(fd)
{
    Reserve();
}

// Frees the buffer without writing it out; Finish must have run before.
TTextWriter::~TTextWriter()
{
    delete[] begin_;
}

// The first call allocates 1 MiB plus MaxLine bytes, later ones double the capacity. limit_ stands
// MaxLine bytes before the end, so a line begun no later than there has room for MaxLine bytes,
// its line end included, and Bytes need not check.
void TTextWriter::Reserve()
{
    const std::size_t used = static_cast<std::size_t>(cur_ - begin_);
    const std::size_t capacity = capacity_ == 0 ? WriteChunk + MaxLine : capacity_ * 2;
    char* grown = new char[capacity];
    if (used != 0)
        std::memcpy(grown, begin_, used);
    delete[] begin_;
    begin_ = grown;
    cur_ = grown + used;
    capacity_ = capacity;
    limit_ = begin_ + capacity_ - MaxLine;
}

void TTextWriter::Bytes(std::string_view bytes)
{
    std::memcpy(cur_, bytes.data(), bytes.size());
    cur_ += bytes.size();
}

void TTextWriter::EndLine()
{
    *cur_++ = '\r';
    *cur_++ = '\n';
    if (cur_ < limit_)
        return;
    if (fd_ >= 0)
        WriteOut();
    else
        Reserve();
}

void TTextWriter::Finish()
{
    if (fd_ >= 0)
        WriteOut();
}

void TTextWriter::Lines(std::string_view text)
{
    // The buffered lines go out first to keep the order; the text itself is not copied.
    if (fd_ >= 0) {
        WriteOut();
        WriteBytes(text.data(), text.data() + text.size());
        return;
    }
    // Measured to limit_, not to the buffer's end, which leaves MaxLine bytes for the next line.
    while (static_cast<std::size_t>(limit_ - cur_) < text.size())
        Reserve();
    std::memcpy(cur_, text.data(), text.size());
    cur_ += text.size();
}

void TTextWriter::WriteOut()
{
    WriteBytes(begin_, cur_);
    cur_ = begin_;
}

void TTextWriter::WriteBytes(const char* p, const char* end)
{
    while (p < end) {
        const ssize_t written = ::write(fd_, p, static_cast<std::size_t>(end - p));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            ThrowErrno(errno, TFileOp::Write);
        }
        // A write of nothing sets no error and could repeat for ever, so it is reported as a full
        // disk.
        if (written == 0)
            ThrowErrno(ENOSPC, TFileOp::Write);
        p += written; // a short write just goes on with the rest
    }
}

// ---------------------------------------------------------------------------------------------
// Reading

namespace {

constexpr std::size_t ReadChunk = std::size_t{1} << 20;
// A thread reads at least this much of a large read ahead.
constexpr std::size_t ParallelReadPart = std::size_t{4} << 20;
constexpr char EndOfFileMark = 26; // Ctrl-Z ends the file wherever it stands

// A real exactly as the file writes it, "d.ddddddddddddddE+dddd" with an optional "-" before it
// and a blank after it. `available` bytes can be looked at. Sets the value and `length`, or
// returns false for any other form, which the full reading then takes.
template <typename Real>
bool WrittenReal(const char* p, std::size_t available, std::size_t& length, Real& value)
{
    // Reads a byte before looking at `available`, so the caller needs at least one, as it has once
    // StartToken returns true.
    const bool negative = *p == '-';
    length = quickread::UnsignedRealLength + negative;
    // The word-wide reading looks two bytes beyond the number.
    return available >= length + 2 && IsBlank(p[length]) &&
           quickread::UnsignedReal<Real>(p + negative, negative, value);
}

} // namespace

TTextReader::TTextReader(std::string_view text) : pos_(text.data()), end_(text.data() + text.size())
{
    if (const void* mark = std::memchr(pos_, EndOfFileMark, text.size()))
        end_ = static_cast<const char*>(mark);
}

TTextReader::TTextReader(int fd)
    : fd_(fd), chunk_(new char[ReadChunk]), capacity_(ReadChunk), finished_(false)
{
    pos_ = end_ = chunk_.get();
}

// Moves the unread bytes to the start of a buffer of at least `need` bytes, dropping those already
// read.
void TTextReader::MakeRoom(std::size_t need)
{
    const auto have = static_cast<std::size_t>(end_ - pos_);
    if (need > capacity_) {
        std::unique_ptr<char[]> grown(new char[need]);
        std::memcpy(grown.get(), pos_, have);
        chunk_ = std::move(grown);
        capacity_ = need;
    } else if (pos_ != chunk_.get()) {
        std::memmove(chunk_.get(), pos_, have);
    }
    pos_ = chunk_.get();
    end_ = pos_ + have;
}

bool TTextReader::Fill(std::size_t need)
{
    while (static_cast<std::size_t>(end_ - pos_) < need && !finished_) {
        MakeRoom(need);
        const auto have = static_cast<std::size_t>(end_ - pos_);
        char* base = chunk_.get();
        // After MakeRoom the capacity is at least `need`, which exceeds `have`, so the size asked
        // for is not 0 and a result of 0 means the end of the file.
        const ssize_t got = ::read(fd_, base + have, capacity_ - have);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            ThrowErrno(errno, TFileOp::Read);
        }
        if (got == 0) {
            finished_ = true;
            break;
        }
        const char* fresh = base + have;
        if (const void* mark = std::memchr(fresh, EndOfFileMark, static_cast<std::size_t>(got))) {
            end_ = static_cast<const char*>(mark);
            finished_ = true;
        } else {
            end_ = fresh + got;
        }
    }
    return end_ > pos_;
}

std::string_view TTextReader::Ahead(std::size_t size, unsigned threads, TTeam* team)
{
    if (static_cast<std::size_t>(end_ - pos_) < size && !finished_) {
        // From 8 MiB up the read is split among threads. FillInParallel returns false before
        // changing anything, so Fill starts from the same state.
        if (threads < 2 || size < 2 * ParallelReadPart || !FillInParallel(size, threads, team))
            Fill(size);
    }
    return {pos_, std::min(size, static_cast<std::size_t>(end_ - pos_))};
}

bool TTextReader::FillInParallel(std::size_t need, unsigned threads, TTeam* team)
{
    const off_t at = ::lseek(fd_, 0, SEEK_CUR);
    if (at < 0)
        return false; // not a file one can read at an offset
    MakeRoom(need);
    char* fresh = const_cast<char*>(end_);
    const std::size_t room = capacity_ - static_cast<std::size_t>(end_ - pos_);
    const auto parts = static_cast<unsigned>(std::clamp<std::size_t>(room / ParallelReadPart, 1, threads));
    // The last part takes the remainder: a room of 10 bytes in 3 parts gives starts 0, 3 and 6,
    // and the last runs to 10.
    auto partStart = [&](unsigned k) { return room / parts * k; };
    std::vector<std::size_t> got(parts, 0);
    std::vector<const char*> marks(parts, nullptr);
    RunShares(team, parts, [&](unsigned k) {
        const std::size_t from = partStart(k), to = k + 1 < parts ? partStart(k + 1) : room;
        std::size_t done = 0;
        while (from + done < to) {
            // pread leaves the descriptor's position alone, so parts can be read side by side
            // without disturbing each other.
            const ssize_t n =
                ::pread(fd_, fresh + from + done, to - from - done, at + static_cast<off_t>(from + done));
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                ThrowErrno(errno, TFileOp::Read);
            }
            if (n == 0)
                break; // the end of the file
            done += static_cast<std::size_t>(n);
        }
        got[k] = done;
        marks[k] = static_cast<const char*>(std::memchr(fresh + from, EndOfFileMark, done));
    });
    // The bytes up to the first part that came short or holds a Ctrl-Z are the file's.
    std::size_t total = 0;
    for (unsigned k = 0; k < parts; ++k) {
        if (marks[k] != nullptr) {
            end_ = marks[k];
            finished_ = true;
            return true;
        }
        total += got[k];
        const std::size_t size = (k + 1 < parts ? partStart(k + 1) : room) - partStart(k);
        // Bytes of later parts do not count, since a gap would lie before them: two 5 MiB parts
        // that got 5 and 2 MiB make 7 MiB and end the file.
        if (got[k] < size) {
            finished_ = true;
            break;
        }
    }
    end_ = fresh + total;
    // Fill reads on from the descriptor's position, which must therefore pass the bytes taken
    // here.
    if (!finished_ && ::lseek(fd_, at + static_cast<off_t>(total), SEEK_SET) < 0)
        ThrowErrno(errno, TFileOp::Read);
    return true;
}

bool TTextReader::StartToken(std::size_t cap)
{
    for (;;) {
        // A local pointer: the bytes read could alias the member as far as the compiler knows.
        const char* p = pos_;
        while (p < end_ && IsBlank(*p))
            ++p;
        pos_ = p;
        if (p < end_)
            break;
        if (!Fill(1))
            return false;
    }
    // Without this a token cut by the end of the buffer would be read as two.
    if (static_cast<std::size_t>(end_ - pos_) < cap && !finished_)
        Fill(cap);
    return true;
}

std::string_view TTextReader::Token(std::size_t cap)
{
    const char* start = pos_;
    const char* stop = end_ - pos_ > static_cast<std::ptrdiff_t>(cap) ? pos_ + cap : end_;
    const char* p = start;
    while (p < stop && !IsBlank(*p))
        ++p;
    pos_ = p; // a longer run goes on as the next number
    return {start, static_cast<std::size_t>(p - start)};
}

int32_t TTextReader::ReadAnyInteger()
{
    if (!StartToken(IntegerTokenCap))
        return 0;
    return ParseInteger(Token(IntegerTokenCap));
}

// Tries the exact written form first; if that fails pos_ has not moved, and the full parsing
// starts at the same byte. At the end of the text the result is 0.
template <typename Real> Real TTextReader::ReadReal()
{
    if (!StartToken(RealTokenCap))
        return Real(0);
    std::size_t length = 0;
    if (Real value{}; WrittenReal<Real>(pos_, static_cast<std::size_t>(end_ - pos_), length, value)) {
        pos_ += length;
        return value;
    }
    return ParseReal<Real>(Token(RealTokenCap));
}

float TTextReader::ReadSingle()
{
    return ReadReal<float>();
}

double TTextReader::ReadDouble()
{
    return ReadReal<double>();
}

void TTextReader::SkipLine()
{
    for (;;) {
        const char* p = pos_;
        while (p < end_ && *p != '\r' && *p != '\n')
            ++p;
        if (p < end_) {
            pos_ = p + 1;
            // CR, LF and CR LF each end a line. When the CR is the buffer's last byte, Fill
            // fetches the next one; it may move the buffer, so p is not used after it.
            if (*p == '\r' && (pos_ < end_ || Fill(1)) && *pos_ == '\n')
                ++pos_;
            return;
        }
        // Drops the scanned bytes, so a line longer than the buffer does not make it grow.
        pos_ = end_;
        if (!Fill(1))
            return;
    }
}
