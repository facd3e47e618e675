// The text layer of the colony file: number formats, line ends, the Windows-1251 labels, and the
// files themselves. Writing formats into a memory buffer that goes out in large writes; reading
// parses from large chunks held in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

// The Windows-1251 bytes of a UTF-8 text made of ASCII and Russian letters (the file's labels).
std::string Cp1251(std::string_view utf8);

// Writes a real as exactly RealWidth characters: sign position (" " or "-" by the sign bit), one
// digit, ".", 14 digits, "E", exponent sign and four exponent digits; 15 significant digits,
// rounded to nearest. Values that are not finite take the same width: " Inf", "-Inf" or " Nan",
// padded with blanks. Returns the end of what was written.
inline constexpr std::size_t RealWidth = 23;
char* FormatReal(char* out, double value);

class TTextWriter {
public:
    // Collects everything in memory (see Text()).
    TTextWriter();
    // Sends the text to an open file descriptor in large writes; the caller keeps the descriptor.
    explicit TTextWriter(int fd);
    ~TTextWriter();
    TTextWriter(const TTextWriter&) = delete;
    TTextWriter& operator=(const TTextWriter&) = delete;

    void Integer(int32_t value);
    void Real(double value);
    void Blank() { *cur_++ = ' '; }
    // Raw bytes; a line never holds more than MaxLine of them in all.
    void Bytes(std::string_view bytes);
    // CR LF, then the buffer goes out once it is large.
    void EndLine();
    // Writes whatever is still buffered.
    void Finish();
    // What a memory writer holds.
    std::string_view Text() const { return {begin_, static_cast<std::size_t>(cur_ - begin_)}; }

    static constexpr std::size_t MaxLine = 256;

private:
    void Reserve();
    void WriteOut();

    int fd_ = -1;
    char* begin_ = nullptr;
    char* cur_ = nullptr;
    char* limit_ = nullptr; // a new line may start while cur_ < limit_
    std::size_t capacity_ = 0;
};

class TTextReader {
public:
    // Reads a text held in memory; the text must outlive the reader.
    explicit TTextReader(std::string_view text);
    // Reads an open file descriptor in large chunks; the caller keeps the descriptor.
    explicit TTextReader(int fd);
    TTextReader(const TTextReader&) = delete;
    TTextReader& operator=(const TTextReader&) = delete;

    // Numbers: blanks and control characters first are skipped; at the end of the file a number
    // is 0. A malformed number throws "Invalid numeric input", a real too large for its field
    // "Floating point overflow"; a real too small for its field becomes the nearest value it holds.
    int32_t ReadInteger()
    {
        // Most numbers are short plain decimals whose line is in the buffer: they are read here,
        // anything else by the full rules.
        const char* p = pos_;
        while (p < end_ && static_cast<unsigned char>(*p) <= 32)
            ++p;
        pos_ = p;
        if (end_ - p > static_cast<std::ptrdiff_t>(IntegerCap)) {
            const bool negative = *p == '-';
            const char* q = p + negative;
            const char* const digits = q;
            int32_t value = 0;
            while (q - digits < 9 && *q >= '0' && *q <= '9')
                value = value * 10 + (*q++ - '0');
            if (q > digits && static_cast<unsigned char>(*q) <= 32) {
                pos_ = q;
                return negative ? -value : value;
            }
        }
        return ReadAnyInteger();
    }
    float ReadSingle();
    double ReadDouble();
    // Skips past the next CR (and one LF right after it) or the next lone LF.
    void SkipLine();

    // For reading the text's usual form word by word (writtenform.h): the next `size` bytes,
    // all in memory, or nullptr when the file ends before them. Advance moves past what was read.
    const char* Window(std::size_t size)
    {
        if (static_cast<std::size_t>(end_ - pos_) >= size ||
            (Fill(size) && static_cast<std::size_t>(end_ - pos_) >= size))
            return pos_;
        return nullptr;
    }
    void Advance(const char* to) { pos_ = to; }

    static constexpr std::size_t IntegerCap = 32;
    static constexpr std::size_t RealCap = 64;

private:
    int32_t ReadAnyInteger();
    bool Fill(std::size_t need);
    // Skips to the next token and makes `cap` bytes of it visible; false at the end of the file.
    bool StartToken(std::size_t cap);
    // The token that starts here, at most `cap` bytes.
    std::string_view Token(std::size_t cap);
    template <typename Real> Real ReadReal();

    int fd_ = -1;
    std::unique_ptr<char[]> chunk_;
    const char* pos_ = nullptr;
    const char* end_ = nullptr;
    bool finished_ = true; // no byte beyond end_ will come
};

// An open file that closes itself.
class TInputFile {
public:
    // Opens a regular file for reading; anything else fails with its I/O message.
    explicit TInputFile(const std::string& fileName);
    ~TInputFile();
    TInputFile(const TInputFile&) = delete;
    TInputFile& operator=(const TInputFile&) = delete;

    int Fd() const { return fd_; }
    // Closes the file, reporting a failure.
    void Close();

private:
    int fd_ = -1;
};

// Replaces a file as a whole: the text goes to a fresh temporary file next to the target, and
// only Commit puts it in the target's place. Until then, and whenever anything fails, the target
// is untouched and the temporary file is removed.
class TReplacementFile {
public:
    explicit TReplacementFile(const std::string& fileName);
    ~TReplacementFile();
    TReplacementFile(const TReplacementFile&) = delete;
    TReplacementFile& operator=(const TReplacementFile&) = delete;

    int Fd() const { return fd_; }
    void Commit();

private:
    void Discard();

    std::string target_;
    std::string folder_;
    std::string temp_;
    int fd_ = -1;
    bool existed_ = false;
    unsigned mode_ = 0;
    unsigned uid_ = 0;
    unsigned gid_ = 0;
};
