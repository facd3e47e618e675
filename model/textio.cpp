#include "textio.h"

#include "fileerror.h"
#include "writtenform.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

std::string Cp1251(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            continue;
        }
        unsigned code = 0;
        if ((lead & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
            code = (lead & 0x1Fu) << 6 | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
            ++i;
        }
        if (code >= 0x410 && code <= 0x44F)
            out += static_cast<char>(0xC0 + (code - 0x410)); // А..я
        else if (code == 0x401)
            out += '\xA8'; // Ё
        else if (code == 0x451)
            out += '\xB8'; // ё
        else
            out += '?';
    }
    return out;
}

char* FormatReal(char* out, double value)
{
    char* p = out;
    *p++ = std::signbit(value) ? '-' : ' ';
    if (!std::isfinite(value)) {
        std::memcpy(p, std::isnan(value) ? "Nan" : "Inf", 3);
        std::memset(p + 3, ' ', RealWidth - 4);
        return out + RealWidth;
    }
    // d.ddddddddddddddde±XX[X]: the digits stay, the exponent gets four digits.
    char digits[32];
    const auto result =
        std::to_chars(digits, digits + sizeof digits, std::fabs(value), std::chars_format::scientific, 14);
    std::memcpy(p, digits, 16);
    p += 16;
    *p++ = 'E';
    *p++ = digits[17];
    const char* exponent = digits + 18;
    const auto width = static_cast<std::size_t>(result.ptr - exponent);
    for (std::size_t i = width; i < 4; ++i)
        *p++ = '0';
    std::memcpy(p, exponent, width);
    return p + width;
}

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

void TTextWriter::Integer(int32_t value)
{
    cur_ = std::to_chars(cur_, cur_ + 11, value).ptr;
}

void TTextWriter::Real(double value)
{
    cur_ = FormatReal(cur_, value);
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

bool IsBlank(char c)
{
    return static_cast<unsigned char>(c) <= 32;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

int HexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

[[noreturn]] void Malformed()
{
    ThrowIoCode(iocode::InvalidNumericInput);
}

// "$", "x", "X", "0x" or "0X", then hexadecimal digits of which at most 8 are significant; the
// 32 bits are the value.
int32_t ParseHex(std::string_view digits)
{
    if (digits.empty())
        Malformed();
    uint32_t value = 0;
    int significant = 0;
    for (const char c : digits) {
        const int d = HexValue(c);
        if (d < 0)
            Malformed();
        if (significant == 0 && d == 0)
            continue;
        if (++significant > 8)
            Malformed();
        value = value << 4 | static_cast<uint32_t>(d);
    }
    return static_cast<int32_t>(value);
}

int32_t ParseInteger(std::string_view token)
{
    if (token[0] == '$' || token[0] == 'x' || token[0] == 'X')
        return ParseHex(token.substr(1));
    if (token.size() >= 2 && token[0] == '0' && (token[1] == 'x' || token[1] == 'X'))
        return ParseHex(token.substr(2));
    std::size_t i = 0;
    const bool negative = token[0] == '-';
    if (negative || token[0] == '+')
        i = 1;
    if (i == token.size())
        Malformed();
    uint64_t value = 0;
    for (; i < token.size(); ++i) {
        if (!IsDigit(token[i]))
            Malformed();
        value = value * 10 + static_cast<uint64_t>(token[i] - '0');
        if (value > uint64_t{1} << 31)
            Malformed();
    }
    if (!negative && value > uint64_t{INT32_MAX})
        Malformed();
    return static_cast<int32_t>(negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value));
}

// The largest finite value of a field as the file writes it: its decimal exponent and its 15
// significant digits without trailing zeros.
template <typename Real> struct LargestWritten;
template <> struct LargestWritten<float> {
    static constexpr int64_t Exponent = 38;
    static constexpr std::string_view Digits = "340282346638529";
};
template <> struct LargestWritten<double> {
    static constexpr int64_t Exponent = 308;
    static constexpr std::string_view Digits = "179769313486232";
};

// Far beyond any exponent a value of at most 64 digits can be brought into range by; clamping
// there changes neither the value nor whether it is too large or too small.
constexpr int64_t ExponentClamp = 1000000;

// A real exactly as the file writes it, "d.ddddddddddddddE+dddd" with an optional "-" before it
// and a blank after it. `available` bytes can be looked at. Sets the value and `length`, or
// returns false for any other form, which the full reading then takes.
template <typename Real>
bool WrittenReal(const char* p, std::size_t available, std::size_t& length, Real& value)
{
    const bool negative = *p == '-';
    length = written::UnsignedRealLength + negative;
    // The word-wide reading looks two bytes beyond the number.
    return available >= length + 2 && IsBlank(p[length]) &&
           written::UnsignedReal<Real>(p + negative, negative, value);
}

// Sign, digits, optional "." with digits, optional exponent; the digits on either side of the
// point may be absent. Only a sign alone is malformed. One pass checks the form and gathers the
// first significant digits.
template <typename Real> Real ParseReal(std::string_view token)
{
    const char* p = token.data();
    const char* const end = p + token.size();
    const bool negative = *p == '-';
    if (negative || *p == '+')
        ++p;
    if (p == end)
        Malformed();

    // The value is about digits * 10^(scale + exponent); exactly so unless digits were dropped.
    uint64_t digits = 0;
    int kept = 0; // significant digits held in `digits`, at most 19
    int64_t scale = 0;
    bool dropped = false;
    const char* const intBegin = p;
    for (; p < end && IsDigit(*p); ++p) {
        const auto d = static_cast<uint64_t>(*p - '0');
        if (kept >= 19) {
            ++scale;
            dropped |= d != 0;
        } else if (kept > 0 || d != 0) {
            digits = digits * 10 + d;
            ++kept;
        }
    }
    const char* const intEnd = p;
    const char* fracBegin = p;
    const char* fracEnd = p;
    if (p < end && *p == '.') {
        fracBegin = ++p;
        for (; p < end && IsDigit(*p); ++p) {
            const auto d = static_cast<uint64_t>(*p - '0');
            if (kept >= 19) {
                dropped |= d != 0;
            } else {
                --scale;
                if (kept > 0 || d != 0) {
                    digits = digits * 10 + d;
                    ++kept;
                }
            }
        }
        fracEnd = p;
    }
    int64_t exponent = 0;
    if (p < end && (*p == 'E' || *p == 'e')) {
        ++p;
        const bool negativeExponent = p < end && *p == '-';
        if (p < end && (*p == '-' || *p == '+'))
            ++p;
        if (p == end)
            Malformed();
        for (; p < end && IsDigit(*p); ++p)
            exponent = std::min(exponent * 10 + (*p - '0'), ExponentClamp);
        if (negativeExponent)
            exponent = -exponent;
    }
    if (p != end)
        Malformed();

    const Real zero = negative ? -Real(0) : Real(0);
    if (kept == 0)
        return zero;

    if (!dropped && kept <= 15)
        if (Real quick{}; written::ExactScale<Real>(digits, scale + exponent, negative, quick))
            return quick;

    // Everything else goes through the standard conversion, in the form it takes: no "+", digits
    // around the point.
    char text[TTextReader::RealCap + 16];
    char* q = text;
    if (negative)
        *q++ = '-';
    if (intEnd == intBegin)
        *q++ = '0';
    q = std::copy(intBegin, intEnd, q);
    if (fracEnd > fracBegin) {
        *q++ = '.';
        q = std::copy(fracBegin, fracEnd, q);
    }
    *q++ = 'e';
    q = std::to_chars(q, text + sizeof text, exponent).ptr;
    Real value{};
    const auto result = std::from_chars(text, q, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        const int64_t lead = kept - 1 + scale + exponent; // decimal exponent of the first significant digit
        if (lead < 0)
            return zero; // too small even for the field's smallest subnormal
        // The largest finite value is written rounded up to 15 digits, a text that by itself
        // rounds to infinity; it and anything up to it still reads as the largest value.
        std::string significant;
        for (const char* k = intBegin; k < fracEnd; ++k)
            if (IsDigit(*k) && (!significant.empty() || *k != '0'))
                significant += *k;
        significant.erase(significant.find_last_not_of('0') + 1);
        if (lead != LargestWritten<Real>::Exponent || significant > LargestWritten<Real>::Digits)
            ThrowFloatOverflow();
        return negative ? -std::numeric_limits<Real>::max() : std::numeric_limits<Real>::max();
    }
    if (result.ec != std::errc{} || result.ptr != q || !std::isfinite(value))
        ThrowFloatOverflow(); // not reached: the form was checked and infinity is out of range
    return value;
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
    if (!StartToken(IntegerCap))
        return 0;
    // Plain decimals of up to 9 digits, which are most of them, directly.
    const char* p = pos_;
    const char* const stop = end_ - pos_ > static_cast<std::ptrdiff_t>(IntegerCap) ? pos_ + IntegerCap : end_;
    const bool negative = *p == '-';
    p += negative;
    const char* const digits = p;
    int32_t value = 0;
    while (p < stop && IsDigit(*p) && p - digits < 9)
        value = value * 10 + (*p++ - '0');
    if (p > digits && (p == stop || IsBlank(*p))) {
        pos_ = p;
        return negative ? -value : value;
    }
    return ParseInteger(Token(IntegerCap));
}

template <typename Real> Real TTextReader::ReadReal()
{
    if (!StartToken(RealCap))
        return Real(0);
    std::size_t length = 0;
    if (Real value{}; WrittenReal<Real>(pos_, static_cast<std::size_t>(end_ - pos_), length, value)) {
        pos_ += length;
        return value;
    }
    return ParseReal<Real>(Token(RealCap));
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

// ---------------------------------------------------------------------------------------------
// Files

namespace {

void CloseQuietly(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Follows symbolic links to the file they name, so that saving writes through a link instead of
// replacing it.
std::string FollowLinks(std::string path)
{
    for (int hops = 0;; ++hops) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return path;
        if (hops == 40)
            ThrowErrno(ELOOP, TFileOp::Create);
        std::string link(PATH_MAX, '\0');
        const ssize_t length = ::readlink(path.c_str(), link.data(), link.size());
        if (length < 0)
            ThrowErrno(errno, TFileOp::Create);
        link.resize(static_cast<std::size_t>(length));
        if (link.empty() || link[0] == '/' || path.find('/') == std::string::npos)
            path = link;
        else
            path = path.substr(0, path.rfind('/') + 1) + link;
    }
}

// A name nobody else is using; the colony's generator is not touched.
std::string TemporaryName(const std::string& target, unsigned attempt)
{
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = target.substr(slash == std::string::npos ? 0 : slash + 1).substr(0, 200);
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t mix = static_cast<uint64_t>(now.tv_nsec) ^ static_cast<uint64_t>(now.tv_sec) << 30 ^
                   static_cast<uint64_t>(::getpid()) << 40 ^ attempt * 0x9E3779B97F4A7C15u;
    char suffix[17];
    for (char& c : suffix) {
        c = "0123456789abcdef"[mix & 15];
        mix >>= 4;
    }
    suffix[16] = '\0';
    return folder + "." + base + "." + suffix + ".tmp";
}

} // namespace

TInputFile::TInputFile(const std::string& fileName)
{
    // Non-blocking, so that opening a pipe with no writer cannot hang; regular files ignore it.
    fd_ = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0)
        ThrowErrno(errno, TFileOp::OpenForReading);
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        const int err = errno;
        CloseQuietly(fd_);
        ThrowErrno(err, TFileOp::OpenForReading);
    }
    if (!S_ISREG(info.st_mode)) {
        // A folder, device or pipe is no colony file, and some never end.
        CloseQuietly(fd_);
        ThrowErrno(S_ISDIR(info.st_mode) ? EISDIR : EACCES, TFileOp::OpenForReading);
    }
}

TInputFile::~TInputFile()
{
    CloseQuietly(fd_);
}

void TInputFile::Close()
{
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR)
        ThrowErrno(errno, TFileOp::Read);
}

TReplacementFile::TReplacementFile(const std::string& fileName)
{
    if (fileName.empty())
        ThrowIoCode(iocode::PathNotFound);
    target_ = FollowLinks(fileName);
    struct stat info {};
    if (::stat(target_.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            ThrowErrno(EISDIR, TFileOp::Create);
        if (!S_ISREG(info.st_mode))
            ThrowErrno(EACCES, TFileOp::Create); // a device or pipe is never replaced
        // The file is replaced, not written, so its own permission bits would never be asked:
        // a file the saver may not write stays as it is.
        if (::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0)
            ThrowErrno(errno, TFileOp::Create);
        existed_ = true;
        mode_ = info.st_mode & 07777;
        uid_ = info.st_uid;
        gid_ = info.st_gid;
    } else if (errno != ENOENT) {
        ThrowErrno(errno, TFileOp::Create);
    }
    folder_ = FolderOf(target_);

    // A new file gets 0666 less the umask, as any created file does.
    for (unsigned attempt = 0;; ++attempt) {
        temp_ = TemporaryName(target_, attempt);
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd_ >= 0)
            break;
        const int err = errno;
        temp_.clear();
        if (err != EEXIST || attempt == 100)
            ThrowErrno(err, TFileOp::Create);
    }
    // The old file's owner and permission bits, set before any byte arrives so that a private
    // colony is never readable by others, even for a moment. Only root can give the file away;
    // for anyone else the new file is theirs.
    if (existed_) {
        if (::fchown(fd_, uid_, gid_) != 0) {
            // not permitted: the file stays the saver's own
        }
        if (::fchmod(fd_, mode_) != 0) {
            const int err = errno;
            Discard();
            ThrowErrno(err, TFileOp::Create);
        }
    }
}

TReplacementFile::~TReplacementFile()
{
    Discard();
}

void TReplacementFile::Discard()
{
    CloseQuietly(fd_);
    fd_ = -1;
    if (!temp_.empty())
        ::unlink(temp_.c_str());
    temp_.clear();
}

void TReplacementFile::Commit()
{
    if (::fsync(fd_) != 0)
        ThrowErrno(errno, TFileOp::Write);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR)
        ThrowErrno(errno, TFileOp::Write);
    if (::rename(temp_.c_str(), target_.c_str()) != 0)
        ThrowErrno(errno, TFileOp::Create);
    temp_.clear();
    // The rename itself reaches the disk with the folder. The new file is in place by now, so a
    // folder that cannot be flushed (some file systems refuse) is no failure of the save.
    const int folder = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}
