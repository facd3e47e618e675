// The rates file: the initial tables written out and read back, decimal numbers to singles, and
// every fault leaving both tables as they were.
#include "kolonia.h"
#include "rates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

using batch::ParseRates;
using batch::ParseSingle;
using batch::TRateTable;

// Checks the text form of the death and birth tables, one rate of each for every age 0..255.
// FormatRates writes both tables as rows under a header, ParseRates reads such text into tables
// the caller passes in, and ParseSingle turns one decimal number into a float. A parse sets the
// ages it lists and keeps the others, while a fault must leave both tables untouched. Bits gives a
// float's raw pattern, because == cannot tell -0 from +0; memcpy is the defined way to get at it.
uint32_t Bits(float value)
{
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

TEST(Rates, InitialTablesReadBackExactly)
{
    const T_KOLONIA fresh;
    const std::string text = batch::FormatRates(fresh.DeathRate, fresh.BirthRate);
    // The 36 characters are the header with its line end (16), two rows of 7 and the third row
    // without its line end (6).
    EXPECT_EQ(text.substr(0, 36), "age,death,birth\n0,30,0\n1,20,0\n2,10,0");
    // The line ends on both sides pin the whole row. The rate must be written as 0.8, not as the
    // longer decimal value of the single nearest to it.
    EXPECT_NE(text.find("\n67,28,0.8\n"), std::string::npos);
    EXPECT_NE(text.find("\n255,1000,0\n"), std::string::npos);
    // One header and 256 ages, each with a line end, the last included.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 257);

    // Read back over other tables, every age comes back bit for bit.
    TRateTable death, birth;
    death.fill(5.5f);
    birth.fill(7.25f);
    EXPECT_TRUE(ParseRates(text, death, birth).Ok());
    for (size_t age = 0; age < 256; ++age) {
        EXPECT_EQ(Bits(death[age]), Bits(fresh.DeathRate[age])) << age;
        EXPECT_EQ(Bits(birth[age]), Bits(fresh.BirthRate[age])) << age;
    }
}

TEST(Rates, DecimalNumbersBecomeTheNearestSingle)
{
    // Above 2^24 singles are 2 apart. 16777217 lies midway between 16777216 and 16777218 and goes
    // down to the even one; 16777219 is midway too and goes up to 16777220, so neither plain
    // truncation nor always rounding up passes. 1e-45 is nearer to the smallest single, about
    // 1.4e-45, than to zero.
    const std::vector<std::pair<std::string, float>> good = {
        {"0", 0.0f},
        {"-0", 0.0f},
        {"+2", 2.0f},
        {"1000", 1000.0f},
        {"0.1", 0.1f},
        {".5", 0.5f},
        {"5.", 5.0f},
        {"1e3", 1000.0f},
        {"1E-3", 0.001f},
        {"2.5e+1", 25.0f},
        {"16777217", 16777216.0f}, // halfway between two singles: the even one
        {"16777219", 16777220.0f},
        {"3.4028235e38", 3.4028235e38f},
        {"1e-45", 1.4e-45f},
        {"1e-50", 0.0f}, // nearer to zero than to the smallest single
        {"0.000000000000000000000000000000000000000000000000000001", 0.0f},
        {"00000000000000000000000000000000000000000000000000012.5", 12.5f},
    };
    for (const auto& [text, expected] : good) {
        // No expected value is -1, so an output left unset is noticed.
        float value = -1;
        EXPECT_TRUE(ParseSingle(text, value)) << text;
        EXPECT_EQ(value, expected) << text;
    }
    // The whole text must be a plain decimal number, so forms that strtof takes, such as inf, 0x10
    // or a leading space, are refused. Too large is a fault, unlike too small: 3.4028236e38 is
    // already past the point where rounding would still give the largest single.
    for (const std::string text : {"",
                                   "+",
                                   "-",
                                   ".",
                                   "e5",
                                   "1e",
                                   "1e+",
                                   "1.2.3",
                                   "1..2",
                                   "--1",
                                   "+-1",
                                   " 1",
                                   "1 ",
                                   "inf",
                                   "nan",
                                   "infinity",
                                   "0x10",
                                   "1f",
                                   "1,5",
                                   "1e39",
                                   "3.4028236e38",
                                   "1e99999999999999999999",
                                   "١"}) {
        float value = -1;
        EXPECT_FALSE(ParseSingle(text, value)) << text;
    }
}

TEST(Rates, AGoodFileSetsTheAgesItLists)
{
    TRateTable death, birth;
    death.fill(10);
    birth.fill(1);
    // Mixed line ends, blank lines, ages out of order and a last row without a line end are all
    // accepted. 7e1 is read as 70.
    EXPECT_TRUE(ParseRates("age,death,birth\r\n\r\n200,1000,0\r\n3,2.5,0.25\n\n0,0,7e1", death, birth).Ok());
    EXPECT_EQ(death[200], 1000.0f);
    EXPECT_EQ(birth[200], 0.0f);
    EXPECT_EQ(death[3], 2.5f);
    EXPECT_EQ(birth[3], 0.25f);
    EXPECT_EQ(death[0], 0.0f);
    EXPECT_EQ(birth[0], 70.0f);
    // These are the neighbours of the listed ages 0, 3 and 200, and the last age, where a row
    // stored one place off would show.
    for (const size_t kept : {1u, 2u, 4u, 199u, 201u, 255u}) {
        EXPECT_EQ(death[kept], 10.0f);
        EXPECT_EQ(birth[kept], 1.0f);
    }
    // A negative zero is zero, not a negative rate, and is kept as +0.
    EXPECT_EQ(ParseRates("age,death,birth\n4,-0,-0.0\n5,-0e5,-.0\n", death, birth).Reason(), "");
    for (const size_t age : {4u, 5u}) {
        // Pattern 0 is +0 alone; -0 has its top bit set and would pass a test with ==.
        EXPECT_EQ(Bits(death[age]), 0u) << age;
        EXPECT_EQ(Bits(birth[age]), 0u) << age;
    }
    // The header alone changes nothing, and is no fault.
    EXPECT_TRUE(ParseRates("age,death,birth\n", death, birth).Ok());
    // The 2.5 from the first parse is still there, so a parse does not reset the tables before it
    // reads.
    EXPECT_EQ(death[3], 2.5f);
}

TEST(Rates, EveryFaultLeavesBothTablesAsTheyWere)
{
    struct TCase {
        std::string Text;
        std::string Message;
    };
    const std::vector<TCase> cases = {
        {"", "line 1: the file is empty; the first line must be \"age,death,birth\""},
        {"\n\n", "line 3: the file is empty; the first line must be \"age,death,birth\""},
        {"0,1,2\n", "line 1: the first line must be \"age,death,birth\", not \"0,1,2\""},
        {"Age,Death,Birth\n", "line 1: the first line must be \"age,death,birth\", not \"Age,Death,Birth\""},
        {"age,death,birth,\n",
         "line 1: the first line must be \"age,death,birth\", not \"age,death,birth,\""},
        {"age,death,birth\n0,1\n", "line 2: a row must be AGE,DEATH,BIRTH, not \"0,1\""},
        {"age,death,birth\n0,1,2,3\n", "line 2: a row must be AGE,DEATH,BIRTH, not \"0,1,2,3\""},
        {"age,death,birth\n1,1,1\n256,1,2\n", "line 3: the age must be a whole number 0..255, not \"256\""},
        {"age,death,birth\n-1,1,2\n", "line 2: the age must be a whole number 0..255, not \"-1\""},
        {"age,death,birth\n1.0,1,2\n", "line 2: the age must be a whole number 0..255, not \"1.0\""},
        {"age,death,birth\n,1,2\n", "line 2: the age must be a whole number 0..255, not \"\""},
        {"age,death,birth\n 1,1,2\n", "line 2: the age must be a whole number 0..255, not \" 1\""},
        {"age,death,birth\n7,1,2\n\n007,3,4\n", "line 4: age 7 is listed twice (first on line 2)"},
        {"age,death,birth\n0,-1,2\n", "line 2: the death rate must be >= 0, not \"-1\""},
        {"age,death,birth\n0,1,-1e-50\n", "line 2: the birth rate must be >= 0, not \"-1e-50\""},
        {"age,death,birth\n0,nan,2\n",
         "line 2: the death rate must be a finite decimal number >= 0, not \"nan\""},
        {"age,death,birth\n0,1,inf\n",
         "line 2: the birth rate must be a finite decimal number >= 0, not \"inf\""},
        {"age,death,birth\n0,1e39,2\n",
         "line 2: the death rate must be a finite decimal number >= 0, not \"1e39\""},
        {"age,death,birth\n0,1 ,2\n",
         "line 2: the death rate must be a finite decimal number >= 0, not \"1 \""},
        {"age,death,birth\n0,1,\n", "line 2: the birth rate must be a finite decimal number >= 0, not \"\""},
        {"age,death,birth\n0,1,2\r\r\n",
         "line 2: the birth rate must be a finite decimal number >= 0, not \"2\\x0d\""},
        {std::string("age,death,birth\n0,1,2\0", 22),
         "line 2: the birth rate must be a finite decimal number >= 0, not \"2\\x00\""},
    };
    const T_KOLONIA fresh;
    for (const TCase& c : cases) {
        // Each case starts from new copies, so damage done by one cannot show up in the next.
        TRateTable death = fresh.DeathRate, birth = fresh.BirthRate;
        // Good rows before the fault must not be applied either.
        const batch::TResult parsed = ParseRates(c.Text, death, birth);
        EXPECT_FALSE(parsed.Ok()) << c.Text;
        EXPECT_EQ(parsed.Reason(), c.Message) << c.Text;
        EXPECT_EQ(death, fresh.DeathRate) << c.Text;
        EXPECT_EQ(birth, fresh.BirthRate) << c.Text;
    }
}

} // namespace
