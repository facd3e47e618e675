#include "script.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using batch::ParseScript;
using batch::TOp;

TEST(ParseScript, EveryCommandWithItsArguments)
{
    const batch::TScript script = ParseScript("tick\n"
                                              "tick 0\n"
                                              "\ttick   18446744073709551615  \n"
                                              "tick 007\n"
                                              "birth\nrandom-age\nmen\nwomen\ntotal\nwar\nchildren\n"
                                              "save\nsave other.txt\nload\nload ../x/y.txt\n"
                                              "histogram\npicture p.png\nyear\n"
                                              "record r.csv\nrecord off\nrecord ./off\n");
    ASSERT_EQ(script.Errors.size(), 0u);
    struct TExpected {
        TOp Op;
        uint64_t Count;
        std::string File;
    };
    const std::vector<TExpected> expected = {
        {TOp::Tick, 1, ""},          {TOp::Tick, 0, ""},          {TOp::Tick, 18446744073709551615ull, ""},
        {TOp::Tick, 7, ""},          {TOp::Birth, 0, ""},         {TOp::RandomAge, 0, ""},
        {TOp::Men, 0, ""},           {TOp::Women, 0, ""},         {TOp::Total, 0, ""},
        {TOp::War, 0, ""},           {TOp::Children, 0, ""},      {TOp::Save, 0, "kolon.txt"},
        {TOp::Save, 0, "other.txt"}, {TOp::Load, 0, "kolon.txt"}, {TOp::Load, 0, "../x/y.txt"},
        {TOp::Histogram, 0, ""},     {TOp::Picture, 0, "p.png"},  {TOp::Year, 0, ""},
        {TOp::Record, 0, "r.csv"},   {TOp::RecordOff, 0, ""},     {TOp::Record, 0, "./off"},
    };
    ASSERT_EQ(script.Commands.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(script.Commands[i].Op, expected[i].Op);
        EXPECT_EQ(script.Commands[i].Count, expected[i].Count);
        EXPECT_EQ(script.Commands[i].File, expected[i].File);
        EXPECT_EQ(script.Commands[i].Line, static_cast<int64_t>(i + 1));
    }
}

TEST(ParseScript, SkipsBlankAndCommentLinesButCountsThem)
{
    const batch::TScript script =
        ParseScript("# a comment\n\n   \t\n  # indented comment tick\r\ntick 2\r\nyear");
    ASSERT_TRUE(script.Errors.empty());
    ASSERT_EQ(script.Commands.size(), 2u);
    EXPECT_EQ(script.Commands[0].Line, 5);
    EXPECT_EQ(script.Commands[0].Count, 2u);
    EXPECT_EQ(script.Commands[1].Line, 6); // the last line needs no line end
    EXPECT_EQ(script.Commands[1].Op, TOp::Year);
    EXPECT_TRUE(ParseScript("").Commands.empty());
}

TEST(ParseScript, ReportsEveryBadLineWithItsNumber)
{
    struct TCase {
        std::string Line;
        std::string Message;
    };
    const std::vector<TCase> cases = {
        {"jump", "unknown command \"jump\""},
        {"Tick", "unknown command \"Tick\""},
        {"tick -1", "tick: the count must be a whole number >= 0, not \"-1\""},
        {"tick +1", "tick: the count must be a whole number >= 0, not \"+1\""},
        {"tick 1.5", "tick: the count must be a whole number >= 0, not \"1.5\""},
        {"tick 1e3", "tick: the count must be a whole number >= 0, not \"1e3\""},
        {"tick 18446744073709551616", "tick: the count \"18446744073709551616\" is too large"},
        {"tick 1 2", "tick takes one argument, not 2"},
        {"tick 5 # five", "tick takes one argument, not 3"},
        {"birth 500", "birth takes no argument"},
        {"year now", "year takes no argument"},
        {"save a b", "save takes one argument, not 2"},
        {"picture", "picture needs a file name"},
        {"record", "record needs a file name or \"off\""},
        {"load a\x01.txt", "control character in the line \"load a\\x01.txt\""},
        {std::string("save a\0b", 8), "control character in the line \"save a\\x00b\""},
    };
    std::string text;
    for (const TCase& c : cases)
        text += c.Line + "\ntick\n"; // good lines between them are not errors
    const batch::TScript script = ParseScript(text);
    ASSERT_EQ(script.Errors.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(script.Errors[i].Line, static_cast<int64_t>(2 * i + 1));
        EXPECT_EQ(script.Errors[i].Message, cases[i].Message);
    }
}

} // namespace
