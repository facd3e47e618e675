// The text layer: number formats and the reading rules, on texts in memory and on files.
#include "file_support.h"
#include "fileerror.h"
#include "numbers.h"
#include "textbuffers.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <random>
#include <unistd.h>

namespace {

// Checks how reals are written as fixed-width text, how numbers are read back from text, and which
// codes and messages failures carry. Formatted turns a value into a string through FormatReal, and
// its output also feeds the reading tests, where std::from_chars gives the expected value. Short
// texts go through ReadOne, which makes a fresh reader for each text and turns a TKolonFileError
// into a message. Tests of tokens, line ends and chunks drive a TTextReader directly, because
// there each call starts where the one before stopped.
std::string Formatted(double value)
{
    char buffer[64];
    return {buffer, FormatReal(buffer, value)};
}

TEST(FormatReal, WritesTwentyThreeCharactersWithFifteenDigits)
{
    // The width is the same for every value: sign or blank, one digit, the point, 14 digits, E,
    // the exponent's sign and four exponent digits make 1+1+1+14+1+1+4 = 23. Infinities and Nan
    // are padded with blanks to the same 23. The 0.8f row shows a single widened to double before
    // formatting, so the single's own error becomes visible in the digits.
    const std::pair<double, const char*> cases[] = {
        {0.0, " 0.00000000000000E+0000"},
        {1.0, " 1.00000000000000E+0000"},
        {1000.0, " 1.00000000000000E+0003"},
        {0.8f, " 8.00000011920929E-0001"},
        {-1.5, "-1.50000000000000E+0000"},
        {-0.0, "-0.00000000000000E+0000"},
        {0.1, " 1.00000000000000E-0001"},
        {123456789012345678.0, " 1.23456789012346E+0017"},
        {1e300, " 1.00000000000000E+0300"},
        {-1e-300, "-1.00000000000000E-0300"},
        {5e-324, " 4.94065645841247E-0324"},
        {std::numeric_limits<double>::max(), " 1.79769313486232E+0308"},
        {std::numeric_limits<double>::infinity(), " Inf                   "},
        {-std::numeric_limits<double>::infinity(), "-Inf                   "},
        {std::numeric_limits<double>::quiet_NaN(), " Nan                   "},
    };
    for (const auto& [value, text] : cases) {
        EXPECT_EQ(Formatted(value), text) << value;
        EXPECT_EQ(Formatted(value).size(), RealWidth);
    }
}

TEST(Cp1251, GivesTheWindowsBytesOfRussianLetters)
{
    EXPECT_EQ(Cp1251("Квадрант"), "\xCA\xE2\xE0\xE4\xF0\xE0\xED\xF2");
    EXPECT_EQ(Cp1251(" объект,владелец"), " \xEE\xE1\xFA\xE5\xEA\xF2,\xE2\xEB\xE0\xE4\xE5\xEB\xE5\xF6");
    // Ё and ё stand apart from the run А to я, which fills C0 to FF: they are A8 and B8, so a
    // plain offset from А cannot produce them.
    EXPECT_EQ(Cp1251("АЯаяЁё"), "\xC0\xDF\xE0\xFF\xA8\xB8");
}

// One number read from a text: its value, or the message of its failure.
template <typename Value> std::pair<std::optional<Value>, std::string> ReadOne(const std::string& text)
{
    TTextReader in(text);
    try {
        // The type is picked at compile time. Any Value other than int32_t and float ends in
        // ReadDouble.
        if constexpr (std::is_same_v<Value, int32_t>)
            return {in.ReadInteger(), ""};
        else if constexpr (std::is_same_v<Value, float>)
            return {in.ReadSingle(), ""};
        else
            return {in.ReadDouble(), ""};
    } catch (const TKolonFileError& error) {
        return {std::nullopt, error.what()};
    }
}

TEST(ReadInteger, TakesDecimalAndHexadecimalForms)
{
    // Decimal texts must fit the signed range, while hexadecimal ones give a 32-bit pattern:
    // 0XFFFFFFFF is -1 and $80000000 is the smallest integer. Leading zeros do not count towards
    // overflow in either form. The smallest value is spelled -2147483647 - 1 because 2147483648 by
    // itself does not fit an int.
    const std::pair<const char*, int32_t> good[] = {
        {"0", 0},
        {"-0", 0},
        {"+12", 12},
        {"007", 7},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"0000000000000000000000000000042", 42},
        {"$FF", 255},
        {"x10", 16},
        {"X1f", 31},
        {"0x7FFFFFFF", 2147483647},
        {"0XFFFFFFFF", -1},
        {"$80000000", -2147483647 - 1},
        {"$000000000001", 1},
        {"$aBcDeF", 0xABCDEF},
    };
    for (const auto& [text, value] : good) {
        const auto [read, message] = ReadOne<int32_t>(text);
        // An empty optional never equals a number, so a failed read fails here too, and the
        // message then tells why.
        EXPECT_EQ(read, value) << text << ": " << message;
    }
}

TEST(ReadInteger, RejectsMalformedTokens)
{
    // The rejected texts include values one past either decimal limit, a hexadecimal number of 33
    // bits ($100000000), signs or prefixes without digits, and a sign in front of a hexadecimal
    // prefix.
    for (const char* text :
         {"2147483648", "-2147483649", "99999999999999999999", "-", "+", "$", "x", "0x", "$100000000", "-$1",
          "+0x1", "-x1", "00x1", "0x1g", "1.5", "12a", "1e3", "abc", "\xCA\xE2"}) {
        const auto [read, message] = ReadOne<int32_t>(text);
        // The streamed part is evaluated only when the check fails, which means a value is
        // present, so *read is never taken from an empty optional.
        EXPECT_FALSE(read.has_value()) << text << " read as " << *read;
        EXPECT_EQ(message, "Invalid numeric input") << text;
    }
    // ReadOne keeps only the message, so the numeric code needs a reader and a catch of its own.
    TTextReader in("z");
    try {
        in.ReadInteger();
        FAIL();
    } catch (const TKolonFileError& error) {
        EXPECT_EQ(error.Code, 106);
    }
}

TEST(ReadReal, FollowsTheRealGrammar)
{
    // Digits may be missing on either side of the point, and even altogether: "." and "e5" both
    // read as zero. In the last row the 1 stands in the 57th decimal place, so with e60 the result
    // is 1000; the leading zeros must not use up the precision or push the value to zero.
    const std::pair<const char*, double> good[] = {
        {"1", 1.0},        {"-1.5", -1.5},
        {"+2.5e+1", 25.0}, {".", 0.0},
        {".5", 0.5},       {"5.", 5.0},
        {"1E3", 1e3},      {"1e-3", 1e-3},
        {"e5", 0.0},       {"0.1", 0.1},
        {"00012.5", 12.5}, {"0.000000000000000000000000000000000000000000000000000000001e60", 1000.0},
    };
    for (const auto& [text, value] : good) {
        const auto [read, message] = ReadOne<double>(text);
        EXPECT_EQ(read, value) << text << ": " << message;
    }
    // The words inf and nan are refused here although std::from_chars would accept them. A comma
    // does not end a number either, so "1,5" is malformed rather than 1.
    for (const char* text : {"-", "+", "1e", "1e+", "1e-x", "1.2.3", "1e5x", "inf", "nan", "0x10", "1,5",
                             "--1", "1e2.5", "$1"}) {
        const auto [read, message] = ReadOne<double>(text);
        EXPECT_FALSE(read.has_value()) << text << " read as " << *read;
        EXPECT_EQ(message, "Invalid numeric input") << text;
    }
}

TEST(ReadReal, KeepsTheSignOfZero)
{
    for (const char* text : {"-0", "-.", "-0.0e99", "-1e-400"}) {
        const auto [read, message] = ReadOne<double>(text);
        ASSERT_TRUE(read.has_value()) << text << ": " << message;
        EXPECT_EQ(*read, 0.0);
        // -0.0 compares equal to 0.0, so only the sign bit tells them apart. "-1e-400" is too
        // small for a double and still has to keep its minus.
        EXPECT_TRUE(std::signbit(*read)) << text;
    }
}

TEST(ReadReal, JudgesOverflowAndUnderflowByTheReceivingField)
{
    struct TCase {
        const char* text;
        std::optional<float> single; // none: overflow
        std::optional<double> dbl;
    };
    const float smallest = std::numeric_limits<float>::denorm_min();
    // Underflow quietly gives zero, but overflow is an error, and the two types are judged
    // separately: 1e308 fails as a single and reads as a double. 1.79769313486232E+0308 lies
    // slightly above the largest double, yet it is what FormatReal writes for that double, so it
    // must read back as the maximum. One more digit, as in 1.797693134862321E+0308, and the text
    // overflows.
    const TCase cases[] = {
        {"3.4e38", 3.4e38f, 3.4e38},
        {"3.40282346638529E+0038", std::numeric_limits<float>::max(), 3.40282346638529e38},
        {"3.5e38", std::nullopt, 3.5e38},
        {"-1e39", std::nullopt, -1e39},
        {"1e308", std::nullopt, 1e308},
        {"1.79769313486232E+0308", std::nullopt, std::numeric_limits<double>::max()},
        {"-1.79769313486232E+0308", std::nullopt, -std::numeric_limits<double>::max()},
        {"1.797693134862321E+0308", std::nullopt, std::nullopt},
        {"1e309", std::nullopt, std::nullopt},
        {"1e5120", std::nullopt, std::nullopt},
        {"1e99999999999999999999999999999999", std::nullopt, std::nullopt},
        {"1e-40", 1e-40f, 1e-40},
        {"1.40129846432482E-0045", smallest, 1.40129846432482e-45},
        {"1e-50", 0.0f, 1e-50},
        {"4.94065645841247E-0324", 0.0f, std::numeric_limits<double>::denorm_min()},
        {"1e-400", 0.0f, 0.0},
        {"1e-99999999999999999999999999999999", 0.0f, 0.0},
    };
    for (const TCase& c : cases) {
        const auto [single, singleMessage] = ReadOne<float>(c.text);
        EXPECT_EQ(single, c.single) << c.text << " as single: " << singleMessage;
        if (!c.single) {
            EXPECT_EQ(singleMessage, "Floating point overflow") << c.text;
        }
        const auto [dbl, doubleMessage] = ReadOne<double>(c.text);
        EXPECT_EQ(dbl, c.dbl) << c.text << " as double: " << doubleMessage;
        if (!c.dbl) {
            EXPECT_EQ(doubleMessage, "Floating point overflow") << c.text;
        }
    }
}

// Reals in the written form take a quicker road than other texts; both must give the value the
// standard conversion gives, the one nearest to the text.
TEST(ReadReal, WrittenRealsReadAsTheStandardConversionGives)
{
    std::mt19937_64 random(20261222);
    // std::from_chars accepts no leading blank, so the one in place of a plus is stepped over. The
    // type of value decides the rounding: a float is rounded straight from the text, not by way of
    // a double.
    auto reference = [](const std::string& text, auto& value) {
        const char* begin = text.data() + (text[0] == ' ');
        return std::from_chars(begin, text.data() + text.size(), value).ec == std::errc{};
    };
    for (int i = 0; i < 200000; ++i) {
        const uint64_t bits = random();
        double value = 0;
        std::memcpy(&value, &bits, sizeof value);
        // The shift keeps 53 bits, which a double holds exactly, and the exponent runs from -120
        // to 19, so these values are finite and below 2^72. Odd rounds keep the raw bits, which
        // may also be tiny, huge, infinite or not a number.
        if (i % 2 == 0) // plenty of ordinary magnitudes too
            value = std::ldexp(static_cast<double>(bits >> 11), static_cast<int>(bits % 140) - 120);
        if (!std::isfinite(value))
            continue;
        // Fifteen digits do not always identify a double, so the reader is compared with the value
        // of this text and not with the original value.
        const std::string text = Formatted(value);
        double expectedDouble = 0;
        float expectedSingle = 0;
        ASSERT_TRUE(reference(text, expectedDouble)) << text;
        const bool singleFits = reference(text, expectedSingle);
        // With a line after it, as in a file; alone, the reader cannot look past its end.
        for (const std::string& line : {text + "\r\n", text}) {
            TTextReader asDouble(line);
            EXPECT_EQ(asDouble.ReadDouble(), expectedDouble) << text;
            if (singleFits) {
                TTextReader asSingle(line);
                EXPECT_EQ(asSingle.ReadSingle(), expectedSingle) << text;
            }
        }
        // The same number in another form takes the full road.
        std::string other = text.substr(text[0] == ' ');
        // A zero after the last decimal leaves the value alone but breaks the fixed layout:
        // 1.50000000000000E+0000 becomes 1.500000000000000E+0000.
        other.insert(other.find('E'), "0");
        TTextReader longer(other);
        EXPECT_EQ(longer.ReadDouble(), expectedDouble) << other;
    }
    // Halfway between two singles, ties go to the even one.
    EXPECT_EQ(ReadOne<float>("16777217").first, 16777216.0f);
    // Above 2^24 singles are 2 apart. 16777219 lies between 16777218 and 16777220 and goes up to
    // the even significand, while 16777217 goes down to 16777216.
    EXPECT_EQ(ReadOne<float>("16777219").first, 16777220.0f);
    EXPECT_EQ(ReadOne<float>("1.67772170000000E+0007").first, 16777216.0f);
    // Texts a little above and a little below a halfway point, whose nearest double is the halfway
    // point itself: rounding that double once more to a single goes the wrong way.
    for (const std::string text : {"1.00000661611557E+0000", "1.00001460313797E+0000"}) {
        float expected = 0;
        double nearest = 0;
        std::from_chars(text.data(), text.data() + text.size(), expected);
        std::from_chars(text.data(), text.data() + text.size(), nearest);
        // Makes sure the sample really is such a trap; if both ways gave the same single, the
        // checks below would prove nothing.
        ASSERT_NE(static_cast<float>(nearest), expected) << text;
        EXPECT_EQ(ReadOne<float>(text).first, expected) << text;
        EXPECT_EQ(ReadOne<float>(text + "\r\n").first, expected) << text;
    }
}

// A written real with any one character changed is read by the general rules: as the standard
// conversion reads it when it is still a number, as malformed otherwise.
TEST(ReadReal, AlteredWrittenRealsAreReadByTheGeneralRules)
{
    const std::string written = "-1.23456789012345E-0012";
    for (std::size_t at = 0; at < written.size(); ++at) {
        // '/' and ':' are the neighbours of '0' and '9' in ASCII, and \xB0 is '0' with the top bit
        // set: near misses that a careless digit test would let through.
        for (const char replacement : {'0', '7', '/', ':', '.', 'E', 'e', '+', '-', 'x', '\xB0'}) {
            std::string text = written;
            text[at] = replacement;
            double expected = 0;
            const char* end = text.data() + text.size();
            // std::from_chars refuses a leading plus, which the reader allows, so it is skipped
            // for the comparison.
            const auto result = std::from_chars(text.data() + (text[0] == '+'), end, expected);
            if (result.ec == std::errc::result_out_of_range)
                continue; // range is another test's
            const auto [read, message] = ReadOne<double>(text + " \r\n");
            // Stopping before the end means that only a prefix was a number, as with a second
            // point; the reader must refuse the whole token.
            if (result.ec == std::errc{} && result.ptr == end)
                EXPECT_EQ(read, expected) << text;
            else
                EXPECT_EQ(message, "Invalid numeric input") << text;
        }
    }
}

TEST(TTextReader, CutsLongRunsIntoTokensOfTheCap)
{
    // 32 characters make an integer; the rest of the run is the next number.
    TTextReader integers("0000000000000000000000000000000123 7");
    // The 31 zeros and the 1 fill the first token, which leaves 23 for the next read.
    EXPECT_EQ(integers.ReadInteger(), 1);
    EXPECT_EQ(integers.ReadInteger(), 23);
    EXPECT_EQ(integers.ReadInteger(), 7);
    // 64 for a real.
    const std::string run = "1" + std::string(63, '0') + "25";
    TTextReader reals(run);
    EXPECT_EQ(reals.ReadDouble(), 1e63);
    EXPECT_EQ(reals.ReadDouble(), 25.0);
    // A label against its number is part of the token.
    const std::string glued = Cp1251("0количество");
    TTextReader label(glued);
    EXPECT_THROW(label.ReadInteger(), TKolonFileError);
}

TEST(TTextReader, SkipsBlanksAndControlCharactersAndReadsZerosPastTheEnd)
{
    // The length is given because the text contains a zero byte, at which a plain C string would
    // end.
    const std::string text("\t\x01 12\r\n\n\0 \x1F-3", 13);
    TTextReader in(text);
    EXPECT_EQ(in.ReadInteger(), 12);
    EXPECT_EQ(in.ReadInteger(), -3);
    EXPECT_EQ(in.ReadInteger(), 0);
    EXPECT_EQ(in.ReadDouble(), 0.0);
    in.SkipLine();
    EXPECT_EQ(in.ReadSingle(), 0.0f);
}

TEST(TTextReader, CtrlZEndsTheFileWhereverItStands)
{
    // The literal is split because a hexadecimal escape takes every hexadecimal digit that
    // follows; unsplit, 34 would become part of it.
    TTextReader in("12\x1A"
                   "34 56");
    EXPECT_EQ(in.ReadInteger(), 12);
    EXPECT_EQ(in.ReadInteger(), 0);
    TTextReader inside("7\r\n1\x1A"
                       "2");
    EXPECT_EQ(inside.ReadInteger(), 7);
    inside.SkipLine();
    EXPECT_EQ(inside.ReadInteger(), 1);
    EXPECT_EQ(inside.ReadInteger(), 0);
}

TEST(TTextReader, SkippingALineEndsAtCrLfCrOrLf)
{
    for (const char* text : {"1 9 9\r\n2 8", "1 9 9\n2 8", "1 9 9\r2 8", "1 junk\r\n2"}) {
        TTextReader in(text);
        EXPECT_EQ(in.ReadInteger(), 1) << text;
        in.SkipLine();
        EXPECT_EQ(in.ReadInteger(), 2) << text;
    }
    // One line end only: the rest of the next line still counts.
    TTextReader in("1 junk\n\n5 6\r\n7");
    in.ReadInteger();
    // This call passes junk and the first line feed, the next one only the empty line. If one call
    // took both line feeds, the second would drop "5 6" and the read would give 7.
    in.SkipLine();
    in.SkipLine();
    EXPECT_EQ(in.ReadInteger(), 5);
    in.SkipLine();
    EXPECT_EQ(in.ReadInteger(), 7);
    in.SkipLine();
    in.SkipLine(); // at the end nothing happens
    EXPECT_EQ(in.ReadInteger(), 0);
}

// Reading a file goes in chunks: numbers and line ends that straddle a chunk's end must read as
// if the text were whole.
TEST(TTextReader, ReadsAFileAcrossChunkBoundaries)
{
    TScratchDir dir;
    const std::string path = dir / "big.txt";
    // The shifts below land on a boundary only if this equals the size of the reader's chunks.
    const std::size_t chunk = std::size_t{1} << 20;
    // The boundary falls this many characters into the text appended next: 2 splits the integer
    // after 12, 8 splits the real after its first digit, and 31 falls inside junk.
    for (const std::size_t shift : {0, 1, 2, 5, 8, 12, 20, 29, 31}) {
        std::string text(chunk - shift, ' ');
        text += "123456 1.25000000000000E+0002 junk\r\n-77\r\n";
        text += std::string(chunk, 'z');
        text += "\n42";
        WriteAll(path, text);
        // The test owns the descriptor and closes it itself, after the last read.
        const int fd = ::open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        TTextReader in(fd);
        EXPECT_EQ(in.ReadInteger(), 123456) << shift;
        EXPECT_EQ(in.ReadDouble(), 125.0) << shift;
        in.SkipLine();
        EXPECT_EQ(in.ReadInteger(), -77) << shift;
        in.SkipLine();
        in.SkipLine(); // a line longer than a chunk
        EXPECT_EQ(in.ReadInteger(), 42) << shift;
        EXPECT_EQ(in.ReadInteger(), 0) << shift;
        ::close(fd);
    }
}

TEST(IoCode, MapsLinuxErrorsToTheWindowsNumbering)
{
    // The operation matters for some errors: ENOENT is 2 when opening for reading but 3 when
    // creating, and EIO is 29 on writing but 30 on reading. Codes without a wording of their own
    // get "I/O error" and the number.
    const std::tuple<int, TFileOp, int, const char*> cases[] = {
        {ENOENT, TFileOp::OpenForReading, 2, "File not found"},
        {ENOENT, TFileOp::Create, 3, "Invalid filename"},
        {ENOTDIR, TFileOp::OpenForReading, 3, "Invalid filename"},
        {ENAMETOOLONG, TFileOp::Create, 3, "Invalid filename"},
        {ELOOP, TFileOp::Create, 3, "Invalid filename"},
        {EMFILE, TFileOp::OpenForReading, 4, "Too many open files"},
        {ENFILE, TFileOp::Create, 4, "Too many open files"},
        {EACCES, TFileOp::Create, 5, "File access denied"},
        {EPERM, TFileOp::Create, 5, "File access denied"},
        {EROFS, TFileOp::Create, 5, "File access denied"},
        {EISDIR, TFileOp::Read, 5, "File access denied"},
        {ENOMEM, TFileOp::Read, 8, "I/O error 8"},
        {EBUSY, TFileOp::Write, 32, "I/O error 32"},
        {ETXTBSY, TFileOp::Create, 32, "I/O error 32"},
        {EEXIST, TFileOp::Create, 80, "I/O error 80"},
        {EINVAL, TFileOp::Write, 87, "I/O error 87"},
        {ENOSPC, TFileOp::Write, 112, "I/O error 112"},
        {EDQUOT, TFileOp::Write, 112, "I/O error 112"},
        {EFBIG, TFileOp::Write, 223, "I/O error 223"},
        {EIO, TFileOp::Write, 29, "I/O error 29"},
        {EIO, TFileOp::Read, 30, "I/O error 30"},
        {EPIPE, TFileOp::Write, 31, "I/O error 31"},
    };
    for (const auto& [err, op, code, message] : cases) {
        EXPECT_EQ(IoCodeFromErrno(err, op), code) << err;
        EXPECT_EQ(IoMessage(code), message) << err;
    }
    // 106 comes from no errno; it is the code the reader throws for a malformed number.
    EXPECT_EQ(IoMessage(106), "Invalid numeric input");
}

} // namespace
