// The colony file's text in large buffers: the writer formats into memory that goes out in large
// writes, the reader parses from large chunks held in memory. Both work on a text in memory as
// well as on an open file descriptor, which the caller keeps.
#pragma once

#include "numbers.h"
#include "quickread.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class TTeam;
#include <string_view>

class TTextWriter {
public:
    // Collects everything in memory (see Text()).
    TTextWriter();
    // Sends the text to an open file descriptor in large writes.
    explicit TTextWriter(int fd);
    ~TTextWriter();
    TTextWriter(const TTextWriter&) = delete;
    TTextWriter& operator=(const TTextWriter&) = delete;

    void Integer(int32_t value) { cur_ = FormatInteger(cur_, value); }
    void Real(double value) { cur_ = FormatReal(cur_, value); }
    void Blank() { *cur_++ = ' '; }
    // Raw bytes; a line never holds more than MaxLine of them in all.
    void Bytes(std::string_view bytes);
    // CR LF, then the buffer goes out once it is large.
    void EndLine();
    // Whole lines formatted elsewhere (by another writer), after what is buffered here.
    void Lines(std::string_view text);
    // Forgets what a memory writer holds, keeping its room.
    void Clear() { cur_ = begin_; }
    // Writes whatever is still buffered.
    void Finish();
    // What a memory writer holds.
    std::string_view Text() const { return {begin_, static_cast<std::size_t>(cur_ - begin_)}; }

    static constexpr std::size_t MaxLine = 256;

private:
    void Reserve();
    void WriteOut();
    void WriteBytes(const char* p, const char* end);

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
    // Reads an open file descriptor in large chunks.
    explicit TTextReader(int fd);
    TTextReader(const TTextReader&) = delete;
    TTextReader& operator=(const TTextReader&) = delete;

    // Numbers (numbers.h): blanks and control characters first are skipped; at the end of the
    // file a number is 0. A Ctrl-Z ends the file wherever it stands.
    int32_t ReadInteger()
    {
        // Most integers are short decimals with their line in the buffer: the writer's own form
        // takes them here, anything else the full grammar.
        const char* p = pos_;
        while (p < end_ && IsBlank(*p))
            ++p;
        pos_ = p;
        if (end_ - p > static_cast<std::ptrdiff_t>(quickread::IntegerReach)) {
            int32_t value = 0;
            if (quickread::Integer(p, value) && IsBlank(*p)) {
                pos_ = p;
                return value;
            }
        }
        return ReadAnyInteger();
    }
    float ReadSingle();
    double ReadDouble();
    // Skips past the next CR (and one LF right after it) or the next lone LF.
    void SkipLine();

    // For reading the writer's own form word by word (quickread.h): the next `size` bytes, all in
    // memory, or nullptr when the file ends before them. Advance moves past what was read.
    const char* Peek(std::size_t size)
    {
        if (static_cast<std::size_t>(end_ - pos_) >= size ||
            (Fill(size) && static_cast<std::size_t>(end_ - pos_) >= size))
            return pos_;
        return nullptr;
    }
    void Advance(const char* to) { pos_ = to; }
    // For reading many persons at once: up to `size` of the next bytes, all in memory (fewer only
    // where the file ends first). The reader's buffer grows to hold them; a large stretch of a
    // file is read by up to `threads` threads of `team` (none: threads started for it), each its
    // own part.
    std::string_view Ahead(std::size_t size, unsigned threads = 1, TTeam* team = nullptr);
    // Whether the file has no byte left.
    bool AtEnd() { return pos_ == end_ && !Fill(1); }

private:
    int32_t ReadAnyInteger();
    bool Fill(std::size_t need);
    // Moves what is left to the front of a buffer of at least `need` bytes.
    void MakeRoom(std::size_t need);
    bool FillInParallel(std::size_t need, unsigned threads, TTeam* team);
    // Skips to the next token and makes `cap` bytes of it visible; false at the end of the file.
    bool StartToken(std::size_t cap);
    // The token that starts here, at most `cap` bytes.
    std::string_view Token(std::size_t cap);
    template <typename Real> Real ReadReal();

    int fd_ = -1;
    std::unique_ptr<char[]> chunk_;
    std::size_t capacity_ = 0;
    const char* pos_ = nullptr;
    const char* end_ = nullptr;
    bool finished_ = true; // no byte beyond end_ will come
};
