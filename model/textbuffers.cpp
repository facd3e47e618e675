#include "textbuffers.h"

#include "fileerror.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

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

TTextWriter::~TTextWriter()
{
    delete[] begin_;
}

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

void TTextWriter::WriteOut()
{
    const char* p = begin_;
    while (p < cur_) {
        const ssize_t written = ::write(fd_, p, static_cast<std::size_t>(cur_ - p));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            ThrowErrno(errno, TFileOp::Write);
        }
        if (written == 0)
            ThrowErrno(ENOSPC, TFileOp::Write);
        p += written; // a short write just goes on with the rest
    }
    cur_ = begin_;
}

// ---------------------------------------------------------------------------------------------
// Reading

namespace {

constexpr std::size_t ReadChunk = std::size_t{1} << 20;
constexpr char EndOfFileMark = 26; // Ctrl-Z ends the file wherever it stands

// A real exactly as the file writes it, "d.ddddddddddddddE+dddd" with an optional "-" before it
// and a blank after it. `available` bytes can be looked at. Sets the value and `length`, or
// returns false for any other form, which the full reading then takes.
template <typename Real>
bool WrittenReal(const char* p, std::size_t available, std::size_t& length, Real& value)
{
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

TTextReader::TTextReader(int fd) : fd_(fd), chunk_(new char[ReadChunk]), finished_(false)
{
    pos_ = end_ = chunk_.get();
}

bool TTextReader::Fill(std::size_t need)
{
    while (static_cast<std::size_t>(end_ - pos_) < need && !finished_) {
        const auto have = static_cast<std::size_t>(end_ - pos_);
        char* base = chunk_.get();
        if (pos_ != base) {
            std::memmove(base, pos_, have);
            pos_ = base;
            end_ = base + have;
        }
        const ssize_t got = ::read(fd_, base + have, ReadChunk - have);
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
            if (*p == '\r' && (pos_ < end_ || Fill(1)) && *pos_ == '\n')
                ++pos_;
            return;
        }
        pos_ = end_;
        if (!Fill(1))
            return;
    }
}
